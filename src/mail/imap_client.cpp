/*
 * Runs one IMAP session over an ImapTransport, one command at a time: each command method builds a
 * Command, and run() sends it, pulls parsed responses through next_response, passes each untagged
 * one to note_untagged and then to the command's handler, and returns on the matching tagged
 * completion. The capability list, UIDVALIDITY, the last BYE text and the PREAUTH flag are updated
 * from responses as they pass, and later calls read them. connect must come first, and it fixes
 * the owning thread. Transport errors and malformed or unexpected responses go through fail(),
 * which closes the connection; a server's NO or BAD leaves it open.
 */
#include "mail/imap_client.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <utility>

#include "base/ascii.h"
#include "mail/imap_socket_transport.h"

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;

std::string describe(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Splits a capability list on spaces and upper-cases each word; repeated spaces give no empty
// words, so "imap4rev1  idle" yields IMAP4REV1 and IDLE, the form has_capability compares against.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto end = std::min(text.find(' ', i), text.size());
    if (end > i) words.push_back(ascii_upper(text.substr(i, end - i)));
    i = end + 1;
  }
  return words;
}

// At most ten digits keep n inside 64 bits, and the later bound rejects anything past 4294967295;
// empty text, a sign or any other character gives nullopt.
std::optional<std::uint32_t> to_u32(std::string_view digits) {
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// A server that echoed the password in its reply must not get it into a log line. Passwords
// shorter than 3 bytes are left alone: masking them would mangle every message.
void scrub(ImapStatus& status, std::string_view password) {
  if (password.size() < 3) return;
  for (std::string* text : {&status.message, &status.server_text}) {
    for (auto pos = text->find(password); pos != std::string::npos; pos = text->find(password, pos))
      text->replace(pos, password.size(), "********");
  }
}

// The UID a FETCH response carries, if any.
std::optional<std::uint32_t> response_uid(const ImapResponse& r) {
  // Only a FETCH whose data is one attribute list counts. Items are read as name/value pairs, so
  // "(FLAGS (\Seen) UID 42)" gives 42; a UID of 0 or past 32 bits counts as missing.
  if (r.data.size() != 1 || !r.data[0].is_list()) return std::nullopt;
  const auto& items = r.data[0].items;
  for (std::size_t i = 0; i + 1 < items.size(); i += 2)
    if (items[i].is_atom("UID") && items[i + 1].is_number() && items[i + 1].number != 0 &&
        items[i + 1].number <= std::numeric_limits<std::uint32_t>::max())
      return static_cast<std::uint32_t>(items[i + 1].number);
  return std::nullopt;
}

ImapStatus misuse(ImapFailure kind, std::string message) {
  return ImapStatus::failure(kind, std::move(message));
}

}  // namespace

// One command in flight: what to send, what kind of failure a refusal is, and what to do
// with the untagged responses that arrive before its tagged completion.
class ImapClient::Command {
 public:
  Command(std::string tag, std::string_view name, ImapFailure refusal)
      : command(std::move(tag), name), refusal(refusal) {}

  ImapCommand command;
  ImapFailure refusal;
  // Called for each untagged response after note_untagged has seen it. After its first failure it
  // is not called again, and that failure becomes the command's result even on a tagged OK.
  std::function<ImapStatus(const ImapResponse&)> on_untagged;
  ImapResponse completion;  // the tagged response, once run() has returned
};

ImapClient::ImapClient(ImapClientOptions options)
    : ImapClient(options, std::make_unique<ImapSocketTransport>(options.ca_file)) {}

ImapClient::ImapClient(ImapClientOptions options, std::unique_ptr<ImapTransport> transport)
    : options_(std::move(options)), transport_(std::move(transport)), parser_(options_.limits) {}

ImapClient::~ImapClient() {
  disconnect();
}

// Tags run q1, q2, ... over the client's whole life, because the counter survives reconnects;
// run() matches the tagged completion against the tag it sent.
std::string ImapClient::next_tag() {
  return "q" + std::to_string(++tag_counter_);
}

bool ImapClient::has_capability(std::string_view name) const {
  const std::string wanted = ascii_upper(name);
  for (const auto& c : capabilities_)
    if (c == wanted) return true;
  return false;
}

// A fresh parser drops any partial response or buffered bytes, so nothing read on this connection
// is parsed as part of the next one.
void ImapClient::disconnect() {
  if (transport_) transport_->close();
  connected_ = false;
  parser_ = ImapResponseParser(options_.limits);
}

ImapStatus ImapClient::fail(ImapStatus status) {
  disconnect();
  return status;
}

// Every command passes through here via run(), so a closed connection or a call from a thread
// other than the one that ran connect is refused before anything is sent.
ImapStatus ImapClient::check_usable() const {
  if (!connected_) return misuse(ImapFailure::protocol, "not connected to an IMAP server");
  if (std::this_thread::get_id() != owner_)
    return misuse(ImapFailure::protocol,
                  "IMAP client used from a thread other than the one that connected it");
  return ImapStatus::success();
}

// Clears all per-server state first, so nothing learnt from an earlier server survives, and makes
// the calling thread the owner that check_usable expects.
ImapStatus ImapClient::connect(const ImapEndpoint& endpoint) {
  disconnect();
  owner_ = std::this_thread::get_id();
  peer_ = endpoint.host + ":" + std::to_string(endpoint.port);
  capabilities_.clear();
  bye_text_.clear();
  preauthenticated_ = false;
  uid_validity_.reset();
  if (endpoint.host.empty()) return misuse(ImapFailure::connect, "no IMAP server given");

  const bool tls = endpoint.security == ImapSecurity::implicit_tls;
  ImapStatus s = transport_->open(endpoint.host, endpoint.port, tls, endpoint.verify_name,
                                  Clock::now() + options_.timeout);
  if (!s.ok()) {
    if (s.kind == ImapFailure::timeout) s.message += " (time-out " + describe(options_.timeout) + ")";
    return fail(s);
  }
  // Set before the greeting is read, since the CAPABILITY and STARTTLS commands sent during
  // connect go through run(), which requires it.
  connected_ = true;
  if (s = read_greeting(endpoint); !s.ok()) return s;
  if (endpoint.security == ImapSecurity::starttls) return upgrade_with_starttls();
  return ImapStatus::success();
}

// The first response must be an untagged OK, PREAUTH or BYE; a response that cannot be parsed is
// reported as a connect failure, since no IMAP greeting arrived.
ImapStatus ImapClient::read_greeting(const ImapEndpoint& endpoint) {
  ImapResponse r;
  if (ImapStatus s = next_response(r, "the greeting"); !s.ok()) {
    if (s.kind == ImapFailure::protocol) s.kind = ImapFailure::connect;  // no usable greeting
    return s;
  }
  if (r.kind != ImapResponseKind::untagged ||
      (r.condition != ImapCondition::ok && r.condition != ImapCondition::preauth &&
       r.condition != ImapCondition::bye))
    return fail(misuse(ImapFailure::connect, peer_ + " did not greet as an IMAP server"));
  if (r.condition == ImapCondition::bye)
    return fail(misuse(ImapFailure::connect, peer_ + " refused the connection: " + r.text));
  // A greeting such as "* OK [CAPABILITY IMAP4rev1 STARTTLS] ready" fills the capability list
  // here, letting STARTTLS and login skip their own CAPABILITY command.
  note_untagged(r);
  if (r.condition == ImapCondition::preauth) {
    // STARTTLS is allowed only before authentication (RFC 3501 §6.2.1).
    if (endpoint.security == ImapSecurity::starttls)
      return fail(
          misuse(ImapFailure::tls,
                 peer_ + " pre-authenticated a plain-text connection (PREAUTH); STARTTLS is impossible"));
    preauthenticated_ = true;
  }
  return ImapStatus::success();
}

ImapStatus ImapClient::upgrade_with_starttls() {
  if (capabilities_.empty()) {
    if (auto caps = capability(); !caps.ok()) return fail(caps.status);
  }
  if (!has_capability("STARTTLS"))
    return fail(misuse(ImapFailure::tls, peer_ + " does not offer STARTTLS; not logging in over plain text"));
  Command c(next_tag(), "STARTTLS", ImapFailure::tls);
  if (ImapStatus s = run(c); !s.ok()) return fail(s);
  // Bytes that arrived with the STARTTLS reply were sent in clear text and could be an
  // injected response (RFC 3501 §6.2.1).
  if (parser_.buffered_bytes() > 0)
    return fail(misuse(ImapFailure::tls, peer_ + " sent data after its STARTTLS reply; connection dropped"));
  // The handshake starts only after the server's tagged OK, so both sides switch to TLS at the
  // same point in the stream.
  if (ImapStatus s = transport_->start_tls(Clock::now() + options_.timeout); !s.ok()) {
    if (s.kind == ImapFailure::timeout) s.message += " (time-out " + describe(options_.timeout) + ")";
    return fail(s);
  }
  // Capabilities learnt before TLS must be discarded (RFC 3501 §6.2.1).
  capabilities_.clear();
  return capability().status;
}

ImapStatus ImapClient::login(std::string_view user, std::string_view password) {
  if (ImapStatus s = check_usable(); !s.ok()) return s;
  // A PREAUTH greeting has already authenticated the session, so no LOGIN is sent and the
  // credentials go unused.
  if (preauthenticated_) return ImapStatus::success();
  if (!ImapCommand::can_send(user) || !ImapCommand::can_send(password))
    return misuse(ImapFailure::login, "LOGIN impossible: the user name or password holds a NUL byte");
  if (capabilities_.empty()) {
    if (auto caps = capability(); !caps.ok()) return caps.status;
  }
  // LOGINDISABLED is checked against the current list, which after STARTTLS is the one learnt over
  // TLS.
  if (has_capability("LOGINDISABLED"))
    return misuse(ImapFailure::login,
                  "LOGIN failed: " + peer_ + " does not allow LOGIN on this connection (LOGINDISABLED)");
  Command c(next_tag(), "LOGIN", ImapFailure::login);
  c.command.astring(user).astring(password);
  ImapStatus s = run(c);
  // On success the list becomes the one in the OK's code, or empty when the OK has none, so
  // nothing learnt before authentication is kept.
  if (s.ok()) {
    // Capabilities may change with authentication; the OK may carry the new list.
    capabilities_ = c.completion.code == "CAPABILITY" ? split_words(c.completion.code_argument)
                                                      : std::vector<std::string>{};
  }
  // Runs on success and on refusal alike, since a NO or BAD text could also quote the password.
  scrub(s, password);
  return s;
}

ImapResult<std::vector<std::string>> ImapClient::capability() {
  ImapResult<std::vector<std::string>> result;
  Command c(next_tag(), "CAPABILITY", ImapFailure::protocol);
  bool answered = false;
  // note_untagged stores the list before this handler runs; the flag only records that an untagged
  // CAPABILITY arrived, because an OK without one leaves nothing to return.
  c.on_untagged = [&answered](const ImapResponse& r) {
    answered = answered || r.name == "CAPABILITY";
    return ImapStatus::success();
  };
  result.status = run(c);
  if (result.ok() && !answered)
    result.status = misuse(ImapFailure::protocol, peer_ + " answered CAPABILITY without a capability list");
  if (result.ok()) result.value = capabilities_;
  return result;
}

ImapResult<ImapMailbox> ImapClient::examine(std::string_view mailbox) {
  ImapResult<ImapMailbox> result;
  const auto name = encode_mailbox_name(mailbox);
  if (!name) {
    result.status = misuse(ImapFailure::select,
                           "EXAMINE failed: mailbox names outside printable ASCII are not supported");
    return result;
  }
  ImapMailbox& box = result.value;
  // Cleared before the command, so a UIDVALIDITY from an earlier mailbox is not kept when this one
  // reports none or EXAMINE fails.
  uid_validity_.reset();
  Command c(next_tag(), "EXAMINE", ImapFailure::select);
  c.command.raw(*name);
  c.on_untagged = [&box](const ImapResponse& r) {
    const auto count = [&r] {
      return static_cast<std::uint32_t>(
          std::min<std::uint64_t>(*r.number, std::numeric_limits<std::uint32_t>::max()));
    };
    if (r.number && r.name == "EXISTS") box.exists = count();
    if (r.number && r.name == "RECENT") box.recent = count();
    if (r.name == "FLAGS" && r.data.size() == 1 && r.data[0].is_list()) {
      box.flags.clear();
      for (const auto& f : r.data[0].items)
        if (f.is_atom()) box.flags.push_back(f.text);
    }
    // UIDVALIDITY, UIDNEXT and UNSEEN arrive as codes of untagged OK responses, e.g. "* OK
    // [UIDNEXT 4392] Predicted next UID".
    if (r.condition == ImapCondition::ok) {
      if (r.code == "UIDVALIDITY") box.uid_validity = to_u32(r.code_argument);
      if (r.code == "UIDNEXT") box.uid_next = to_u32(r.code_argument);
      if (r.code == "UNSEEN") box.unseen = to_u32(r.code_argument);
    }
    return ImapStatus::success();
  };
  result.status = run(c);
  // READ-ONLY is a code on the tagged OK rather than an untagged response, so it is read from the
  // completion.
  box.read_only = result.ok() && c.completion.code == "READ-ONLY";
  return result;
}

ImapResult<std::vector<std::uint32_t>> ImapClient::search(std::string_view criteria) {
  return run_search(false, criteria);
}

ImapResult<std::vector<std::uint32_t>> ImapClient::uid_search(std::string_view criteria) {
  return run_search(true, criteria);
}

ImapResult<std::vector<std::uint32_t>> ImapClient::run_search(bool uid, std::string_view criteria) {
  ImapResult<std::vector<std::uint32_t>> result;
  const std::string_view name = uid ? "UID SEARCH" : "SEARCH";
  if (!is_sendable_search(criteria)) {
    result.status =
        misuse(ImapFailure::search, std::string(name) + " failed: criteria must be printable ASCII text");
    return result;
  }
  Command c(next_tag(), name, ImapFailure::search);
  c.command.raw(criteria);
  auto& ids = result.value;
  c.on_untagged = [&ids, name](const ImapResponse& r) {
    if (r.name != "SEARCH" || r.number) return ImapStatus::success();
    for (const auto& v : r.data) {
      // One bad item fails the whole search: message numbers and UIDs are never 0 and fit in 32
      // bits.
      if (!v.is_number() || v.number == 0 || v.number > std::numeric_limits<std::uint32_t>::max())
        return misuse(ImapFailure::protocol, "malformed " + std::string(name) + " response");
      ids.push_back(static_cast<std::uint32_t>(v.number));
    }
    return ImapStatus::success();
  };
  result.status = run(c);
  // Drops ids gathered before a failure, so a partial list is never returned.
  if (!result.ok()) ids.clear();
  return result;
}

ImapResult<std::vector<ImapMessage>> ImapClient::fetch(std::string_view set,
                                                       const ImapFetchRequest& request) {
  return run_fetch(false, set, request);
}

ImapResult<std::vector<ImapMessage>> ImapClient::uid_fetch(std::string_view set,
                                                           const ImapFetchRequest& request) {
  return run_fetch(true, set, request);
}

ImapResult<std::vector<ImapMessage>> ImapClient::run_fetch(bool uid, std::string_view set,
                                                           const ImapFetchRequest& request) {
  ImapResult<std::vector<ImapMessage>> result;
  const std::string name = uid ? "UID FETCH" : "FETCH";
  if (!is_sequence_set(set)) {
    result.status = misuse(ImapFailure::fetch, name + " failed: not a valid message set");
    return result;
  }
  ImapFetchRequest wanted = request;
  // UID FETCH always asks for the UID item, which the handler needs to key its responses.
  wanted.uid = wanted.uid || uid;
  std::string error;
  const auto items = fetch_items(wanted, error);
  if (!items) {
    result.status = misuse(ImapFailure::fetch, name + " failed: " + error);
    return result;
  }
  Command c(next_tag(), name, ImapFailure::fetch);
  c.command.raw(set).raw(*items);
  // The map returns messages in ascending key order rather than arrival order, and it lets several
  // FETCH responses for one message merge.
  std::map<std::uint32_t, ImapMessage> messages;  // by UID for UID FETCH, else by number
  c.on_untagged = [&messages, uid](const ImapResponse& r) {
    if (r.name != "FETCH") return ImapStatus::success();
    std::optional<std::uint32_t> key = uid ? response_uid(r) : std::nullopt;
    // During UID FETCH, a FETCH without a UID, such as a flag change pushed for another message,
    // is not part of the answer.
    if (uid && !key) return ImapStatus::success();  // another message's news, no UID
    if (!uid && r.number && *r.number <= std::numeric_limits<std::uint32_t>::max())
      key = static_cast<std::uint32_t>(*r.number);
    ImapMessage message;
    // An earlier partial entry under the same key is taken out and merged into, so data split over
    // two responses ends up in one message.
    if (key) {
      const auto it = messages.find(*key);
      if (it != messages.end()) message = std::move(it->second);
    }
    ImapStatus s = merge_fetch_response(r, message);
    if (s.ok()) messages[uid ? *message.uid : message.sequence] = std::move(message);
    return s;
  };
  result.status = run(c);
  if (!result.ok()) return result;
  for (auto& [key, message] : messages) result.value.push_back(std::move(message));
  return result;
}

ImapStatus ImapClient::logout() {
  if (!connected_) return ImapStatus::success();
  if (ImapStatus s = check_usable(); !s.ok()) return s;
  Command c(next_tag(), "LOGOUT", ImapFailure::protocol);
  ImapStatus s = run(c);
  // The server may close the connection right after its BYE, before the tagged OK arrives.
  if (!s.ok() && s.kind == ImapFailure::protocol && !bye_text_.empty()) s = ImapStatus::success();
  disconnect();
  return s;
}

void ImapClient::note_untagged(const ImapResponse& r) {
  // Kept so that a later read failure can report what the server said when it closed.
  if (r.condition == ImapCondition::bye) bye_text_ = r.text.empty() ? "BYE" : r.text;
  // Both the untagged CAPABILITY response and an OK's CAPABILITY code replace the whole list
  // rather than adding to it.
  if (r.name == "CAPABILITY") {
    capabilities_.clear();
    for (const auto& v : r.data)
      if (v.is_atom()) capabilities_.push_back(ascii_upper(v.text));
  }
  if (r.condition == ImapCondition::ok && r.code == "CAPABILITY")
    capabilities_ = split_words(r.code_argument);
  if (r.condition == ImapCondition::ok && r.code == "UIDVALIDITY") uid_validity_ = to_u32(r.code_argument);
}

ImapStatus ImapClient::run(Command& c) {
  if (ImapStatus s = check_usable(); !s.ok()) return s;
  const std::string tag = c.command.tag();
  const std::string name = c.command.name();
  // finish splits the command at each literal; every chunk after the first is sent only after the
  // server's continuation request arrives.
  const std::vector<std::string> chunks = std::move(c.command).finish();
  // Holds the handler's first failure; the command still runs to its tagged response, so the
  // stream stays in step.
  ImapStatus handler_status;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (ImapStatus s = transport_->write(chunks[i], Clock::now() + options_.timeout); !s.ok()) {
      if (s.kind == ImapFailure::timeout)
        s.message = "sending " + name + " to " + peer_ + " timed out after " + describe(options_.timeout);
      return fail(s);
    }
    const bool literal_follows = i + 1 < chunks.size();
    for (;;) {
      ImapResponse r;
      if (ImapStatus s = next_response(r, name); !s.ok()) return s;
      if (r.kind == ImapResponseKind::continuation) {
        // A continuation request is the server's go-ahead for the literal; the outer loop then
        // sends the next chunk.
        if (literal_follows) break;
        return fail(misuse(ImapFailure::protocol, peer_ + " asked for more data during " + name));
      }
      if (r.kind == ImapResponseKind::untagged) {
        note_untagged(r);
        if (c.on_untagged && handler_status.ok()) handler_status = c.on_untagged(r);
        continue;
      }
      // Commands run one at a time, so any other tag means the client and server disagree about
      // the stream.
      if (r.tag != tag)
        return fail(misuse(ImapFailure::protocol, peer_ + " answered an unknown command tag during " + name));
      c.completion = std::move(r);
      // The server may refuse before taking a literal (RFC 3501 §7.5): the rest is not sent.
      if (c.completion.condition != ImapCondition::ok)
        return ImapStatus::refused(c.refusal, name, c.completion);
      if (literal_follows)
        return fail(
            misuse(ImapFailure::protocol, peer_ + " completed " + name + " before receiving all of it"));
      return handler_status;
    }
  }
  return fail(misuse(ImapFailure::protocol, name + " had nothing to send"));
}

ImapStatus ImapClient::next_response(ImapResponse& out, std::string_view waiting_for) {
  for (;;) {
    // Responses already buffered are returned before any read, so several responses from one read
    // are handed out one per call.
    ImapParseResult r = parser_.next();
    if (r.has_response()) {
      out = std::move(r.response);
      return ImapStatus::success();
    }
    if (r.is_error())
      return fail(misuse(ImapFailure::protocol, "malformed response from " + peer_ + " to " +
                                                    std::string(waiting_for) + ": " + r.error));
    std::string chunk;
    // Each read gets its own deadline, so the time-out bounds the silence between chunks, not a
    // whole command.
    ImapStatus s = transport_->read(chunk, Clock::now() + options_.timeout);
    if (!s.ok()) {
      if (s.kind == ImapFailure::timeout)
        s.message = "no answer from " + peer_ + " to " + std::string(waiting_for) + " within " +
                    describe(options_.timeout);
      else if (!bye_text_.empty())
        s.message += " (the server said: " + bye_text_ + ")";
      return fail(s);
    }
    parser_.feed(chunk);
  }
}

}  // namespace quorvel
