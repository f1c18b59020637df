#pragma once
// What FETCH returned for one message (RFC 3501 §7.4.2), gathered from its FETCH responses.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time_utils.h"
#include "mail/imap_body_structure.h"
#include "mail/imap_response.h"
#include "mail/imap_status.h"

namespace quorvel {

struct ImapMessage {
  std::uint32_t sequence = 0;  // message sequence number
  std::optional<std::uint32_t> uid;
  std::optional<std::vector<std::string>> flags;  // as sent: "\Seen", "$Label"
  std::optional<std::uint64_t> size;              // RFC822.SIZE
  std::string internal_date;                      // INTERNALDATE as sent; empty when not fetched
  std::optional<ImapBodyPart> body_structure;
  std::string body_structure_error;  // set instead when the server's BODYSTRUCTURE was unreadable
  // Fetched sections by normalize_section() key ("" for the whole message), exact bytes;
  // a partial fetch keeps its origin: "<0>" appended.
  std::map<std::string, std::string> sections;

  // The bytes of a fetched section, `section` written as in the request; nullptr if absent.
  const std::string* section(std::string_view section) const;
  // Whether FLAGS was fetched and holds `flag` (compared ignoring case).
  bool has_flag(std::string_view flag) const;
};

// INTERNALDATE as an instant: "17-Jul-1996 02:44:25 -0700" (RFC 3501 §9 date-time; the day is
// two digits or a space and one, a lone digit is taken too); nullopt for anything else.
OptTime parse_imap_date_time(std::string_view text);

// Adds the attributes of one untagged FETCH response to `message` (a message may be described
// by several responses). A response that is not a well-formed FETCH gives a protocol error;
// attributes this client does not model (ENVELOPE, MODSEQ, ...) are skipped.
ImapStatus merge_fetch_response(const ImapResponse& response, ImapMessage& message);

}  // namespace quorvel
