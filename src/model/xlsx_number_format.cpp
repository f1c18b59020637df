#include "model/xlsx_number_format.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "base/ascii.h"

namespace quorvel {
namespace {

// Largest magnitude up to which every whole number is a double exactly.
constexpr double kExactWholeLimit = 9007199254740992.0;  // 2^53
// 9999-12-31 in the 1900 system, 1900-01-01 being day 1.
constexpr double kLastDay1900 = 2958465.0;

using Kind = XlsxNumberFormat::Kind;

// The formats that built-in ids stand for: 14-17 and 22 everywhere, the others in East Asian
// locales (ECMA-376 Part 1, 18.8.30).
Kind builtin_kind(std::size_t id) {
  static constexpr std::size_t kDates[] = {14, 15, 16, 17, 27, 28, 29, 30, 31, 34,
                                           35, 36, 50, 51, 52, 53, 54, 57, 58};
  static constexpr std::size_t kTimes[] = {18, 19, 20, 21, 32, 33, 45, 46, 47, 55, 56};
  if (std::find(std::begin(kDates), std::end(kDates), id) != std::end(kDates)) return Kind::date;
  if (std::find(std::begin(kTimes), std::end(kTimes), id) != std::end(kTimes)) return Kind::time;
  return id == 22 ? Kind::date_time : Kind::number;
}

std::string two_digits(int n) {
  char buf[3] = {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10), 0};
  return buf;
}

std::string time_text(std::int64_t seconds) {
  return two_digits(static_cast<int>(seconds / 3600)) + ":" +
         two_digits(static_cast<int>(seconds / 60 % 60)) + ":" + two_digits(static_cast<int>(seconds % 60));
}

}  // namespace

Kind XlsxNumberFormat::kind_of(std::size_t id, std::string_view code) {
  return code.empty() ? builtin_kind(id) : kind_of_code(code);
}

Kind XlsxNumberFormat::kind_of_code(std::string_view code) {
  bool date = false, time = false, month_or_minute = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = ascii_lower(code[i]);
    if (c == ';') break;  // the first section is the one for positive numbers and dates
    if (c == '"') {
      const std::size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // an escaped, spacing or fill character
    } else if (c == '[') {
      const std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      // [h], [mm], [ss] are elapsed time; others are colours, conditions and locales.
      const std::string inner = ascii_lower(code.substr(i + 1, close - i - 1));
      if (!inner.empty() && inner.find_first_not_of("hms") == std::string::npos) time = true;
      i = close;
    } else if (c == 'y' || c == 'd') {
      date = true;
    } else if (c == 'h' || c == 's') {
      time = true;
    } else if (c == 'm') {
      month_or_minute = true;
    } else if (c == 'a') {
      const std::string rest = ascii_lower(code.substr(i, 5));
      if (rest == "am/pm" || rest.substr(0, 3) == "a/p") time = true;
    }
  }
  // "m" is a month next to days or years, a minute next to hours or seconds, a month alone.
  if (month_or_minute && !time) date = true;
  if (date && time) return Kind::date_time;
  if (date) return Kind::date;
  if (time) return Kind::time;
  return Kind::number;
}

std::string XlsxNumberFormat::number_text(double value) {
  if (value == 0) return "0";  // also -0
  if (value == std::trunc(value) && std::fabs(value) <= kExactWholeLimit)
    return std::to_string(static_cast<std::int64_t>(value));
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::string XlsxNumberFormat::text(double value, Kind kind, bool date1904) {
  if (kind == Kind::number || !std::isfinite(value) || value < 0 ||
      value >= kLastDay1900 + 1 - (date1904 ? 1462 : 0))
    return number_text(value);

  double whole = std::floor(value);
  std::int64_t seconds = std::llround((value - whole) * 86400.0);
  if (seconds == 86400) {
    whole += 1;
    seconds = 0;
  }
  if (kind == Kind::time) return time_text(seconds);

  using namespace std::chrono;
  const auto days = static_cast<int>(whole);
  std::string date;
  if (!date1904 && days == 60) {
    date = "1900-02-29";  // the day that the 1900 system counts although it never was
  } else {
    // Day 1 is 1900-01-01; from day 61 on the count is one ahead because of day 60.
    const sys_days epoch = date1904    ? sys_days(year(1904) / 1 / 1)
                           : days < 60 ? sys_days(year(1899) / 12 / 31)
                                       : sys_days(year(1899) / 12 / 30);
    const year_month_day ymd(epoch + std::chrono::days(days));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    date = buf;
  }
  if (kind == Kind::date) return date;
  return date + " " + time_text(seconds);
}

}  // namespace quorvel
