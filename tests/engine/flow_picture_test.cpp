// The flowchart's picture of a campaign and its step statistics.
#include "engine/flow_picture.h"

#include <gtest/gtest.h>

#include "model/app_state.h"
#include "model/campaign.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using Stats = std::unordered_map<std::string, StepStats>;

// Inserts a StepNode at position (0, 0) under each id, which gives every listed step its own row
// in the stats.
void add_steps(CampaignData& d, std::initializer_list<const char*> ids) {
  for (const char* id : ids) d.flow_nodes.insert({id, std::make_unique<StepNode>(id, 0, 0)});
}

// Adds a contact stored as `email` and, unless `key` is null, a tracking entry under `key`
// with the given step records and flags.
void add_contact(CampaignData& d, const char* email, const char* key, Json steps,
                 Json flags = Json::object()) {
  // A null email gives a contact with only a name and no email field at all, while an empty string
  // gives an email field that is empty.
  d.contacts.push_back(email ? Json{{"email", email}} : Json{{"name", "no address"}});
  if (!key) return;
  Json entry = new_tracking_entry();
  entry["steps"] = std::move(steps);
  for (const auto& [flag, value] : flags.items()) entry[flag] = value;
  // The entry is filed under `key`, which need not match the stored email text exactly, as the
  // padded upper-case contact below shows.
  d.email_tracking.put(key, entry);
}

// Expected s1 count: a (sent), b (done) and c (pending with a send time) count, so s1 gets 3, with
// one flag of each kind. d failed, e's send time is empty, and the two contacts without an address
// are skipped. s2 gets d alone, with d's flags.
TEST(FlowPicture, StepStatsCountSentContactsAndTheirFlagsPerStep) {
  CampaignData d(testing::test_epoch());
  add_steps(d, {"s1", "s2", "s3"});
  d.flow_nodes.insert({"k1", std::make_unique<ConditionNode>("k1", 0, 0, "If replied")});
  const Json sent{{"status", "sent"}};
  add_contact(d, "a@x.test", "a@x.test", {{"s1", sent}}, {{"opened", true}});
  add_contact(d, " B@X.test ", "b@x.test", {{"s1", {{"status", "done"}}}}, {{"replied", true}});
  add_contact(d, "c@x.test", "c@x.test",
              {{"s1", {{"status", "pending"}, {"sent_at", "2026-01-02T10:00:00"}}}}, {{"bounced", true}});
  // A failed send does not count, nor do its flags; the other step does.
  add_contact(d, "d@x.test", "d@x.test", {{"s1", {{"status", "failed"}}}, {"s2", sent}},
              {{"opened", true}, {"replied", true}});
  add_contact(d, "e@x.test", "e@x.test", {{"s1", {{"status", "pending"}, {"sent_at", ""}}}},
              {{"bounced", true}});
  add_contact(d, "", "", {{"s1", sent}});       // no address
  add_contact(d, nullptr, "", {{"s1", sent}});  // no email field
  // Records under the condition k1, and under an id that is not a node, add nothing to any row.
  add_contact(d, "f@x.test", "f@x.test", {{"k1", sent}, {"gone", sent}});
  add_contact(d, "g@x.test", nullptr, {});

  // Each StepStats gives sent first. s2's 1, 1, 0 after it are d's opened and replied flags with
  // no bounce. s3 has no records yet still gets a zero row.
  const Stats expected{{"s1", {3, 1, 1, 1}}, {"s2", {1, 1, 1, 0}}, {"s3", {0, 0, 0, 0}}};
  EXPECT_EQ(count_step_stats(d), expected);
}

// The sliced count reads each slice under its own hold and still agrees with the one-hold count.
TEST(FlowPicture, SlicedCountAgreesWithOneHoldCount) {
  AppState state;
  auto campaign = std::make_shared<Campaign>("C", testing::test_epoch());
  {
    auto s = state.lock();
    CampaignData& d = campaign->edit(s);
    add_steps(d, {"s1", "s2", "s3"});
    // Contact i has records for s1 up to s(i % 4). So s1 is reached by three in four contacts
    // (7500) and s3 by one in four (2500). s3's records say done yet still count as sent.
    for (int i = 0; i < 10000; ++i) {
      const std::string email = "p" + std::to_string(i) + "@x.test";
      Json steps = Json::object();
      for (int k = 0; k < i % 4; ++k)
        steps["s" + std::to_string(k + 1)] = Json{{"status", k == 2 ? "done" : "sent"}};
      add_contact(d, email.c_str(), email.c_str(), steps,
                  {{"opened", i % 3 == 0}, {"replied", i % 5 == 0}, {"bounced", i % 7 == 0}});
    }
    // Registering the campaign under C lets the overload that takes the state and a name find it.
    s->campaigns.insert_or_assign("C", campaign);
  }
  Stats one_hold;
  {
    auto s = state.lock();
    one_hold = count_step_stats(campaign->view(s));
  }
  EXPECT_EQ(one_hold.at("s1").sent, 7500);
  EXPECT_EQ(one_hold.at("s3").sent, 2500);
  // The overload taking the state and a name must give the same map as the one-lock count, and an
  // unknown name gives an empty map.
  EXPECT_EQ(count_step_stats(state, "C"), one_hold);
  EXPECT_TRUE(count_step_stats(state, "gone").empty());
}

TEST(FlowPicture, PictureKeepsFlowOrderConnectionsAndStart) {
  CampaignData d(testing::test_epoch());
  d.flow_nodes.insert(
      {"b", std::make_unique<StepNode>("b", 10.5, 20, std::vector<std::string>{"T1", "T2"}, 48)});
  d.flow_nodes.insert({"a", std::make_unique<ConditionNode>("a", 300, 40, "If opened")});
  // Connections are read from the node's JSON, and a null target becomes an empty string in the
  // picture.
  d.flow_nodes["b"]->connections = Json{{"next", "a"}};
  d.flow_nodes["a"]->connections = Json{{"YES", "b"}, {"NO", nullptr}};
  d.start_node_id = "b";

  const FlowPicture p = flow_picture(d);
  ASSERT_EQ(p.nodes.size(), 2u);
  // b was inserted before a and stays first, although a sorts earlier by id.
  EXPECT_EQ(p.nodes[0].id, "b");
  EXPECT_TRUE(p.nodes[0].is_step);
  EXPECT_EQ(p.nodes[0].x, 10.5);
  // The picture gives a step width 140 even though the node was built without a width.
  EXPECT_EQ(p.nodes[0].width, 140);
  EXPECT_EQ(p.nodes[0].templates, (std::vector<std::string>{"T1", "T2"}));
  EXPECT_EQ(p.nodes[0].wait_hours, 48);
  EXPECT_FALSE(p.nodes[1].is_step);
  EXPECT_EQ(p.nodes[1].condition_type, "If opened");
  // The pairs keep the order they were written in, YES before NO, not alphabetical order.
  EXPECT_EQ(p.nodes[1].connections,
            (std::vector<std::pair<std::string, std::string>>{{"YES", "b"}, {"NO", ""}}));
  EXPECT_EQ(p.find("a"), &p.nodes[1]);
  EXPECT_EQ(p.find("zz"), nullptr);
  EXPECT_EQ(flow_status_text(p), "Nodes: 2 | Start set: Yes | Ready");

  d.start_node_id.reset();
  EXPECT_EQ(flow_status_text(flow_picture(d)), "Nodes: 2 | Start set: No | Ready");
  // A default-built picture stands for no active campaign.
  EXPECT_EQ(flow_status_text(FlowPicture{}), "No active campaign");
}

TEST(FlowPicture, CacheRecountsOnlyForAnotherRevisionOrCampaign) {
  AppState state;
  auto campaign = std::make_shared<Campaign>("C", testing::test_epoch());
  // Adds one contact with a sent s1 record under the lock and returns the campaign's revision
  // after that edit.
  const auto send_to = [&](const char* email) {
    auto s = state.lock();
    add_contact(campaign->edit(s), email, email, {{"s1", {{"status", "sent"}}}});
    return campaign->revision(s);
  };
  {
    auto s = state.lock();
    add_steps(campaign->edit(s), {"s1"});
    s->campaigns.insert_or_assign("C", campaign);
  }
  StepStatsCache cache;
  const uint64_t first = send_to("a@x.test");
  EXPECT_EQ(cache.stats(state, "C", first).at("s1").sent, 1);
  const uint64_t second = send_to("b@x.test");
  // b's send is already stored, yet the old revision gives 1, so the cache recounts only when the
  // revision or the campaign changes.
  EXPECT_EQ(cache.stats(state, "C", first).at("s1").sent, 1);  // same revision: the last count
  EXPECT_EQ(cache.stats(state, "C", second).at("s1").sent, 2);
  // A campaign name not in the state gives an empty map, not C's cached stats.
  EXPECT_TRUE(cache.stats(state, "other", second).empty());
}

}  // namespace
}  // namespace quorvel
