#pragma once
// The MIME tree of a message as the server describes it in BODYSTRUCTURE (RFC 3501 §7.4.2),
// numbered the way BODY.PEEK[<part>] addresses parts (RFC 3501 §6.4.5). Pure values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/imap_response.h"
#include "mail/imap_status.h"

namespace quorvel {

using ImapParams = std::vector<std::pair<std::string, std::string>>;  // names lower-cased

// One numbered part, flattened for callers that pick what to fetch.
struct ImapPartInfo {
  std::string part_number;   // "1", "2.1"
  std::string content_type;  // lower-cased "type/subtype"
  std::uint64_t size = 0;    // encoded octets; 0 for multiparts
  std::string disposition;   // lower-cased "attachment", "inline", or empty
  std::string filename;      // see ImapBodyPart::filename

  bool operator==(const ImapPartInfo&) const = default;
};

struct ImapBodyPart {
  std::string type;     // lower-cased: "text", "multipart", "message", ...
  std::string subtype;  // lower-cased: "plain", "mixed", "delivery-status", ...
  ImapParams params;    // Content-Type parameters, values as sent
  std::string id;
  std::string description;
  std::string encoding;  // lower-cased Content-Transfer-Encoding, e.g. "base64"
  std::uint64_t size = 0;
  std::optional<std::uint64_t> lines;  // text/* and message/rfc822 only
  std::string disposition;             // lower-cased; empty when the server gave none
  ImapParams disposition_params;
  // The section for BODY.PEEK[...]: "1", "1.2". Empty for a multipart that is the whole body
  // of a message (the top level or inside message/rfc822): such a body has no number.
  std::string part_number;
  // The parts of a multipart; for message/rfc822, the one body of the enclosed message.
  std::vector<ImapBodyPart> children;

  std::string content_type() const { return type + "/" + subtype; }
  bool is_multipart() const { return type == "multipart"; }
  std::optional<std::string> param(std::string_view name) const;  // name in any case
  // The disposition's filename parameter, else the Content-Type name parameter, else "".
  std::string filename() const;

  // Every numbered part, depth first in document order.
  std::vector<ImapPartInfo> parts() const;
  // The part with this number, or nullptr.
  const ImapBodyPart* find(std::string_view part_number) const;
  // Whether this part or any part inside it has this content type (compared ignoring case).
  bool contains_type(std::string_view content_type) const;
};

// Reads a BODYSTRUCTURE (or BODY) value as servers really send it: every part must be a list
// whose media type is a string (or NIL, read as text/plain); every other field is optional
// and read only when it fits. An error means the part types cannot be known (so does a value
// holding lists nested deeper than the parser keeps).
ImapResult<ImapBodyPart> parse_body_structure(const ImapValue& value);

}  // namespace quorvel
