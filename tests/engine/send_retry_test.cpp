// Failed sends on the virtual clock: a contact's attempts spread out and a delivery ends its
// pause; an account its server refuses is set aside, and the contact waits for no pause of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "engine_harness.h"
#include "model/campaign.h"
#include "model/json_fields.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::EngineHarness;
using testing::NodeSpec;

// A failed send of one kind. The error text on both the SMTP result and the send result is the
// code and text joined by a space, which is the form the set-aside log line below quotes.
SendResult refused(SmtpFailure kind, int code, const std::string& text) {
  SendResult r;
  r.smtp.kind = kind;
  r.smtp.reply_code = code;
  r.smtp.reply_text = text;
  r.smtp.error = r.error = std::to_string(code) + " " + text;
  return r;
}

SendResult delivered() {
  SendResult r;
  r.ok = r.smtp.ok = true;
  return r;
}

class SendRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.add_template("First", "first");
    h.mode.set("fast");
  }
  // Reads the contact's tracking entry in campaign C under the state lock; at() throws if the
  // address has no entry.
  Json entry(const std::string& email) {
    auto s = h.state.lock();
    return s->find_campaign("C")->view(s).email_tracking.at(email);
  }
  // Records who was tried and when on the virtual clock; the lock serialises appends made from the
  // outcome callbacks.
  void attempt(const std::string& what) {
    std::lock_guard g(mutex);
    attempts.push_back({what, h.clock.now()});
  }
  EngineHarness h;
  std::mutex mutex;
  std::vector<std::pair<std::string, TimePoint>> attempts;  // guarded by mutex
};

TEST_F(SendRetryTest, AContactsAttemptsSpreadOutAndADeliveryEndsItsPause) {
  h.add_sender("s@quorvel.test");
  h.add_campaign("C", {"busy@x.test", "fine@x.test"}, {NodeSpec::Step("A", "First", 0)});
  // Only the busy address fails. Its first two attempts get a 450 recipient refusal, which is the
  // contact's fault, and the third is delivered.
  std::atomic<int> busy_attempts{0};
  h.outcome = [&](const std::string& to) {
    if (to != "busy@x.test") return delivered();
    attempt(to);
    return ++busy_attempts <= 2 ? refused(SmtpFailure::recipient, 450, "4.2.1 Mailbox busy, try later")
                                : delivered();
  };
  h.runner->start_campaign("C");
  // Stopping right after the second refusal shows the backoff state in the entry while the contact
  // is waiting.
  ASSERT_TRUE(h.run_until([&] { return busy_attempts == 2; }));
  const Json paused = entry("busy@x.test");
  EXPECT_EQ(json_int(paused, "send_failures", 0), 2);
  EXPECT_TRUE(paused.contains("first_failure_at") && paused.contains("retry_after")) << paused.dump();
  ASSERT_TRUE(h.run_to_end());

  EXPECT_EQ(h.status("C"), "Completed");
  ASSERT_EQ(attempts.size(), 3u);
  const auto gap1 = attempts[1].second - attempts[0].second, gap2 = attempts[2].second - attempts[1].second;
  // The gaps are the first two backoff pauses, 15 and 30 minutes, and each may come up to just
  // under two minutes late.
  EXPECT_GE(gap1, 15min);
  EXPECT_LT(gap1, 17min);
  EXPECT_GE(gap2, 30min);
  EXPECT_LT(gap2, 32min);
  const Json done = entry("busy@x.test");
  // The delivery removes every backoff key from the entry.
  for (const char* key : {"send_failures", "first_failure_at", "retry_after"})
    EXPECT_FALSE(done.contains(key)) << key;
  EXPECT_EQ(h.sent_count("fine@x.test"), 1);
}

// Two accounts, the first refused at login: it is set aside once, the second takes over at
// once, and no contact is held for the account's fault.
TEST_F(SendRetryTest, ARefusedAccountIsSetAsideAndTheNextTakesOver) {
  h.add_sender("locked@quorvel.test");
  h.add_sender("open@quorvel.test");
  h.add_campaign("C", {"a@x.test", "b@x.test", "c@x.test"}, {NodeSpec::Step("A", "First", 0)});
  // The locked account's login is refused with 535, which is the account's fault; every attempt is
  // recorded with its sender and recipient.
  h.outcome_from = [&](const Json& sender, const std::string& to) {
    attempt(json_string(sender, "email") + " " + to);
    if (json_string(sender, "email") == "locked@quorvel.test")
      return refused(SmtpFailure::auth, 535, "5.7.8 Authentication credentials invalid");
    return delivered();
  };
  const TimePoint t0 = h.clock.now();
  h.runner->start_campaign("C");
  ASSERT_TRUE(h.run_to_end());

  EXPECT_EQ(h.status("C"), "Completed");
  ASSERT_EQ(attempts.size(), 4u);
  EXPECT_EQ(attempts[0].first, "locked@quorvel.test a@x.test");
  EXPECT_EQ(attempts[1].first, "open@quorvel.test b@x.test");
  // The first contact, refused with the locked account, is sent again by the open one as the last
  // of the four attempts.
  EXPECT_EQ(attempts[3].first, "open@quorvel.test a@x.test");
  EXPECT_LT(attempts[3].second - t0, 10min) << "nobody waited for the locked account";
  const std::string set_aside = "⏸️ locked@quorvel.test set aside for 15 min: 535 5.7.8 Authentication";
  // The account is set aside only once.
  EXPECT_EQ(h.logged_count(set_aside + " credentials invalid"), 1);
  // The contact's entry carries no failure count, since the refusal was the account's fault.
  EXPECT_FALSE(entry("a@x.test").contains("send_failures"));
  auto s = h.state.lock();
  // The -1 default makes a missing counter fail; the locked account ends with no counted send and
  // the open one with one per contact.
  EXPECT_EQ(json_int(s->account_usage["locked@quorvel.test"], "count", -1), 0);
  EXPECT_EQ(json_int(s->account_usage["open@quorvel.test"], "count", -1), 3);
}

}  // namespace
}  // namespace quorvel
