/*
 * Tests the figures and labels a campaign list shows. `make_campaign` builds a flow of step nodes
 * with one fresh tracking entry per contact, and `record_sends` and `entry` edit those entries.
 * `_compute_campaign_metrics` then turns them into counts and percents, and
 * `_get_campaign_display_status` into a label and tag. `CampaignSnapshotter` recomputes these
 * figures in slices and reuses them between snapshots.
 */
#include "engine/campaign_metrics.h"

#include <gtest/gtest.h>

#include <functional>

#include "model/app_state.h"
#include "model/campaign.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono;
using testing::test_epoch;

// A campaign of `contacts` contacts c0@x.org… and the step nodes s1…s{steps}.
CampaignData make_campaign(int contacts, int steps) {
  // Planned sends are contacts × steps, so the defaults below (10 × 3) plan 30.
  CampaignData c(test_epoch());
  for (int i = 0; i < steps; ++i) {
    const std::string id = "s" + std::to_string(i + 1);
    c.flow_nodes.insert({id, std::make_unique<StepNode>(id, 0, 0)});
  }
  for (int i = 0; i < contacts; ++i) {
    const std::string email = "c" + std::to_string(i) + "@x.org";
    c.contacts.push_back(Json{{"name", "C"}, {"email", email}});
    c.email_tracking.put(email, new_tracking_entry());
  }
  return c;
}

TrackingTable::Editor entry(CampaignData& c, int contact) {
  return c.email_tracking["c" + std::to_string(contact) + "@x.org"];
}

// Records `sends` send records, filling the steps of one contact after another.
void record_sends(CampaignData& c, int sends, int steps) {
  // Sends fill each contact's steps before moving to the next: with 3 steps, send 7 is n / 3 =
  // contact 2, step 7 % 3 + 1 = s2. So 15 sends cover contacts 0 to 4 completely.
  for (int n = 0; n < sends; ++n)
    entry(c, n / steps)["steps"]["s" + std::to_string(n % steps + 1)] = Json{{"status", "sent"}};
}

TEST(CampaignMetrics, SentPercentOfPlannedAndCompletedIsFull) {
  struct Case {
    int sends;
    const char* status;
    int sent_percent;
  };
  // Percents are truncated: 29 of 30 is 96.7 but reads as 96. Only the exact status "Completed"
  // forces 100, even with no sends; "Completed (all)" keeps the true 15 / 30 = 50.
  for (const Case& t : {Case{15, "Running", 50}, Case{15, "Completed", 100}, Case{0, "Completed", 100},
                        Case{29, "Stopped", 96}, Case{15, "Completed (all)", 50}}) {
    CampaignData c = make_campaign(10, 3);
    record_sends(c, t.sends, 3);
    c.status = t.status;
    const CampaignMetrics m = _compute_campaign_metrics(c);
    EXPECT_EQ(m.total_planned_emails, 30);
    EXPECT_EQ(m.emails_sent, t.sends) << t.status;
    EXPECT_EQ(m.percents.sent, t.sent_percent) << t.sends << " " << t.status;
  }
}

TEST(CampaignMetrics, OpensAreMeasuredAgainstSendsRepliesAndBouncesAgainstContacts) {
  CampaignData c = make_campaign(10, 3);
  record_sends(c, 12, 3);
  for (int i : {0, 1, 2}) entry(c, i)["opened"] = true;
  entry(c, 3)["replied"] = true;
  entry(c, 4)["bounced"] = true;
  entry(c, 5)["bounced"] = true;
  // Opens are divided by sends (3 / 12 = 25), but replies and bounces by contacts (1 / 10 = 10, 2
  // / 10 = 20).
  const CampaignMetrics m = _compute_campaign_metrics(c);
  EXPECT_EQ(m.open_contacts, 3);
  EXPECT_EQ(m.percents.open, 25);
  EXPECT_EQ(m.reply_contacts, 1);
  EXPECT_EQ(m.percents.reply, 10);
  EXPECT_EQ(m.bounce_contacts, 2);
  EXPECT_EQ(m.percents.bounce, 20);
}

TEST(CampaignMetrics, OnlySentRecordsOfStepsStillInTheFlowCount) {
  CampaignData c = make_campaign(2, 2);
  c.flow_nodes.insert({"k1", std::make_unique<ConditionNode>("k1", 0, 0)});
  {
    auto first = entry(c, 0);
    Json& steps = first["steps"];
    steps["s1"] = Json{{"status", "sent"}};
    steps["s2"] = Json{{"status", "done"}};
    steps["gone"] = Json{{"status", "sent"}};  // its step was deleted from the flow
    steps["k1"] = Json{{"status", "sent"}};    // not a step node
  }
  entry(c, 1)["steps"]["s1"] = Json{{"status", "pending"}};
  // Of the five records only the first contact's s1 and s2 make the expected 2. The deleted step,
  // the condition node and the pending record are the ones left out.
  EXPECT_EQ(_compute_campaign_metrics(c).emails_sent, 2);
}

TEST(CampaignMetrics, StoredAddressesAreNormalisedForTheLookup) {
  CampaignData c(test_epoch());
  c.flow_nodes.insert({"s1", std::make_unique<StepNode>("s1", 0, 0)});
  c.contacts = {Json{{"email", "  Ann@Example.ORG "}}, Json{{"email", "ÉVA@x.org"}},
                Json{{"email", "nobody@x.org"}}};
  // Keys are stored trimmed and lowercased, accented letters included. The lookup must normalise
  // the contacts' addresses the same way to find them. The third contact has no entry and adds
  // nothing.
  for (const char* key : {"ann@example.org", "éva@x.org"}) {
    Json e = new_tracking_entry();
    e["steps"]["s1"] = Json{{"status", "sent"}};
    e["opened"] = e["replied"] = e["bounced"] = true;
    c.email_tracking.put(key, e);
  }
  const CampaignMetrics m = _compute_campaign_metrics(c);
  EXPECT_EQ(m.emails_sent, 2);
  EXPECT_EQ(m.open_contacts, 2);
  EXPECT_EQ(m.reply_contacts, 2);
  EXPECT_EQ(m.bounce_contacts, 2);
}

TEST(CampaignMetrics, EmptyCampaignsGiveZeroWithoutDividingByZero) {
  // Each pair leaves zero planned sends: no contacts, no steps, or neither.
  for (const auto& [contacts, steps] : {std::pair{0, 3}, std::pair{4, 0}, std::pair{0, 0}}) {
    CampaignData c = make_campaign(contacts, steps);
    if (contacts > 0) {
      entry(c, 0)["opened"] = true;  // an open without any send
      // "old" is not a node of the flow, so it never counts as sent.
      entry(c, 0)["steps"]["old"] = Json{{"status", "sent"}};
    }
    c.status = "Completed";
    const CampaignMetrics m = _compute_campaign_metrics(c);
    EXPECT_EQ(m.total_planned_emails, 0);
    EXPECT_EQ(m.emails_sent, 0);
    // With nothing planned, "Completed" does not force 100 here.
    EXPECT_EQ(m.percents.sent, 0) << contacts << "x" << steps;
    EXPECT_EQ(m.percents.open, contacts > 0 ? 100 : 0);  // 1 open / (0 sends → 1)
  }
}

TEST(CampaignDisplayStatus, FirstMatchingRuleDecides) {
  // The scheduled case below starts an hour later, 13:00 UTC, which is 16:00 at UTC+3, the time
  // its label shows.
  const TimePoint now = test_epoch();  // Tuesday 12:00 UTC, 15:00 at the default UTC+3
  struct Case {
    const char* what;
    std::function<void(CampaignData&)> setup;
    RunFlags flags;
    DisplayStatus expected;
  };
  const auto scheduled = [&](CampaignData& c) {
    c.schedule_enabled = true;
    c.scheduled_start = now + hours{1};
  };
  const auto outside_hours = [](CampaignData& c) {
    c.respect_working_hours = true;
    c.working_hours_end = 12;
  };
  const auto status = [](const char* text) { return [text](CampaignData& c) { c.status = text; }; };
  // The order of the cases follows the rules' priority. When all three flags are set, the
  // no-internet label wins over the plain pause of the next case. Stored statuses are matched by
  // word regardless of case, and "running" is tested before "stopped". Unknown or empty text gets
  // no tag.
  const std::vector<Case> cases{
      {"scheduled beats everything", scheduled, {true, true, true}, {"📅 03/10 16:00", kTagScheduled}},
      {"schedule off", [&](CampaignData& c) { c.scheduled_start = now; }, {}, {"Stopped", kTagStopped}},
      {"no internet", {}, {true, true, true}, {"Paused (No Internet)", kTagPaused}},
      {"paused", {}, {true, true, false}, {"Paused", kTagPaused}},
      {"outside hours", outside_hours, {true, false, false}, {"Waiting (Outside hours)", kTagPaused}},
      {"inside hours",
       [](CampaignData& c) { c.respect_working_hours = true; },
       {true, false, false},
       {"Running", kTagRunning}},
      {"outside hours, stopped", outside_hours, {}, {"Stopped", kTagStopped}},
      {"running", {}, {true, false, false}, {"Running", kTagRunning}},
      {"waiting for its inbox",
       status("Waiting (Inbox unreadable)"),
       {true, false, false},
       {"Waiting (Inbox unreadable)", kTagPaused}},
      {"waiting for its senders",
       status("Waiting (Sender accounts refused)"),
       {true, false, false},
       {"Waiting (Sender accounts refused)", kTagPaused}},
      {"stored running", status("Running (resumed)"), {}, {"Running (resumed)", kTagRunning}},
      {"stored waiting", status("Waiting for step"), {}, {"Waiting for step", kTagPaused}},
      {"stored paused", status("PAUSED"), {}, {"PAUSED", kTagPaused}},
      {"stored completed", status("Completed"), {}, {"Completed", kTagCompleted}},
      {"stored scheduled", status("Scheduled"), {}, {"Scheduled", kTagScheduled}},
      {"running before stopped", status("stopped running"), {}, {"stopped running", kTagRunning}},
      {"unknown", status("Draft"), {}, {"Draft", ""}},
      {"empty", status(""), {}, {"", ""}},
  };
  // Each case starts from a new campaign, so no setup leaks into the next one.
  for (const Case& t : cases) {
    CampaignData c(now);
    if (t.setup) t.setup(c);
    EXPECT_EQ(_get_campaign_display_status(c, t.flags, now), t.expected) << t.what;
  }
}

// The snapshot recomputes a campaign only when its revision moved, and never reuses the
// figures of a deleted campaign for a new one of the same name.
TEST(CampaignSnapshotter, ReusesMetricsUntilTheCampaignChanges) {
  AppState state;
  const auto add = [&](const std::string& name, int contacts) {
    auto campaign = std::make_shared<Campaign>(name, test_epoch());
    const auto lock = state.lock();
    campaign->edit(lock) = make_campaign(contacts, 1);
    lock->campaigns.insert({name, campaign});
    return campaign;
  };
  const auto b = add("B", 2);
  add("A", 3);
  state.lock()->active_campaign = "B";
  // With a slice of one campaign, the first `step` leaves one to do and returns false. The second
  // finishes the snapshot.
  CampaignSnapshotter snapshotter(state, 1);  // one campaign per slice

  snapshotter.begin(test_epoch());
  EXPECT_FALSE(snapshotter.step());
  EXPECT_TRUE(snapshotter.step());
  auto rows = snapshotter.take_rows();
  ASSERT_EQ(rows.size(), 2u);
  // Rows come sorted by name, so "A" is first though "B" was added first.
  EXPECT_EQ(rows[0].name, "A");
  EXPECT_EQ(rows[1].recipients, 2);
  EXPECT_TRUE(rows[1].is_active);
  EXPECT_FALSE(rows[0].is_active);
  EXPECT_EQ(snapshotter.stats().recomputed, 2);

  {
    const auto lock = state.lock();
    // Editing through `edit` moves B's revision, so only B is recomputed next time and A is
    // reused.
    entry(b->edit(lock), 0)["steps"]["s1"] = Json{{"status", "sent"}};
  }
  rows = snapshotter.snapshot_all(test_epoch());
  EXPECT_EQ(snapshotter.stats().recomputed, 1);
  EXPECT_EQ(snapshotter.stats().reused, 1);
  EXPECT_EQ(rows[1].metrics.emails_sent, 1);

  // The new "B" is a different campaign object, so the cached figures of the old one (2 contacts,
  // 1 send) must not be used for it.
  state.lock()->campaigns.erase("B");
  add("B", 5);
  rows = snapshotter.snapshot_all(test_epoch());
  EXPECT_EQ(rows[1].metrics.total_contacts, 5);
  EXPECT_EQ(rows[1].metrics.emails_sent, 0);
}

}  // namespace
}  // namespace quorvel
