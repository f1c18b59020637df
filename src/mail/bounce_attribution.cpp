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

// Fields that carry the recipient of the returned original (envelope or header).
constexpr std::array<std::string_view, 9> kRecipientFields = {
    "to",        "cc",          "delivered-to",   "x-original-to", "envelope-to", "x-envelope-to",
    "x-rcpt-to", "original-to", "x-apparently-to"};

// Per-recipient fields of a delivery report (RFC 3464 §2.3, and Sendmail's and Postfix's
// X-Actual-Recipient).
constexpr std::array<std::string_view, 3> kReportFields = {"final-recipient", "original-recipient",
                                                           "x-actual-recipient"};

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
bool has_part_of(const MailView& msg, const std::array<std::string_view, N>& types) {
  const auto& parts = msg.part_types();
  return std::any_of(parts.begin(), parts.end(), [&](const std::string& type) {
    return std::find(types.begin(), types.end(), type) != types.end();
  });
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

bool is_delivery_report(const MailView& msg) {
  if (has_part_of(msg, kReportPartTypes)) return true;
  // The display name counts too: "MAILER-DAEMON <>" has no address at all.
  for (const std::string& from : msg.header_values("From")) {
    const std::string lower = ascii_lower(from);
    for (const std::string_view daemon : kDaemonSenders)
      if (lower.find(daemon) != std::string::npos) return true;
  }
  return false;
}

bool reports_no_failure(const MailView& msg) {
  std::vector<std::string> reports = msg.delivery_status_texts();
  const auto& global_reports = msg.global_delivery_status_texts();
  reports.insert(reports.end(), global_reports.begin(), global_reports.end());
  int recipients = 0;
  for (const std::string& report : reports) {
    // Field groups are separated by blank lines: the per-message group, then one per
    // recipient (RFC 3464 §2.1). A group with Final-Recipient or Action is a recipient's.
    std::string group;
    const auto judge_group = [&]() {
      bool recipient = false;
      std::string action;
      for (const MailHeader& field : parse_header_fields(group)) {
        const std::string name = ascii_lower(field.name);
        if (name == "final-recipient") recipient = true;
        if (name == "action" && action.empty()) {
          recipient = true;
          action = ascii_lower(field.value.substr(0, field.value.find_first_of(" \t(;")));
        }
      }
      group.clear();
      if (!recipient) return true;
      ++recipients;
      return std::find(kNoFailureActions.begin(), kNoFailureActions.end(), action) != kNoFailureActions.end();
    };
    for (const std::string_view line : lines_of(report)) {
      if (line.find_first_not_of(" \t") == std::string_view::npos) {
        if (!group.empty() && !judge_group()) return false;
      } else {
        group.append(line).append("\n");
      }
    }
    if (!group.empty() && !judge_group()) return false;
  }
  return recipients > 0;
}

bool attribution_needs_body(const MailView& header_form) {
  if (has_part_of(header_form, kStatusPartTypes)) return true;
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
  for (const MailHeader& header : bounce.headers()) {
    if (ascii_lower(header.name) == "x-failed-recipients") filter.add_field_value(header.value);
    if (is_one_of(header.name, kReportFields)) filter.add_field_value(typed_address(header.value));
  }
  if (!filter.empty()) return filter.take();

  for (const auto& original : bounce.returned_headers())
    for (const MailHeader& header : original)
      if (is_one_of(header.name, kRecipientFields)) filter.add_field_value(header.value);
  if (!filter.empty()) return filter.take();

  const std::vector<std::string_view> text_lines = lines_of(bounce.text());
  for (const std::string_view line : text_lines) {
    std::string_view name, value;
    if (split_field(line, name, value) && is_one_of(name, kRecipientFields))
      filter.add_all(address_tokens(value));
  }
  if (!filter.empty()) return filter.take();

  filter.add_all(address_tokens(bounce.text()));
  for (const std::string& report : reports) filter.add_all(address_tokens(report));
  if (!filter.empty()) return filter.take();
  return named;
}

}  // namespace quorvel
