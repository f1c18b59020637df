/*
 * Tests ISO 8601 handling. isoformat_utc writes UTC with a Z, adding six fraction digits only when
 * the microseconds are nonzero. parse_iso_utc converts offsets to UTC, accepts a space separator,
 * missing seconds and long fractions, and reads text without an offset as local time. Empty text
 * gives no value, and each malformed input tried throws invalid_argument.
 */
#include "base/time_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvel {
namespace {

TEST(TimeUtils, IsoformatWritesZAndFractionOnlyWhenNeeded) {
  const TimePoint t = *parse_iso_utc("2026-03-10T12:00:05Z");
  EXPECT_EQ(isoformat_utc(t), "2026-03-10T12:00:05Z");
  EXPECT_EQ(isoformat_utc(t + std::chrono::microseconds(250000)), "2026-03-10T12:00:05.250000Z");
  EXPECT_EQ(isoformat_utc(t + std::chrono::microseconds(1)), "2026-03-10T12:00:05.000001Z");
}

TEST(TimeUtils, ParsesOffsetsToUtc) {
  struct Case {
    const char* text;
    const char* utc;
  } cases[] = {
      {"2026-03-10T12:00:00Z", "2026-03-10T12:00:00Z"},
      {"2026-03-10T12:00:00+00:00", "2026-03-10T12:00:00Z"},
      {"2026-03-10T12:00:00+02:00", "2026-03-10T10:00:00Z"},
      {"2026-03-10T01:30:00-05:00", "2026-03-10T06:30:00Z"},
      {"2026-03-10T12:00:00.5Z", "2026-03-10T12:00:00.500000Z"},
      {"2026-03-10T12:00:00.123456789Z", "2026-03-10T12:00:00.123456Z"},
      {"2026-03-10 12:00Z", "2026-03-10T12:00:00Z"},
      {"2026-03-10T23:59:59+0100", "2026-03-10T22:59:59Z"},
  };
  // For example, 12:00+02:00 becomes 10:00Z and 01:30-05:00 becomes 06:30Z. Fractions longer than
  // six digits are cut to microseconds, so 123456789 becomes 123456.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto t = parse_iso_utc(c.text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(isoformat_utc(*t), c.utc);
  }
}

TEST(TimeUtils, TextWithoutOffsetIsLocalTime) {
  const char* old = std::getenv("TZ");
  setenv("TZ", "UTC+4", 1);  // POSIX: four hours behind UTC
  tzset();
  const auto t = parse_iso_utc("2026-03-10T08:00:00");
  // TZ is restored before any assertion runs, so a failure cannot leave the changed zone in place
  // for later tests.
  if (old) setenv("TZ", old, 1); else unsetenv("TZ");
  tzset();
  ASSERT_TRUE(t.has_value());
  // 08:00 local time, in a zone four hours behind UTC, is 12:00 UTC.
  EXPECT_EQ(isoformat_utc(*t), "2026-03-10T12:00:00Z");
}

TEST(TimeUtils, EmptyIsUnsetAndGarbageThrows) {
  EXPECT_FALSE(parse_iso_utc("").has_value());
  // Each malformed input tried throws: words, month 13, hour 25, and junk after the offset.
  for (const char* bad : {"yesterday", "2026-13-01T00:00:00Z", "2026-03-10T25:00:00Z", "2026-03-10T12:00:00Zjunk"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_iso_utc(bad), std::invalid_argument);
  }
}

TEST(TimeUtils, UtcDateAndEpochSeconds) {
  const TimePoint t = *parse_iso_utc("2026-03-10T23:59:59.5Z");
  EXPECT_EQ(utc_date(t), "2026-03-10");
  // Exact equality after the round trip means the half second survives conversion to and from
  // epoch seconds.
  EXPECT_EQ(from_epoch_seconds(to_epoch_seconds(t)), t);
}

}  // namespace
}  // namespace quorvel
