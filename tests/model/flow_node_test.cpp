#include "model/flow_node.h"

#include <gtest/gtest.h>

#include "model/address.h"
#include "model/campaign_progress.h"

namespace quorvel {
namespace {

TEST(StepNode, WaitHoursAreNormalised) {
  struct Case {
    double in, out;
  } cases[] = {{0, 24}, {-3, 24}, {0.001, 0.01}, {0.5, 0.5}, {48, 48}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(StepNode("s", 0, 0, "T", c.in).wait_hours, c.out) << c.in;
}

TEST(StepNode, TemplateListDropsEmptyNames) {
  const StepNode multi("s", 0, 0, std::vector<std::string>{"", "A", "B"});
  EXPECT_EQ(multi.templates, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(multi.template_name, "A");
  EXPECT_TRUE(multi.shuffle_templates);
  EXPECT_EQ(multi.width, 140);
  EXPECT_EQ(multi.height, 100);

  const StepNode none("s", 0, 0, "");
  EXPECT_TRUE(none.templates.empty());
  EXPECT_EQ(none.template_name, "");
  EXPECT_FALSE(none.shuffle_templates);
  EXPECT_DOUBLE_EQ(none.wait_hours, 24);
}

TEST(ConditionNode, DefaultsAndTargets) {
  ConditionNode c("c", 1, 2);
  EXPECT_EQ(c.condition_type, "If no reply");
  EXPECT_EQ(c.width, 120);
  c.connections["YES"] = "s2";
  c.connections["NO"] = nullptr;
  EXPECT_EQ(c.target("YES"), "s2");
  EXPECT_EQ(c.target("NO"), "");
  EXPECT_EQ(c.target("next"), "");
}

TEST(Address, NormalFormTrimsAndLowerCases) {
  EXPECT_EQ(normalize_email("  Bob@Example.COM\t"), "bob@example.com");
  EXPECT_EQ(normalize_email("\xc3\x89LISE@exemple.fr "), "\xc3\xa9lise@exemple.fr");
  EXPECT_EQ(normalize_email(" \n"), "");
}

TEST(CampaignProgress, RemainingDelay) {
  const TimePoint now = *parse_iso_utc("2026-03-10T12:00:00Z");
  CampaignProgress p(now);
  EXPECT_EQ(p.calculate_remaining_delay(now), std::make_pair(0.0, false));
  p.step_due_at = now - std::chrono::minutes(1);
  EXPECT_EQ(p.calculate_remaining_delay(now), std::make_pair(0.0, false));
  p.step_due_at = now + std::chrono::seconds(90);
  EXPECT_EQ(p.calculate_remaining_delay(now), std::make_pair(90.0, true));

  p.in_delay_period = true;
  p.waiting_for_step_index = 2;
  p.set_cutoff(now);
  p.set_resume(now);
  p.clear_delay_state();
  EXPECT_FALSE(p.step_due_at || p.cutoff_at || p.resume_at || p.waiting_for_step_index || p.in_delay_period);
}

TEST(CampaignProgress, DictRoundTripAndDefaults) {
  const TimePoint now = *parse_iso_utc("2026-03-10T12:00:00Z");
  CampaignProgress p(now);
  p.total_emails_sent = 4;
  p.pause_reason = "connection_lost";
  p.cutoff_at = now;
  p.hourly_usage["a@x"] = Json{{"count", 2}, {"reset_time", 1.5}};
  const Json d = p.to_dict();
  EXPECT_EQ(d.begin().key(), "current_contact_index");
  EXPECT_EQ(d["cutoff_at"], "2026-03-10T12:00:00Z");
  EXPECT_EQ(CampaignProgress::from_dict(d, now).to_dict(), d);

  const CampaignProgress empty = CampaignProgress::from_dict(Json::object(), now);
  EXPECT_DOUBLE_EQ(empty.last_hour_check, to_epoch_seconds(now));
  EXPECT_FALSE(empty.waiting_for_step_index.has_value());
}

}  // namespace
}  // namespace quorvel
