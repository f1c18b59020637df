/*
 * Unit tests for flow nodes, address normalising and CampaignProgress. They cover the StepNode
 * constructor rules, the reply_in_thread option written by write_campaign, parsed with simdjson
 * and read back by read_campaign, and ConditionNode defaults and target lookup. They also cover
 * normalize_email and CampaignProgress delay state with its dict round trip.
 */
#include "model/flow_node.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include "model/address.h"
#include "model/app_state.h"
#include "model/campaign_codec.h"
#include "model/campaign_progress.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

TEST(StepNode, WaitHoursAreNormalised) {
  struct Case {
    double in, out;
  } cases[] = {{0, 24}, {-3, 24}, {0.001, 0.01}, {0.5, 0.5}, {48, 48}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(StepNode("s", 0, 0, "T", c.in).wait_hours, c.out) << c.in;
}

// Empty names are dropped, the first remaining name becomes template_name, and two templates turn
// shuffling on. The default size is 140 by 100.
TEST(StepNode, TemplateListDropsEmptyNames) {
  const StepNode multi("s", 0, 0, std::vector<std::string>{"", "A", "B"});
  EXPECT_EQ(multi.templates, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(multi.template_name, "A");
  EXPECT_TRUE(multi.shuffle_templates);
  EXPECT_EQ(multi.width, 140);
  EXPECT_EQ(multi.height, 100);

  // With no template name, the list is empty, shuffling is off and the wait defaults to 24 h.
  const StepNode none("s", 0, 0, "");
  EXPECT_TRUE(none.templates.empty());
  EXPECT_EQ(none.template_name, "");
  EXPECT_FALSE(none.shuffle_templates);
  EXPECT_DOUBLE_EQ(none.wait_hours, 24);
}

// The thread option in the data file: written only when set, so a flow without it is stored as
// before, and read back as it was; a stored step without the key has it unset.
TEST(StepNode, ThreadOptionSurvivesTheDataFile) {
  CampaignData d(testing::test_epoch());
  auto first = std::make_unique<StepNode>("First", 0, 0, "Intro");
  auto reply = std::make_unique<StepNode>("Reply", 0, 200, "Nudge");
  reply->reply_in_thread = true;
  d.flow_nodes.insert({"First", std::move(first)});
  d.flow_nodes.insert({"Reply", std::move(reply)});
  std::string text;
  write_campaign(d, false, false, text);

  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  simdjson::dom::element root;
  ASSERT_EQ(parser.parse(padded).get(root), simdjson::SUCCESS);
  simdjson::dom::object nodes;
  ASSERT_EQ(root["flow_nodes"].get(nodes), simdjson::SUCCESS);
  bool flag = false;
  // The key is written only when the option is set, so First has no such field.
  EXPECT_EQ(nodes["First"]["reply_in_thread"].get(flag), simdjson::NO_SUCH_FIELD);
  ASSERT_EQ(nodes["Reply"]["reply_in_thread"].get(flag), simdjson::SUCCESS);
  EXPECT_TRUE(flag);

  LoadedCampaign loaded(testing::test_epoch());
  // read_campaign reads straight from the simdjson element, with the default schedule settings
  // filling unset working hours.
  read_campaign(root, default_schedule_settings(), testing::test_epoch(), loaded);
  const auto& read = loaded.data.flow_nodes;
  EXPECT_FALSE(dynamic_cast<const StepNode&>(*read.at("First")).reply_in_thread);
  EXPECT_TRUE(dynamic_cast<const StepNode&>(*read.at("Reply")).reply_in_thread);
  std::string again;
  write_campaign(loaded.data, false, false, again);
  // Writing the loaded data again must give exactly the first text.
  EXPECT_EQ(again, text);
}

// target returns the connected node, or an empty string for a null or missing connection.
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
  // Leading and trailing whitespace (spaces, tab, newline) is trimmed and letters are lower-cased,
  // non-ASCII ones included. Whitespace alone gives an empty string.
  EXPECT_EQ(normalize_email("  Bob@Example.COM\t"), "bob@example.com");
  EXPECT_EQ(normalize_email("\xc3\x89LISE@exemple.fr "), "\xc3\xa9lise@exemple.fr");
  EXPECT_EQ(normalize_email(" \n"), "");
}

// calculate_remaining_delay returns the seconds left and whether a wait is pending. With no due
// time or a past one it gives (0, false); 90 s ahead gives (90, true).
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
  // clear_delay_state resets all five delay fields together.
  EXPECT_FALSE(p.step_due_at || p.cutoff_at || p.resume_at || p.waiting_for_step_index || p.in_delay_period);
}

// to_dict puts current_contact_index first and writes times as ISO UTC strings, and from_dict
// followed by to_dict reproduces the dict.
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

  // An empty dict gives last_hour_check equal to now in epoch seconds and no waiting step.
  const CampaignProgress empty = CampaignProgress::from_dict(Json::object(), now);
  EXPECT_DOUBLE_EQ(empty.last_hour_check, to_epoch_seconds(now));
  EXPECT_FALSE(empty.waiting_for_step_index.has_value());
}

}  // namespace
}  // namespace quorvel
