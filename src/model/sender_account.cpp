/*
 * Parses a sender account's port text and reads a stored account record into typed fields. The
 * port fields and parse_port trim blanks the same way, so a port stored with blanks around it is
 * kept without them and parses the same.
 */
#include "model/sender_account.h"

#include <charconv>

#include "model/json_fields.h"

namespace quorvel {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<int> parse_port(std::string_view text) {
  text = trimmed(text);
  // A leading plus sign is taken off first because from_chars does not accept one, so "+587"
  // parses as 587.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole trimmed text must be digits: "25x" stops early and fails, and "" is refused here as
  // well.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value <= 0 || value > 65535) return std::nullopt;
  return value;
}

SenderAccount SenderAccount::from_record(const Json& record) {
  SenderAccount a;
  a.email = json_string(record, "email");
  a.password = json_string(record, "password");
  a.smtp_server = json_string(record, "smtp_server");
  a.imap_server = json_string(record, "imap_server");
  a.smtp_port_text = std::string(trimmed(json_text(record, "smtp_port")));
  a.imap_port_text = std::string(trimmed(json_text(record, "imap_port")));
  a.name = json_string(record, "name");
  return a;
}

}  // namespace quorvel
