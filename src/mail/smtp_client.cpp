#include "mail/smtp_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "base/ascii.h"
#include "mail/curl_global.h"

namespace quorvel {

namespace {

// The command a reply answers; the failing reply's command says which step failed.
enum class Phase { greeting, ehlo, starttls, auth, mail, rcpt, data, noop, quit };

struct Refusal {
  int code = 0;
  std::string text;
  Phase phase = Phase::greeting;
};

// Follows the dialogue through libcurl's debug feed. libcurl's own error text holds only the
// code ("RCPT failed: 550"); the server's words are only visible here.
class Dialogue {
 public:
  // Only the command word is looked at: AUTH lines and their continuations carry credentials.
  void on_sent(std::string_view line) {
    const std::string verb = ascii_upper(line.substr(0, line.find_first_of(" \r\n")));
    static constexpr std::pair<std::string_view, Phase> kCommands[] = {
        {"EHLO", Phase::ehlo}, {"HELO", Phase::ehlo}, {"STARTTLS", Phase::starttls},
        {"AUTH", Phase::auth}, {"MAIL", Phase::mail}, {"RCPT", Phase::rcpt},
        {"DATA", Phase::data}, {"NOOP", Phase::noop}, {"QUIT", Phase::quit}};
    for (const auto& [command, phase] : kCommands)
      if (verb == command) phase_ = phase;
  }

  void on_received(std::string_view chunk) {
    partial_.append(chunk);
    size_t start = 0;
    for (size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(partial_.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      on_line(line);
    }
    partial_.erase(0, start);
  }

  bool any_reply() const { return any_reply_; }
  const std::optional<Refusal>& refusal() const { return refusal_; }

 private:
  void on_line(std::string_view line) {
    if (line.size() < 3 ||
        !std::all_of(line.begin(), line.begin() + 3, [](unsigned char c) { return std::isdigit(c); }))
      return;
    const int code = std::stoi(std::string(line.substr(0, 3)));
    const bool more = line.size() > 3 && line[3] == '-';  // RFC 5321 §4.2.1 multi-line reply
    const std::string_view text = line.size() > 4 ? line.substr(4) : std::string_view();
    if (!text.empty()) {
      if (!text_.empty()) text_ += ' ';
      text_.append(text);
    }
    if (more) return;
    any_reply_ = true;
    // The reply to QUIT ("221 Bye") follows a failure; it must not hide the refusal.
    if (phase_ != Phase::quit) {
      if (code >= 400)
        refusal_ = Refusal{code, text_, phase_};
      else
        refusal_.reset();
    }
    text_.clear();
  }

  Phase phase_ = Phase::greeting;
  std::string partial_;
  std::string text_;
  bool any_reply_ = false;
  std::optional<Refusal> refusal_;
};

int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* dialogue = static_cast<Dialogue*>(user);
  if (type == CURLINFO_HEADER_IN)
    dialogue->on_received({data, size});
  else if (type == CURLINFO_HEADER_OUT)
    dialogue->on_sent({data, size});
  return 0;
}

struct Upload {
  const std::string* bytes;
  size_t offset = 0;
};

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  const size_t n = std::min(size * count, up->bytes->size() - up->offset);
  std::memcpy(buffer, up->bytes->data() + up->offset, n);
  up->offset += n;
  return n;
}

SmtpFailure kind_of_phase(Phase phase) {
  switch (phase) {
    case Phase::greeting:
      return SmtpFailure::connect;
    case Phase::starttls:
      return SmtpFailure::starttls;
    case Phase::auth:
      return SmtpFailure::auth;
    case Phase::mail:
      return SmtpFailure::sender;
    case Phase::rcpt:
      return SmtpFailure::recipient;
    case Phase::data:
      return SmtpFailure::data;
    case Phase::ehlo:
    case Phase::noop:
    case Phase::quit:
      break;
  }
  return SmtpFailure::other;
}

SmtpFailure kind_of_code(CURLcode rc, bool any_reply) {
  switch (rc) {
    case CURLE_USE_SSL_FAILED:
      return SmtpFailure::starttls;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
      return SmtpFailure::tls;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
      return SmtpFailure::auth;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return SmtpFailure::connect;
    default:
      // Silence until the time-out, or a close before the greeting: the server never answered.
      return any_reply ? SmtpFailure::other : SmtpFailure::connect;
  }
}

// Control characters or angle brackets would let an address add SMTP commands or headers.
bool is_safe_address(const std::string& address) {
  return !address.empty() && std::none_of(address.begin(), address.end(), [](unsigned char c) {
    return c < 0x20 || c == 0x7f || c == '<' || c == '>';
  });
}

// An RFC 3463 enhanced status code at the start of a reply text ("5.1.1 ...").
struct EnhancedStatus {
  int klass = 0;
  int subject = 0;
  int detail = 0;
};

std::optional<EnhancedStatus> enhanced_status(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  EnhancedStatus status;
  int* parts[] = {&status.klass, &status.subject, &status.detail};
  for (int i = 0; i < 3; ++i) {
    const size_t begin = at;
    while (at < text.size() && at - begin < 3 && std::isdigit(static_cast<unsigned char>(text[at])))
      *parts[i] = *parts[i] * 10 + (text[at++] - '0');
    if (at == begin) return std::nullopt;
    if (i < 2) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
  }
  if (at < text.size() && text[at] != ' ') return std::nullopt;
  if (status.klass != 2 && status.klass != 4 && status.klass != 5) return std::nullopt;
  return status;
}

// One '@' between a non-empty local part and a domain, no blanks or angle brackets: what an
// envelope can carry at all. Deliverability is the server's to say.
bool is_address(std::string_view address) {
  const size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= address.size()) return false;
  if (address.find('@', at + 1) != std::string_view::npos) return false;
  return std::none_of(address.begin(), address.end(), [](unsigned char c) {
    return c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == '(' || c == ')' || c == ',' || c == ';';
  });
}

std::string trimmed(std::string_view text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

SmtpResult failure(SmtpFailure kind, std::string error) {
  SmtpResult r;
  r.kind = kind;
  r.error = std::move(error);
  return r;
}

// Words that name a bounce; looked for in the server's own reply text only.
// clang-format off
constexpr std::array<std::string_view, 17> kBounceMarkers = {
    "bounce", "invalid", "rejected", "failed", "not exist", "unknown", "undeliverable",
    "mailbox not found", "user unknown", "no such user", "recipient rejected", "address rejected",
    "550", "551", "552", "553", "554"};
// clang-format on

}  // namespace

std::string_view to_string(SmtpFailure kind) {
  switch (kind) {
    case SmtpFailure::none:
      return "none";
    case SmtpFailure::connect:
      return "connect";
    case SmtpFailure::tls:
      return "tls";
    case SmtpFailure::auth:
      return "auth";
    case SmtpFailure::sender:
      return "sender";
    case SmtpFailure::address:
      return "address";
    case SmtpFailure::recipient:
      return "recipient";
    case SmtpFailure::data:
      return "data";
    case SmtpFailure::other:
      return "other";
    case SmtpFailure::starttls:
      return "starttls";
  }
  return "other";
}

DeliveryFailure classify_delivery_failure(const SmtpResult& result) {
  if (result.ok) return DeliveryFailure::none;
  switch (result.kind) {
    case SmtpFailure::address:
      return DeliveryFailure::bounce;
    case SmtpFailure::recipient:
    case SmtpFailure::data:
      break;
    case SmtpFailure::other:
      return result.reply_code >= 500 ? DeliveryFailure::message : DeliveryFailure::sender;
    default:
      return DeliveryFailure::sender;
  }
  // RFC 5321 4.2.1: 4yz is transient; a refusal without a reply code (a drop) is no verdict.
  if (result.reply_code < 500 || result.reply_code > 599) return DeliveryFailure::sender;
  const auto status = enhanced_status(result.reply_text);
  // RFC 3463: x.7.x is security or policy (relaying, reputation, content), not the mailbox.
  if (status && status->subject == 7) return DeliveryFailure::sender;
  if (result.kind == SmtpFailure::recipient) return DeliveryFailure::bounce;
  if (status)
    return status->subject == 1 || status->subject == 2 ? DeliveryFailure::bounce : DeliveryFailure::message;
  const std::string text = ascii_lower(result.reply_text);
  const bool marked = std::any_of(kBounceMarkers.begin(), kBounceMarkers.end(), [&](std::string_view marker) {
    return text.find(marker) != std::string::npos;
  });
  return marked ? DeliveryFailure::bounce : DeliveryFailure::message;
}

namespace {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

size_t discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

std::optional<SmtpResult> unusable_account(const SmtpAccount& account) {
  if (account.host.empty() || account.port <= 0 || account.port > 65535)
    return failure(SmtpFailure::connect,
                   "invalid SMTP server " + account.host + ":" + std::to_string(account.port));
  if (!is_safe_address(account.email)) return failure(SmtpFailure::sender, "invalid sender address");
  return std::nullopt;
}

// One transfer's handle and what it heard.
struct Session {
  CurlHandle curl{nullptr, &curl_easy_cleanup};
  std::string url;
  Dialogue dialogue;
  char errbuf[CURL_ERROR_SIZE] = {};
};

// Everything up to and including AUTH, shared by a delivery and a login check: the URL, TLS
// with verification, STARTTLS required off the implicit-TLS port, credentials, time-outs and
// the dialogue feed.
std::optional<SmtpResult> open_session(const SmtpAccount& account, const std::filesystem::path& ca_file,
                                       const SmtpTimeouts& timeouts, int implicit_tls_port,
                                       Session& session) {
  if (!ensure_curl_global_init()) return failure(SmtpFailure::other, "libcurl could not be initialised");
  session.curl.reset(curl_easy_init());
  if (!session.curl) return failure(SmtpFailure::other, "libcurl could not create a handle");

  const bool implicit_tls = account.port == implicit_tls_port;
  const std::string host =
      account.host.find(':') != std::string::npos ? "[" + account.host + "]" : account.host;
  // An empty path makes libcurl greet with this machine's host name.
  session.url =
      std::string(implicit_tls ? "smtps://" : "smtp://") + host + ":" + std::to_string(account.port) + "/";

  CURL* h = session.curl.get();
  curl_easy_setopt(h, CURLOPT_URL, session.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, session.errbuf);
  // STARTTLS is required on every other port: a server that does not offer it gets no
  // credentials in clear text.
  curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_USERNAME, account.email.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, account.password.c_str());
  // The connect time-out covers TCP, TLS and the dialogue up to AUTH; each later reply has its
  // own limit.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(timeouts.reply.count()));
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);  // QUIT at the end of this transfer
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &on_debug);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &session.dialogue);
  return std::nullopt;
}

SmtpResult finish(const Session& session, CURLcode rc, const std::string& recipient) {
  if (rc == CURLE_OK) {
    SmtpResult ok;
    ok.ok = true;
    return ok;
  }
  SmtpResult r;
  if (const auto& refusal = session.dialogue.refusal()) {
    r.kind = kind_of_phase(refusal->phase);
    r.reply_code = refusal->code;
    r.reply_text = refusal->text;
    r.error = std::to_string(refusal->code);
    if (!refusal->text.empty()) r.error += " " + refusal->text;
    if (r.kind == SmtpFailure::recipient) r.error = recipient + ": " + r.error;
  } else {
    r.kind = kind_of_code(rc, session.dialogue.any_reply());
    r.error = session.errbuf[0] ? std::string(session.errbuf) : std::string(curl_easy_strerror(rc));
  }
  return r;
}

}  // namespace

SmtpClient::SmtpClient(std::filesystem::path ca_file, SmtpTimeouts timeouts, int implicit_tls_port)
    : ca_file_(std::move(ca_file)), timeouts_(timeouts), implicit_tls_port_(implicit_tls_port) {}

SmtpResult SmtpClient::send(const SmtpAccount& account, const std::string& to_as_typed,
                            const std::string& message) const {
  if (auto unusable = unusable_account(account)) return *unusable;
  // Blanks around an address typed into a sheet are not part of it.
  const std::string to = trimmed(to_as_typed);
  if (!is_address(to)) return failure(SmtpFailure::address, "invalid recipient address");
  Session session;
  if (auto refused = open_session(account, ca_file_, timeouts_, implicit_tls_port_, session)) return *refused;

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcpt(
      curl_slist_append(nullptr, ("<" + to + ">").c_str()), &curl_slist_free_all);
  const std::string mail_from = "<" + account.email + ">";
  Upload upload{&message};

  CURL* h = session.curl.get();
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, mail_from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
  // libcurl dot-stuffs the body and adds the final "." line (RFC 5321 §4.5.2).
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_read);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  // An upload that stalls as long as a reply may take is dropped. No limit on the whole
  // transfer: a large message on a slow line may take longer than any one step.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts_.reply.count()));
  return finish(session, curl_easy_perform(h), to);
}

SmtpResult SmtpClient::check_login(const SmtpAccount& account) const {
  if (auto unusable = unusable_account(account)) return *unusable;
  Session session;
  if (auto refused = open_session(account, ca_file_, timeouts_, implicit_tls_port_, session)) return *refused;
  // libcurl logs in during its connect phase but closes a connect-only handle without QUIT, so
  // the transfer is one NOOP (RFC 5321 §4.1.1.9): harmless, and the end of a transfer that
  // may not be reused is a QUIT.
  CURL* h = session.curl.get();
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "NOOP");
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
  return finish(session, curl_easy_perform(h), {});
}

}  // namespace quorvel
