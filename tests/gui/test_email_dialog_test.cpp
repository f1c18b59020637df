/*
 * Drives the test-email dialog through test_campaign_first_step against a workspace holding one
 * campaign, one template and one sender account. The send function is a fake: it records each
 * TestEmailChoices it gets and returns the outcome held in `next`. Each test opens the dialog and
 * works its widgets by object name. When a send happens, settle lets the worker finish and the
 * dispatcher hand the outcome back to the dialog. Refusals are read from scripted prompt boxes,
 * usage() shows whether the sender was charged, and log lines show how each outcome is reported.
 */
#include "gui/panels/test_email_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include "base/worker_threads.h"
#include "core/app_paths.h"
#include "engine/sender_rotation.h"
#include "model/campaign.h"
#include "model/json_fields.h"
#include "support/workspace.h"
#include "widget_lookup.h"

namespace quorvel {
namespace {

using testing::child;

class TestEmailDialogTest : public ::testing::Test, protected testing::Workspace {
 protected:
  // Both global options start off, so later tests can show that the dialog's boxes start from them
  // and that ticking one never writes back. The two attachment paths are what the preview and the
  // success status count as "2 attachment(s)".
  TestEmailDialogTest() {
    auto s = state.lock();
    s->read_receipt_enabled = false;
    s->include_unsubscribe_enabled = false;
    // The subject and body spell the first-name placeholder in different case; the preview test
    // expects both to become "Ann", taken from the first contact's name "Ann Smith", and {company}
    // to become "ACME".
    s->templates.push_back(Json{{"name", "Intro"},
                                {"subject", "Hello {first_name}"},
                                {"body", "Dear {First_Name} of {company}"},
                                {"attachments", Json::array({"/nowhere/a.pdf", "/nowhere/b.pdf"})}});
    s->sender_accounts.push_back(
        Json{{"email", "me@quorvel.test"}, {"smtp_server", "smtp.quorvel.test"}, {"smtp_port", 587}});
    s->campaigns.insert({"C", campaign(s)});
  }
  // Builds a new campaign on every call, so a precondition case can damage its own copy without
  // affecting the next case. The first contact has a company and the second does not. The flow is
  // a single step node that uses template Intro, which is the step and template named in the
  // success log line.
  std::shared_ptr<Campaign> campaign(const StateLock& s) {
    auto c = std::make_shared<Campaign>("C", clock.now());
    auto& d = c->edit(s);
    d.contacts.push_back(Json{{"name", "Ann Smith"}, {"email", "ann@example.org"}, {"company", "ACME"}});
    d.contacts.push_back(Json{{"name", "Bob"}, {"email", "bob@example.org"}});
    auto step = std::make_unique<StepNode>("step_1", 0, 0, "Intro");
    d.flow_nodes.insert({"step_1", std::move(step)});
    d.start_node_id = "step_1";
    return c;
  }
  // Reads the sender's count from account_usage, or 0 when the account has no entry yet. Tests
  // expect 0 to prove that refusals, previews and cancels charge nothing against the sender.
  int usage() {
    const Json u = state.lock()->account_usage;
    return u.contains("me@quorvel.test") ? json_int(u["me@quorvel.test"], "count", 0) : 0;
  }
  // Lets the worker finish and its outcome reach the dialog.
  void settle() {
    // Joining first means the worker has already posted its outcome, so run_due finds that outcome
    // due and delivers it; in the other order the outcome could still be pending.
    workers.join_all();
    dispatcher.run_due();
  }

  testing::ScriptedPrompts prompts;
  SenderRotation rotation{state, store, log, clock};
  WorkerThreads workers;
  const AppPaths paths{dir, dir, dir / "config", {}};
  std::vector<TestEmailChoices> sent;
  // The outcome the fake send returns; OutcomesAreShownAndLogged sets it for each case before
  // clicking Send.
  TestEmailOutcome next{TestEmailOutcome::Kind::sent, ""};
  // The lambda in the send slot records the choices instead of contacting a server, and tests read
  // `sent` only after the workers are joined.
  TestEmailServices services{state,
                             log,
                             dispatcher,
                             prompts,
                             rotation,
                             [this](const TestEmailPlan&, const TestEmailChoices& c) {
                               sent.push_back(c);
                               return next;
                             },
                             workers,
                             paths};
};

// Each check in its order: a box, and no dialog.
TEST_F(TestEmailDialogTest, PreconditionsRefuseInTheirOrder) {
  using Setup = std::function<void(StateData&, CampaignData&)>;
  // ticked is the list of checked campaign names, setup damages the fresh state and campaign, and
  // box is the single expected message, prefixed W for a warning or E for an error.
  const struct {
    std::vector<std::string> ticked;
    Setup setup;
    std::string box;
  } cases[] = {
      {{}, {}, "W Warning: Please check a campaign to test"},
      {{"C", "D"}, {}, "W Warning: Please select only ONE campaign to test"},
      {{"Gone"}, {}, "E Error: Campaign 'Gone' not found"},
      {{"C"},
       [](StateData& s, CampaignData& d) {
         d.contacts.clear();
         s.sender_accounts.clear();  // a later check fails too: the first one is told
       },
       "E Error: Campaign 'C' has no contacts"},
      {{"C"},
       [](StateData&, CampaignData& d) { d.start_node_id.reset(); },
       "E Error: Campaign 'C' has no campaign flow configured"},
      {{"C"},
       [](StateData&, CampaignData& d) { d.flow_nodes.clear(); },
       "E Error: Campaign 'C' has no campaign flow configured"},
      {{"C"},
       [](StateData&, CampaignData& d) { d.start_node_id = "step_9"; },
       "E Error: Start node not found in campaign flow"},
      {{"C"},
       [](StateData& s, CampaignData& d) {
         // A condition node at the start, with the templates also cleared, shows that the
         // node-kind check runs before the template lookup.
         d.flow_nodes.insert({"cond", std::make_unique<ConditionNode>("cond", 0, 0, "If opened")});
         d.start_node_id = "cond";
         s.templates.clear();
       },
       "E Error: First node must be an email step, not a condition"},
      {{"C"},
       [](StateData& s, CampaignData&) { s.templates.clear(); },
       "E Error: Template 'Intro' not found"},
      {{"C"},
       [](StateData& s, CampaignData&) { s.sender_accounts.clear(); },
       "E Error: No sender accounts configured. Please add at least one account in Configuration tab."},
      {{"C"},
       [](StateData& s, CampaignData&) { s.account_enabled["me@quorvel.test"] = false; },
       "E Error: No sender accounts available (all disabled or over quota)"},
  };
  // Each case gets its own ScriptedPrompts, so boxes from earlier cases never pile up. The
  // fixture's services are copied and rebuilt with those prompts put in place.
  for (const auto& c : cases) {
    testing::ScriptedPrompts boxes;
    TestEmailServices local = services;
    TestEmailServices with_boxes{local.state,    local.log,  local.dispatcher, boxes,
                                 local.rotation, local.send, local.workers,    local.paths};
    {
      // Campaign C is replaced with a freshly built one, so one case's cleared contacts or moved
      // start node cannot leak into the next.
      auto s = state.lock();
      auto fresh = campaign(s);
      if (c.setup) c.setup(*s, fresh->edit(s));
      s->campaigns.insert_or_assign("C", fresh);
    }
    // A refused precondition returns no dialog at all.
    EXPECT_EQ(test_campaign_first_step(with_boxes, c.ticked, nullptr), nullptr) << c.box;
    std::vector<std::string> shown;
    for (const auto& w : boxes.warnings) shown.push_back("W " + w);
    for (const auto& e : boxes.errors) shown.push_back("E " + e);
    // Exactly one box is shown, even when later checks would fail too.
    EXPECT_EQ(shown, std::vector<std::string>{c.box});
    auto s = state.lock();
    // Templates, senders and account_enabled live in shared state rather than in the per-case
    // campaign, so the changes the setups make to them are undone here.
    s->templates = {Json{{"name", "Intro"}, {"subject", "s"}, {"body", "b"}}};
    s->sender_accounts = {
        Json{{"email", "me@quorvel.test"}, {"smtp_server", "smtp.quorvel.test"}, {"smtp_port", 587}}};
    s->account_enabled = Json::object();
  }
  // None of the refusals counted a use against the sender.
  EXPECT_EQ(usage(), 0);
}

// The preview is the text the contact's placeholders make, as the message will carry it; opening
// and cancelling counts nothing against the sender.
TEST_F(TestEmailDialogTest, PreviewAndCancelCountNothing) {
  // The QPointer becomes null once the dialog is deleted, which is how the cancel is seen to close
  // it.
  QPointer<TestEmailDialog> dialog = test_campaign_first_step(services, {"C"}, nullptr);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), "📧 Test Campaign: C");
  // The subject's first-name placeholder becomes the first word of "Ann Smith".
  EXPECT_EQ(child<QLabel>(*dialog, TestEmailDialog::kSubject)->text(), "Hello Ann");
  EXPECT_EQ(child<QPlainTextEdit>(*dialog, TestEmailDialog::kBody)->toPlainText(), "Dear Ann of ACME");
  EXPECT_EQ(child<QRadioButton>(*dialog, TestEmailDialog::kSelfOption)->text(),
            "Send to myself (me@quorvel.test)");
  EXPECT_FALSE(
      child<QCheckBox>(*dialog, TestEmailDialog::kReadReceiptBox)->isChecked());  // the global option
  EXPECT_FALSE(child<QCheckBox>(*dialog, TestEmailDialog::kAsContactsBox)->isChecked());
  QStringList labels;
  for (const QLabel* l : dialog->findChildren<QLabel*>()) labels << l->text();
  for (const char* text : {"Total Contacts: 2", "📋 Using placeholder data from: Ann Smith (ann@example.org)",
                           "📎 2 attachment(s)", "SMTP: smtp.quorvel.test:587"})
    EXPECT_TRUE(labels.contains(QString::fromUtf8(text))) << text;
  child<QPushButton>(*dialog, TestEmailDialog::kCancelButton)->click();
  // Cancel only schedules deletion; sending the posted DeferredDelete events carries it out, so
  // the QPointer clears.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(dialog);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(usage(), 0);
}

// The account's display name is part of what the preview shows of the message.
TEST_F(TestEmailDialogTest, PreviewShowsTheSendersDisplayName) {
  // A null name means the account has no "name" key; the From label is then the bare address,
  // otherwise "Name <address>".
  const struct {
    Json name;  // null: none
    const char* from;
  } cases[] = {{nullptr, "From: me@quorvel.test"}, {"Mia Lee", "From: Mia Lee <me@quorvel.test>"}};
  for (const auto& c : cases) {
    {
      auto s = state.lock();
      // The key is erased first so that the previous case's name never carries over.
      s->sender_accounts[0].erase("name");
      if (!c.name.is_null()) s->sender_accounts[0]["name"] = c.name;
    }
    // The dialog has no parent, so the unique_ptr owns it and deletes it at the end of each case.
    std::unique_ptr<TestEmailDialog> dialog(test_campaign_first_step(services, {"C"}, nullptr));
    ASSERT_TRUE(dialog);
    QStringList labels;
    for (const QLabel* l : dialog->findChildren<QLabel*>()) labels << l->text();
    EXPECT_TRUE(labels.contains(QString::fromUtf8(c.from))) << c.from;
  }
}

// Ticking the receipt box asks for receipts in this test only; the application's option stays.
TEST_F(TestEmailDialogTest, ChoicesGoToTheSendAndTheGlobalOptionStays) {
  std::unique_ptr<TestEmailDialog> dialog(test_campaign_first_step(services, {"C"}, nullptr));
  child<QRadioButton>(*dialog, TestEmailDialog::kCustomOption)->setChecked(true);
  // The entry has no '@', so Send shows an error box and starts no worker.
  child<QLineEdit>(*dialog, TestEmailDialog::kCustomEntry)->setText(" no-at ");
  child<QPushButton>(*dialog, TestEmailDialog::kSendButton)->click();
  EXPECT_EQ(prompts.errors, std::vector<std::string>{"Error: Please enter a valid email address"});
  EXPECT_EQ(workers.running(), 0u);

  child<QLineEdit>(*dialog, TestEmailDialog::kCustomEntry)->setText(" boss@example.org ");
  child<QCheckBox>(*dialog, TestEmailDialog::kReadReceiptBox)->setChecked(true);
  child<QCheckBox>(*dialog, TestEmailDialog::kAsContactsBox)->setChecked(true);
  auto* send = child<QPushButton>(*dialog, TestEmailDialog::kSendButton);
  send->click();
  // Send stays disabled while the test email is in flight.
  EXPECT_FALSE(send->isEnabled());
  EXPECT_EQ(child<QLabel>(*dialog, TestEmailDialog::kStatus)->text(), "📤 Sending test email...");
  settle();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].recipient, "boss@example.org");
  EXPECT_TRUE(sent[0].read_receipt);
  EXPECT_TRUE(sent[0].as_contacts_receive);
  // Unsubscribe follows the global option, which the constructor turned off.
  EXPECT_FALSE(sent[0].include_unsubscribe);
  // Ticking the receipt box changed only this send; the global option is still false.
  EXPECT_FALSE(state.lock()->read_receipt_enabled);
}

// For an auth failure, the log gets a generic "Authentication error" while the status shows the
// server's text; for smtp and other failures, both show the message itself.
TEST_F(TestEmailDialogTest, OutcomesAreShownAndLogged) {
  using Kind = TestEmailOutcome::Kind;
  const struct {
    TestEmailOutcome outcome;
    std::string status, log_line;
  } cases[] = {
      {{Kind::sent, ""},
       "✅ Test email sent successfully to me@quorvel.test with 2 attachment(s)!",
       "✅ Campaign test email sent: 'C' → me@quorvel.test (Step: step_1, Template: Intro) with 2 "
       "attachment(s)"},
      {{Kind::auth, "535 5.7.8 Authentication credentials invalid"},
       "❌ Authentication failed: 535 5.7.8 Authentication credentials invalid",
       "❌ Campaign test failed: Authentication error"},
      {{Kind::smtp, "550 5.1.1 rejected"},
       "❌ SMTP error: 550 5.1.1 rejected",
       "❌ Campaign test failed: 550 5.1.1 rejected"},
      {{Kind::other, "Couldn't connect to server"},
       "❌ Error: Couldn't connect to server",
       "❌ Campaign test failed: Couldn't connect to server"},
  };
  for (const auto& c : cases) {
    next = c.outcome;
    QPointer<TestEmailDialog> dialog = test_campaign_first_step(services, {"C"}, nullptr);
    ASSERT_TRUE(dialog);
    child<QPushButton>(*dialog, TestEmailDialog::kSendButton)->click();
    settle();
    EXPECT_EQ(child<QLabel>(*dialog, TestEmailDialog::kStatus)->text().toStdString(), c.status);
    EXPECT_TRUE(child<QPushButton>(*dialog, TestEmailDialog::kSendButton)->isEnabled());
    EXPECT_TRUE(logged(c.log_line)) << c.log_line;
    // Only a sent test closes by itself, 3 s later.
    dispatcher.advance(clock, std::chrono::milliseconds(3000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(dialog.isNull(), c.outcome.kind == Kind::sent) << c.status;
    // Deletes a dialog that is still open; for a sent one, data() is null and the delete does
    // nothing.
    delete dialog.data();
  }
}

// Closing the dialog during the send lets the send finish; its outcome has nowhere to go.
TEST_F(TestEmailDialogTest, OutcomeAfterTheDialogClosedIsDropped) {
  QPointer<TestEmailDialog> dialog = test_campaign_first_step(services, {"C"}, nullptr);
  child<QPushButton>(*dialog, TestEmailDialog::kSendButton)->click();
  workers.join_all();
  // The dialog is deleted after the worker has finished but before run_due, so the queued outcome
  // finds no dialog.
  delete dialog.data();
  EXPECT_EQ(dispatcher.run_due(), 1);  // runs, and touches nothing
  EXPECT_EQ(sent.size(), 1u);
  // The send ran, yet nothing was logged for it.
  EXPECT_TRUE(log_lines().empty());
}

}  // namespace
}  // namespace quorvel
