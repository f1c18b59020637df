#pragma once
// Instants as microseconds since the Unix epoch (UTC), and their text form
// "YYYY-MM-DDTHH:MM:SS[.ffffff]Z", the form the application's own data files use.
#include <cstdint>
#include <string>

namespace quorvel::tracker {

int64_t now_micros();
std::string format_utc(int64_t micros);

}  // namespace quorvel::tracker
