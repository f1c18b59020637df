// What a failed delivery says about whom: the contact's dead address, the sender's side, or
// a lasting refusal of the message. Reply texts as real servers send them.
#include <gtest/gtest.h>

#include "mail/smtp_client.h"

namespace quorvel {
namespace {

using F = SmtpFailure;
using D = DeliveryFailure;

struct Case {
  const char* name;
  SmtpFailure kind;
  int code;
  const char* reply_text;
  DeliveryFailure expected;
  const char* error = "";  // what a marker scan of the whole error text would have looked at
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class DeliveryFailureTest : public ::testing::TestWithParam<Case> {};

TEST_P(DeliveryFailureTest, Classifies) {
  const Case& c = GetParam();
  SmtpResult r;
  r.kind = c.kind;
  r.reply_code = c.code;
  r.reply_text = c.reply_text;
  r.error = c.error;
  EXPECT_EQ(classify_delivery_failure(r), c.expected);
  EXPECT_EQ(is_permanent_bounce(r), c.expected == D::bounce);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeliveryFailureTest,
    ::testing::Values(
        // A permanent refusal of the recipient: its address is dead, whatever words come with it.
        Case{"gmail_550_5_1_1", F::recipient, 550,
             "5.1.1 The email account that you tried to reach does not exist. Please try double-checking the "
             "recipient's email address for typos or unnecessary spaces.",
             D::bounce},
        Case{"microsoft_550_5_1_10", F::recipient, 550,
             "5.1.10 RESOLVER.ADR.RecipientNotFound; Recipient not found by SMTP address lookup", D::bounce},
        Case{"mailbox_unavailable_5_2_1", F::recipient, 550, "5.2.1 Mailbox unavailable", D::bounce},
        Case{"bad_syntax_553_5_1_3", F::recipient, 553, "5.1.3 Bad recipient address syntax", D::bounce},
        Case{"yahoo_554_disabled", F::recipient, 554,
             "30 Sorry, your message to someone@yahoo.com cannot be delivered. This mailbox is disabled "
             "(554.30).",
             D::bounce},
        Case{"postfix_550_user_unknown", F::recipient, 550,
             "5.1.1 <a@x.test>: Recipient address rejected: User unknown in virtual mailbox table",
             D::bounce},
        Case{"rcpt_551_not_local", F::recipient, 551, "User not local; please try <b@y.test>", D::bounce},
        Case{"not_an_address", F::address, 0, "", D::bounce, "invalid recipient address"},
        // A refusal of the message: dead only when its status says the mailbox is.
        Case{"mailbox_full_552_5_2_2", F::data, 552,
             "5.2.2 The email account that you tried to reach is over quota", D::bounce},
        Case{"data_550_5_1_1", F::data, 550, "5.1.1 Unknown user", D::bounce},
        Case{"data_554_marker_no_status", F::data, 554, "Delivery failed: no such user", D::bounce},
        Case{"data_554_marker_failed", F::data, 554, "Transaction failed", D::bounce},
        Case{"data_554_5_6_0_content", F::data, 554, "5.6.0 Message content rejected", D::message},
        Case{"data_554_empty_text", F::data, 554, "", D::message, "554"},
        // Policy, reputation and relaying (5.7.x) are the sender's problem, at RCPT or at DATA.
        Case{"relaying_denied_550_5_7_1", F::recipient, 550, "5.7.1 Relaying denied", D::sender},
        Case{"spam_content_554_5_7_1", F::data, 554, "5.7.1 Message rejected as spam by Content Filtering.",
             D::sender},
        Case{"marker_only_in_address", F::recipient, 550, "5.7.1 Relaying denied", D::sender,
             "failed.invalid@x.test: 550 5.7.1 Relaying denied"},
        // Every temporary refusal is retried.
        Case{"greylisted_451_4_7_1", F::recipient, 451, "4.7.1 Greylisted, please try again later",
             D::sender},
        Case{"mailbox_full_452_4_2_2", F::recipient, 452, "4.2.2 Mailbox full", D::sender},
        Case{"local_error_451", F::data, 451, "4.3.0 Local delivery failed", D::sender},
        Case{"busy_421", F::connect, 421, "4.7.0 Try again later, closing connection", D::sender},
        // The account, its server and the network.
        Case{"auth_535", F::auth, 535, "5.7.8 Username and Password not accepted", D::sender},
        Case{"mail_from_553", F::sender, 553, "5.7.1 Sender address rejected: not owned by user", D::sender},
        Case{"no_starttls", F::starttls, 0, "", D::sender, "STARTTLS not supported."},
        Case{"tls_wrong_host", F::tls, 0, "", D::sender,
             "SSL: no alternative certificate subject name matches target host name 'mail.x.test'"},
        Case{"connection_refused", F::connect, 0, "", D::sender, "Failed to connect to mail.x.test port 587"},
        Case{"dropped_during_rcpt", F::recipient, 0, "", D::sender, "Connection reset by peer"},
        // Something else went wrong in the dialogue.
        Case{"unknown_command_500", F::other, 500, "5.5.1 Unrecognized command", D::message},
        Case{"timeout_mid_dialogue", F::other, 0, "", D::sender, "Operation timed out"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeliveryFailure, DeliveredIsNoFailure) {
  SmtpResult r;
  r.ok = true;
  EXPECT_EQ(classify_delivery_failure(r), D::none);
}

// The envelope gets the address without the blanks around it; what is no address at all is
// refused before any connection.
TEST(SmtpClientAddress, BlanksAreTrimmedAndNonAddressesRefusedLocally) {
  const SmtpClient client({}, SmtpTimeouts{std::chrono::milliseconds(500), std::chrono::seconds(1)});
  const SmtpAccount account{"127.0.0.1", 1, "sender@x.test", "pw"};
  for (const char* bad : {"not an address", "a@", "@x.test", "a@b@x.test", "  ", "a b@x.test"}) {
    const SmtpResult r = client.send(account, bad, "Subject: x\r\n\r\nx\r\n");
    EXPECT_EQ(r.kind, F::address) << bad;
    EXPECT_EQ(classify_delivery_failure(r), D::bounce) << bad;
  }
  // Port 1 refuses: the trimmed address got as far as the connection.
  const SmtpResult r = client.send(account, "  someone@x.test\t", "Subject: x\r\n\r\nx\r\n");
  EXPECT_EQ(r.kind, F::connect) << r.error;
}

}  // namespace
}  // namespace quorvel
