// The pauses after failed sends, and whose fault a failure is.
#include "engine/send_backoff.h"

#include <gtest/gtest.h>

#include "model/packed_json.h"

#include "engine/sender_cooldown.h"
#include "mail/smtp_client.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Failing at every retry: 15 minutes doubling to a day, the last retry at the end of the three
// days, and the failure there gives up.
TEST(SendBackoff, DoublesToADayAndGivesUpAfterThreeDays) {
  // The entry starts as an empty object, so every key it ends up with comes from
  // record_send_failure, which the check after clearing relies on.
  Json entry = Json::object();
  TimePoint now = testing::test_epoch();
  const TimePoint first = now;
  // The ninth pause would pass the three days: it ends with them.
  const std::vector<minutes> expected{15min, 30min, 1h, 2h, 4h, 8h, 16h, 24h, 16h + 15min};
  std::vector<minutes> pauses;
  SendFailure f;
  // At most nineteen rounds, so a backoff that never gives up fails the assertions instead of
  // looping forever. Traced: the first seven pauses add up to 31 h 45 min, and the capped 24 h
  // brings that to 55 h 45 min. The ninth pause is therefore cut to the 16 h 15 min left of 72 h,
  // and the tenth failure, exactly at the end, gives up.
  for (int attempt = 1; attempt < 20; ++attempt) {
    f = record_send_failure(entry, now);
    ASSERT_EQ(f.failures, attempt);
    if (f.gave_up) break;
    // The time returned is also stored in the entry, where send_retry_after reads it back through
    // a packed view.
    ASSERT_EQ(send_retry_after(PackedJson(entry).view()), f.retry_at);
    pauses.push_back(duration_cast<minutes>(f.retry_at - now));
    // Each retry happens exactly when its pause ends, so the pauses add up to the elapsed time
    // checked below.
    now = f.retry_at;
  }
  EXPECT_TRUE(f.gave_up);
  EXPECT_EQ(f.failures, 10);
  EXPECT_EQ(now, first + 72h);
  EXPECT_EQ(pauses, expected);
  EXPECT_TRUE(send_failed(PackedJson(entry).view()));
  EXPECT_FALSE(send_retry_after(PackedJson(entry).view()));

  // Clearing removes every key the failures added, leaving the empty object the entry started as.
  clear_send_failures(entry);
  EXPECT_EQ(entry, Json::object());
}

TEST(SendBackoff, AnAccountsRefusalIsNotTheContactsFault) {
  // Builds a failed result of one kind with the server's reply code and text; ok is left unset,
  // unlike the delivered result below.
  auto result = [](SmtpFailure kind, int code, const char* text) {
    SmtpResult r;
    r.kind = kind;
    r.reply_code = code;
    r.reply_text = text;
    return r;
  };
  SmtpResult delivered;
  delivered.ok = true;
  // Connection, TLS, STARTTLS, login and MAIL FROM failures are the account's; refusals of the
  // recipient or the message, and a dialogue dropped midway, are the contact's. The two 550
  // recipient refusals differ only in their reply text, and only the policy one is the contact's,
  // so failure_owner must read the text, not just the code.
  struct Case {
    const char* what;
    SmtpResult r;
    FailureOwner owner;
  } cases[] = {
      {"delivered", delivered, FailureOwner::none},
      {"no server reached", result(SmtpFailure::none, 0, ""), FailureOwner::none},
      {"refused connection", result(SmtpFailure::connect, 0, ""), FailureOwner::account},
      {"certificate", result(SmtpFailure::tls, 0, ""), FailureOwner::account},
      {"no STARTTLS", result(SmtpFailure::starttls, 0, ""), FailureOwner::account},
      {"wrong password", result(SmtpFailure::auth, 535, "5.7.8 Authentication failed"),
       FailureOwner::account},
      {"MAIL FROM refused", result(SmtpFailure::sender, 553, "5.7.1 Sender not owned"),
       FailureOwner::account},
      {"recipient refused by policy", result(SmtpFailure::recipient, 550, "5.7.1 Access denied"),
       FailureOwner::contact},
      {"greylisted", result(SmtpFailure::recipient, 450, "4.2.1 Try later"), FailureOwner::contact},
      {"unknown user bounces", result(SmtpFailure::recipient, 550, "5.1.1 User unknown"), FailureOwner::none},
      {"message refused", result(SmtpFailure::data, 554, "5.7.1 Spam"), FailureOwner::contact},
      {"dropped mid-dialogue", result(SmtpFailure::other, 0, ""), FailureOwner::contact},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_owner(c.r), c.owner) << c.what;
}

TEST(SenderCooldown, DoublesToTwoHoursUntilADeliveryOrNewSettings) {
  SenderCooldown cooldown;
  const Json account{
      {"email", "S@x.test"}, {"smtp_server", "smtp.x.test"}, {"smtp_port", 587}, {"password", "a"}};
  TimePoint now = testing::test_epoch();
  std::vector<minutes> pauses;
  // Each pause is waited out before the next failure: 15, 30, 60 and 120 minutes, then held at two
  // hours.
  for (int i = 0; i < 5; ++i) {
    pauses.push_back(cooldown.set_aside(account, now));
    EXPECT_EQ(cooldown.resting_until(account, now), now + pauses.back());
    now += pauses.back();
    EXPECT_FALSE(cooldown.resting_until(account, now)) << "back at the end of its pause";
  }
  EXPECT_EQ(pauses, (std::vector<minutes>{15min, 30min, 60min, 120min, 120min}));

  cooldown.set_aside(account, now);
  // The copy differs from the set-aside account in its password and in the case of its address.
  Json fixed = account;
  fixed["password"] = "b";
  fixed["email"] = "s@x.test";
  EXPECT_FALSE(cooldown.resting_until(fixed, now)) << "a new password is tried at once";
  EXPECT_EQ(cooldown.set_aside(fixed, now), 15min) << "and starts a new count";

  // The copy is resting for 15 minutes at this point; a delivery both ends that rest and resets
  // the count, so the next pause is the first one again.
  cooldown.delivered(fixed);
  EXPECT_FALSE(cooldown.resting_until(fixed, now));
  EXPECT_EQ(cooldown.set_aside(fixed, now), 15min);
}

}  // namespace
}  // namespace quorvel
