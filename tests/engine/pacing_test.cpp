/*
 * Checks the speed profiles behind each sending mode and the waits drawn from them.
 * SpeedProfile::for_mode maps a mode name to its profile. SendingMode holds the current mode and
 * can be read while another thread sets it. Pacing takes a profile and a seeded mt19937_64 and
 * reports the derived ranges, then draws pre-send, post-send, contact and break waits and a break
 * interval. The tests pin each mode's numbers, check that draws spread across their ranges, and
 * check that one seed repeats its sequence.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/speed_profile.h"

namespace quorvel {
namespace {

// Holds the expected profile for one mode name and the ranges a Pacing built from it reports.
struct ModeCase {
  std::string mode;
  SpeedProfile profile;
  SecondsRange pre_send, post_send, contact;
  SecondsRange per_send_total;  // pre + post + contact, both ends
};

// The pre-send range is a third of each end of the contact range and the post-send range a half,
// both rounded down. For example, normal's 15..45 gives 5..15 and 7..22, for a total of 27..82.
// bulk has a 0..0 break and 999999 for both the interval range and the hourly cap.
const std::vector<ModeCase> kModes = {
    {"safe", {{30, 90}, {300, 1200}, {3, 7}, 12}, {10, 30}, {15, 45}, {30, 90}, {55, 165}},
    {"normal", {{15, 45}, {150, 600}, {5, 10}, 24}, {5, 15}, {7, 22}, {15, 45}, {27, 82}},
    {"fast", {{10, 30}, {100, 400}, {8, 15}, 36}, {3, 10}, {5, 15}, {10, 30}, {18, 55}},
    {"bulk", {{3, 7}, {0, 0}, {999999, 999999}, 999999}, {1, 2}, {1, 3}, {3, 7}, {5, 12}},
};

TEST(PacingTest, ModesGiveTheirProfilesAndDerivedRanges) {
  for (const auto& c : kModes) {
    SCOPED_TRACE(c.mode);
    const SpeedProfile profile = SpeedProfile::for_mode(c.mode);
    EXPECT_EQ(profile, c.profile);
    std::mt19937_64 random(1);
    const Pacing pacing(profile, random);
    EXPECT_EQ(pacing.pre_send(), c.pre_send);
    EXPECT_EQ(pacing.post_send(), c.post_send);
    EXPECT_EQ(pacing.contact(), c.contact);
    EXPECT_EQ(pacing.break_length(), c.profile.between_batches);
    EXPECT_EQ(pacing.hourly_cap(), c.profile.max_sends_hour);
    EXPECT_EQ(pacing.pre_send().min + pacing.post_send().min + pacing.contact().min, c.per_send_total.min);
    EXPECT_EQ(pacing.pre_send().max + pacing.post_send().max + pacing.contact().max, c.per_send_total.max);
  }
}

TEST(PacingTest, UnknownModesFallBackToSafe) {
  // Names are matched exactly, so differently cased names fall back to safe just as unknown ones
  // do.
  for (const std::string mode : {"", "SAFE", "Normal", "turbo"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(SpeedProfile::for_mode(mode), kModes[0].profile);
  }
}

TEST(PacingTest, SendingModeIsSafeUntilSetAndFollowsTheSetting) {
  SendingMode mode;
  EXPECT_EQ(mode.get(), "safe");
  EXPECT_EQ(mode.get_send_delays(), SpeedProfile::for_mode("safe"));
  for (const auto& c : kModes) {
    mode.set(c.mode);
    EXPECT_EQ(mode.get_send_delays(), c.profile) << c.mode;
  }
}

// Each profile read while the other thread switches modes must equal one whole mode's profile,
// never a mix of two.
TEST(PacingTest, SendingModeMayBeReadWhileTheUiThreadChangesIt) {
  SendingMode mode;
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) mode.set(kModes[i % kModes.size()].mode);
  });
  for (int i = 0; i < 2000; ++i) {
    const SpeedProfile p = mode.get_send_delays();
    EXPECT_TRUE(std::any_of(kModes.begin(), kModes.end(), [&](const ModeCase& c) { return c.profile == p; }));
  }
  writer.join();
}

// Draws stay inside their range, are fractional, and reach close to both ends.
void expect_spread(SecondsRange range, const std::function<double()>& draw) {
  // lo and hi start outside any range, so the first draw sets both.
  double lo = 1e18, hi = -1e18;
  bool fractional = false;
  for (int i = 0; i < 4000; ++i) {
    const double v = draw();
    ASSERT_GE(v, range.min);
    ASSERT_LE(v, range.max);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    fractional = fractional || v != std::floor(v);
  }
  const double width = range.max - range.min;
  // Each end must be reached within 2% of the width, for example within 18 s of 300 and of 1200
  // for the safe break.
  EXPECT_LT(lo - range.min, 0.02 * width);
  EXPECT_LT(range.max - hi, 0.02 * width);
  EXPECT_TRUE(fractional);
}

TEST(PacingTest, SafeWaitsAreDrawnAcrossTheirRanges) {
  std::mt19937_64 random(42);
  Pacing pacing(SpeedProfile::for_mode("safe"), random);
  {
    SCOPED_TRACE("pre-send");
    expect_spread({10, 30}, [&] { return pacing.pre_send_delay(); });
  }
  {
    SCOPED_TRACE("post-send");
    expect_spread({15, 45}, [&] { return pacing.post_send_delay(); });
  }
  {
    SCOPED_TRACE("contact");
    expect_spread({30, 90}, [&] { return pacing.contact_delay(); });
  }
  {
    SCOPED_TRACE("break");
    expect_spread({300, 1200}, [&] { return pacing.break_delay(); });
  }
}

TEST(PacingTest, EmptyRangeGivesItsOneValue) {
  std::mt19937_64 random(7);
  Pacing pacing(SpeedProfile::for_mode("bulk"), random);
  // bulk's 0..0 break range gives exactly 0 on every draw, and its interval is the fixed 999999.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pacing.break_delay(), 0.0);
  EXPECT_EQ(pacing.break_interval(), 999999);
}

TEST(PacingTest, SafeBreakIntervalIsThreeToSevenAndFixedPerThread) {
  std::set<int> seen;
  // Over 200 seeds every interval from 3 to 7 turns up, and 20 contact draws leave each Pacing's
  // interval unchanged.
  for (uint64_t seed = 0; seed < 200; ++seed) {
    std::mt19937_64 random(seed);
    Pacing pacing(SpeedProfile::for_mode("safe"), random);
    const int interval = pacing.break_interval();
    ASSERT_GE(interval, 3);
    ASSERT_LE(interval, 7);
    seen.insert(interval);
    for (int i = 0; i < 20; ++i) pacing.contact_delay();
    EXPECT_EQ(pacing.break_interval(), interval);
  }
  EXPECT_EQ(seen, (std::set<int>{3, 4, 5, 6, 7}));
}

TEST(PacingTest, SameSeedGivesSameWaits) {
  std::mt19937_64 a(99), b(99), c(100);
  Pacing pa(SpeedProfile::for_mode("normal"), a), pb(SpeedProfile::for_mode("normal"), b),
      pc(SpeedProfile::for_mode("normal"), c);
  std::vector<double> wa, wb, wc;
  for (int i = 0; i < 5; ++i) {
    wa.push_back(pa.pre_send_delay());
    wb.push_back(pb.pre_send_delay());
    wc.push_back(pc.pre_send_delay());
  }
  EXPECT_EQ(wa, wb);
  // A different seed gives a different sequence of five waits.
  EXPECT_NE(wa, wc);
}

}  // namespace
}  // namespace quorvel
