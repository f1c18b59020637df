/*
 * Reads the system clock as microseconds since the Unix epoch and renders such a count as UTC text
 * with whole seconds and a six-digit fraction only when nonzero: 1500000 gives
 * "1970-01-01T00:00:01.500000Z".
 */
#include "utc_time.h"

#include <chrono>
#include <cstdio>

namespace quorvel::tracker {

int64_t now_micros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::string format_utc(int64_t micros) {
  using namespace std::chrono;
  const sys_time<microseconds> t{microseconds{micros}};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()),
                        unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                        int(hms.minutes().count()), int(hms.seconds().count()));
  const auto us = hms.subseconds().count();
  if (us != 0) n += std::snprintf(buf + n, sizeof buf - n, ".%06lld", static_cast<long long>(us));
  // snprintf leaves n at the text length, so the 'Z' overwrites the terminator, and the string is
  // built from exactly n bytes.
  buf[n++] = 'Z';
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace quorvel::tracker
