// A campaign thread whose inbox cannot be read: follow-ups and reply conditions wait for it,
// first steps go on, and everything held back goes its right way once the inbox is read.
#include <gtest/gtest.h>

#include "checks/inbox_scanner.h"
#include "engine_harness.h"
#include "model/campaign.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::EngineHarness;
using testing::NodeSpec;

// The wait line names this sender, and the test counts exact copies of that line.
constexpr const char* kSender = "sender@quorvel.test";
constexpr const char* kWaitLine =
    "⏸️ Follow-ups wait: the inbox of sender@quorvel.test could not be read";

TEST(FollowUpWait, NothingIsDecidedOrSentOnAnInboxThatCouldNotBeRead) {
  struct Flow {
    const char* what;
    std::vector<NodeSpec> nodes;
  };
  // Q's YES branch is empty, which the logs later show as END, and its NO branch leads to B. Both
  // flows give B a one-hour wait.
  const Flow flows[] = {
      {"reply condition",
       {NodeSpec::Step("A", "First", 0, "Q"), NodeSpec::Cond("Q", "If replied", "", "B"),
        NodeSpec::Step("B", "Second", 1)}},
      {"follow-up step", {NodeSpec::Step("A", "First", 0, "B"), NodeSpec::Step("B", "Second", 1)}},
  };
  for (const Flow& flow : flows) {
    SCOPED_TRACE(flow.what);
    EngineHarness h;
    h.add_sender(kSender);
    h.add_template("First", "first");
    h.add_template("Second", "second");
    h.mode.set("fast");
    const TimePoint t0 = h.clock.now();
    // Three contacts take part. late's timeline is moved below so that its first step is not due
    // at once.
    auto c = h.add_campaign("C", {"a@x.test", "b@x.test", "late@x.test"}, flow.nodes);
    {
      // late's first step comes due in the middle of the outage.
      auto s = h.state.lock();
      c->edit(s).contact_timelines["late@x.test"].last_step_completed_at = t0 + 2h;
    }
    // b answers half an hour in; only a check that can read the inbox sees it.
    std::atomic<bool> inbox_up{true};
    // Stands in for the inbox check. From 30 minutes in, and only while the inbox is readable, it
    // marks b as replied and clears b's current node when should_stop_for_reply says the reply
    // ends b's flow.
    h.on_inbox_check = [&](const std::shared_ptr<Campaign>& campaign) {
      if (!inbox_up || h.clock.now() < t0 + 30min) return;
      auto s = h.state.lock();
      CampaignData& d = campaign->edit(s);
      d.email_tracking["b@x.test"]["replied"] = true;
      if (InboxScanner::should_stop_for_reply(d, "b@x.test").first)
        d.contact_current_nodes["b@x.test"] = std::nullopt;
    };
    // Flips the hook's switch and the harness's readability for the sender together, so the two
    // agree.
    auto set_inbox = [&](bool up) {
      inbox_up = up;
      h.set_inbox_readable(kSender, up);
    };

    h.runner->start_campaign("C");
    // The inbox goes down only after a and b each got their first mail, so every second mail and
    // every decision falls inside the outage.
    ASSERT_TRUE(h.run_until([&] { return h.sent_count("a@x.test") == 1 && h.sent_count("b@x.test") == 1; }));
    set_inbox(false);
    const int checks_before = h.inbox_checks;
    // Four hours covers B's one-hour wait and late's due time at two hours.
    ASSERT_TRUE(h.run_until([&] { return h.clock.now() >= t0 + 4h; }));

    EXPECT_EQ(h.sent_count("late@x.test", "first"), 1) << "first steps go on";
    for (const char* who : {"a@x.test", "b@x.test", "late@x.test"}) {
      EXPECT_EQ(h.sent_count(who, "second"), 0) << who;
      // No 'If replied' = NO decision may be logged, because b's reply could be sitting in the
      // unread inbox.
      EXPECT_FALSE(h.logged(std::string("🔀 ") + who + ": 'If replied' = NO → B")) << who;
    }
    // Counts only the checks made during the outage, and there must be at least one.
    const int outage_checks = h.inbox_checks - checks_before;
    EXPECT_GT(outage_checks, 0);
    EXPECT_EQ(h.logged_count(kWaitLine), outage_checks) << "one line per check";
    EXPECT_EQ(h.status("C"), "Waiting (Inbox unreadable)");

    const TimePoint back = h.clock.now();
    set_inbox(true);
    // Once the inbox is back, b's reply is seen. So b gets no second mail while a and late do, and
    // each second mail is sent at or after the restore time.
    ASSERT_TRUE(h.run_to_end());
    EXPECT_EQ(h.status("C"), "Completed");
    EXPECT_EQ(h.sent_count("b@x.test", "second"), 0);
    for (const auto& m : h.sent()) {
      if (m.subject == "second") {
        EXPECT_GE(m.at, back) << m.to;
      }
    }
    EXPECT_EQ(h.sent_count("a@x.test", "second"), 1);
    EXPECT_EQ(h.sent_count("late@x.test", "second"), 1);
    // Only the reply-condition flow has three nodes and logs decisions.
    if (flow.nodes.size() == 3) {
      EXPECT_TRUE(h.logged("🔀 b@x.test: 'If replied' = YES → END"));
      EXPECT_TRUE(h.logged("🔀 a@x.test: 'If replied' = NO → B"));
    }
  }
}

// Only the inbox of the account that sent to a contact is waited for.
TEST(FollowUpWait, AnotherAccountsUnreadableInboxHoldsNobodyBack) {
  EngineHarness h;
  h.add_sender(kSender);
  h.add_sender("other@quorvel.test");
  h.add_template("First", "first");
  h.add_template("Second", "second");
  h.mode.set("fast");
  h.add_campaign("C", {"a@x.test"}, {NodeSpec::Step("A", "First", 0, "B"), NodeSpec::Step("B", "Second", 1)});
  // Two senders, and only the other account's inbox is unreadable.
  h.set_inbox_readable("other@quorvel.test", false);
  h.runner->start_campaign("C");
  ASSERT_TRUE(h.run_to_end());
  EXPECT_EQ(h.status("C"), "Completed");
  ASSERT_EQ(h.sent().size(), 2u);
  EXPECT_EQ(h.sent()[1].sender, kSender);
  // The second mail follows within its one-hour wait plus two minutes, so nothing held it back.
  EXPECT_LT(h.sent()[1].at - h.sent()[0].at, 1h + 2min);
  EXPECT_FALSE(h.logged("⏸️ Follow-ups wait: the inbox of other@quorvel.test could not be read"));
  auto s = h.state.lock();
  // The step record names kSender as the account that sent A, whose inbox is the one a follow-up
  // depends on.
  EXPECT_EQ(s->find_campaign("C")->view(s).email_tracking.at("a@x.test")["steps"]["A"]["sent_from"], kSender);
}

// A campaign resumed without a start time (a crash between two writes) reads its inboxes from
// its launch on, instead of skipping every check.
TEST(FollowUpWait, AResumedCampaignWithoutStartTimeGetsOne) {
  EngineHarness h;
  h.add_sender(kSender);
  h.add_template("First", "first");
  h.add_template("Second", "second");
  h.mode.set("fast");
  // Launched five hours before now, so B's one-hour wait after A is long past.
  const TimePoint launched = h.clock.now() - 5h;
  auto c = h.add_campaign("C", {"a@x.test"},
                          {NodeSpec::Step("A", "First", 0, "B"), NodeSpec::Step("B", "Second", 1)});
  {
    auto s = h.state.lock();
    CampaignData& d = c->edit(s);
    d.status = "Running";
    d.campaign_progress.campaign_reference_start = launched;
    d.contact_current_nodes["a@x.test"] = "B";
    d.email_tracking["a@x.test"] = new_tracking_entry();
    d.email_tracking["a@x.test"]["steps"]["A"] =
        Json{{"sent_at", isoformat_utc(launched + 1min)}, {"status", "sent"}, {"sent_from", kSender}};
    d.contact_timelines["a@x.test"].last_step_completed_at = launched + 1min;
  }
  // A Running status with idle flags is what resume_after_restart accepts, and ensure_thread then
  // starts the thread that finishes the flow.
  ASSERT_TRUE(h.control.apply(c, RunEvent::resume_after_restart));
  ASSERT_TRUE(h.control.ensure_thread(c));
  ASSERT_TRUE(h.run_to_end());
  EXPECT_EQ(h.sent_count("a@x.test", "second"), 1);
  auto s = h.state.lock();
  // The start time filled in equals the stored reference start.
  EXPECT_EQ(c->view(s).campaign_start_time, launched);
}

}  // namespace
}  // namespace quorvel
