/*
 * Tests the campaign runner through an EngineHarness that supplies a settable clock, a thread
 * registry, recorded sends, a log and a backing store. Each case builds a campaign from node
 * specs, starts it, and lets the harness advance time until the engine idles, a condition holds or
 * a time budget runs out. It then checks what was sent and when, the log lines, the status text
 * and the tracking data in memory or on disk. The fixture gives every case one sender, the
 * templates "First" and "Second" (which produce the subjects "first" and "second"), and "fast"
 * mode.
 */
#include "engine/campaign_runner.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/contact_state.h"
#include "engine_harness.h"
#include "model/campaign.h"
#include "model/json_reader.h"
#include "model/send_journal.h"

namespace quorvel {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::EngineHarness;
using testing::NodeSpec;

// Builds a failed SendResult whose error text is the code, a space and the reply text, stored in
// both the SMTP part and the top-level error. For example, (0, connect, "Failed to connect:
// invalid 550") gives "0 Failed to connect: invalid 550". The ok flags are left at their defaults.
SendResult refused(int code, SmtpFailure kind, const std::string& text) {
  SendResult r;
  r.smtp.kind = kind;
  r.smtp.reply_code = code;
  r.smtp.reply_text = text;
  r.smtp.error = std::to_string(code) + " " + text;
  r.error = r.smtp.error;
  return r;
}

class RunnerTest : public ::testing::Test {
 protected:
  // Cases that need other pacing switch the mode themselves, as the "safe" and "bulk" cases do.
  void SetUp() override {
    h.add_sender("sender@quorvel.test");
    h.add_template("First", "first");
    h.add_template("Second", "second");
    h.mode.set("fast");
  }
  CampaignData& edit(const std::string& name) {
    auto s = h.state.lock();
    return s->find_campaign(name)->edit(s);
  }
  // Runs f on the campaign's editable data while the state lock is held, and returns f's result so
  // a case can read a field under the lock.
  template <class F>
  auto with(const std::string& name, F f) {
    auto s = h.state.lock();
    return f(s->find_campaign(name)->edit(s));
  }
  EngineHarness h;
};

// Step A goes out after 1 hour, and the condition Q sends contacts with a reply to the end and the
// others to B, which is due 48 hours after A.
TEST_F(RunnerTest, FollowUpAfterNoReplyComesFortyEightHoursAfterTheFirstStep) {
  h.add_campaign("C", {"a@x.test", "b@x.test", "c@x.test"},
                 {NodeSpec::Step("A", "First", 1, "Q"), NodeSpec::Cond("Q", "If replied", "", "B"),
                  NodeSpec::Step("B", "Second", 48)});
  // b answers before the follow-ups are due.
  h.on_inbox_check = [&](const std::shared_ptr<Campaign>& c) {
    auto s = h.state.lock();
    c->edit(s).email_tracking["b@x.test"]["replied"] = true;
  };
  // The inbox-check hook runs during the run and marks b as replied, so only a and c should reach
  // B.
  h.runner->start_campaign("C");
  ASSERT_TRUE(h.run_to_end());

  EXPECT_EQ(h.status("C"), "Completed");
  EXPECT_TRUE(h.logged("🎉 Campaign 'C' completed!"));
  EXPECT_TRUE(h.logged("🔀 b@x.test: 'If replied' = YES → END"));
  EXPECT_TRUE(h.logged("🔀 a@x.test: 'If replied' = NO → B"));
  // Send times keyed by recipient and then by subject, so a second message with the same subject
  // to the same person is reported.
  std::map<std::string, std::map<std::string, TimePoint>> at;
  for (const auto& m : h.sent()) {
    EXPECT_FALSE(at[m.to].count(m.subject)) << m.to << " got " << m.subject << " twice";
    at[m.to][m.subject] = m.at;
  }
  EXPECT_EQ(at["b@x.test"].size(), 1u);
  for (const char* who : {"a@x.test", "c@x.test"}) {
    ASSERT_EQ(at[who].size(), 2u) << who;
    // No first message goes out before the 1-hour delay of step A has passed since the epoch.
    EXPECT_GE(at[who]["first"], testing::test_epoch() + 1h);
    const auto gap = at[who]["second"] - at[who]["first"];
    EXPECT_GE(gap, 48h) << who;
    EXPECT_LT(gap, 48h + 2min) << who;  // the rescan comes within a minute of the due time
  }
  // Every send went to disk with its template.
  const Json file = parse_json_text(testing::read_file(h.store.data_file()));
  // The saved file keeps one record per step under campaigns, then the campaign name,
  // email_tracking, the address, steps and the node id.
  const Json& record = file["campaigns"]["C"]["email_tracking"]["a@x.test"]["steps"]["B"];
  EXPECT_EQ(record["status"], "sent");
  EXPECT_EQ(record["template"], "Second");
}

TEST_F(RunnerTest, StopDuringContactDelayEndsTheThreadAtOnce) {
  h.add_campaign("C", {"a@x.test", "b@x.test"}, {NodeSpec::Step("A", "First", 0)});
  h.runner->start_campaign("C");
  // With no delay on A, the first message is sent and the thread then sleeps on the delays that
  // follow it.
  ASSERT_TRUE(h.run_until([&] { return h.sent().size() == 1; }));
  // Past the post-send delay, into the contact delay.
  ASSERT_TRUE(h.settle());
  // Jumps the clock to the earliest pending deadline, which ends the post-send sleep so the thread
  // moves on to the contact delay.
  h.clock.set(*h.clock.next_deadline());
  ASSERT_TRUE(h.settle());
  ASSERT_EQ(h.threads.live_threads(), 1);
  const TimePoint stopped_at = h.clock.now();

  h.runner->stop_campaign("C");
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.threads.live_threads(), 0);
  // The stop must wake the sleeping thread right away; the clock has not moved, so nothing waited
  // out a deadline.
  EXPECT_EQ(h.clock.now(), stopped_at);
  EXPECT_EQ(h.status("C"), "Stopped");
  // The stop time is recorded as the cutoff in the campaign's progress.
  EXPECT_EQ(with("C", [](CampaignData& d) { return d.campaign_progress.cutoff_at; }), stopped_at);
  EXPECT_EQ(h.sent().size(), 1u);

  // Started again later, replies are still read from the first start on.
  h.clock.advance(3h);
  h.runner->start_campaign("C");
  // Even after 3 more hours, the start time stays at the first start, so replies are still counted
  // from then.
  EXPECT_EQ(with("C", [](CampaignData& d) { return d.campaign_start_time; }), testing::test_epoch());
  // Stopped again so that no runner thread outlives the case.
  h.runner->stop_campaign("C");
  ASSERT_TRUE(h.settle());
}

TEST_F(RunnerTest, PauseDuringTheWaitForADueContactEndsTheThreadAndKeepsPaused) {
  auto c = h.add_campaign("C", {"a@x.test"}, {NodeSpec::Step("A", "First", 5)});
  h.runner->start_campaign("C");
  // With a 5-hour delay on A, the log line showing one waiting contact proves the thread is
  // sleeping on the due time.
  ASSERT_TRUE(h.run_until([&] { return h.logged("📋 Ready: 0, Waiting: 1, Completed: 0"); }));
  ASSERT_TRUE(h.control.apply(c, RunEvent::pause));
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.threads.live_threads(), 0);
  EXPECT_EQ(h.status("C"), "Paused");
  // Pausing keeps the campaign marked as running, so it can be resumed, while its thread ends.
  EXPECT_TRUE(c->campaign_running);
  EXPECT_TRUE(h.sent().empty());
}

TEST_F(RunnerTest, FlowWithoutStepsEndsTheThreadButStaysRunning) {
  // The flow holds only a condition node, so the runner has no step to send.
  auto c = h.add_campaign("C", {"a@x.test"}, {NodeSpec::Cond("Q", "If opened", "", "")});
  h.runner->start_campaign("C");
  // The 1-hour budget bounds the run in case the thread never settles.
  ASSERT_TRUE(h.run_to_end(1h));
  EXPECT_TRUE(h.logged("⚠️ No step nodes found in campaign."));
  EXPECT_TRUE(c->campaign_running);
  EXPECT_FALSE(CampaignThreads::has_live_thread(*c));
}

// A cycle of steps already sent moves the contact on forever: the thread waits between rounds
// instead of spinning, and the contact still gets each step once.
TEST_F(RunnerTest, CycleOfStepsAlreadySentIsCheckedEachIdlePeriodNotSpun) {
  // A leads to B and B back to A, each with a 1-hour delay, so once both are sent the contact
  // keeps moving with nothing to send.
  h.add_campaign("C", {"a@x.test"},
                 {NodeSpec::Step("A", "First", 1, "B"), NodeSpec::Step("B", "Second", 1, "A")});
  h.runner->start_campaign("C");
  const TimePoint start = h.clock.now();
  // The condition is never true, so run_until returns false only when the 5-hour budget is used
  // up.
  EXPECT_FALSE(h.run_until([] { return false; }, 5h));
  EXPECT_GE(h.clock.now(), start + 5h);  // the clock only moves while the thread sleeps
  EXPECT_EQ(h.sent_count("a@x.test", "first"), 1);
  EXPECT_EQ(h.sent_count("a@x.test", "second"), 1);
  const auto lines = h.log_lines();
  const auto passes = std::count_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.rfind("📋 Ready:", 0) == 0; });
  // 320 is 300 passes at about one a minute over 5 hours plus 20 for the passes before the cycle
  // is reached; a spinning thread would far exceed it.
  EXPECT_LT(passes, 5 * 60 + 20);  // about one pass a minute once the cycle is reached
  // The cycle never ends, so the thread stays alive.
  EXPECT_EQ(h.threads.live_threads(), 1u);
}

TEST_F(RunnerTest, AddressesDifferingInCaseGetOneMessagePerStep) {
  // The two addresses differ only in letter case and count as one contact, so each step goes out
  // once.
  h.add_campaign("C", {"Ann@X.test", "ann@x.test"},
                 {NodeSpec::Step("A", "First", 0, "B"), NodeSpec::Step("B", "Second", 1)});
  h.runner->start_campaign("C");
  ASSERT_TRUE(h.run_to_end());
  EXPECT_EQ(h.status("C"), "Completed");
  ASSERT_EQ(h.sent().size(), 2u);
  EXPECT_EQ(h.sent()[0].subject, "first");
  EXPECT_EQ(h.sent()[1].subject, "second");
}

TEST_F(RunnerTest, ThirteenthMessageOfTheHourWaitsForTheSendersHourToEnd) {
  // "safe" mode applies the hourly limit that this case fills up.
  h.mode.set("safe");
  h.add_campaign("C", {"a@x.test"}, {NodeSpec::Step("A", "First", 0)});
  const double now = to_epoch_seconds(h.clock.now());
  with("C", [&](CampaignData& d) {
    // The sender has used 12 messages in an hour that began 10 minutes ago, so the 13th must wait
    // the remaining 60 - 10 = 50 minutes, as the log line checks.
    d.campaign_progress.last_hour_check = now - 600;
    d.campaign_progress.hourly_usage["sender@quorvel.test"] = Json{{"count", 12}, {"reset_time", now - 600}};
  });
  h.runner->start_campaign("C");
  ASSERT_TRUE(h.run_to_end());
  EXPECT_TRUE(h.logged("[WAIT] Rate limit, waiting 50.0min..."));
  ASSERT_EQ(h.sent().size(), 1u);
  EXPECT_GE(h.sent()[0].at, testing::test_epoch() + 50min);
  EXPECT_EQ(h.sent_today("sender@quorvel.test"), 1);  // the pick before the wait is not counted twice
}

TEST_F(RunnerTest, AStopDuringThePreSendDelayGivesTheDailyCountBack) {
  h.add_campaign("C", {"a@x.test"}, {NodeSpec::Step("A", "First", 0)});
  h.runner->start_campaign("C");
  // The daily count is taken when the contact is picked, before the pre-send delay, so it reads 1
  // while nothing has been sent yet.
  ASSERT_TRUE(h.run_until([&] { return h.sent_today("sender@quorvel.test") == 1; }));
  ASSERT_TRUE(h.sent().empty());
  h.runner->stop_campaign("C");
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.threads.live_threads(), 0);
  EXPECT_TRUE(h.sent().empty());
  // Stopping before delivery gives the daily count back.
  EXPECT_EQ(h.sent_today("sender@quorvel.test"), 0);
}

TEST_F(RunnerTest, PermanentRefusalBouncesWhileConnectionFailuresAreRetried) {
  h.add_campaign("C", {"gone@x.test", "flaky@x.test", "fine@x.test"}, {NodeSpec::Step("A", "First", 0)});
  std::atomic<int> flaky_attempts{0};
  // gone@ gets a permanent 550 recipient refusal. The first attempt to flaky@ fails to connect,
  // with "550" in the text. fine@ succeeds.
  h.outcome = [&](const std::string& to) {
    if (to == "gone@x.test")
      return refused(550, SmtpFailure::recipient,
                     "5.1.1 <gone@x.test>: Recipient address rejected: User unknown");
    // Marker words in a failure that is no refusal must not bounce the contact.
    if (to == "flaky@x.test" && flaky_attempts++ == 0)
      return refused(0, SmtpFailure::connect, "Failed to connect: invalid 550");
    SendResult ok;
    ok.ok = ok.smtp.ok = true;
    return ok;
  };
  h.runner->start_campaign("C");
  ASSERT_TRUE(h.run_to_end());
  EXPECT_EQ(h.status("C"), "Completed");
  EXPECT_TRUE(h.logged("  ❌ Marked gone@x.test as BOUNCED (SMTP error)"));
  EXPECT_TRUE(h.logged("⏭️ gone@x.test bounced, removing from flow"));
  EXPECT_TRUE(h.logged("⚠️ Failed to send to flaky@x.test, will retry later"));
  // flaky@ gets one message after its retry, so only the real refusal bounced a contact.
  EXPECT_EQ(h.sent_count("flaky@x.test"), 1);
  EXPECT_EQ(h.sent_count("fine@x.test"), 1);
  EXPECT_EQ(h.sent_count("gone@x.test"), 0);
  auto s = h.state.lock();
  const CampaignData& d = s->find_campaign("C")->view(s);
  EXPECT_TRUE(d.email_tracking.at("gone@x.test")["bounced"].get<bool>());
  // The connection failure left flaky@ unbounced even though its error text held "550".
  EXPECT_FALSE(d.email_tracking.at("flaky@x.test")["bounced"].get<bool>());
  // The daily limit counts the two messages a server took, not the four picks.
  EXPECT_EQ(s->account_usage["sender@quorvel.test"]["count"], 2);
}

TEST_F(RunnerTest, NothingIsSentWhileTheSendMarkerCannotReachTheDisk) {
  h.add_campaign("C", {"a@x.test"}, {NodeSpec::Step("A", "First", 0)});
  // Writes to paths matching ".journal" fail as if the disk were full, so the send marker cannot
  // be stored.
  h.files.inject(testing::FaultyFileSystem::Fault::disk_full, ".journal");
  h.runner->start_campaign("C");
  // Two refusals show the runner kept retrying the same contact instead of giving up.
  ASSERT_TRUE(h.run_until([&] {
    return h.logged_count("⏸️ Not sending to a@x.test: the send could not be recorded on disk") >= 2;
  }));
  EXPECT_EQ(h.sent_count("a@x.test"), 0);
  // The cause is logged once, however often it happens; the window can show it.
  EXPECT_EQ(h.logged_count("Error saving data: cannot write " + h.store.journal().path().string() +
                           ": No space left on device"),
            1);
  EXPECT_TRUE(h.store.save_problem().has_value());
  {
    auto s = h.state.lock();
    const CampaignData& d = s->find_campaign("C")->view(s);
    // No send marker is left in the tracking entry, and no daily usage was counted for the refused
    // attempts.
    EXPECT_FALSE(d.email_tracking.at("a@x.test").contains(kSendInProgress));
    EXPECT_EQ(s->account_usage["sender@quorvel.test"]["count"], 0);
  }
  EXPECT_EQ(h.status("C"), "Waiting (Cannot save)");  // not a green "Running"

  // Once writes work again, the same contact gets exactly one message and the recorded save
  // problem clears.
  h.files.heal();
  ASSERT_TRUE(h.run_until([&] { return h.sent_count("a@x.test") == 1; }));
  EXPECT_EQ(h.status("C"), "Running");
  ASSERT_TRUE(h.run_to_end());
  EXPECT_EQ(h.sent_count("a@x.test"), 1);
  EXPECT_EQ(h.status("C"), "Completed");
  EXPECT_FALSE(h.store.save_problem().has_value());
}

TEST_F(RunnerTest, SeveralTemplatesOfAStepAreUsedInTurnAndRecorded) {
  std::vector<std::string> emails;
  for (int i = 0; i < 10; ++i) emails.push_back("c" + std::to_string(i) + "@x.test");
  // One step A that lists both templates, with no delay; "bulk" mode paces the ten contacts.
  h.add_campaign("C", emails, {NodeSpec{"A", true, {"First", "Second"}, 0, "", "", "", ""}});
  h.mode.set("bulk");
  h.runner->start_campaign("C");
  ASSERT_TRUE(h.run_to_end());
  std::map<std::string, int> used;
  for (const auto& m : h.sent()) ++used[m.subject];
  // Taking the templates in turn splits the ten contacts five and five.
  EXPECT_EQ(used["first"], 5);
  EXPECT_EQ(used["second"], 5);
  auto s = h.state.lock();
  const CampaignData& d = s->find_campaign("C")->view(s);
  std::map<std::string, int> recorded;
  // Each contact's record for step A names the template it got.
  for (const auto& [email, entry] : d.email_tracking)
    ++recorded[std::string(entry["steps"]["A"]["template"].str())];
  EXPECT_EQ(recorded, (std::map<std::string, int>{{"First", 5}, {"Second", 5}}));
}

TEST_F(RunnerTest, AReplacedThreadEndsWithoutSendingAgain) {
  std::vector<std::string> emails;
  for (int i = 0; i < 6; ++i) emails.push_back("c" + std::to_string(i) + "@x.test");
  auto c =
      h.add_campaign("C", emails, {NodeSpec::Step("A", "First", 0, "B"), NodeSpec::Step("B", "Second", 0.5)});
  h.runner->start_campaign("C");
  ASSERT_TRUE(h.run_until([&] { return h.sent().size() == 2; }));
  // A second thread while the first sleeps, as a stalled check racing a restart would start.
  uint64_t generation;
  {
    auto s = h.state.lock();
    // Claiming under the state lock gives a new generation number, and spawning with it replaces
    // the thread that is already running.
    generation = h.threads.claim(*c);
  }
  h.threads.spawn(c, generation);
  // The replaced thread has to end by itself, leaving at most one alive.
  ASSERT_TRUE(h.run_until([&] { return h.threads.live_threads() <= 1; }));
  ASSERT_TRUE(h.run_to_end());
  EXPECT_EQ(h.status("C"), "Completed");
  for (const auto& e : emails) {
    // Both threads together still send each step only once to each contact.
    EXPECT_EQ(h.sent_count(e, "first"), 1) << e;
    EXPECT_EQ(h.sent_count(e, "second"), 1) << e;
  }
}

TEST_F(RunnerTest, ADeliveryCutOffByTheProcessEndingIsNeverRepeated) {
  h.add_campaign("C", {"a@x.test", "b@x.test"},
                 {NodeSpec::Step("A", "First", 0, "B"), NodeSpec::Step("B", "Second", 1)});
  with("C", [&](CampaignData& d) {
    // a@ is placed on node A with a send marker already set, as if the process had ended during
    // that delivery.
    d.contact_current_nodes["a@x.test"] = "A";
    Json entry = new_tracking_entry();
    entry["send_in_progress"] =
        Json{{"node", "A"}, {"started_at", "2026-03-10T11:00:00"}, {"message_id", "<cut@quorvel.test>"}};
    d.email_tracking["a@x.test"] = entry;
  });
  h.runner->start_campaign("C");
  ASSERT_TRUE(h.run_to_end());
  // A is not sent again to a@, which moves on to B, while b@ gets both steps.
  EXPECT_EQ(h.sent_count("a@x.test", "first"), 0);
  EXPECT_EQ(h.sent_count("a@x.test", "second"), 1);
  EXPECT_EQ(h.sent_count("b@x.test"), 2);
  EXPECT_TRUE(h.logged(
      "⚠️ a@x.test: 'A' was being sent when the application ended and may have arrived; it is not "
      "sent again"));
  auto s = h.state.lock();
  const Json& entry = s->find_campaign("C")->view(s).email_tracking.at("a@x.test");
  EXPECT_FALSE(entry.contains("send_in_progress"));
  // The marker is replaced by a step record flagged unconfirmed that keeps the message id, so a
  // reply to it can be matched.
  EXPECT_TRUE(entry["steps"]["A"]["unconfirmed"].get<bool>());
  // What may have arrived is still recognised when answered.
  EXPECT_EQ(entry["steps"]["A"]["message_id"], "<cut@quorvel.test>");
  EXPECT_EQ(s->find_campaign("C")->view(s).email_tracking.find_sent_message("<cut@quorvel.test>")->email,
            "a@x.test");
}

TEST_F(RunnerTest, FollowUpsSentInTheThreadAnswerThePreviousMessageAndEveryRecordKeepsItsIds) {
  h.add_campaign("C", {"a@x.test", "b@x.test"},
                 {NodeSpec::Step("A", "First", 0, "B"), NodeSpec::Step("B", "Second", 1, "C"),
                  NodeSpec::Step("C", "First", 1, "D"), NodeSpec::Step("D", "Second", 1)});
  with("C", [&](CampaignData& d) {
    // flow_nodes holds nodes through the base type, so the cast reaches the step option; a
    // non-step node there would throw std::bad_cast.
    for (const char* id : {"B", "C"}) dynamic_cast<StepNode&>(*d.flow_nodes.at(id)).reply_in_thread = true;
  });
  h.runner->start_campaign("C");
  ASSERT_TRUE(h.run_to_end());

  std::map<std::string, std::vector<testing::SentMessage>> to;
  for (const auto& m : h.sent()) to[m.to].push_back(m);
  for (const char* who : {"a@x.test", "b@x.test"}) {
    const auto& m = to[who];
    ASSERT_EQ(m.size(), 4u) << who;
    for (const auto& one : m) EXPECT_TRUE(one.message_id.ends_with("@quorvel.test>")) << one.message_id;
    EXPECT_EQ(m[0].in_reply_to, "");
    // B answers A, and C answers B, with References listing the whole chain in order.
    EXPECT_EQ(m[1].in_reply_to, m[0].message_id);
    EXPECT_EQ(m[1].references, std::vector<std::string>{m[0].message_id});
    // A threaded follow-up takes "Re: " plus the first message's subject and keeps it, so C is not
    // "Re: Re: ...".
    EXPECT_EQ(m[1].subject, "Re: first");
    EXPECT_EQ(m[2].in_reply_to, m[1].message_id);
    EXPECT_EQ(m[2].references, (std::vector<std::string>{m[0].message_id, m[1].message_id}));
    EXPECT_EQ(m[2].subject, "Re: first");
    // A step without the option starts a thread of its own.
    EXPECT_EQ(m[3].in_reply_to, "");
    EXPECT_EQ(m[3].subject, "second");
  }
  auto s = h.state.lock();
  const CampaignData& d = s->find_campaign("C")->view(s);
  const TrackingEntryView entry(d.email_tracking.find("a@x.test"));
  const StepRecordView b = entry.step("B");
  // B's record keeps the Message-ID it was sent with, its templates, its sender, its subject and
  // the message it answered.
  EXPECT_EQ(b.message_id(), to["a@x.test"][1].message_id);
  EXPECT_FALSE(b.tracking_id().empty());
  EXPECT_EQ(b.template_name(), "Second");
  EXPECT_EQ(b.template_id(), "id-Second");
  EXPECT_EQ(b.sent_from(), "sender@quorvel.test");
  EXPECT_EQ(b.subject(), "Re: first");
  EXPECT_EQ(b.in_reply_to(), to["a@x.test"][0].message_id);
  // Each step shares the contact's single tracking id.
  EXPECT_EQ(entry.tracking_id(), entry.step("D").tracking_id());
  // A sent Message-ID leads back to the contact and step that sent it, here step C for b@.
  const auto found = d.email_tracking.find_sent_message(to["b@x.test"][2].message_id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->email, "b@x.test");
  EXPECT_EQ(found->node_id, "C");
}

TEST_F(RunnerTest, LostConnectionSuspendsTheSleepAndTheSameThreadContinues) {
  auto c = h.add_campaign("C", {"a@x.test", "b@x.test"}, {NodeSpec::Step("A", "First", 0)});
  h.runner->start_campaign("C");
  ASSERT_TRUE(h.run_until([&] { return h.sent().size() == 1; }));
  h.online = false;
  // Waking the sleeping threads makes them check the connection now instead of at their next
  // deadline.
  h.threads.wake_all();
  ASSERT_TRUE(h.run_until([&] { return h.status("C") == "Paused (No Internet)"; }));
  h.clock.advance(30min);  // the outage is longer than the pending delays but below the give-up time
  ASSERT_TRUE(h.settle());
  // After 30 minutes offline, the same campaign is still waiting for the connection and has not
  // sent again.
  EXPECT_TRUE(c->waiting_for_connection);
  EXPECT_EQ(h.sent().size(), 1u);
  h.online = true;
  // After the connection returns, the wake lets the waiting thread go on; it sends the second
  // contact's message.
  h.threads.wake_all();
  ASSERT_TRUE(h.run_to_end());
  EXPECT_TRUE(h.logged("⏸️ Waiting for internet connection to resume..."));
  EXPECT_TRUE(h.logged("✅ Internet restored, continuing campaign..."));
  EXPECT_EQ(h.status("C"), "Completed");
  EXPECT_EQ(h.sent_count("b@x.test"), 1);
}

TEST_F(RunnerTest, OutsideWorkingHoursTheFirstMessageWaitsForTheWindow) {
  h.add_campaign("C", {"a@x.test"}, {NodeSpec::Step("A", "First", 0)});
  with("C", [](CampaignData& d) {
    // Working hours in local time UTC-5; the log prints this offset as "UTC+-5".
    d.respect_working_hours = true;
    d.timezone_offset = -5;
  });
  h.clock.set(testing::test_epoch() + 10h);  // Tuesday 22:00 UTC, 17:00 local: still inside
  h.clock.advance(1h);                       // 18:00 local: closed until Wednesday 09:00 local
  h.runner->start_campaign("C");
  ASSERT_TRUE(h.run_to_end());
  EXPECT_TRUE(h.logged("⏰ Outside working hours. Waiting until 2026-03-11 09:00 (UTC+-5)"));
  EXPECT_TRUE(h.logged("✅ Working hours started - resuming campaign"));
  ASSERT_EQ(h.sent().size(), 1u);
  const TimePoint opening = testing::test_epoch() + 26h;  // Wednesday 14:00 UTC
  // The message goes out within 2 minutes of the window opening at 09:00 local.
  EXPECT_GE(h.sent()[0].at, opening);
  EXPECT_LT(h.sent()[0].at, opening + 2min);
}

TEST_F(RunnerTest, StartRefusesUnknownUnfitAndRunningCampaigns) {
  // "Empty" has no contacts, and "C" has a 5-hour delay that keeps its thread alive for the
  // duplicate start.
  h.add_campaign("Empty", {}, {NodeSpec::Step("A", "First", 0)});
  auto c = h.add_campaign("C", {"a@x.test"}, {NodeSpec::Step("A", "First", 5)});
  h.runner->start_campaign("Nope");
  h.runner->start_campaign("Empty");
  h.runner->start_campaign("C");
  h.runner->start_campaign("C");
  // An unknown name is only logged, an unfit campaign raises a warning prompt, and a second start
  // of C is refused.
  EXPECT_TRUE(h.logged("Error: Campaign 'Nope' not found."));
  EXPECT_EQ(h.prompts.warnings,
            std::vector<std::string>{"Warning: Campaign 'Empty' requires contacts and a start node."});
  EXPECT_TRUE(h.logged("Campaign 'C' is already running."));
  // The refused duplicate start left only the first thread running.
  EXPECT_EQ(h.threads.live_threads(), 1);
  // Stopped so no thread outlives the case.
  h.runner->stop_campaign("C");
  ASSERT_TRUE(h.settle());
}

}  // namespace
}  // namespace quorvel
