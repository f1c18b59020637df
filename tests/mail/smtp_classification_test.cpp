// Which SMTP failures count as bounces: only permanent refusals of the recipient or the message.
#include <gtest/gtest.h>

#include "mail/smtp_client.h"

namespace quorvel {
namespace {

struct BounceCase {
  const char* name;
  bool ok;
  SmtpFailure kind;
  int code;
  const char* reply_text;
  const char* error;  // what a marker scan of the whole error text would have looked at
  bool bounce;
};

SmtpResult make_result(const BounceCase& c) {
  SmtpResult r;
  r.ok = c.ok;
  r.kind = c.kind;
  r.reply_code = c.code;
  r.reply_text = c.reply_text;
  r.error = c.error;
  return r;
}

void PrintTo(const BounceCase& c, std::ostream* os) {
  *os << c.name;
}

class SmtpClassificationTest : public ::testing::TestWithParam<BounceCase> {};

TEST_P(SmtpClassificationTest, IsPermanentBounce) {
  const BounceCase& c = GetParam();
  EXPECT_EQ(is_permanent_bounce(make_result(c)), c.bounce);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmtpClassificationTest,
    ::testing::Values(
        // Permanent refusals of the recipient or the message whose text names the reason.
        BounceCase{"rcpt_550_user_unknown", false, SmtpFailure::recipient, 550,
                   "5.1.1 <a@x.test>: Recipient address rejected: User unknown", "", true},
        BounceCase{"rcpt_551_not_local", false, SmtpFailure::recipient, 551,
                   "User NOT LOCAL, mailbox not found", "", true},
        BounceCase{"rcpt_553_invalid_mailbox", false, SmtpFailure::recipient, 553,
                   "5.1.3 Invalid mailbox name", "", true},
        BounceCase{"data_554_rejected", false, SmtpFailure::data, 554, "5.7.1 Message rejected", "", true},
        BounceCase{"data_552_code_in_text", false, SmtpFailure::data, 552, "Error 552: message too large", "",
                   true},
        BounceCase{"rcpt_550_does_not_exist", false, SmtpFailure::recipient, 550,
                   "5.1.1 The email account does not exist. No such user here", "", true},
        // Permanent, but the text gives no bounce reason: the address may be fine.
        BounceCase{"rcpt_550_relay_denied", false, SmtpFailure::recipient, 550, "5.7.1 Relaying denied", "",
                   false},
        BounceCase{"data_554_empty_text", false, SmtpFailure::data, 554, "", "554", false},
        // The marker is only in the address, not in the server's words.
        BounceCase{"marker_only_in_address", false, SmtpFailure::recipient, 550, "5.7.1 Relaying denied",
                   "failed.invalid@x.test: 550 5.7.1 Relaying denied", false},
        // Temporary refusals are retried, whatever the words.
        BounceCase{"rcpt_450_rejected", false, SmtpFailure::recipient, 450,
                   "4.2.1 <a@x.test>: Recipient address rejected: Mailbox temporarily unavailable", "",
                   false},
        BounceCase{"data_451_failed", false, SmtpFailure::data, 451, "4.3.0 Local delivery failed", "",
                   false},
        BounceCase{"rcpt_452_unknown", false, SmtpFailure::recipient, 452,
                   "4.5.3 Too many recipients, unknown", "", false},
        // Failures that are the account's or the network's, not the contact's.
        BounceCase{"auth_535_invalid", false, SmtpFailure::auth, 535,
                   "5.7.8 Authentication credentials invalid", "", false},
        BounceCase{"sender_553_rejected", false, SmtpFailure::sender, 553, "5.7.1 Sender address rejected",
                   "", false},
        BounceCase{"tls_verify_failed", false, SmtpFailure::tls, 0, "",
                   "SSL certificate problem: unable to get local issuer certificate", false},
        BounceCase{"tls_starttls_554", false, SmtpFailure::tls, 554, "5.7.0 TLS rejected", "", false},
        BounceCase{"connect_failed", false, SmtpFailure::connect, 0, "",
                   "Failed to connect: Connection refused", false},
        BounceCase{"greeting_554_rejected", false, SmtpFailure::connect, 554, "5.7.1 Connection rejected", "",
                   false},
        BounceCase{"other_550_unknown", false, SmtpFailure::other, 550, "5.5.1 unknown command", "", false},
        BounceCase{"delivered", true, SmtpFailure::none, 0, "", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
