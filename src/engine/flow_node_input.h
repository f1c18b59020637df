#pragma once
// The numbers the node dialogs read and the log lines print.
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// A decimal number as typed (surrounding blanks allowed, "1e-3" too); nullopt for anything
// else, and for infinities and NaN, which the data file cannot hold.
std::optional<double> parse_hours(std::string_view text);

// A wait the dialogs accept: a number above 0. Stored as at least 0.01 hours.
std::optional<double> parse_wait_hours(std::string_view text);
double stored_wait_hours(double entered);

// The shortest text that reads back as `hours`, with at least one decimal: 24 → "24.0",
// 0.5 → "0.5", 0.00001 → "1e-05" (exponent below 1e-4 and from 1e16, as the log has always shown).
std::string hours_text(double hours);

}  // namespace quorvel
