/*
 * Checks how wait hours are printed and parsed. hours_text gives the shortest decimal text, keeps
 * a fractional digit on whole numbers (24 → 24.0) and switches to exponent form at 1e-05 and 1e16.
 * parse_wait_hours accepts only finite positive numbers, with surrounding spaces and at most one
 * plus sign.
 */
#include "engine/flow_node_input.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(HoursText, ShortestDecimalWithAtLeastOneDecimal) {
  const std::pair<double, const char*> cases[] = {
      {24, "24.0"},    {0.5, "0.5"},         {0.001, "0.001"},
      {0.01, "0.01"},  {100000, "100000.0"}, {1e-05, "1e-05"},
      {1e16, "1e+16"}, {1.5e16, "1.5e+16"},  {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& [hours, text] : cases) EXPECT_EQ(hours_text(hours), text) << hours;
}

TEST(WaitHours, PositiveNumbersOnly) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {" 24 ", 24.0},        {"0.001", 0.001},      {"1e3", 1000.0},       {"+2", 2.0},
      {"0", std::nullopt},   {"-1", std::nullopt},  {"abc", std::nullopt}, {"", std::nullopt},
      {"nan", std::nullopt}, {"inf", std::nullopt}, {"2h", std::nullopt},  {"++2", std::nullopt}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_wait_hours(text), expected) << text;
  // A parsed 0.001 is stored as 0.01, while 24 is stored unchanged.
  EXPECT_EQ(stored_wait_hours(0.001), 0.01);
  EXPECT_EQ(stored_wait_hours(24), 24);
}

}  // namespace
}  // namespace quorvel
