#pragma once
// The one conversion between instants and text in the data files (UTC, ISO 8601, "Z").
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
using OptTime = std::optional<TimePoint>;

TimePoint utc_now();

// "YYYY-MM-DDTHH:MM:SS[.ffffff]Z"; the fraction only when microseconds are not zero.
std::string isoformat_utc(TimePoint t);

// Empty text gives nullopt. "Z" means UTC; a text without an offset is local time.
// Throws std::invalid_argument on text that is not ISO 8601.
OptTime parse_iso_utc(std::string_view text);

// The UTC calendar day "%Y-%m-%d" of the usage counters.
std::string utc_date(TimePoint t);

// Local wall-clock "%H:%M:%S".
std::string local_hms(TimePoint t);

double to_epoch_seconds(TimePoint t);
TimePoint from_epoch_seconds(double s);

}  // namespace quorvel
