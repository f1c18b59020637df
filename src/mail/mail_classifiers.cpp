/*
 * Classifies inbound mail and pulls data out of it: substring tests on lower-cased headers, a
 * hand-written address matcher over decoded code points, and a lenient parser for mail dates. The
 * public predicates read a MailView's headers and part types. The phrase tests in
 * is_return_receipt and is_automatic_reply go through contains_unsent, so a phrase that also
 * appears in a subject we sent does not count. Address matchers decode text into code points
 * paired with byte offsets, match on code points, and slice each match back out of the original
 * bytes. No state is shared between calls; every lookup table is constant.
 */
#include "mail/mail_classifiers.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "base/ascii.h"
#include "mail/mail_text.h"

namespace quorvel {

namespace {

// ---------------------------------------------------------------- phrase tests

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
  // Plain substring search, not whole words; callers lower-case `text` first because every phrase
  // table is lower-case.
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

template <std::size_t N>
bool equals_any(std::string_view text, const std::array<std::string_view, N>& values) {
  // Exact whole-string equality against one of `values`, used for header values and part types.
  return std::find(values.begin(), values.end(), text) != values.end();
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Matched in is_return_receipt against the lower-cased subject and Content-Type joined by a space.
constexpr std::array<std::string_view, 6> kReceiptPhrases = {
    "disposition-notification",        "read receipt", "return receipt", "read:", "delivered:",
    "message/disposition-notification"};

// Matched against the lower-cased sender address that is_bounce_message receives, not the whole
// From header.
constexpr std::array<std::string_view, 4> kBounceSenderPhrases = {"mailer-daemon", "postmaster",
                                                                  "mail delivery", "mail delivery subsystem"};

constexpr std::array<std::string_view, 9> kBounceSubjectPhrases = {
    "undeliverable", "delivery failure", "mail delivery failed", "returned mail", "failure notice",
    "bounce",        "user unknown",     "invalid recipient",    "does not exist"};

// "list" appears only here: has_automatic_reply_header excuses Precedence: list for mail from a
// contact or in our thread, but not X-Precedence.
constexpr std::array<std::string_view, 4> kPrecedenceValues = {"bulk", "auto_reply", "junk", "list"};
constexpr std::array<std::string_view, 3> kXPrecedenceValues = {"bulk", "auto_reply", "junk"};

// Matched against the lower-cased subject through contains_unsent, so a phrase that also appears
// in one of our own subjects is ignored.
constexpr std::array<std::string_view, 42> kAutomaticSubjectPhrases = {"out of office",
                                                                       "out-of-office",
                                                                       "automatic reply",
                                                                       "auto-reply",
                                                                       "auto reply",
                                                                       "autoreply",
                                                                       "away from",
                                                                       "on vacation",
                                                                       "currently out",
                                                                       "will be out",
                                                                       "i am away",
                                                                       "i'm away",
                                                                       "not in the office",
                                                                       "out of the office",
                                                                       "thank you for your email",
                                                                       "thank you for your message",
                                                                       "thanks for your email",
                                                                       "thanks for your message",
                                                                       "received your message",
                                                                       "received your email",
                                                                       "acknowledgement",
                                                                       "acknowledgment",
                                                                       "read:",
                                                                       "read receipt",
                                                                       "delivery status",
                                                                       "delivery notification",
                                                                       "delivered:",
                                                                       "undeliverable",
                                                                       "failure notice",
                                                                       "mail delivery failed",
                                                                       "returned mail",
                                                                       "mailer-daemon",
                                                                       "postmaster",
                                                                       "automatic response",
                                                                       "auto response",
                                                                       "autoresponse",
                                                                       "vacation reply",
                                                                       "holiday notice",
                                                                       "abwesend",
                                                                       "absence",
                                                                       "assente",
                                                                       "ausencia"};

// Matched against the whole lower-cased From header, so a display name can also trigger a match.
constexpr std::array<std::string_view, 16> kAutomaticFromPhrases = {
    "noreply",       "no-reply",       "no_reply",      "donotreply",     "do-not-reply", "do_not_reply",
    "mailer-daemon", "postmaster",     "autoresponder", "auto-responder", "mailerdaemon", "system@",
    "notification@", "notifications@", "alert@",        "alerts@"};

// Substrings of the X-Mailer header; "auto" alone matches any mailer name that contains it.
constexpr std::array<std::string_view, 4> kAutomaticMailerPhrases = {"auto", "responder", "vacation", "ooo"};

// Only counted by is_feedback_report when the message has no delivery-status part, since a bounce
// can also carry such attachments.
constexpr std::array<std::string_view, 6> kFeedbackAttachmentTypes = {
    "application/zip",  "application/x-zip-compressed",
    "application/gzip", "application/x-gzip",
    "application/xml",  "text/xml"};

// Reply prefixes of common mail clients, lower-cased.
constexpr std::array<std::string_view, 14> kReplyPrefixes = {
    "re", "aw", "sv", "vs", "antw", "antwort", "odp", "rif", "res", "ref", "ynt", "atb", "r", "vá"};

// A phrase found in `lowered` that is in none of the lower-cased `sent` subjects.
template <std::size_t N>
bool contains_unsent(std::string_view lowered, const std::array<std::string_view, N>& phrases,
                     const std::vector<std::string>& sent) {
  // True when some phrase occurs in `lowered` and in none of `sent`. Example: subject "read: our
  // offer" after we sent "Read: our offer" (lower-cased by the caller) finds "read:" in both, so
  // that phrase is discarded. With `sent` empty this behaves like contains_any.
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view p) {
    if (lowered.find(p) == std::string_view::npos) return false;
    return std::none_of(sent.begin(), sent.end(),
                        [&](const std::string& subject) { return subject.find(p) != std::string::npos; });
  });
}

// Lower-cases each subject once so contains_unsent can compare it with lower-case phrases.
std::vector<std::string> lowered_all(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(lower_text(text));
  return out;
}

// ---------------------------------------------------------------- address pattern

enum class Kind : std::uint8_t { kWord, kDotOrHyphen, kAt, kOther };

// Code points plus their byte offsets; `offsets` holds one more entry than `points`, so offsets[i]
// to offsets[j] is the byte span of points i..j-1.
struct Decoded {
  std::vector<char32_t> points;
  std::vector<std::size_t> offsets;  // byte offset of each code point, plus the end
};

// Each offset is recorded before next_code_point advances `pos`, and text.size() is added last as
// the end sentinel that slice needs.
Decoded decode(std::string_view text) {
  Decoded d;
  d.points.reserve(text.size());
  d.offsets.reserve(text.size() + 1);
  std::size_t pos = 0;
  while (pos < text.size()) {
    d.offsets.push_back(pos);
    d.points.push_back(next_code_point(text, pos));
  }
  d.offsets.push_back(text.size());
  return d;
}

// kInvalidUtf8 is excluded from word characters, so an undecodable byte always ends an address
// run.
Kind kind_of(char32_t c) {
  if (c == U'@') return Kind::kAt;
  if (c == U'.' || c == U'-') return Kind::kDotOrHyphen;
  if (c != kInvalidUtf8 && is_word_char(c)) return Kind::kWord;
  return Kind::kOther;
}

// The character class [\w.-] of the address patterns.
bool in_class(char32_t c) {
  const Kind k = kind_of(c);
  return k == Kind::kWord || k == Kind::kDotOrHyphen;
}

// After the "@" at `at`: [\w.-]+\.\w+ with the regular expression's greedy backtracking, i.e.
// the last dot of the run that a word character follows. Returns the end of the match.
std::optional<std::size_t> domain_end(const Decoded& d, std::size_t at) {
  const std::size_t n = d.points.size();
  std::size_t run_end = at + 1;
  while (run_end < n && in_class(d.points[run_end])) ++run_end;
  if (run_end < at + 4) return std::nullopt;
  for (std::size_t dot = run_end - 2; dot >= at + 2; --dot) {
    if (d.points[dot] == U'.' && kind_of(d.points[dot + 1]) == Kind::kWord) {
      std::size_t end = dot + 1;
      while (end < n && kind_of(d.points[end]) == Kind::kWord) ++end;
      return end;
    }
  }
  return std::nullopt;
}

// Converts code-point indexes back to bytes using `offsets`, keeping the original UTF-8 intact in
// the result.
std::string slice(std::string_view text, const Decoded& d, std::size_t from, std::size_t to) {
  return std::string(text.substr(d.offsets[from], d.offsets[to] - d.offsets[from]));
}

// Folds only ASCII A-Z; `lower_literal` must be lower-case ASCII, and each code point is compared
// with one byte of it.
bool ascii_iequal_at(const Decoded& d, std::size_t pos, std::string_view lower_literal) {
  if (pos + lower_literal.size() > d.points.size()) return false;
  for (std::size_t i = 0; i < lower_literal.size(); ++i) {
    char32_t c = d.points[pos + i];
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    if (c != static_cast<unsigned char>(lower_literal[i])) return false;
  }
  return true;
}

// Final-Recipient:\s*rfc822;\s*([\w.-]+@[\w.-]+\.\w+), case-insensitive, every match.
std::vector<std::string> final_recipients_rfc822(std::string_view text) {
  static constexpr std::string_view kField = "final-recipient:";
  static constexpr std::string_view kType = "rfc822;";
  std::vector<std::string> found;
  const Decoded d = decode(text);
  const std::size_t n = d.points.size();
  // The loop tries every start position, so each occurrence of the field anywhere in the text is
  // found.
  for (std::size_t i = 0; i + kField.size() <= n; ++i) {
    if (!ascii_iequal_at(d, i, kField)) continue;
    std::size_t p = i + kField.size();
    while (p < n && is_space_char(d.points[p])) ++p;
    // "rfc822;" must follow directly after optional whitespace; any other address type skips this
    // occurrence.
    if (!ascii_iequal_at(d, p, kType)) continue;
    p += kType.size();
    while (p < n && is_space_char(d.points[p])) ++p;
    std::size_t at = p;
    while (at < n && in_class(d.points[at])) ++at;
    // The local part needs at least one class character and must end exactly at an "@".
    if (at == p || at >= n || d.points[at] != U'@') continue;
    if (const auto end = domain_end(d, at)) {
      found.push_back(slice(text, d, p, *end));
      // After the loop's ++i, scanning resumes at the first code point after the match, so
      // overlapping matches are skipped.
      i = *end - 1;
    }
  }
  return found;
}

// ---------------------------------------------------------------- dates

std::string strip_comments(std::string_view text) {
  std::string out;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (depth > 0 && c == '\\') {
      ++i;
    } else if (c == '(') {
      ++depth;
      out += ' ';
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

// Splits on spaces, tabs, CR, LF and commas, and lower-cases each token, so every later comparison
// uses lower-case literals.
std::vector<std::string> date_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      current += ascii_lower(c);
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Does no overflow checking; callers pass it at most four digits.
int to_int(std::string_view s) {
  int v = 0;
  for (const char c : s) v = v * 10 + (c - '0');
  return v;
}

// Returns 1 to 12, or 0 when the token is no month. A trailing dot is dropped, so "sep." reads as
// 9.
int month_number(std::string_view token) {
  static constexpr std::array<std::string_view, 12> kShort = {"jan", "feb", "mar", "apr", "may", "jun",
                                                              "jul", "aug", "sep", "oct", "nov", "dec"};
  static constexpr std::array<std::string_view, 12> kLong = {"january",   "february", "march",    "april",
                                                             "may",       "june",     "july",     "august",
                                                             "september", "october",  "november", "december"};
  if (!token.empty() && token.back() == '.') token.remove_suffix(1);
  for (int i = 0; i < 12; ++i)
    if (token == kShort[i] || token == kLong[i]) return i + 1;
  return 0;
}

// Same trailing-dot rule as month_number, so "tue." is a day name.
bool is_day_name(std::string_view token) {
  static constexpr std::array<std::string_view, 14> kDays = {
      "mon",    "tue",     "wed",       "thu",      "fri",    "sat",      "sun",
      "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
  if (!token.empty() && token.back() == '.') token.remove_suffix(1);
  return std::find(kDays.begin(), kDays.end(), token) != kDays.end();
}

// "+hhmm", "-hhmm" or "+hh:mm" as minutes east of UTC.
std::optional<int> numeric_zone(std::string_view token) {
  if (token.size() < 2 || (token[0] != '+' && token[0] != '-')) return std::nullopt;
  std::string digits(token.substr(1));
  // "hh:mm" shrinks to four digits; any other length or separator fails the next check.
  if (digits.size() == 5 && digits[2] == ':') digits.erase(2, 1);
  if (digits.size() != 4 || !all_digits(digits)) return std::nullopt;
  const int hours = to_int(digits.substr(0, 2));
  const int minutes = to_int(digits.substr(2));
  if (hours > 23 || minutes > 59) return std::nullopt;
  const int offset = hours * 60 + minutes;
  return token[0] == '-' ? -offset : offset;
}

// RFC 5322 §4.3 names; anything else alphabetic (a military letter, "CET") is an unknown
// zone and reads as UTC, like "-0000".
std::optional<int> named_zone(std::string_view token) {
  struct Zone {
    std::string_view name;
    int hours;
  };
  static constexpr std::array<Zone, 12> kZones = {{{"ut", 0},
                                                   {"utc", 0},
                                                   {"gmt", 0},
                                                   {"z", 0},
                                                   {"est", -5},
                                                   {"edt", -4},
                                                   {"cst", -6},
                                                   {"cdt", -5},
                                                   {"mst", -7},
                                                   {"mdt", -6},
                                                   {"pst", -8},
                                                   {"pdt", -7}}};
  for (const Zone& zone : kZones)
    if (token == zone.name) return zone.hours * 60;
  for (const std::string_view prefix : {"utc", "gmt", "ut"}) {
    if (token.size() > prefix.size() && token.substr(0, prefix.size()) == prefix)
      return numeric_zone(token.substr(prefix.size()));
  }
  return std::nullopt;
}

// Used by the date parser to accept an unrecognised alphabetic zone word without changing the
// offset.
bool is_alpha_token(std::string_view token) {
  return !token.empty() &&
         std::all_of(token.begin(), token.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// hour = -1 marks "no time parsed"; parse_clock always sets it to 0..23 when it succeeds.
struct DayTime {
  int hour = -1, minute = 0, second = 0;
};

// "hh:mm[:ss]" or "hh.mm[.ss]" with one- or two-digit fields.
std::optional<DayTime> parse_clock(std::string_view token) {
  const char separator = token.find(':') != std::string_view::npos ? ':' : '.';
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = token.find(separator, start);
    fields.push_back(token.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (fields.size() < 2 || fields.size() > 3) return std::nullopt;
  for (const std::string_view f : fields)
    if (!all_digits(f) || f.size() > 2) return std::nullopt;
  DayTime clock{to_int(fields[0]), to_int(fields[1]), fields.size() == 3 ? to_int(fields[2]) : 0};
  if (clock.hour > 23 || clock.minute > 59 || clock.second > 60) return std::nullopt;
  return clock;
}

// A colon anywhere makes a clock candidate. A dot counts only after a run of digits, so "10.30"
// qualifies but "sep." does not.
bool looks_like_clock(std::string_view token) {
  if (token.find(':') != std::string_view::npos) return true;
  const std::size_t dot = token.find('.');
  return dot != std::string_view::npos && dot > 0 && all_digits(token.substr(0, dot));
}

}  // namespace

// ---------------------------------------------------------------- public functions

OptTime parse_email_date_utc(std::string_view date_str) {
  std::vector<std::string> tokens;
  // RFC 850 writes the date as one "dd-Mon-yy" word.
  for (std::string& token : date_tokens(strip_comments(date_str))) {
    // Splits only when the middle part is a month, e.g. "06-nov-94" becomes "06", "nov", "94".
    // "10:00:00-0800" has a single hyphen and stays whole.
    const std::size_t first = token.find('-');
    const std::size_t second = first == std::string::npos ? first : token.find('-', first + 1);
    if (first != std::string::npos && first > 0 && second != std::string::npos &&
        month_number(token.substr(first + 1, second - first - 1)) != 0) {
      tokens.push_back(token.substr(0, first));
      tokens.push_back(token.substr(first + 1, second - first - 1));
      tokens.push_back(token.substr(second + 1));
    } else {
      tokens.push_back(std::move(token));
    }
  }

  // year starts at -1 because 0 is a valid parsed year ("00" becomes 2000).
  int day = 0, month = 0, year = -1, year_digits = 0;
  std::optional<DayTime> clock;
  int zone_minutes = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string_view token = tokens[i];
    // Only the first clock-like token is taken as the time. The zone letters are searched in lower
    // case because the tokens were lower-cased.
    if (!clock && looks_like_clock(token)) {
      // A zone may be glued to the time: "10:00:00+0200", "10:00:00Z".
      const std::size_t glue = token.find_first_of("+-z");
      clock = parse_clock(token.substr(0, glue));
      if (!clock) return std::nullopt;
      if (glue != std::string_view::npos) {
        const std::string_view zone = token.substr(glue);
        const auto offset = zone == "z" ? std::optional<int>(0) : numeric_zone(zone);
        if (!offset) return std::nullopt;
        zone_minutes = *offset;
        // A zone glued to the time ends parsing, so day, month and year must come before it.
        // Otherwise the check at the end fails.
        break;
      }
    } else if (month == 0 && month_number(token) != 0) {
      month = month_number(token);
    } else if (all_digits(token) && (day == 0 || year < 0)) {
      if (token.size() > 4) return std::nullopt;
      if (day == 0 && token.size() <= 2) {
        day = to_int(token);
      } else if (year < 0) {
        year = to_int(token);
        year_digits = static_cast<int>(token.size());
      } else {
        return std::nullopt;
      }
    } else if (is_day_name(token) && !clock) {
      continue;
    } else if (clock) {
      // The first word after the time is the zone; what follows it is ignored.
      if (const auto offset = numeric_zone(token)) {
        zone_minutes = *offset;
      } else if (const auto named = named_zone(token)) {
        zone_minutes = *named;
      } else if (!is_alpha_token(token)) {
        return std::nullopt;
      }
      // Stops once the date is complete, so in "... 10:00 +0100 (cet) extra" the trailing words
      // are never examined.
      if (day != 0 && month != 0 && year >= 0) break;
    } else {
      // A word before the time that is neither a month, a number nor a day name rejects the whole
      // date.
      return std::nullopt;
    }
  }
  if (!clock || clock->hour < 0 || day == 0 || month == 0 || year < 0) return std::nullopt;
  // RFC 5322 §4.3: 00-49 are 2000-2049, 50-99 and three-digit years count from 1900.
  if (year_digits == 2) year += year < 50 ? 2000 : 1900;
  if (year_digits == 3) year += 1900;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // date.ok() rejects impossible days such as 30 Feb, and year < 1 rejects "0000".
  if (year < 1 || !date.ok()) return std::nullopt;
  // Local time minus the zone offset gives UTC: 10:00 at +0200 becomes 08:00.
  return TimePoint(sys_days(date) + hours(clock->hour) + minutes(clock->minute) + seconds(clock->second) -
                   minutes(zone_minutes));
}

bool is_return_receipt(const MailView& msg, std::string_view subject, std::string_view content_type,
                       const std::vector<std::string>& subjects_sent) {
  const std::string type = lower_text(content_type);
  // Structural evidence (top-level type, then any part type) counts regardless of the sent
  // subjects. Only the phrase test can be cancelled by them.
  if (type.find("disposition-notification") != std::string::npos) return true;
  const auto& types = msg.part_types();
  if (std::any_of(types.begin(), types.end(),
                  [](const std::string& t) { return ends_with(t, "disposition-notification"); }))
    return true;
  std::string combined(subject);
  combined += ' ';
  combined += content_type;
  return contains_unsent(lower_text(combined), kReceiptPhrases, lowered_all(subjects_sent));
}

// Any one test is enough; the order only affects how soon it returns.
bool is_bounce_message(const MailView& msg, std::string_view from_addr, std::string_view subject,
                       std::string_view content_type) {
  if (contains_any(lower_text(from_addr), kBounceSenderPhrases)) return true;
  // A From header that is present but gives no parsable address, with the caller's sender empty,
  // counts as bounce-like.
  if (from_addr.empty() && msg.has_header("From") && from_addresses(msg).empty()) return true;
  if (contains_any(lower_text(subject), kBounceSubjectPhrases)) return true;
  if (lower_text(content_type).find("delivery-status") != std::string::npos) return true;
  const auto& types = msg.part_types();
  // Exact part-type match, unlike the substring test on the top-level Content-Type.
  return std::find(types.begin(), types.end(), "message/delivery-status") != types.end();
}

// Addresses come from two failure headers, found anywhere in their text, and from the
// Final-Recipient rfc822 lines of delivery-status bodies. All are lower-cased, and the set removes
// duplicates.
std::set<std::string> extract_bounced_emails(const MailView& msg) {
  std::set<std::string> found;
  for (const std::string_view field : {"X-Failed-Recipients", "Final-Recipient"}) {
    if (!msg.has_header(field)) continue;
    for (const std::string& address : find_address_runs(msg.header_value(field)))
      found.insert(lower_text(address));
  }
  for (const std::string& text : msg.delivery_status_texts())
    for (const std::string& address : final_recipients_rfc822(text)) found.insert(lower_text(address));
  return found;
}

bool has_automatic_reply_header(const MailView& msg, bool from_contact_or_answer) {
  if (msg.has_header("Auto-Submitted")) {
    const std::string value = lower_text(trim_blanks(msg.header_value("Auto-Submitted")));
    // RFC 3834 §5: the keyword may carry parameters ("auto-replied; owner-email=...").
    const std::string keyword = trim_blanks(value.substr(0, value.find_first_of(" \t;(")));
    // Only "no" means a person sent it. "auto-forwarded" is excused when the flag says the mail is
    // from a contact or answers ours.
    if (keyword != "no" && !(from_contact_or_answer && keyword == "auto-forwarded")) return true;
  }
  // Exact value "yes" only, while X-Autorespond counts with any non-empty value.
  if (lower_text(msg.header_value("X-Autoreply")) == "yes") return true;
  if (!msg.header_value("X-Autorespond").empty()) return true;
  const std::string precedence = lower_text(msg.header_value("Precedence"));
  if (equals_any(precedence, kPrecedenceValues) && !(from_contact_or_answer && precedence == "list"))
    return true;
  return equals_any(lower_text(msg.header_value("X-Precedence")), kXPrecedenceValues);
}

bool is_automatic_reply(const MailView& msg, const ReplyClues& clues) {
  if (has_automatic_reply_header(msg, clues.from_contact || clues.answers_ours)) return true;
  const std::string subject = msg.header_value("Subject");
  // The subject, From and X-Mailer phrase tests are skipped when the message answers ours with a
  // reply-style subject. For example, "Re: Out of office plans" in our thread is kept as a reply.
  if (!(clues.answers_ours && is_reply_subject(subject))) {
    const std::vector<std::string> sent = lowered_all(clues.subjects_sent);
    // Forwarded mail skips only the subject test; the From and X-Mailer tests still apply.
    if (!clues.forwarded && contains_unsent(lower_text(subject), kAutomaticSubjectPhrases, sent)) return true;
    if (contains_unsent(lower_text(msg.header_value("From")), kAutomaticFromPhrases, sent)) return true;
    if (contains_unsent(lower_text(msg.header_value("X-Mailer")), kAutomaticMailerPhrases, sent)) return true;
  }
  // Only multipart mail is checked for report parts, and only among own_part_types, so a quoted
  // original's parts do not count.
  if (!msg.is_multipart()) return false;
  const std::vector<std::string> types = own_part_types(msg);
  return std::any_of(types.begin(), types.end(), [](const std::string& type) {
    return type.find("delivery-status") != std::string::npos ||
           type.find("disposition-notification") != std::string::npos;
  });
}

// Default clues: not from a contact, not in our thread, not forwarded, no sent subjects. Every
// phrase test therefore runs unsuppressed.
bool _is_automatic_reply(const MailView& msg) {
  return is_automatic_reply(msg, {});
}

bool is_feedback_report(const MailView& msg) {
  if (lower_text(msg.header_value("Content-Type")).find("feedback-report") != std::string::npos) return true;
  const std::string subject = lower_text(msg.header_value("Subject"));
  // "dmarc" anywhere in the subject is enough.
  if (subject.find("report domain:") != std::string::npos || subject.find("dmarc") != std::string::npos)
    return true;
  const std::vector<std::string> types = own_part_types(msg);
  if (std::find(types.begin(), types.end(), "message/feedback-report") != types.end()) return true;
  const bool status = std::any_of(types.begin(), types.end(), [](const std::string& type) {
    return type.find("delivery-status") != std::string::npos;
  });
  // A zip, gzip or XML attachment marks a feedback report only when none of the message's own
  // parts is a delivery status.
  return !status && std::any_of(types.begin(), types.end(), [](const std::string& type) {
    return equals_any(std::string_view(type), kFeedbackAttachmentTypes);
  });
}

// Stops at the first message/rfc822 or message/global entry but keeps it, so the types listed
// after it are left out.
std::vector<std::string> own_part_types(const MailView& msg) {
  std::vector<std::string> own;
  for (const std::string& type : msg.part_types()) {
    own.push_back(type);
    if (type == "message/rfc822" || type == "message/global") break;
  }
  return own;
}

bool is_reply_subject(std::string_view subject) {
  const std::string lowered = lower_text(subject);
  std::string_view rest(lowered);
  while (true) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // Leading "[tag]" groups are skipped; an unclosed "[" means the subject is not treated as a
    // reply.
    if (rest.empty() || rest.front() != '[') break;
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    rest.remove_prefix(close + 1);
  }
  // Only the text before the first colon can be the prefix.
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view prefix = rest.substr(0, colon);
  // "Re[2]:", "RE (3):" and "Re :" as some clients write them.
  const auto trim_back = [&prefix] {
    while (!prefix.empty() && (prefix.back() == ' ' || prefix.back() == '\t')) prefix.remove_suffix(1);
  };
  trim_back();
  // Handles counted prefixes: "re[2]" finds "[" at index 2, checks the digits "2", and leaves
  // "re". An empty count such as "re()" also passes.
  if (!prefix.empty() && (prefix.back() == ']' || prefix.back() == ')')) {
    const std::size_t open = prefix.find_last_of(prefix.back() == ']' ? '[' : '(');
    if (open == std::string_view::npos) return false;
    const std::string_view count = prefix.substr(open + 1, prefix.size() - open - 2);
    if (!std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    prefix = prefix.substr(0, open);
    trim_back();
  }
  // The remaining prefix must equal one of the known reply words exactly, so "regarding:" is not
  // one.
  return equals_any(prefix, kReplyPrefixes);
}

// Every From header is read, and its addresses are kept in header order.
std::vector<std::string> from_addresses(const MailView& msg) {
  std::vector<std::string> out;
  for (const std::string& value : msg.header_values("From"))
    for (std::string& address : parse_address_list(value)) out.push_back(std::move(address));
  return out;
}

std::vector<std::string> find_address_runs(std::string_view text) {
  std::vector<std::string> found;
  const Decoded d = decode(text);
  // Each candidate is extended left from an "@" over class characters; searched_to stops it from
  // reaching back into the previous match.
  std::size_t searched_to = 0;  // a match never starts inside the previous one
  for (std::size_t at = 0; at < d.points.size(); ++at) {
    if (d.points[at] != U'@') continue;
    std::size_t start = at;
    while (start > searched_to && in_class(d.points[start - 1])) --start;
    // An "@" with no class character before it has no local part and is skipped.
    if (start == at) continue;
    if (const auto end = domain_end(d, at)) {
      found.push_back(slice(text, d, start, *end));
      searched_to = *end;
      // Scanning continues after the match, so an "@" inside the matched domain is never
      // revisited.
      at = *end - 1;
    }
  }
  return found;
}

}  // namespace quorvel
