#include "engine/working_hours.h"

#include <algorithm>
#include <cstdio>

#include "model/campaign.h"
#include "base/clock.h"

namespace quorvel {
namespace {

using namespace std::chrono;

constexpr const char* kDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

int weekday_number(sys_days day) {
  return static_cast<int>(weekday{day}.iso_encoding()) - 1;
}

bool is_working_day(const CampaignData& c, sys_days day) {
  const int n = weekday_number(day);
  return std::find(c.working_days.begin(), c.working_days.end(), n) != c.working_days.end();
}

}  // namespace

WorkingHours::WorkingHours(const Clock& clock) : clock_(clock) {}

bool WorkingHours::_is_within_working_hours(const CampaignData& campaign) const {
  return is_within(campaign, clock_.now());
}

TimePoint::duration WorkingHours::_get_next_working_time(const CampaignData& campaign) const {
  return next_working_time(campaign, clock_.now());
}

bool WorkingHours::is_within(const CampaignData& c, TimePoint now) {
  if (!c.respect_working_hours) return true;
  const auto local = now + hours{c.timezone_offset};
  const auto day = floor<days>(local);
  const auto hour = floor<hours>(local - day).count();
  return is_working_day(c, day) && hour >= c.working_hours_start && hour < c.working_hours_end;
}

TimePoint::duration WorkingHours::next_working_time(const CampaignData& c, TimePoint now) {
  const hours offset{c.timezone_offset};
  const auto local = now + offset;
  const auto today = floor<days>(local);
  const auto hour = floor<hours>(local - today).count();
  // Eight days, so that a single working day that is today but already over is found next week.
  for (int d = 0; d <= 7; ++d) {
    const sys_days day = today + days{d};
    if (!is_working_day(c, day)) continue;
    if (d == 0) {
      if (hour >= c.working_hours_end) continue;
      if (hour >= c.working_hours_start) return TimePoint::duration::zero();
    }
    const TimePoint opening = day + hours{c.working_hours_start} - offset;
    return std::max(opening - now, TimePoint::duration::zero());
  }
  return hours{24};
}

std::string WorkingHours::local_time_text(TimePoint utc, int timezone_offset) {
  const auto local = utc + hours{timezone_offset};
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<seconds>(local - day)};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()));
  return buf;
}

std::string WorkingHours::outside_hours_message(TimePoint next_moment, int timezone_offset) {
  return "⏰ Outside working hours. Waiting until " + local_time_text(next_moment, timezone_offset) +
         " (UTC+" + std::to_string(timezone_offset) + ")";
}

std::string WorkingHours::working_days_text(const std::vector<int>& working_days) {
  std::string text;
  for (int n = 0; n < 7; ++n) {
    if (std::find(working_days.begin(), working_days.end(), n) == working_days.end()) continue;
    if (!text.empty()) text += ", ";
    text += kDayNames[n];
  }
  return text;
}

}  // namespace quorvel
