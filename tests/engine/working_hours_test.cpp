/*
 * Checks WorkingHours against a virtual clock: whether the current moment falls in a campaign's
 * sending window, how long until the window next opens, and the text it writes about local times
 * and days. A window is a set of weekdays, numbered 0 for Monday to 6 for Sunday, with a start
 * hour that is inside and an end hour that is not. Both are read in local time at the campaign's
 * whole-hour UTC offset. The table test sets the clock to each case's instant and checks that the
 * wait it gets lands inside the window.
 */
#include "engine/working_hours.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/campaign.h"
#include "base/clock.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Monday to Friday.
const std::vector<int> kWeekdays{0, 1, 2, 3, 4};

struct WindowCase {
  std::string name;
  std::string now;  // UTC; 2026-03-09 is a Monday
  // Hours added to UTC to get the campaign's local time.
  int offset;
  std::vector<int> days = kWeekdays;
  int start = 9;
  int end = 18;
  // When false, the cases expect the campaign to be inside whatever the day or hour.
  bool respect = true;
  bool inside;
  std::optional<TimePoint::duration> next = std::nullopt;  // not asserted when unset
};

// Traced: Friday 15:00 UTC at +3 is 18:00 local, so the window has just closed, and the next
// opening is Monday 09:00 local, 2 days and 15 hours later. With offset 0 and only Tuesday (1) as
// a working day, Tuesday 19:00 waits 6 days and 14 hours for the next Tuesday 09:00. A fraction of
// a second is kept: 05:59:59.25 UTC at +3 waits 750 ms. With no working days the wait is a flat 24
// hours.
const std::vector<WindowCase> kCases = {
    {.name = "+3 Monday 08:30 local opens in 30 min",
     .now = "2026-03-09T05:30:00Z",
     .offset = 3,
     .inside = false,
     .next = 30min},
    {.name = "+3 Friday 18:00 local waits until Monday 09:00",
     .now = "2026-03-13T15:00:00Z",
     .offset = 3,
     .inside = false,
     .next = 2 * 24h + 15h},
    {.name = "+3 17:59 local is inside",
     .now = "2026-03-10T14:59:00Z",
     .offset = 3,
     .inside = true,
     .next = 0s},
    {.name = "+3 18:00 local is outside",
     .now = "2026-03-10T15:00:00Z",
     .offset = 3,
     .inside = false,
     .next = 15h},
    {.name = "09:00 sharp is inside", .now = "2026-03-10T06:00:00Z", .offset = 3, .inside = true, .next = 0s},
    {.name = "fraction before opening is kept",
     .now = "2026-03-10T05:59:59.250000Z",
     .offset = 3,
     .inside = false,
     .next = 750ms},
    {.name = "-5 Tuesday 02:00 UTC is Monday 21:00 local",
     .now = "2026-03-10T02:00:00Z",
     .offset = -5,
     .inside = false,
     .next = 12h},
    {.name = "-5 Monday 13:59 UTC is 08:59 local",
     .now = "2026-03-09T13:59:00Z",
     .offset = -5,
     .inside = false,
     .next = 1min},
    {.name = "-5 Monday 14:00 UTC is 09:00 local",
     .now = "2026-03-09T14:00:00Z",
     .offset = -5,
     .inside = true,
     .next = 0s},
    {.name = "+3 after local midnight: Wednesday 01:30 local",
     .now = "2026-03-10T22:30:00Z",
     .offset = 3,
     .inside = false,
     .next = 7h + 30min},
    {.name = "+3 Friday 21:30 UTC is Saturday 00:30 local",
     .now = "2026-03-13T21:30:00Z",
     .offset = 3,
     .inside = false,
     .next = 2 * 24h + 8h + 30min},
    {.name = "-5 Saturday 03:00 UTC is Friday 22:00 local",
     .now = "2026-03-14T03:00:00Z",
     .offset = -5,
     .inside = false,
     .next = 2 * 24h + 11h},
    {.name = "Saturday 10:00 in a weekday window",
     .now = "2026-03-14T10:00:00Z",
     .offset = 0,
     .inside = false,
     .next = 47h},
    {.name = "Sunday noon in a weekday window",
     .now = "2026-03-15T12:00:00Z",
     .offset = 0,
     .inside = false,
     .next = 21h},
    {.name = "weekend-only window on a Friday",
     .now = "2026-03-13T12:00:00Z",
     .offset = 0,
     .days = {5, 6},
     .inside = false,
     .next = 21h},
    {.name = "weekend-only window on a Saturday",
     .now = "2026-03-14T12:00:00Z",
     .offset = 0,
     .days = {5, 6},
     .inside = true,
     .next = 0s},
    {.name = "single day already over waits a week",
     .now = "2026-03-10T19:00:00Z",
     .offset = 0,
     .days = {1},
     .inside = false,
     .next = 6 * 24h + 14h},
    {.name = "empty working days: never inside, 24 h",
     .now = "2026-03-10T12:00:00Z",
     .offset = 3,
     .days = {},
     .inside = false,
     .next = 24h},
    {.name = "custom window 7 to 11, 10:59 local",
     .now = "2026-03-10T10:59:00Z",
     .offset = 0,
     .start = 7,
     .end = 11,
     .inside = true,
     .next = 0s},
    {.name = "custom window 7 to 11, 11:00 local",
     .now = "2026-03-10T11:00:00Z",
     .offset = 0,
     .start = 7,
     .end = 11,
     .inside = false,
     .next = 20h},
    {.name = "+12 Tuesday 21:00 UTC is Wednesday 09:00 local",
     .now = "2026-03-10T21:00:00Z",
     .offset = 12,
     .inside = true,
     .next = 0s},
    {.name = "-12 Tuesday 08:00 UTC is Monday 20:00 local",
     .now = "2026-03-10T08:00:00Z",
     .offset = -12,
     .inside = false,
     .next = 13h},
    {.name = "working hours off on a Sunday night",
     .now = "2026-03-15T23:30:00Z",
     .offset = 3,
     .respect = false,
     .inside = true},
    {.name = "working hours off with no working days",
     .now = "2026-03-10T03:00:00Z",
     .offset = 0,
     .days = {},
     .respect = false,
     .inside = true},
};

TEST(WorkingHoursTest, InsideAndTimeToNextOpening) {
  // One clock and one WorkingHours serve every case; only the clock's time changes between cases.
  VirtualClock clock(testing::test_epoch());
  const WorkingHours hours(clock);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh campaign per case, with each window field set from the case.
    CampaignData campaign(testing::test_epoch());
    campaign.respect_working_hours = c.respect;
    campaign.timezone_offset = c.offset;
    campaign.working_days = c.days;
    campaign.working_hours_start = c.start;
    campaign.working_hours_end = c.end;
    clock.set(*parse_iso_utc(c.now));
    EXPECT_EQ(hours._is_within_working_hours(campaign), c.inside);
    if (c.next) {
      const auto next = hours._get_next_working_time(campaign);
      // On failure the wait is printed in seconds.
      EXPECT_EQ(next, *c.next) << std::chrono::duration<double>(next).count() << " s";
      // The moment it names is inside the window (unless no day ever is).
      if (!c.days.empty()) {
        EXPECT_TRUE(WorkingHours::is_within(campaign, clock.now() + next));
      }
    }
  }
}

TEST(WorkingHoursTest, WaitingLineNamesTheLocalOpening) {
  struct Case {
    std::string now;
    int offset;
    std::string line;
  };
  // The campaigns keep their default days and hours, which for the Saturday case open at 09:00 on
  // Monday. The offset is written after "UTC+" with its own sign.
  const std::vector<Case> cases = {
      {"2026-03-13T15:00:00Z", 3, "⏰ Outside working hours. Waiting until 2026-03-16 09:00 (UTC+3)"},
      {"2026-03-10T02:00:00Z", -5, "⏰ Outside working hours. Waiting until 2026-03-10 09:00 (UTC+-5)"},
      {"2026-03-14T10:00:00Z", 0, "⏰ Outside working hours. Waiting until 2026-03-16 09:00 (UTC+0)"},
  };
  VirtualClock clock(testing::test_epoch());
  const WorkingHours hours(clock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    CampaignData campaign(testing::test_epoch());
    campaign.respect_working_hours = true;
    campaign.timezone_offset = c.offset;
    clock.set(*parse_iso_utc(c.now));
    // The wait is turned back into an absolute time, which the message shows in the campaign's
    // local time.
    const TimePoint next = clock.now() + hours._get_next_working_time(campaign);
    EXPECT_EQ(WorkingHours::outside_hours_message(next, c.offset), c.line);
  }
}

TEST(WorkingHoursTest, LocalTimeTextUsesTheCampaignOffsetNotTheMachineZone) {
  // Offsets move the text across midnight both ways, and seconds are dropped. At +2, 22:45 UTC
  // gives 00:45 on the next day; at -5, 01:00 UTC on the first day of a year gives 20:00 on the
  // last day of the year before.
  const TimePoint t = *parse_iso_utc("2026-03-10T22:45:30Z");
  EXPECT_EQ(WorkingHours::local_time_text(t, 0), "2026-03-10 22:45");
  EXPECT_EQ(WorkingHours::local_time_text(t, 2), "2026-03-11 00:45");
  EXPECT_EQ(WorkingHours::local_time_text(t, -12), "2026-03-10 10:45");
  EXPECT_EQ(WorkingHours::local_time_text(*parse_iso_utc("2026-01-01T01:00:00Z"), -5), "2025-12-31 20:00");
}

TEST(WorkingHoursTest, WorkingDaysTextInWeekdayOrder) {
  // Each day is listed once, in weekday order whatever the input order: 6, 0, 6 gives Mon, Sun.
  EXPECT_EQ(WorkingHours::working_days_text({0, 1, 2, 3, 4}), "Mon, Tue, Wed, Thu, Fri");
  EXPECT_EQ(WorkingHours::working_days_text({6, 0, 6}), "Mon, Sun");
  EXPECT_EQ(WorkingHours::working_days_text({5}), "Sat");
  EXPECT_EQ(WorkingHours::working_days_text({}), "");
}

}  // namespace
}  // namespace quorvel
