#pragma once
// A read-only IMAP4rev1 session (RFC 3501): connect over implicit TLS or STARTTLS, LOGIN,
// EXAMINE, SEARCH, FETCH with BODY.PEEK, LOGOUT. It never selects a mailbox for writing,
// never stores a flag and never fetches in a way that sets \Seen.
//
// Every call blocks the calling thread until the server answers or the time-out passes
// (each wait for the server, not the whole transfer, so a large message is not cut off).
// Threads: one thread uses a client; the one that called connect() makes every later call
// and destroys it (or calls disconnect() first). No Qt event loop is needed on that thread.
// Results are values; no call throws for a network or server failure, and no message holds
// a password.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mail/imap_command.h"
#include "mail/imap_message.h"
#include "mail/imap_parser.h"
#include "mail/imap_status.h"
#include "mail/imap_transport.h"

namespace quorvel {

enum class ImapSecurity {
  implicit_tls,  // TLS from the first byte (port 993)
  starttls,      // plain connection upgraded by STARTTLS before anything else (port 143)
};

struct ImapEndpoint {
  std::string host;
  std::uint16_t port = 993;
  ImapSecurity security = ImapSecurity::implicit_tls;
  // The name the server certificate must carry; empty means `host`.
  std::string verify_name;
};

struct ImapClientOptions {
  // PEM file of the CA certificates to trust; empty means the system's trust store.
  std::filesystem::path ca_file;
  // Limit of every wait: connecting (resolution, TCP and TLS together), each send, and each
  // wait for more data from the server.
  std::chrono::milliseconds timeout{30000};
  ImapParserLimits limits;
};

// What EXAMINE reported (RFC 3501 §6.3.2, §7.1, §7.3).
struct ImapMailbox {
  std::uint32_t exists = 0;
  std::uint32_t recent = 0;
  std::optional<std::uint32_t> uid_validity;
  std::optional<std::uint32_t> uid_next;
  std::optional<std::uint32_t> unseen;
  std::vector<std::string> flags;
  bool read_only = false;  // the server confirmed [READ-ONLY]
};

class ImapClient {
 public:
  explicit ImapClient(ImapClientOptions options = {});
  // `transport` replaces the QSslSocket transport (tests).
  ImapClient(ImapClientOptions options, std::unique_ptr<ImapTransport> transport);
  ~ImapClient();
  ImapClient(const ImapClient&) = delete;
  ImapClient& operator=(const ImapClient&) = delete;

  // Connects, reads the greeting and, for STARTTLS, upgrades the connection; refuses to go on
  // in plain text when STARTTLS is not offered or fails. Drops any earlier connection.
  ImapStatus connect(const ImapEndpoint& endpoint);
  // LOGIN (RFC 3501 §6.2.3); user and password go as quoted strings, or as literals when they
  // hold CR, LF or 8-bit bytes.
  ImapStatus login(std::string_view user, std::string_view password);
  // Asks the server (CAPABILITY) and remembers the answer.
  ImapResult<std::vector<std::string>> capability();
  // Capabilities last announced by the server, upper-cased; empty when unknown.
  const std::vector<std::string>& capabilities() const { return capabilities_; }
  bool has_capability(std::string_view name) const;

  // Opens a mailbox read-only (EXAMINE, never SELECT).
  ImapResult<ImapMailbox> examine(std::string_view mailbox = "INBOX");
  // SEARCH / UID SEARCH with criteria as written ("SINCE 07-Mar-2026", "ALL",
  // "SUBJECT \"UNSUBSCRIBE\""); message numbers or UIDs in the server's order.
  ImapResult<std::vector<std::uint32_t>> search(std::string_view criteria);
  ImapResult<std::vector<std::uint32_t>> uid_search(std::string_view criteria);
  // FETCH / UID FETCH over a sequence set ("1:*", "3,5,9"); messages in ascending order of
  // their numbers or UIDs. UID FETCH always includes UIDs, gathers each message's responses by
  // UID (an EXPUNGE in between renumbers messages, RFC 3501 §7.4.1) and leaves out unsolicited
  // responses without a UID. News of other messages that carries their UIDs (flags changed by
  // another client) is returned too: a caller keeps only the UIDs it asked for.
  ImapResult<std::vector<ImapMessage>> fetch(std::string_view sequence_set, const ImapFetchRequest& request);
  ImapResult<std::vector<ImapMessage>> uid_fetch(std::string_view uid_set, const ImapFetchRequest& request);

  // The UIDVALIDITY of the open mailbox as the server last announced it: in the EXAMINE answer
  // or later (a changed value means every UID known before names nothing any more, RFC 3501
  // §2.3.1.1). nullopt when the server gave none.
  std::optional<std::uint32_t> uid_validity() const { return uid_validity_; }

  // LOGOUT and close. The connection is closed whatever the server answers.
  ImapStatus logout();
  // Closes the connection without a word to the server.
  void disconnect();
  bool connected() const { return connected_; }

 private:
  class Command;
  ImapStatus run(Command& command);
  ImapStatus next_response(ImapResponse& out, std::string_view waiting_for);
  ImapStatus fail(ImapStatus status);  // drops the connection, returns `status`
  ImapStatus check_usable() const;
  ImapStatus read_greeting(const ImapEndpoint& endpoint);
  ImapStatus upgrade_with_starttls();
  void note_untagged(const ImapResponse& response);
  std::string next_tag();
  ImapResult<std::vector<std::uint32_t>> run_search(bool uid, std::string_view criteria);
  ImapResult<std::vector<ImapMessage>> run_fetch(bool uid, std::string_view set,
                                                 const ImapFetchRequest& request);

  ImapClientOptions options_;
  std::unique_ptr<ImapTransport> transport_;
  ImapResponseParser parser_;
  std::vector<std::string> capabilities_;
  std::string peer_;      // "host:port" for messages
  std::string bye_text_;  // the server's BYE, if it sent one
  bool connected_ = false;
  bool preauthenticated_ = false;
  std::optional<std::uint32_t> uid_validity_;
  unsigned tag_counter_ = 0;
  std::thread::id owner_;
};

}  // namespace quorvel
