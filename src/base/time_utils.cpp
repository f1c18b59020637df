/*
 * Converts between microsecond instants and the text the data files and views use. isoformat_utc
 * and utc_date format in UTC through the chrono calendar types. parse_iso_utc reads a date, then
 * an optional time, fraction and offset, one field at a time with read_digits; it reports any
 * malformed part through bad, and checks the ranges only after the shape is accepted. Text with an
 * offset is converted by arithmetic, text without one is taken as local time through mktime, and
 * the epoch-seconds pair converts to and from a double.
 */
#include "base/time_utils.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace quorvel {
namespace {

using namespace std::chrono;

// Takes exactly n decimal digits at pos, with no sign. When the text is too short or a character
// is not a digit, it returns false and leaves out untouched.
bool read_digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

[[noreturn]] void bad(std::string_view text) {
  throw std::invalid_argument("Invalid isoformat string: '" + std::string(text) + "'");
}

}  // namespace

TimePoint utc_now() { return time_point_cast<microseconds>(system_clock::now()); }

std::string isoformat_utc(TimePoint t) {
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  // t - day is the time since midnight, never negative because floor rounds down even before the
  // epoch.
  const hh_mm_ss hms{t - day};
  char buf[48];
  const auto us = hms.subseconds().count();
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()),
                        unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                        int(hms.minutes().count()), int(hms.seconds().count()));
  // The fraction is always six digits: 1500 µs prints as ".001500".
  if (us != 0) n += std::snprintf(buf + n, sizeof buf - n, ".%06lld", static_cast<long long>(us));
  buf[n++] = 'Z';
  return std::string(buf, n);
}

OptTime parse_iso_utc(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int y, mo, d, h = 0, mi = 0, sec = 0;
  long long us = 0;
  // The size check comes before text[4] and text[7] are read, because read_digits at position 0
  // only proves four characters exist.
  if (!read_digits(text, 0, 4, y) || text.size() < 10 || text[4] != '-' ||
      !read_digits(text, 5, 2, mo) || text[7] != '-' || !read_digits(text, 8, 2, d))
    bad(text);
  size_t pos = 10;
  // The time parts cascade: a date alone, or hour, hour:minute, or hour:minute:second; each
  // missing part stays 0.
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
    ++pos;
    if (!read_digits(text, pos, 2, h)) bad(text);
    pos += 2;
    if (pos < text.size() && text[pos] == ':') {
      if (!read_digits(text, pos + 1, 2, mi)) bad(text);
      pos += 3;
      if (pos < text.size() && text[pos] == ':') {
        if (!read_digits(text, pos + 1, 2, sec)) bad(text);
        pos += 3;
        if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
          ++pos;
          size_t digits = 0;
          while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Only the first six fraction digits count, truncated rather than rounded; fewer
            // digits are scaled up, so ".5" gives 500000 µs.
            if (digits < 6) us = us * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
          }
          if (digits == 0) bad(text);
          for (size_t i = digits; i < 6; ++i) us *= 10;
        }
      }
    }
  }
  bool has_offset = false;
  int offset_minutes = 0;
  if (pos < text.size()) {
    const char c = text[pos];
    if (c == 'Z') {
      has_offset = true;
      ++pos;
    } else if (c == '+' || c == '-') {
      int oh, om = 0;
      if (!read_digits(text, pos + 1, 2, oh)) bad(text);
      pos += 3;
      if (pos < text.size() && text[pos] == ':') ++pos;
      // Anything left after the offset hour and an optional colon must start with two minute
      // digits: "+05:30" gives 330, "-0800" gives -480, and "+05" gives 300.
      if (pos < text.size()) {
        if (!read_digits(text, pos, 2, om)) bad(text);
        pos += 2;
      }
      // Seconds in an offset are accepted and ignored.
      if (pos < text.size() && text[pos] == ':') pos += 3;
      has_offset = true;
      offset_minutes = (c == '+' ? 1 : -1) * (oh * 60 + om);
    }
  }
  // Trailing characters of any kind make the whole text invalid.
  if (pos != text.size()) bad(text);
  const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  // ymd.ok() rejects month 13 or day 31 of a 30-day month, after the shape has already passed.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) bad(text);

  if (has_offset) {
    // The offset says how far the written time is ahead of UTC, so "+02:00" subtracts 120 minutes.
    const auto local = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} + microseconds{us};
    return time_point_cast<microseconds>(local - minutes{offset_minutes});
  }
  // tm_isdst = -1 lets mktime decide whether daylight time applies. The microseconds are added
  // afterwards because tm holds whole seconds only.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;
  const std::time_t tt = std::mktime(&tm);
  if (tt == static_cast<std::time_t>(-1)) bad(text);
  return time_point_cast<microseconds>(system_clock::from_time_t(tt)) + microseconds{us};
}

std::string utc_date(TimePoint t) {
  const year_month_day ymd{floor<days>(t)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()));
  return buf;
}

std::string local_hms(TimePoint t) {
  // The sub-second part is dropped, because time_t counts whole seconds.
  const std::time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(t));
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

double to_epoch_seconds(TimePoint t) {
  // The count is in microseconds: 1500000 gives 1.5.
  return static_cast<double>(t.time_since_epoch().count()) / 1e6;
}

TimePoint from_epoch_seconds(double s) {
  // llround rounds to the nearest microsecond, so 1.0000004 s gives 1000000 µs.
  return TimePoint{microseconds{static_cast<long long>(std::llround(s * 1e6))}};
}

}  // namespace quorvel
