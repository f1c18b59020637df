#pragma once
// Building IMAP commands (RFC 3501 §6): argument encoding, dates, FETCH items. Pure.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// What FETCH asks for. Sections are always fetched as BODY.PEEK[...], so a fetch never sets
// \Seen (RFC 3501 §6.4.5); there is no way to ask for BODY[...] or RFC822.
struct ImapFetchRequest {
  bool uid = false;
  bool flags = false;
  bool size = false;            // RFC822.SIZE
  bool internal_date = false;   // INTERNALDATE
  bool body_structure = false;  // BODYSTRUCTURE
  // "" (the whole message), "HEADER", "TEXT", "HEADER.FIELDS (FROM SUBJECT DATE)", "1.2",
  // "2.MIME", ... Letters, digits, ".", "-", "_", spaces and parentheses only.
  std::vector<std::string> sections;
};

// One command as the chunks to send. Every chunk but the last ends with a synchronising
// literal's "{n}\r\n" and must wait for the server's "+" before the next (RFC 3501 §7.5);
// the last ends with CRLF.
class ImapCommand {
 public:
  ImapCommand(std::string tag, std::string_view name);

  // Appends " " and `text` as it is; REQUIRES: no CR, LF or NUL in `text`.
  ImapCommand& raw(std::string_view text);
  // Appends " " and `bytes` as a quoted string, or as a literal when a quoted string cannot
  // carry them (CR, LF or 8-bit bytes, RFC 3501 §4.3). REQUIRES: can_send(bytes).
  ImapCommand& astring(std::string_view bytes);

  // The chunks, the last one terminated.
  std::vector<std::string> finish() &&;

  const std::string& tag() const { return tag_; }
  const std::string& name() const { return name_; }

  // False for bytes that no IMAP string can carry: NUL (RFC 3501 §4.3, CHAR8).
  static bool can_send(std::string_view bytes);

 private:
  std::string tag_;
  std::string name_;
  std::vector<std::string> chunks_;
  std::string current_;
};

// A date as SEARCH SINCE/BEFORE/ON take it: "07-Mar-2026" (RFC 3501 §9, date).
std::string format_imap_date(std::chrono::year_month_day date);

// A mailbox name as a quoted string, "&" written "&-" (RFC 3501 §5.1.3); nullopt for names
// with bytes outside printable ASCII, which this client does not encode.
std::optional<std::string> encode_mailbox_name(std::string_view name);

// SEARCH criteria are sent as written: printable ASCII only, not empty.
bool is_sendable_search(std::string_view criteria);

// A sequence or UID set: digits, ":", "," and "*" in the shape of RFC 3501 §9 sequence-set.
bool is_sequence_set(std::string_view set);

// "(UID FLAGS ... BODY.PEEK[HEADER])", or nullopt with `error` set for an empty request or an
// unusable section.
std::optional<std::string> fetch_items(const ImapFetchRequest& request, std::string& error);

// A section as a key: upper-cased, white space collapsed, no space inside parentheses'
// edges; "header.fields ( From  Subject )" gives "HEADER.FIELDS (FROM SUBJECT)".
std::string normalize_section(std::string_view section);

}  // namespace quorvel
