/*
 * Turns parsed untagged FETCH responses into ImapMessage values and reads INTERNALDATE strings as
 * instants. merge_fetch_response walks a response's attribute list as name/value pairs and sets
 * only the fields it finds, so several responses about one message can be merged into the same
 * ImapMessage in turn. Section bytes are stored under the normalize_section key, the same key the
 * request side builds, which lets ImapMessage::section find them from the spec as the caller wrote
 * it. parse_imap_date_time is not called by the merge: internal_date keeps the text as the server
 * sent it.
 */
#include "mail/imap_message.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "base/ascii.h"
#include "mail/imap_command.h"

namespace quorvel {

namespace {

// Every structural problem in a FETCH response becomes a protocol failure with this common prefix.
ImapStatus malformed(const std::string& what) {
  return ImapStatus::failure(ImapFailure::protocol, "malformed FETCH response: " + what);
}

// "BODY[HEADER.FIELDS (FROM)]<0>" → key "HEADER.FIELDS (FROM)<0>"; nullopt for other names.
std::optional<std::string> section_key(std::string_view name) {
  // The part before "[" must be BODY in any case, so a name such as "BODY.PEEK[TEXT]" gives
  // nullopt.
  const auto open = name.find('[');
  if (open == std::string_view::npos || ascii_upper(name.substr(0, open)) != "BODY") return std::nullopt;
  const auto close = name.find(']', open);
  if (close == std::string_view::npos) return std::nullopt;
  // Whatever follows "]" is kept verbatim, so a partial fetch's origin such as "<0>" stays part of
  // the key.
  return normalize_section(name.substr(open + 1, close - open - 1)) + std::string(name.substr(close + 1));
}

}  // namespace

// "17-Jul-1996 02:44:25 -0700" reads day 17, month index 6, year 1996, time 02:44:25 and sign -1
// with zone 07:00; the result is 09:44:25 UTC on that day.
OptTime parse_imap_date_time(std::string_view text) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  // Dropping one leading space lets the space-padded form " 7-Jul-1996 ..." read like "7-Jul-1996
  // ...".
  if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  std::size_t at = 0;
  const auto number = [&](std::size_t width) -> std::optional<int> {
    // Reads exactly `width` digits and moves `at` only on success; a short tail or a non-digit
    // gives nullopt.
    if (text.size() - at < width) return std::nullopt;
    int n = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const char c = text[at + i];
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    at += width;
    return n;
  };
  const auto skip = [&](char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  };
  // The day is one digit when the second byte is "-", as in "7-Jul", otherwise two.
  const auto day = number(text.size() > 1 && text[1] == '-' ? 1 : 2);
  if (!day || !skip('-') || text.size() - at < 3) return std::nullopt;
  const std::string month_name = ascii_lower(text.substr(at, 3));
  at += 3;
  // std::find gives the index of the lower-cased name, or 12 when no month matches.
  const auto month = static_cast<std::size_t>(std::find(std::begin(kMonths), std::end(kMonths), month_name) -
                                              std::begin(kMonths));
  if (month == std::size(kMonths) || !skip('-')) return std::nullopt;
  const auto year = number(4);
  if (!year || !skip(' ')) return std::nullopt;
  const auto hour = number(2);
  const auto minute = skip(':') ? number(2) : std::nullopt;
  const auto second = skip(':') ? number(2) : std::nullopt;
  // Second 60 is accepted for a leap second; the chrono sum carries it into the next minute.
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  if (!skip(' ') || at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
  const int sign = text[at++] == '-' ? -1 : 1;
  const auto zone_hours = number(2);
  const auto zone_minutes = number(2);
  // Any byte after the four zone digits fails the parse.
  if (!zone_hours || !zone_minutes || *zone_minutes > 59 || at != text.size()) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(month + 1)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  // ok() rejects dates such as 31-Feb that the digit-count checks let through.
  if (!date.ok()) return std::nullopt;
  // Subtracting the signed offset turns local time into UTC: "-0700" has sign -1, so seven hours
  // are added.
  return TimePoint(sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) -
                   sign * (hours(*zone_hours) + minutes(*zone_minutes)));
}

// The spec is normalised like the stored keys, so "header" finds what was stored as "HEADER".
const std::string* ImapMessage::section(std::string_view spec) const {
  const auto it = sections.find(normalize_section(spec));
  return it == sections.end() ? nullptr : &it->second;
}

bool ImapMessage::has_flag(std::string_view flag) const {
  if (!flags) return false;
  const std::string wanted = ascii_upper(flag);
  for (const auto& f : *flags)
    if (ascii_upper(f) == wanted) return true;
  return false;
}

ImapStatus merge_fetch_response(const ImapResponse& response, ImapMessage& message) {
  // A tagged response, or an untagged one with another name or without a number, is an error, not
  // skipped.
  if (response.kind != ImapResponseKind::untagged || response.name != "FETCH" || !response.number)
    return malformed("not a FETCH response");
  // The 64-bit number is range-checked before it is narrowed: 0 and anything above 4294967295 are
  // rejected.
  if (*response.number == 0 || *response.number > std::numeric_limits<std::uint32_t>::max())
    return malformed("message number out of range");
  if (response.data.size() != 1 || !response.data[0].is_list())
    return malformed("attributes are not one list");
  const auto& items = response.data[0].items;
  // Items alternate name, value, so an odd count means the last name has no value.
  if (items.size() % 2 != 0) return malformed("attribute without a value");
  // Each merged response overwrites the sequence number, so the last response seen decides it.
  message.sequence = static_cast<std::uint32_t>(*response.number);

  for (std::size_t i = 0; i < items.size(); i += 2) {
    const ImapValue& name_value = items[i];
    const ImapValue& value = items[i + 1];
    if (!name_value.is_atom()) return malformed("attribute name is not an atom");
    const std::string name = ascii_upper(name_value.text);
    if (name == "UID") {
      if (!value.is_number() || value.number == 0 || value.number > std::numeric_limits<std::uint32_t>::max())
        return malformed("UID is not a valid number");
      message.uid = static_cast<std::uint32_t>(value.number);
    } else if (name == "FLAGS") {
      if (!value.is_list()) return malformed("FLAGS is not a list");
      std::vector<std::string> flags;
      for (const auto& f : value.items) {
        if (!f.is_atom()) return malformed("a flag is not an atom");
        flags.push_back(f.text);
      }
      message.flags = std::move(flags);
    } else if (name == "RFC822.SIZE") {
      if (!value.is_number()) return malformed("RFC822.SIZE is not a number");
      message.size = value.number;
    } else if (name == "INTERNALDATE") {
      if (!value.is_string()) return malformed("INTERNALDATE is not a string");
      message.internal_date = value.text;
    } else if (name == "BODYSTRUCTURE" || name == "BODY") {
      // The plain BODY form is parsed like BODYSTRUCTURE. A parse failure is recorded in
      // body_structure_error instead of failing the response, so the message's other attributes
      // still arrive; a later successful parse clears that error.
      auto parsed = parse_body_structure(value);
      if (parsed.ok()) {
        message.body_structure = std::move(parsed.value);
        message.body_structure_error.clear();
      } else {
        message.body_structure_error = parsed.status.message;
      }
    } else if (const auto key = section_key(name_value.text)) {
      if (!value.is_string() && !value.is_nil()) return malformed(name_value.text + " is not a string");
      message.sections[*key] = value.text;  // NIL leaves text empty
    }
  }
  return ImapStatus::success();
}

}  // namespace quorvel
