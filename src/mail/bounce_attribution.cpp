#include "mail/bounce_attribution.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/ascii.h"
#include "mail/mail_classifiers.h"
#include "mail/mail_text.h"
#include "model/address.h"

namespace quorvel {

namespace {

// Fields that carry the recipient of the returned original (envelope or header). Not Cc: a
// failure report names the recipient that failed, and a campaign message has one, in To.
constexpr std::array<std::string_view, 8> kRecipientFields = {
    "to",        "delivered-to", "x-original-to",  "envelope-to", "x-envelope-to",
    "x-rcpt-to", "original-to",  "x-apparently-to"};

// Per-recipient fields of a delivery report (RFC 3464 §2.3, and Sendmail's and Postfix's
// X-Actual-Recipient).
constexpr std::array<std::string_view, 3> kReportFields = {"final-recipient", "original-recipient",
                                                           "x-actual-recipient"};

// Fields of a quoted original that name others than its recipient: a contact in Cc of a
// message that failed for its To recipient did not fail.
constexpr std::array<std::string_view, 12> kOtherPartyFields = {
    "cc",        "bcc",        "from",        "reply-to",      "sender",      "return-path",
    "resent-cc", "resent-bcc", "resent-from", "resent-sender", "in-reply-to", "references"};

// Header fields that start a copy of the original in a text bounce, and never its prose.
constexpr std::array<std::string_view, 10> kOriginalCopyFields = {
    "received",   "return-path",  "dkim-signature", "mime-version",           "content-type",
    "message-id", "delivered-to", "arc-seal",       "authentication-results", "x-mailer"};

// Report wording (lower case). Strong failure wording outweighs delay wording ("could not be
// delivered for 4 hours ... will be retried" is a delay), which outweighs the rest.
constexpr std::array<std::string_view, 6> kPermanentWords = {
    "permanent", "fatal", "retry timeout exceeded", "gave up", "giving up", "not going to try again"};
constexpr std::array<std::string_view, 11> kDelayWords = {
    "not yet been delivered", "not been delivered yet", "will retry", "will be retried", "will continue",
    "still trying",           "still being retried",    "delayed",    "(delay)",         "warning",
    "will try again"};
constexpr std::array<std::string_view, 34> kFailureWords = {"could not be delivered",
                                                            "couldn't be delivered",
                                                            "could not deliver",
                                                            "unable to deliver",
                                                            "wasn't able to deliver",
                                                            "was not delivered",
                                                            "undeliverable",
                                                            "undelivered",
                                                            "delivery failed",
                                                            "delivery has failed",
                                                            "failed",
                                                            "failure",
                                                            "did not reach",
                                                            "user unknown",
                                                            "unknown user",
                                                            "does not exist",
                                                            "doesn't exist",
                                                            "no such user",
                                                            "no such mailbox",
                                                            "no mailbox",
                                                            "mailbox unavailable",
                                                            "mailbox not found",
                                                            "address not found",
                                                            "recipient not found",
                                                            "rejected",
                                                            "returned to sender",
                                                            "returned mail",
                                                            "unzustellbar",
                                                            "nicht zugestellt",
                                                            "non recapitabile",
                                                            "no se pudo entregar",
                                                            "n'a pas pu",
                                                            "non distribuable",
                                                            "onbestelbaar"};

bool is_local_char(char32_t c) {
  if (c == kInvalidUtf8) return false;
  if (is_word_char(c)) return true;
  return c < 0x80 &&
         std::string_view("!#$%&'*+/=?^`{|}~.-").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_domain_char(char32_t c) {
  return c == U'.' || c == U'-' || (c != kInvalidUtf8 && is_word_char(c));
}

// Every "local@domain" around an "@", with the punctuation that quotes or ends a sentence
// trimmed off both ends; normalised.
std::vector<std::string> address_tokens(std::string_view text) {
  std::vector<char32_t> points;
  std::vector<std::size_t> offsets;
  for (std::size_t pos = 0; pos < text.size();) {
    offsets.push_back(pos);
    points.push_back(next_code_point(text, pos));
  }
  offsets.push_back(text.size());
  std::vector<std::string> tokens;
  for (std::size_t at = 0; at < points.size(); ++at) {
    if (points[at] != U'@') continue;
    std::size_t start = at;
    while (start > 0 && is_local_char(points[start - 1])) --start;
    while (start < at && !is_word_char(points[start])) ++start;
    std::size_t end = at + 1;
    while (end < points.size() && is_domain_char(points[end])) ++end;
    while (end > at + 1 && !is_word_char(points[end - 1])) --end;
    if (start == at || end == at + 1) continue;
    tokens.push_back(normalize_email(text.substr(offsets[start], offsets[end] - offsets[start])));
  }
  return tokens;
}

// Part types that only a delivery report carries: its status and the original it returns.
constexpr std::array<std::string_view, 6> kReportPartTypes = {
    "message/delivery-status", "message/global-delivery-status", "message/rfc822", "message/global",
    "text/rfc822-headers",     "message/global-headers"};
constexpr std::array<std::string_view, 2> kStatusPartTypes = {"message/delivery-status",
                                                              "message/global-delivery-status"};
// Where the whole message names a recipient that the header form cannot see.
constexpr std::array<std::string_view, 6> kRecipientPartTypes = {
    "message/rfc822",         "message/global", "text/rfc822-headers",
    "message/global-headers", "text/plain",     "text/html"};
constexpr std::array<std::string_view, 3> kDaemonSenders = {"mailer-daemon", "mailerdaemon", "postmaster"};

// RFC 3464 §2.3.3 actions that say the message has not failed (yet).
constexpr std::array<std::string_view, 4> kNoFailureActions = {"delayed", "delivered", "relayed", "expanded"};

template <std::size_t N>
bool has_part_of(const std::vector<std::string>& parts, const std::array<std::string_view, N>& types) {
  return std::any_of(parts.begin(), parts.end(), [&](const std::string& type) {
    return std::find(types.begin(), types.end(), type) != types.end();
  });
}

template <std::size_t N>
bool has_part_of(const MailView& msg, const std::array<std::string_view, N>& types) {
  return has_part_of(msg.part_types(), types);
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// An RFC 3463 status code "c.ddd.ddd" with class `klass`, standing alone.
bool has_status_code(std::string_view text, char klass) {
  for (std::size_t i = 0; i + 4 < text.size(); ++i) {
    if (text[i] != klass || text[i + 1] != '.') continue;
    if (i > 0 && (is_digit(text[i - 1]) || text[i - 1] == '.')) continue;
    std::size_t p = i + 2;
    std::size_t digits = 0;
    while (p < text.size() && is_digit(text[p]) && digits < 4) ++p, ++digits;
    if (digits == 0 || digits > 3 || p >= text.size() || text[p] != '.') continue;
    ++p;
    digits = 0;
    while (p < text.size() && is_digit(text[p]) && digits < 4) ++p, ++digits;
    if (digits == 0 || digits > 3) continue;
    if (p < text.size() &&
        (is_digit(text[p]) || (text[p] == '.' && p + 1 < text.size() && is_digit(text[p + 1]))))
      continue;
    return true;
  }
  return false;
}

// An RFC 5321 permanent reply code 550-559 standing alone ("550 ", "554-", "554:").
bool has_permanent_reply_code(std::string_view text) {
  for (std::size_t i = 0; i + 3 < text.size(); ++i) {
    if (text[i] != '5' || text[i + 1] != '5' || !is_digit(text[i + 2])) continue;
    if (i > 0 && (is_digit(text[i - 1]) || text[i - 1] == '.' || text[i - 1] == '$')) continue;
    const char next = text[i + 3];
    if (next == ' ' || next == '-' || next == ':') return true;
  }
  return false;
}

template <std::size_t N>
bool is_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), ascii_lower(name)) != names.end();
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// "Name: value" with the quoting marks and indentation of a quoted header removed.
bool split_field(std::string_view line, std::string_view& name, std::string_view& value) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '>'))
    line.remove_prefix(1);
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  value = line.substr(colon + 1);
  return !name.empty();
}

// "rfc822; <a@b>" and "utf-8; a@b": the address after the type, else the whole value.
std::string_view typed_address(std::string_view value) {
  const std::size_t semicolon = value.find(';');
  return semicolon == std::string_view::npos ? value : value.substr(semicolon + 1);
}

class ContactFilter {
 public:
  explicit ContactFilter(const std::set<std::string>& contacts) : contacts_(contacts) {}

  void add(const std::string& address) {
    if (contacts_.count(address) != 0) found_.insert(address);
  }
  void add_all(const std::vector<std::string>& addresses) {
    for (const std::string& address : addresses) add(address);
  }
  // An address list when it parses as one, and the address-like words of the text as well.
  void add_field_value(std::string_view value) {
    add_all(parse_address_list(value));
    add_all(address_tokens(value));
  }
  bool empty() const { return found_.empty(); }
  std::set<std::string> take() { return std::move(found_); }

 private:
  const std::set<std::string>& contacts_;
  std::set<std::string> found_;
};

}  // namespace

bool is_daemon_sender(const MailView& msg) {
  const std::vector<std::string> values = msg.header_values("From");
  // The display name counts too: "MAILER-DAEMON <>" has no address at all.
  for (const std::string& from : values) {
    const std::string lower = ascii_lower(from);
    for (const std::string_view daemon : kDaemonSenders)
      if (lower.find(daemon) != std::string::npos) return true;
  }
  return !values.empty() && from_addresses(msg).empty();
}

bool is_forwarded_message(const MailView& msg) {
  if (is_daemon_sender(msg) || !msg.is_multipart()) return false;
  // A null return path (RFC 5321 §4.5.5) or Auto-Submitted marks a mailer's message, whatever
  // name its From shows ("Mail Delivery System <bounces@...>").
  if (trim_blanks(msg.header_value("Return-Path")) == "<>") return false;
  if (msg.has_header("Auto-Submitted") &&
      ascii_lower(trim_blanks(msg.header_value("Auto-Submitted"))) != "no")
    return false;
  const auto& parts = msg.part_types();
  if (parts.empty() || parts.front() == "multipart/report") return false;
  const std::vector<std::string> own = own_part_types(msg);
  const std::string& last = own.back();
  if (last != "message/rfc822" && last != "message/global") return false;
  return !has_part_of(own, kStatusPartTypes);
}

bool is_delivery_report(const MailView& msg) {
  if (is_forwarded_message(msg)) return false;
  return has_part_of(msg, kReportPartTypes) || is_daemon_sender(msg);
}

namespace {

struct RecipientGroup {
  std::string action;  // lower-cased first word, "" when absent
  std::string status;
};

// The per-recipient field groups of every delivery-status part. Groups are separated by blank
// lines: the per-message group, then one per recipient (RFC 3464 §2.1); a group with
// Final-Recipient or Action is a recipient's.
std::vector<RecipientGroup> recipient_groups(const MailView& msg) {
  std::vector<std::string> reports = msg.delivery_status_texts();
  const auto& global_reports = msg.global_delivery_status_texts();
  reports.insert(reports.end(), global_reports.begin(), global_reports.end());
  std::vector<RecipientGroup> groups;
  for (const std::string& report : reports) {
    std::string group;
    const auto end_group = [&]() {
      bool recipient = false;
      RecipientGroup fields;
      for (const MailHeader& field : parse_header_fields(group)) {
        const std::string name = ascii_lower(field.name);
        if (name == "final-recipient") recipient = true;
        if (name == "action" && fields.action.empty()) {
          recipient = true;
          fields.action = ascii_lower(field.value.substr(0, field.value.find_first_of(" \t(;")));
        }
        if (name == "status" && fields.status.empty()) fields.status = trim_blanks(field.value);
      }
      group.clear();
      if (recipient) groups.push_back(std::move(fields));
    };
    for (const std::string_view line : lines_of(report)) {
      if (line.find_first_not_of(" \t") == std::string_view::npos) {
        if (!group.empty()) end_group();
      } else {
        group.append(line).append("\n");
      }
    }
    if (!group.empty()) end_group();
  }
  return groups;
}

// A text bounce's own words: its text up to the copy of the original it returns, whose body
// (our message) must not be read as the report's.
std::string_view report_prose(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view name, value;
    if (split_field(text.substr(start, end - start), name, value) && is_one_of(name, kOriginalCopyFields))
      return text.substr(0, start);
    start = end + 1;
  }
  return text;
}

// The first Message-ID named after a "Message-ID:" field name in `text`, "&lt;" and "&gt;" read
// as angle brackets. Names such as "Original-Message-ID:" do not count.
std::string message_id_in_text(std::string_view text) {
  static constexpr std::string_view kField = "message-id:";
  const std::string lower = ascii_lower(text);
  for (std::size_t at = lower.find(kField); at != std::string::npos; at = lower.find(kField, at + 1)) {
    if (at > 0) {
      const char before = lower[at - 1];
      if (before == '-' || is_digit(before) || (before >= 'a' && before <= 'z')) continue;
    }
    const std::size_t begin = at + kField.size();
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string value(text.substr(begin, std::min<std::size_t>(end - begin, 1000)));
    for (const auto& [escaped, plain] : {std::pair<std::string_view, char>{"&lt;", '<'}, {"&gt;", '>'}}) {
      for (std::size_t pos = value.find(escaped); pos != std::string::npos; pos = value.find(escaped, pos))
        value.replace(pos, escaped.size(), 1, plain);
    }
    const std::vector<std::string> tokens = message_id_tokens(value);
    if (!tokens.empty()) return tokens.front();
  }
  return {};
}

}  // namespace

bool reports_no_failure(const MailView& msg) {
  const std::vector<RecipientGroup> groups = recipient_groups(msg);
  if (groups.empty()) return false;
  return std::all_of(groups.begin(), groups.end(), [](const RecipientGroup& group) {
    return std::find(kNoFailureActions.begin(), kNoFailureActions.end(), group.action) !=
           kNoFailureActions.end();
  });
}

DeliveryOutcome delivery_outcome(const MailView& msg, bool read_text) {
  const std::vector<RecipientGroup> groups = recipient_groups(msg);
  std::size_t not_failed = 0;
  for (const RecipientGroup& group : groups) {
    if (group.action == "failed") return DeliveryOutcome::failed;
    if (std::find(kNoFailureActions.begin(), kNoFailureActions.end(), group.action) !=
        kNoFailureActions.end()) {
      ++not_failed;
    } else if (group.action.empty() && !group.status.empty()) {
      if (group.status[0] == '5') return DeliveryOutcome::failed;
      if (group.status[0] == '2' || group.status[0] == '4') ++not_failed;
    }
  }
  if (!groups.empty() && not_failed == groups.size()) return DeliveryOutcome::not_failed;
  if (!msg.header_value("X-Failed-Recipients").empty()) return DeliveryOutcome::failed;

  std::string words = lower_text(msg.header_value("Subject"));
  if (read_text) words.append("\n").append(lower_text(report_prose(msg.text())));
  if (contains_any(words, kPermanentWords) || has_status_code(words, '5')) return DeliveryOutcome::failed;
  if (contains_any(words, kDelayWords)) return DeliveryOutcome::not_failed;
  if (contains_any(words, kFailureWords) || has_permanent_reply_code(words)) return DeliveryOutcome::failed;
  return DeliveryOutcome::unknown;
}

std::string returned_message_id(const MailView& msg) {
  for (const auto& original : msg.returned_headers()) {
    for (const MailHeader& header : original) {
      if (!iequals(header.name, "message-id")) continue;
      const std::vector<std::string> tokens = message_id_tokens(header.value);
      if (!tokens.empty()) return tokens.front();
      break;
    }
  }
  if (!is_delivery_report(msg)) return {};
  return message_id_in_text(msg.text());
}

bool attribution_needs_body(const MailView& header_form) {
  if (is_forwarded_message(header_form)) return false;
  if (has_part_of(header_form, kStatusPartTypes)) return true;
  const std::vector<std::string>& parts = header_form.part_types();
  // A report whose structure shows no status part has a boundary that its body does not match.
  if (!parts.empty() && parts.front() == "multipart/report" &&
      !std::any_of(parts.begin(), parts.end(),
                   [](const std::string& type) {
                     return type.find("disposition-notification") != std::string::npos;
                   }) &&
      ascii_lower(header_form.header_value("Content-Type")).find("delivery-status") != std::string::npos)
    return true;
  return is_delivery_report(header_form) && has_part_of(header_form, kRecipientPartTypes);
}

std::set<std::string> attribute_bounce(const MailView& bounce,
                                       const std::set<std::string>& contact_addresses) {
  std::set<std::string> named = extract_bounced_emails(bounce);
  const bool names_contact = std::any_of(
      named.begin(), named.end(), [&](const std::string& a) { return contact_addresses.count(a) != 0; });
  if (names_contact || !is_delivery_report(bounce)) return named;

  ContactFilter filter(contact_addresses);

  std::vector<std::string> reports = bounce.delivery_status_texts();
  const auto& global_reports = bounce.global_delivery_status_texts();
  reports.insert(reports.end(), global_reports.begin(), global_reports.end());
  for (const std::string& report : reports) {
    std::string_view name, value;
    for (const std::string_view line : lines_of(report))
      if (split_field(line, name, value) && is_one_of(name, kReportFields))
        filter.add_field_value(typed_address(value));
  }
  // Not a top-level Original-Recipient: receiving servers add one to every message.
  for (const MailHeader& header : bounce.headers()) {
    const std::string name = ascii_lower(header.name);
    if (name == "x-failed-recipients") filter.add_field_value(header.value);
    if (name == "final-recipient") filter.add_field_value(typed_address(header.value));
  }
  if (!filter.empty()) return filter.take();

  for (const auto& original : bounce.returned_headers())
    for (const MailHeader& header : original)
      if (is_one_of(header.name, kRecipientFields)) filter.add_field_value(header.value);
  if (!filter.empty()) return filter.take();

  const std::vector<std::string_view> text_lines = lines_of(bounce.text());
  for (const std::string_view line : text_lines) {
    std::string_view name, value;
    if (!split_field(line, name, value)) continue;
    if (is_one_of(name, kRecipientFields)) filter.add_all(address_tokens(value));
    if (is_one_of(name, kReportFields)) filter.add_all(address_tokens(typed_address(value)));
  }
  if (!filter.empty()) return filter.take();

  for (const std::string_view line : text_lines) {
    std::string_view name, value;
    if (split_field(line, name, value) && is_one_of(name, kOtherPartyFields)) continue;
    filter.add_all(address_tokens(line));
  }
  for (const std::string& report : reports) filter.add_all(address_tokens(report));
  if (!filter.empty()) return filter.take();
  return named;
}

}  // namespace quorvel
