/*
 * Turns typed text into hours and hours back into text for the node dialogs and log lines.
 * parse_wait_hours narrows parse_hours to positive values, and hours_text writes fixed notation
 * for ordinary magnitudes and an exponent form with a signed, at least two-digit exponent
 * otherwise.
 */
#include "engine/flow_node_input.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quorvel {

std::optional<double> parse_hours(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  // std::from_chars takes no leading plus, so one is stripped by hand; a bare "+" or a second
  // plus, as in "++2", is then refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used: "2h" stops at 'h' and is refused. std::from_chars does accept
  // "inf" and "nan", which isfinite turns away here.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> parse_wait_hours(std::string_view text) {
  const std::optional<double> value = parse_hours(text);
  // Written as !(v > 0) so that zero and every negative value are refused.
  if (!value || !(*value > 0)) return std::nullopt;
  return value;
}

double stored_wait_hours(double entered) {
  // Example: an entered 0.001 is stored as 0.01; 2 stays 2.
  return std::max(0.01, entered);
}

std::string hours_text(double hours) {
  char buffer[64];
  const double magnitude = std::fabs(hours);
  // Zero takes this branch too, giving "0.0". Without a precision, to_chars in fixed form writes
  // the shortest text that reads back as the value, so 24 comes out as "24" and ".0" is appended.
  if (hours == 0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, hours, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // Exponent form with at least two exponent digits: 1e-05, 1.5e+16.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, hours, std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  // Example: "1.5e+16" splits into mantissa "1.5", sign '+' and digits "16"; a one-digit exponent
  // such as "5" is padded to "05".
  const size_t e = text.find('e');
  std::string exponent = text.substr(e + 1);
  const char sign = exponent.front() == '-' ? '-' : '+';
  if (exponent.front() == '-' || exponent.front() == '+') exponent.erase(0, 1);
  if (exponent.size() < 2) exponent.insert(0, "0");
  return text.substr(0, e) + "e" + sign + exponent;
}

}  // namespace quorvel
