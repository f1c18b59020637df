// The test message of a campaign's first step through the loopback SMTP server into Dovecot's
// mailbox, read back with an independent parser: its own layout (or the campaign's, without the
// pixel), a Date, the personalised text the preview shows, and the sender's usage counted only
// for a message a server took.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/campaign_test_email.h"
#include "engine/sender_rotation.h"
#include "mail/message_composer.h"
#include "mail/smtp_client.h"
#include "model/json_fields.h"
#include "model/json_reader.h"
#include "support/mail_env.h"
#include "support/mailbox_fixture.h"
#include "support/workspace.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Uses a real mail stack described by the environment. The dir, state, store, log and clock
// members come from the Workspace base, which is set up before this class's members, so the
// rotation and composer can use them.
class CampaignTestEmailTest : public ::testing::Test, protected testing::Workspace {
 protected:
  void SetUp() override {
    // The ASSERT in SetUp ends the case at once when the mail stack is not described.
    auto found = testing::MailEnv::from_environment();
    ASSERT_TRUE(found)
        << "QUORVEL_MAIL_ENV is not set: start tests/servers/mailstack.sh or run through CTest";
    mail.emplace(*found);
    // The SMTP client trusts the stack's test CA and uses its SMTPS port.
    smtp.emplace((*mail)["TEST_CA"], SmtpTimeouts{}, mail->port("SMTPS_PORT"));
    // A name unique to this run goes into the subject so that delivered() finds only this case's
    // message.
    marker = testing::unique_name("test-email");
    // A small file attached to the template; the cases expect it as an application/pdf part.
    testing::write_file(dir / "prices.pdf", "%PDF-1.4 prices");
    auto s = state.lock();
    s->templates.push_back(Json{{"name", "Intro"},
                                {"subject", "Hello {first_name} " + marker},
                                {"body", "Hi {first_name},\nhow is {Company}?"},
                                {"attachments", Json::array({(dir / "prices.pdf").string()})}});
    s->sender_accounts.push_back(Json{{"email", (*mail)["SENDER1_USER"]},
                                      {"password", (*mail)["SENDER1_PASSWORD"]},
                                      {"smtp_server", "localhost"},
                                      {"smtp_port", (*mail)["SUBMISSION_PORT"]}});
    // A campaign with one contact and a single step node, step_1, that uses the "Intro" template
    // and is the start node.
    auto c = std::make_shared<Campaign>("C", clock.now());
    auto& d = c->edit(s);
    d.contacts.push_back(Json{{"name", "Ann Smith"}, {"email", "ann@example.org"}, {"company", "ACME"}});
    d.flow_nodes.insert({"step_1", std::make_unique<StepNode>("step_1", 0, 0, "Intro")});
    d.start_node_id = "step_1";
    s->campaigns.insert({"C", c});
  }

  TestEmailPlan planned() {
    // plan returns either a plan or something else; if it is not a plan, the check fails and
    // std::get throws std::bad_variant_access.
    auto result = CampaignTestEmail::plan(state, rotation, {"C"});
    EXPECT_TRUE(std::holds_alternative<TestEmailPlan>(result));
    return std::get<TestEmailPlan>(result);
  }
  int usage() {
    const Json u = state.lock()->account_usage;
    const std::string who = (*mail)["SENDER1_USER"];
    // The sender's "count" usage, or 0 when the sender has no usage entry yet.
    return u.contains(who) ? json_int(u[who], "count", 0) : 0;
  }
  // The delivered message whose subject carries this test's marker, parsed; waits a bounded time.
  Json delivered(const std::string& needle) {
    fs::path file;
    testing::wait_until(
        [&] {
          // Delivered Maildir messages sit in "new" until they are seen and in "cur" after that,
          // so both are searched.
          for (const char* sub : {"new", "cur"}) {
            std::error_code ec;
            // The error_code form yields no entries for a missing directory instead of throwing.
            for (const auto& e : fs::directory_iterator(fs::path((*mail)["RCPT1_MAILDIR"]) / sub, ec))
              if (testing::read_file(e.path()).find(needle) != std::string::npos) {
                file = e.path();
                return true;
              }
          }
          return false;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(50));
    EXPECT_FALSE(file.empty()) << "no message with " << needle;
    if (file.empty()) return Json();
    // Clears the previous output so that a parser failure cannot leave an old result to be read.
    fs::remove(dir / "parsed.json");
    // The parse_mime.py script from the source tree writes its JSON view of the message into
    // parsed.json.
    const std::string cmd = "/usr/bin/python3 '" + std::string(QUORVEL_SOURCE_DIR) +
                            "/tests/mail/parse_mime.py' '" + file.string() + "' > '" +
                            (dir / "parsed.json").string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    fs::remove(file);  // the next case finds only its own message
    return parse_json_file(dir / "parsed.json");
  }
  // Header name to value; a header that appears more than once keeps its last value.
  static std::map<std::string, std::string> headers(const Json& parsed) {
    std::map<std::string, std::string> out;
    for (const Json& h : parsed["headers"]) out[h["name"].get<std::string>()] = h["value"].get<std::string>();
    return out;
  }

  // Optional because both members are built in SetUp, only after the environment is found.
  std::optional<testing::MailEnv> mail;
  std::optional<SmtpClient> smtp;
  std::string marker;
  SenderRotation rotation{state, store, log, clock};
  MessageComposer composer{clock, log};
};

TEST_F(CampaignTestEmailTest, TestLayoutArrivesWithDateMarkerAndThePreviewsText) {
  const TestEmailPlan plan = planned();
  EXPECT_EQ(usage(), 0);  // opening the dialog counts nothing
  const OutgoingMessage preview = CampaignTestEmail::rendered(plan);
  const std::string& preview_subject = preview.subject;
  const std::string& preview_body = preview.body;
  EXPECT_EQ(preview_subject, "Hello Ann " + marker);
  EXPECT_EQ(preview_body, "Hi Ann,\nhow is ACME?");

  CampaignTestEmail sender(composer, *smtp, rotation);
  int sent = 0;
  // Sends the test twice, with and without a read receipt, so the usage has to rise by one each
  // time.
  for (const bool receipt : {true, false}) {
    SCOPED_TRACE(receipt);
    const TestEmailOutcome outcome =
        sender.send(plan, {.recipient = (*mail)["RCPT1_USER"], .read_receipt = receipt});
    ASSERT_EQ(outcome.kind, TestEmailOutcome::Kind::sent) << outcome.error;
    EXPECT_EQ(usage(), ++sent);

    const Json parsed = delivered(marker);
    const auto h = headers(parsed);
    EXPECT_EQ(h.at("X-Quorvel-Test"), "true");
    EXPECT_EQ(h.at("Subject"), preview_subject);
    EXPECT_EQ(h.at("From"), (*mail)["SENDER1_USER"]);
    EXPECT_TRUE(h.contains("Date"));
    // Everything from the '@' on, such as "@d.test".
    const std::string sender_domain = (*mail)["SENDER1_USER"].substr((*mail)["SENDER1_USER"].rfind('@'));
    EXPECT_EQ(h.at("Message-ID").substr(h.at("Message-ID").size() - sender_domain.size() - 1),
              sender_domain + ">");
    EXPECT_EQ(h.contains("Disposition-Notification-To"), receipt);
    EXPECT_EQ(h.contains("Return-Receipt-To"), receipt);
    if (receipt) EXPECT_EQ(h.at("Return-Receipt-To"), (*mail)["SENDER1_USER"]);
    EXPECT_FALSE(h.contains("List-Unsubscribe"));

    // The top level holds the alternative part, which has only the plain text equal to the
    // preview, and then the PDF attachment.
    const Json& tree = parsed["tree"];
    EXPECT_EQ(tree["content_type"], "multipart/mixed");
    ASSERT_EQ(tree["children"].size(), 2u);
    const Json& alternative = tree["children"][0];
    ASSERT_EQ(alternative["children"].size(), 1u);
    EXPECT_EQ(alternative["children"][0]["content_type"], "text/plain");
    EXPECT_EQ(alternative["children"][0]["text"], preview_body);
    EXPECT_EQ(tree["children"][1]["content_type"], "application/pdf");
    EXPECT_EQ(tree["children"][1]["filename"], "prices.pdf");
  }
}

// The campaign's own layout, as the contact gets it, but with no pixel: opening the test in
// one's own mail client must not count as an open.
TEST_F(CampaignTestEmailTest, AsContactsReceiveItHasTheCampaignLayoutWithoutPixel) {
  TestEmailPlan plan = planned();
  // A display name on the plan's sender shows in the From header.
  plan.sender["name"] = "Sender One";
  CampaignTestEmail sender(composer, *smtp, rotation);
  const TestEmailOutcome outcome = sender.send(
      plan, {.recipient = (*mail)["RCPT1_USER"], .read_receipt = false, .as_contacts_receive = true});
  ASSERT_EQ(outcome.kind, TestEmailOutcome::Kind::sent) << outcome.error;

  const Json parsed = delivered(marker);
  const auto h = headers(parsed);
  EXPECT_EQ(h.at("X-Quorvel-Test"), "true");
  EXPECT_TRUE(h.contains("Date"));
  // The contact layout adds a mailto unsubscribe header that the test layout leaves out.
  EXPECT_EQ(h.at("List-Unsubscribe"), "<mailto:" + (*mail)["SENDER1_USER"] + "?subject=UNSUBSCRIBE>");
  EXPECT_EQ(parsed["from"]["display_name"], "Sender One");
  EXPECT_FALSE(h.contains("Disposition-Notification-To"));
  const Json& alternative = parsed["tree"]["children"][0];
  // The plain text gets the unsubscribe footer, and the HTML part carries it too but has no image
  // tag.
  ASSERT_EQ(alternative["children"].size(), 2u);
  EXPECT_EQ(alternative["children"][0]["text"],
            "Hi Ann,\nhow is ACME?\n\n---\nTo unsubscribe, reply with 'UNSUBSCRIBE' in the subject.");
  const std::string html = alternative["children"][1]["text"];
  EXPECT_NE(html.find("To unsubscribe"), std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_EQ(usage(), 1);
}

TEST_F(CampaignTestEmailTest, RefusedLoginIsAnAuthenticationFailureAndCountsNothing) {
  TestEmailPlan plan = planned();
  // A wrong password makes the server refuse the login.
  plan.sender["password"] = "wrong-password";
  CampaignTestEmail sender(composer, *smtp, rotation);
  const TestEmailOutcome outcome = sender.send(plan, {.recipient = (*mail)["RCPT1_USER"]});
  EXPECT_EQ(outcome.kind, TestEmailOutcome::Kind::auth);
  // The error keeps the server's 535 reply, and nothing is counted for the failed login.
  EXPECT_NE(outcome.error.find("535"), std::string::npos) << outcome.error;
  EXPECT_EQ(usage(), 0);
}

}  // namespace
}  // namespace quorvel
