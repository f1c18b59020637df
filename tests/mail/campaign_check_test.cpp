/*
 * Checks that CampaignCheck::evaluate_condition_for_campaign turns a campaign's tracking flags
 * into a "YES" or "NO" exit for each condition type. It uses one contact who replied and opened,
 * one who only opened, and an address with no tracking entry at all.
 */
#include "mail/campaign_check.h"

#include <gtest/gtest.h>

#include "model/campaign.h"
#include "test_support.h"

namespace quorvel {
namespace {

TEST(EvaluateCondition, FlagsToExits) {
  CampaignData c(testing::test_epoch());
  Json replied = new_tracking_entry();
  replied["replied"] = true;
  replied["opened"] = true;
  Json opened = new_tracking_entry();
  opened["opened"] = true;
  c.email_tracking.insert({"r@x.org", replied});
  c.email_tracking.insert({"o@x.org", opened});
  // Each row names an address, a condition type and the exit it must give; the last row shows that
  // spaces and a tab around the type make no difference.
  struct Case {
    const char* email;
    const char* type;
    const char* exit;
  } cases[] = {
      {"r@x.org", "If replied", "YES"},   {"o@x.org", "If replied", "NO"},    {"none@x.org", "If replied", "NO"},
      {"r@x.org", "If opened", "YES"},    {"o@x.org", "If opened", "YES"},    {"none@x.org", "If opened", "NO"},
      {"r@x.org", "If no reply", "NO"},   {"none@x.org", "If no reply", "YES"}, {"o@x.org", "If replyed", "YES"},
      {"r@x.org", "  If replied \t", "YES"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(CampaignCheck::evaluate_condition_for_campaign(c, k.email, k.type), k.exit) << k.email << " " << k.type;
}

}  // namespace
}  // namespace quorvel
