#pragma once
// A sender account record read once into typed fields. The record itself stays as stored (its
// unknown keys and key order survive); code reads an account through this, and a port is parsed
// by one rule. Plain values; any thread.
#include <optional>
#include <string>
#include <string_view>

#include "model/json.h"

namespace quorvel {

// A port written as a whole number, blanks around it allowed: 1 to 65535, else nullopt.
std::optional<int> parse_port(std::string_view text);

struct SenderAccount {
  std::string email;  // as written: the key of the account maps
  std::string password;
  std::string smtp_server;
  std::string imap_server;
  // A port as stored (a number's digits, or text), without the blanks around it; "" when missing.
  std::string smtp_port_text;
  std::string imap_port_text;
  std::string name;  // the display name; "" when the record has none

  static SenderAccount from_record(const Json& record);
  std::optional<int> smtp_port() const { return parse_port(smtp_port_text); }
  std::optional<int> imap_port() const { return parse_port(imap_port_text); }
};

}  // namespace quorvel
