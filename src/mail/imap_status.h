#pragma once
// Outcome values of the IMAP client: a kind of failure plus the text a log line shows.
#include <string>
#include <string_view>

namespace quorvel {

struct ImapResponse;

// Which step failed.
enum class ImapFailure {
  none,      // success
  connect,   // name resolution, refused connection, greeting missing or BYE at the greeting
  tls,       // handshake, certificate chain or host-name check, STARTTLS refused or not offered
  login,     // LOGIN refused, or LOGIN impossible (LOGINDISABLED, unsendable credentials)
  select,    // EXAMINE refused
  search,    // SEARCH refused or unusable criteria
  fetch,     // FETCH refused or unusable request
  protocol,  // malformed or unexpected server data, connection closed mid-command, misuse
  timeout,   // no progress within the time-out at any step
};

std::string_view to_string(ImapFailure kind);

// `message` is complete for a log line, e.g. "LOGIN failed: [AUTHENTICATIONFAILED]
// Authentication failed."; it never contains a password.
struct ImapStatus {
  ImapFailure kind = ImapFailure::none;
  std::string message;
  std::string response_code;  // code of the refusing server response ("AUTHENTICATIONFAILED")
  std::string server_text;    // text of the refusing server response

  bool ok() const { return kind == ImapFailure::none; }
  static ImapStatus success() { return {}; }
  static ImapStatus failure(ImapFailure kind, std::string message);
  // A tagged NO or BAD (or a BYE) refusing `command`: "{command} failed: [CODE arg] text",
  // with "BAD " before the code when the server called the command invalid.
  static ImapStatus refused(ImapFailure kind, std::string_view command, const ImapResponse& response);
};

// A value with its status; `value` is meaningful only when ok().
template <class T>
struct ImapResult {
  ImapStatus status;
  T value{};

  bool ok() const { return status.ok(); }
};

}  // namespace quorvel
