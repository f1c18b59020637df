// Connectivity recovery, stalled and scheduled starts, resuming after a restart, and the
// bulk commands, on the engine harness.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "engine/campaign_commands.h"
#include "engine/campaign_recovery.h"
#include "engine/campaign_scheduler.h"
#include "engine/campaign_threads.h"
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
      : recovery(h.state, h.saver, h.log, h.clock, h.events, h.control, *h.runner),
        scheduler(h.state, h.saver, h.log, h.clock, h.dispatcher, h.events, h.control, *h.runner),
        commands(h.state, h.saver, h.log, h.events, h.prompts, h.rotation, h.control, *h.runner, recovery,
                 selection) {}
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
    return h.add_campaign(name, {email},
                          {NodeSpec::Step("A", "First", 0, "B"), NodeSpec::Step("B", "Second", 24)});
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
  ASSERT_TRUE(h.run_until([&] { return h.threads.live_threads() == 2; }));

  h.online = false;
  c.recovery.on_connection_status_changed(false);
  ASSERT_TRUE(h.settle());
  for (const char* n : {"One", "Two"}) EXPECT_EQ(h.status(n), "Paused (No Internet)") << n;
  EXPECT_EQ(h.status("Held"), "Paused");
  EXPECT_TRUE(h.logged("⏸️ Auto-pausing 'One'"));
  EXPECT_FALSE(h.logged("⏸️ Auto-pausing 'Held'"));
  EXPECT_EQ(h.threads.live_threads(), 2);  // both wait inside their sleeps

  h.online = true;
  c.recovery.on_connection_status_changed(true);
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.threads.live_threads(), 2);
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
  EXPECT_EQ(h.threads.live_threads(), 0);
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

// While starts are held nothing is sent: a start, a due schedule and the restarts of the
// stalled check each leave their campaign marked running without a thread, and each campaign is
// told once. Released, the next stalled check starts both.
TEST_F(ControlTest, HeldStartsSendNothingAndResumeAtTheFirstCheckAfterRelease) {
  add_sender();
  auto go = slow_campaign("Go", "a@x.test");
  auto due = slow_campaign("Due", "b@x.test");
  {
    auto s = h.state.lock();
    due->edit(s).schedule_enabled = true;
    due->edit(s).scheduled_start = h.clock.now() - 1min;
  }
  std::vector<std::string> told;
  h.control.hold_starts([&](const std::string& name) { told.push_back(name); });
  h.runner->start_campaign("Go");
  for (int i = 0; i < 2; ++i) c.recovery._check_and_resume_stalled_campaigns();
  EXPECT_FALSE(h.run_until([] { return false; }, 1h));
  EXPECT_TRUE(h.sent().empty());
  EXPECT_EQ(told, (std::vector<std::string>{"Go", "Due"}));
  for (const auto& campaign : {go, due}) {
    EXPECT_TRUE(campaign->campaign_running) << campaign->name();
    EXPECT_FALSE(CampaignThreads::has_live_thread(*campaign)) << campaign->name();
  }

  h.control.release_starts();
  EXPECT_EQ(c.recovery._check_and_resume_stalled_campaigns(), 2);
  ASSERT_TRUE(h.run_until([&] { return h.sent().size() == 2; }, 1h));
  EXPECT_EQ(h.sent_count("a@x.test", "first") + h.sent_count("b@x.test", "first"), 2);
  h.runner->stop_campaign("Go");
  h.runner->stop_campaign("Due");
  ASSERT_TRUE(h.settle());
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
  h.add_campaign("Go", {"a@x.test", "b@x.test"},
                 {NodeSpec::Step("A", "First", 0, "B"), NodeSpec::Step("B", "Second", 2)});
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
  EXPECT_EQ(h.threads.live_threads(), 0);

  add_sender();
  {
    auto s = h.state.lock();
    s->find_campaign("B")->edit(s).status = "Running";  // as stored, no thread after a restart
  }
  c.commands.start_all_campaigns();
  EXPECT_TRUE(h.logged("Start skipped for already-running campaigns: B"));
  EXPECT_TRUE(h.logged("Started campaign: A"));
  EXPECT_TRUE(h.logged("Started campaign: C"));
  EXPECT_EQ(h.threads.live_threads(), 2);
  c.commands.stop_all_campaigns();
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.threads.live_threads(), 0);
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
  EXPECT_EQ(h.threads.live_threads(), 0);
  c.commands.resume_selected_campaigns();
  EXPECT_EQ(h.logged_count("▶️ Resumed 'P' (thread active)") +
                h.logged_count("🔄 Resumed & restarted thread for 'P'"),
            2);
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
  EXPECT_EQ(h.prompts.infos,
            (std::vector<std::string>{
                "Info: No campaigns checked to start.", "Info: No campaigns checked to stop.",
                "Info: No campaigns checked to pause.", "Info: No campaigns checked to resume.",
                "Info: No campaigns checked to delete.", "Info: No campaigns selected to reset."}));
  EXPECT_TRUE(h.prompts.questions.empty());
}

// A delivery that waits inside the virtual clock until released, so the harness counts its
// thread as asleep and the test can act while it is under way.
class HeldDelivery {
 public:
  explicit HeldDelivery(EngineHarness& h) : h_(h) {}
  // The first delivery to `to` waits, then gives `result`; later ones are delivered.
  void hold(const std::string& to, SendResult result) {
    h_.outcome = [this, to, result](const std::string& address) {
      SendResult delivered;
      delivered.ok = delivered.smtp.ok = true;
      if (address != to || held_.exchange(true)) return delivered;
      std::unique_lock g(m_);
      h_.clock.wait_until(g, cv_, h_.clock.now() + hours(24 * 365), [&] { return released_; });
      return result;
    };
  }
  bool entered() const { return held_; }
  void release() {
    {
      std::lock_guard g(m_);
      released_ = true;
    }
    h_.clock.notify(m_, cv_);
  }

 private:
  EngineHarness& h_;
  std::atomic<bool> held_{false};
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
};

SendResult dropped_connection() {
  SendResult r;
  r.smtp = {false, SmtpFailure::connect, 0, "", "Connection reset by peer"};
  r.error = r.smtp.error;
  return r;
}

TEST_F(ControlTest, ResendWhileSuspendedForTheConnectionStaysStoppedThroughReturnAndRestart) {
  add_sender();
  auto one = slow_campaign("One", "a@x.test");
  h.runner->start_campaign("One");
  ASSERT_TRUE(h.run_until([&] { return h.sent().size() == 1; }));
  h.online = false;
  c.recovery.on_connection_status_changed(false);
  ASSERT_TRUE(h.settle());
  ASSERT_EQ(h.status("One"), "Paused (No Internet)");

  tick({"One"});
  h.prompts.answers = {true};
  c.commands.reset_selected_campaigns_for_resend();
  EXPECT_EQ(one->run_flags(), RunFlags{});

  h.online = true;
  c.recovery.on_connection_status_changed(true);
  ASSERT_TRUE(h.run_until([&] { return h.threads.live_threads() == 0; }, 48h));
  EXPECT_EQ(h.status("One"), "Stopped");
  EXPECT_FALSE(h.logged("🔄 Thread restarted for 'One'"));

  // The next start of the application reads the same file.
  h.store.save_data();
  EngineHarness next;
  std::filesystem::copy_file(h.store.data_file(), next.store.data_file());
  next.store.load_data();
  Control nc(next);
  EXPECT_EQ(nc.recovery.resume_after_restart(), 0);
  EXPECT_EQ(nc.recovery._check_and_resume_stalled_campaigns(), 0);
  nc.recovery.on_connection_status_changed(true);
  ASSERT_TRUE(next.run_to_end(48h));
  EXPECT_EQ(h.sent().size() + next.sent().size(), 1u);
  EXPECT_EQ(next.status("One"), "Stopped");
}

// A file written before resets cleared the waiting flag: stopped, yet marked waiting.
TEST_F(ControlTest, AStoppedCampaignMarkedWaitingIsNeverRevived) {
  add_sender();
  auto stale = slow_campaign("Stale", "a@x.test");
  stale->campaign_paused = true;
  stale->waiting_for_connection = true;
  EXPECT_EQ(c.recovery.resume_after_restart(), 0);
  c.recovery.on_connection_status_changed(true);
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.threads.live_threads(), 0);
  EXPECT_EQ(h.status("Stale"), "Stopped");
  EXPECT_TRUE(h.sent().empty());
}

TEST_F(ControlTest, StopThenStartDuringADeliveryThatFailsSendsTheStepOnceLater) {
  add_sender();
  auto c1 = h.add_campaign("C", {"a@x.test"}, {NodeSpec::Step("A", "First", 0)});
  HeldDelivery delivery(h);
  delivery.hold("a@x.test", dropped_connection());
  h.runner->start_campaign("C");
  ASSERT_TRUE(h.run_until([&] { return delivery.entered(); }));

  h.runner->stop_campaign("C");
  h.runner->start_campaign("C");
  // The new thread sees a delivery of this process under way, not a crash's leftover.
  ASSERT_TRUE(h.run_until([&] { return h.logged("📋 Ready: 0, Waiting: 1, Completed: 0"); }));
  EXPECT_FALSE(
      h.logged("⚠️ a@x.test: 'A' was being sent when the application ended and may have arrived; it is "
               "not sent again"));
  delivery.release();
  ASSERT_TRUE(h.run_to_end());
  EXPECT_EQ(h.status("C"), "Completed");
  EXPECT_EQ(h.sent_count("a@x.test"), 1);
  auto s = h.state.lock();
  const Json& entry = c1->view(s).email_tracking.at("a@x.test");
  EXPECT_FALSE(entry.contains("send_in_progress"));
  EXPECT_FALSE(entry["steps"]["A"].contains("unconfirmed"));
  EXPECT_EQ(c1->view(s).campaign_progress.total_emails_sent, 0);  // completing starts a fresh record
}

TEST_F(ControlTest, StopThenStartDuringADeliveryThatSucceedsNeverSendsItAgain) {
  add_sender();
  h.add_campaign("C", {"a@x.test", "b@x.test"}, {NodeSpec::Step("A", "First", 0)});
  HeldDelivery delivery(h);
  SendResult ok;
  ok.ok = ok.smtp.ok = true;
  delivery.hold("a@x.test", ok);
  h.runner->start_campaign("C");
  ASSERT_TRUE(h.run_until([&] { return delivery.entered(); }));
  h.runner->stop_campaign("C");
  h.runner->start_campaign("C");
  ASSERT_TRUE(h.run_until([&] { return h.sent_count("b@x.test") == 1; }));
  delivery.release();
  ASSERT_TRUE(h.run_to_end());
  EXPECT_EQ(h.status("C"), "Completed");
  EXPECT_EQ(h.sent_count("a@x.test"), 1);
  EXPECT_EQ(h.sent_count("b@x.test"), 1);
}

TEST_F(ControlTest, ResendDuringADeliveryLeavesTheResetStateAndCountsNothing) {
  add_sender();
  auto c1 = h.add_campaign("C", {"a@x.test"}, {NodeSpec::Step("A", "First", 0)});
  HeldDelivery delivery(h);
  SendResult ok;
  ok.ok = ok.smtp.ok = true;
  delivery.hold("a@x.test", ok);
  h.runner->start_campaign("C");
  ASSERT_TRUE(h.run_until([&] { return delivery.entered(); }));
  tick({"C"});
  h.prompts.answers = {true};
  c.commands.reset_selected_campaigns_for_resend();
  delivery.release();
  ASSERT_TRUE(h.run_to_end());
  EXPECT_FALSE(h.logged("❌ Campaign thread error in 'C'"));
  auto s = h.state.lock();
  const CampaignData& d = c1->view(s);
  EXPECT_EQ(d.status, "Stopped");
  EXPECT_EQ(d.campaign_progress.total_emails_sent, 0);
  EXPECT_TRUE(d.campaign_progress.hourly_usage.empty());
  EXPECT_EQ(d.contact_current_nodes.at("a@x.test"), "A");
  EXPECT_TRUE(d.email_tracking.at("a@x.test")["steps"].empty());
  EXPECT_FALSE(d.email_tracking.at("a@x.test").contains("send_in_progress"));
}

TEST_F(ControlTest, StartClearsAPauseMadeWhileStopped) {
  add_sender();
  auto p = slow_campaign("P", "a@x.test");
  tick({"P"});
  c.commands.pause_selected_campaigns();
  ASSERT_EQ(h.status("P"), "Paused");
  h.runner->start_campaign("P");
  ASSERT_TRUE(h.run_until([&] { return h.sent().size() == 1; }));
  EXPECT_FALSE(p->campaign_paused);
  h.runner->stop_campaign("P");
  ASSERT_TRUE(h.settle());
}

// The connectivity handler and the user's command race on separate threads: whatever the
// order, a stopped campaign stays stopped and a deleted one gets no thread.
TEST_F(ControlTest, StopOrDeleteRacingTheReconnectionHandlerWins) {
  add_sender();
  for (int round = 0; round < 20; ++round) {
    const bool remove = round % 2 == 1;
    const std::string name = "R" + std::to_string(round);
    auto r = h.add_campaign(name, {name + "@x.test"}, {NodeSpec::Step("A", "First", 24)});
    h.runner->start_campaign(name);
    ASSERT_TRUE(h.settle());
    h.online = false;
    c.recovery.on_connection_status_changed(false);
    ASSERT_TRUE(h.settle());
    h.online = true;
    std::thread handler([&] { c.recovery.on_connection_status_changed(true); });
    if (remove) {
      c.selection.set_checked(name, true);
      h.prompts.answers = {true};
      c.commands.delete_selected_campaigns();
    } else {
      h.runner->stop_campaign(name);
    }
    handler.join();
    ASSERT_TRUE(h.run_until([&] { return h.threads.live_threads() == 0; }, 1h)) << name;
    EXPECT_FALSE(r->campaign_running) << name;
    if (!remove) {
      EXPECT_EQ(h.status(name), "Stopped");
    }
  }
  EXPECT_TRUE(h.sent().empty());
}

TEST_F(ControlTest, ARateLimitWaitCutShortKeepsTheSendersCount) {
  add_sender();
  h.mode.set("safe");
  auto r = h.add_campaign("C", {"a@x.test"}, {NodeSpec::Step("A", "First", 0)});
  {
    // The sender has sent the safe profile's 12 messages in this hour.
    auto s = h.state.lock();
    CampaignProgress& p = r->edit(s).campaign_progress;
    p.last_hour_check = to_epoch_seconds(h.clock.now());
    p.hourly_usage["sender@quorvel.test"] = Json{{"count", 12}, {"reset_time", p.last_hour_check}};
  }
  const auto sender_count = [&] {
    auto s = h.state.lock();
    const Json& usage = r->view(s).campaign_progress.hourly_usage;
    return usage.contains("sender@quorvel.test") ? usage["sender@quorvel.test"].value("count", 0) : 0;
  };
  h.runner->start_campaign("C");
  ASSERT_TRUE(h.run_until([&] {
    for (const auto& line : h.log_lines())
      if (line.rfind("[WAIT] Rate limit, waiting", 0) == 0) return true;
    return false;
  }));
  tick({"C"});
  c.commands.pause_selected_campaigns();
  ASSERT_TRUE(h.run_until([&] { return h.threads.live_threads() == 0; }));
  EXPECT_EQ(sender_count(), 12);
  EXPECT_TRUE(h.sent().empty());
}

// A sender row whose address is not text, as an old or hand-edited file may hold.
TEST_F(ControlTest, StartWithASenderWithoutATextAddressUsesTheOthers) {
  {
    auto s = h.state.lock();
    s->sender_accounts.push_back(Json{{"email", nullptr}, {"smtp_server", "localhost"}});
    s->sender_accounts.push_back(Json{{"email", 42}, {"smtp_server", "localhost"}});
  }
  add_sender();
  slow_campaign("S", "a@x.test");
  tick({"S"});
  c.commands.start_all_campaigns();
  ASSERT_TRUE(h.run_until([&] { return h.sent().size() == 1; }));
  EXPECT_EQ(h.sent()[0].sender, "sender@quorvel.test");
  h.runner->stop_campaign("S");
  ASSERT_TRUE(h.settle());
}

}  // namespace
}  // namespace quorvel
