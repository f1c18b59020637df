/*
 * Turns failure kinds into short log words and builds ImapStatus values. refused composes the
 * message from a server's refusing response and also copies its code and text into separate
 * fields, so callers can test the code without parsing the message.
 */
#include "mail/imap_status.h"

#include <utility>

#include "mail/imap_response.h"

namespace quorvel {

std::string_view to_string(ImapFailure kind) {
  switch (kind) {
    case ImapFailure::none:
      return "none";
    case ImapFailure::connect:
      return "connect";
    case ImapFailure::tls:
      return "tls";
    case ImapFailure::login:
      return "login";
    case ImapFailure::select:
      return "select";
    case ImapFailure::search:
      return "search";
    case ImapFailure::fetch:
      return "fetch";
    case ImapFailure::protocol:
      return "protocol";
    case ImapFailure::timeout:
      return "timeout";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

ImapStatus ImapStatus::failure(ImapFailure kind, std::string message) {
  ImapStatus s;
  s.kind = kind;
  s.message = std::move(message);
  return s;
}

// For command LOGIN and a NO with code AUTHENTICATIONFAILED and text "Authentication failed.",
// this gives "LOGIN failed: [AUTHENTICATIONFAILED] Authentication failed."; a BAD with no code and
// text "x" gives "LOGIN failed: BAD x".
ImapStatus ImapStatus::refused(ImapFailure kind, std::string_view command, const ImapResponse& response) {
  std::string message(command);
  message += " failed:";
  // NO adds no word; only BAD and BYE are named before the code.
  if (response.condition == ImapCondition::bad || response.condition == ImapCondition::bye) {
    message += ' ';
    message += to_string(response.condition);
  }
  if (!response.code.empty()) {
    message += " [" + response.code;
    // The argument appears only inside the brackets and only together with a code.
    if (!response.code_argument.empty()) message += ' ' + response.code_argument;
    message += ']';
  }
  if (!response.text.empty()) message += ' ' + response.text;
  ImapStatus s = failure(kind, std::move(message));
  s.response_code = response.code;
  s.server_text = response.text;
  return s;
}

}  // namespace quorvel
