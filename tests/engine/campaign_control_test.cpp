// Connectivity recovery, stalled and scheduled starts, resuming after a restart, and the
// bulk commands, on the engine harness.
#include <gtest/gtest.h>

#include "engine/campaign_commands.h"
#include "engine/campaign_recovery.h"
#include "engine/campaign_scheduler.h"
#include "engine_harness.h"
#include "model/campaign.h"

namespace quorvel {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::EngineHarness;
using testing::NodeSpec;

struct Control {
  explicit Control(EngineHarness& h)
      : recovery(h.state, h.store, h.log, h.clock, h.dispatcher, h.events, *h.runner),
        scheduler(h.state, h.store, h.log, h.clock, h.dispatcher, h.events, *h.runner),
        commands(h.state, h.store, h.log, h.events, h.prompts, h.rotation, *h.runner, recovery, selection) {}
  CampaignRecovery recovery;
  CampaignScheduler scheduler;
  CampaignSelection selection;
  CampaignCommands commands;
};

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.add_template("First", "first");
    h.add_template("Second", "second");
    h.mode.set("fast");
  }
  void add_sender() { h.add_sender("sender@quorvel.test"); }
  // Two steps a day apart, so a started campaign keeps its thread for a while.
  std::shared_ptr<Campaign> slow_campaign(const std::string& name, const std::string& email) {
    return h.add_campaign(name, {email}, {NodeSpec::Step("A", "First", 0, "B"), NodeSpec::Step("B", "Second", 24)});
  }
  void tick(std::initializer_list<const char*> names) {
    for (const char* n : names) c.selection.set_checked(n, true);
  }
  EngineHarness h;
  Control c{h};
};

TEST_F(ControlTest, ConnectionLossSuspendsRunningCampaignsAndLeavesUserPausedOnes) {
  add_sender();
  auto one = slow_campaign("One", "a@x.test");
  auto two = slow_campaign("Two", "b@x.test");
  auto held = slow_campaign("Held", "c@x.test");
  for (const char* n : {"One", "Two", "Held"}) h.runner->start_campaign(n);
  ASSERT_TRUE(h.run_until([&] { return h.sent().size() == 3; }));
  tick({"Held"});
  c.commands.pause_selected_campaigns();
  ASSERT_TRUE(h.run_until([&] { return h.runner->live_threads() == 2; }));

  h.online = false;
  c.recovery.on_connection_status_changed(false);
  ASSERT_TRUE(h.settle());
  for (const char* n : {"One", "Two"}) EXPECT_EQ(h.status(n), "Paused (No Internet)") << n;
  EXPECT_EQ(h.status("Held"), "Paused");
  EXPECT_TRUE(h.logged("⏸️ Auto-pausing 'One'"));
  EXPECT_FALSE(h.logged("⏸️ Auto-pausing 'Held'"));
  EXPECT_EQ(h.runner->live_threads(), 2);  // both wait inside their sleeps

  h.online = true;
  c.recovery.on_connection_status_changed(true);
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.runner->live_threads(), 2);
  EXPECT_FALSE(h.logged("🔄 Thread restarted for 'One'"));
  for (const char* n : {"One", "Two"}) EXPECT_EQ(h.status(n), "Running") << n;
  EXPECT_EQ(h.status("Held"), "Paused");
  EXPECT_TRUE(held->campaign_paused);
  EXPECT_FALSE(one->waiting_for_connection || two->waiting_for_connection);

  ASSERT_TRUE(h.run_until([&] { return h.status("One") == "Completed" && h.status("Two") == "Completed"; }));
  EXPECT_EQ(h.sent_count("a@x.test"), 2);
  EXPECT_EQ(h.sent_count("b@x.test"), 2);
  EXPECT_EQ(h.sent_count("c@x.test"), 1);
}

TEST_F(ControlTest, AThreadThatGaveUpOnTheConnectionIsRestartedWhenItReturns) {
  add_sender();
  auto one = slow_campaign("One", "a@x.test");
  h.runner->start_campaign("One");
  ASSERT_TRUE(h.run_until([&] { return h.sent().size() == 1; }));
  h.online = false;
  c.recovery.on_connection_status_changed(false);
  ASSERT_TRUE(h.run_until([&] { return h.logged("⏸️ Connection timeout - pausing campaign"); }, 3h));
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.runner->live_threads(), 0);
  EXPECT_TRUE(one->campaign_paused && one->waiting_for_connection && !one->campaign_running);

  h.online = true;
  c.recovery.on_connection_status_changed(true);
  EXPECT_TRUE(h.logged("▶️ Resuming 'One'... (no delay period active)"));
  EXPECT_TRUE(h.logged("🔄 Thread restarted for 'One'"));
  ASSERT_TRUE(h.run_to_end());
  EXPECT_EQ(h.status("One"), "Completed");
  EXPECT_EQ(h.sent_count("a@x.test"), 2);
}

TEST_F(ControlTest, StalledCheckRestartsAConditionOnlyFlowOncePerCall) {
  add_sender();
  h.add_campaign("Q", {"a@x.test"}, {NodeSpec::Cond("C", "If opened", "", "")});
  h.runner->start_campaign("Q");
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(h.run_to_end(1h));
    EXPECT_EQ(c.recovery._check_and_resume_stalled_campaigns(), 1);
  }
  ASSERT_TRUE(h.run_to_end(1h));
  EXPECT_EQ(h.logged_count("🔄 Detected stalled campaign 'Q' - resuming..."), 2);
  EXPECT_EQ(h.logged_count("⚠️ No step nodes found in campaign."), 3);
}

TEST_F(ControlTest, ResetForResendKeepsBouncedContactsOut) {
  add_sender();
  h.add_campaign("R", {"gone@x.test", "a@x.test", "b@x.test"}, {NodeSpec::Step("A", "First", 0)});
  h.outcome = [](const std::string& to) {
    SendResult r;
    r.ok = r.smtp.ok = to != "gone@x.test";
    if (!r.ok) {
      r.smtp = {false, SmtpFailure::recipient, 550, "5.1.1 User unknown", "550 5.1.1 User unknown"};
      r.error = r.smtp.error;
    }
    return r;
  };
  h.runner->start_campaign("R");
  ASSERT_TRUE(h.run_to_end());
  tick({"R"});
  h.prompts.answers = {true};
  c.commands.reset_selected_campaigns_for_resend();
  ASSERT_EQ(h.prompts.questions.size(), 1u);
  EXPECT_NE(h.prompts.questions[0].find("  • R: 3 contacts (Completed)"), std::string::npos);
  EXPECT_EQ(h.prompts.infos.back(),
            "Reset Complete: Reset 1 campaign(s) for resend.\n\nClick 'Start Selected' to begin sending.");
  EXPECT_TRUE(h.logged("   Active contacts: 2, Bounced (skipped): 1"));
  {
    auto s = h.state.lock();
    const CampaignData& d = s->find_campaign("R")->view(s);
    EXPECT_EQ(d.status, "Stopped");
    EXPECT_TRUE(d.contact_timelines.empty());
    EXPECT_EQ(d.contact_current_nodes.at("a@x.test"), "A");
    EXPECT_FALSE(d.contact_current_nodes.at("gone@x.test"));
    EXPECT_TRUE(d.email_tracking.at("a@x.test")["steps"].empty());
  }
  h.runner->start_campaign("R");
  ASSERT_TRUE(h.run_to_end());
  EXPECT_EQ(h.sent_count("a@x.test"), 2);
  EXPECT_EQ(h.sent_count("gone@x.test"), 0);
}

// A campaign running when the application ends goes on at the next start, sending nothing twice.
TEST_F(ControlTest, RunningCampaignResumesAfterRestartWithoutRepeats) {
  add_sender();
  h.add_campaign("Go", {"a@x.test", "b@x.test"}, {NodeSpec::Step("A", "First", 0, "B"), NodeSpec::Step("B", "Second", 2)});
  h.add_campaign("Held", {"c@x.test"}, {NodeSpec::Step("A", "First", 0)});
  h.runner->start_campaign("Go");
  ASSERT_TRUE(h.run_until([&] { return h.sent().size() == 2; }));
  {
    auto s = h.state.lock();
    auto held = s->find_campaign("Held");
    held->campaign_paused = true;
    held->edit(s).status = "Paused";
  }
  h.store.save_data();

  EngineHarness next;
  next.clock.set(h.clock.now());
  std::filesystem::copy_file(h.store.data_file(), next.store.data_file());
  next.store.load_data();
  Control nc(next);
  EXPECT_EQ(nc.recovery.resume_after_restart(), 1);
  EXPECT_TRUE(next.logged("🔁 'Go' was running when the application closed - resuming"));
  EXPECT_EQ(nc.recovery._check_and_resume_stalled_campaigns(), 1);
  ASSERT_TRUE(next.run_to_end());
  EXPECT_EQ(next.status("Go"), "Completed");
  EXPECT_EQ(next.status("Held"), "Paused");
  EXPECT_EQ(next.sent_count("a@x.test", "first") + h.sent_count("a@x.test", "first"), 1);
  EXPECT_EQ(next.sent_count("a@x.test", "second"), 1);
  EXPECT_EQ(next.sent_count("b@x.test", "second"), 1);
  EXPECT_EQ(next.sent_count("c@x.test"), 0);
  h.runner->stop_campaign("Go");
}

TEST_F(ControlTest, ScheduledStartHappensOnceWhenItsMomentPasses) {
  add_sender();
  slow_campaign("S", "a@x.test");
  {
    auto s = h.state.lock();
    CampaignData& d = s->find_campaign("S")->edit(s);
    d.schedule_enabled = true;
    d.scheduled_start = h.clock.now() + 5min;
  }
  c.scheduler._start_schedule_checker();
  ASSERT_TRUE(h.run_until([&] { return h.sent().size() == 1; }, 1h));
  EXPECT_GE(h.sent()[0].at, testing::test_epoch() + 5min);
  EXPECT_EQ(h.logged_count("⏰ Scheduled start time reached for 'S'") +
                h.logged_count("⏰ Scheduled campaign 'S' starting now..."),
            1);
  EXPECT_EQ(h.logged_count("Started campaign: S"), 1);
  {
    auto s = h.state.lock();
    EXPECT_FALSE(s->find_campaign("S")->view(s).schedule_enabled);
  }
  h.runner->stop_campaign("S");
  ASSERT_TRUE(h.settle());
}

TEST_F(ControlTest, WakeUpRestartsACampaignWhoseThreadDiedOutsideHours) {
  add_sender();
  auto w = slow_campaign("W", "a@x.test");
  {
    auto s = h.state.lock();
    CampaignData& d = w->edit(s);
    d.respect_working_hours = true;
    d.timezone_offset = 0;
    d.status = "Waiting (Outside hours)";
  }
  w->campaign_running = true;  // marked running, no thread: it died while waiting
  c.scheduler._periodic_schedule_wake_up();
  EXPECT_TRUE(h.logged("⏰ Working hours started for 'W' - waking up campaign"));
  EXPECT_TRUE(h.logged("🔄 Thread restarted for 'W'"));
  ASSERT_TRUE(h.run_until([&] { return h.sent().size() == 1; }));
  h.runner->stop_campaign("W");
  ASSERT_TRUE(h.settle());
}

TEST_F(ControlTest, StartSkipsCampaignsShowingRunningAndAsksWithoutAccounts) {
  for (const char* n : {"A", "B", "C"}) slow_campaign(n, std::string(n) + "@x.test");
  tick({"A", "B", "C"});
  c.commands.start_all_campaigns();
  ASSERT_EQ(h.prompts.questions.size(), 1u);
  EXPECT_EQ(h.prompts.questions[0].rfind("No Sender Accounts: ", 0), 0u);
  EXPECT_EQ(h.runner->live_threads(), 0);

  add_sender();
  {
    auto s = h.state.lock();
    s->find_campaign("B")->edit(s).status = "Running";  // as stored, no thread after a restart
  }
  c.commands.start_all_campaigns();
  EXPECT_TRUE(h.logged("Start skipped for already-running campaigns: B"));
  EXPECT_TRUE(h.logged("Started campaign: A"));
  EXPECT_TRUE(h.logged("Started campaign: C"));
  EXPECT_EQ(h.runner->live_threads(), 2);
  c.commands.stop_all_campaigns();
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.runner->live_threads(), 0);
  for (const char* n : {"A", "B", "C"}) EXPECT_EQ(h.status(n), "Stopped");
}

TEST_F(ControlTest, PauseThenResumeUsesTheLiveThreadOrStartsOne) {
  add_sender();
  slow_campaign("P", "a@x.test");
  h.runner->start_campaign("P");
  ASSERT_TRUE(h.settle());
  tick({"P"});
  c.commands.pause_selected_campaigns();
  EXPECT_TRUE(h.logged("⏸️ Manual pause: P"));
  c.commands.resume_selected_campaigns();  // before the thread looked: it simply carries on
  ASSERT_TRUE(h.settle());
  c.commands.pause_selected_campaigns();
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.runner->live_threads(), 0);
  c.commands.resume_selected_campaigns();
  EXPECT_EQ(h.logged_count("▶️ Resumed 'P' (thread active)") + h.logged_count("🔄 Resumed & restarted thread for 'P'"), 2);
  EXPECT_TRUE(h.logged("🔄 Resumed & restarted thread for 'P'"));
  ASSERT_TRUE(h.run_to_end());
  EXPECT_EQ(h.status("P"), "Completed");
  EXPECT_EQ(h.sent_count("a@x.test"), 2);
}

TEST_F(ControlTest, DeletingARunningCampaignStopsItsSendsAndPicksTheNextActive) {
  add_sender();
  for (const char* n : {"b", "A", "a", "Gone"}) slow_campaign(n, std::string(n) + "@x.test");
  {
    auto s = h.state.lock();
    s->active_campaign = "Gone";
  }
  int list_changes = 0;
  const Subscription counting = h.events.campaign_list_changed.subscribe([&] { ++list_changes; });
  h.runner->start_campaign("Gone");
  ASSERT_TRUE(h.run_until([&] { return h.sent().size() == 1; }));
  tick({"Gone"});
  h.prompts.answers = {true};
  c.commands.delete_selected_campaigns();
  ASSERT_TRUE(h.run_to_end());
  EXPECT_EQ(h.sent_count("Gone@x.test"), 1);
  EXPECT_TRUE(h.logged("Deleted 1 campaign(s) from Control tab."));
  EXPECT_EQ(list_changes, 1);
  auto s = h.state.lock();
  EXPECT_EQ(s->active_campaign, "A");
  EXPECT_FALSE(s->find_campaign("Gone"));
  EXPECT_TRUE(c.selection._get_checked_campaign_names(*s).empty());
}

TEST_F(ControlTest, CommandsWithNothingTickedOnlyTellSo) {
  c.commands.start_all_campaigns();
  c.commands.stop_all_campaigns();
  c.commands.pause_selected_campaigns();
  c.commands.resume_selected_campaigns();
  c.commands.delete_selected_campaigns();
  c.commands.reset_selected_campaigns_for_resend();
  EXPECT_EQ(h.prompts.infos, (std::vector<std::string>{
                                 "Info: No campaigns checked to start.", "Info: No campaigns checked to stop.",
                                 "Info: No campaigns checked to pause.", "Info: No campaigns checked to resume.",
                                 "Info: No campaigns checked to delete.", "Info: No campaigns selected to reset."}));
  EXPECT_TRUE(h.prompts.questions.empty());
}

}  // namespace
}  // namespace quorvel
