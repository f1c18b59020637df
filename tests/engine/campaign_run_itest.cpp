// A campaign on the loopback servers under the virtual clock: the real SMTP path to the sink,
// the real inbox check against Dovecot before follow-ups, a reply that takes its contact down
// the YES exit, a refused address that leaves the flow, and every message in the recipients'
// mailboxes exactly once; follow-ups held while the inbox cannot be read; retries spaced out
// after a refused recipient or a refused login.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <sstream>

#include "checks/campaign_check.h"
#include "checks/inbox_scanner.h"
#include "checks/tracking_client.h"
#include "engine/contact_status.h"
#include "engine_harness.h"
#include "mail/mail_sender.h"
#include "mail/message_composer.h"
#include "mail/smtp_client.h"
#include "model/address.h"
#include "model/campaign.h"
#include "model/json_fields.h"
#include "model/json_reader.h"
#include "model/tracking_credentials.h"
#include "support/mailbox_fixture.h"
#include "support/net_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::NodeSpec;

constexpr const char* kReplyPrefix = "campaign-run-reply-";

// The delivered messages in `maildir` whose text holds `needle`.
std::vector<std::string> messages_with(const fs::path& maildir, const std::string& needle) {
  std::vector<std::string> found;
  for (const char* sub : {"new", "cur"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(maildir / sub, ec)) {
      std::string text = testing::read_file(e.path());
      if (text.find(needle) != std::string::npos) found.push_back(std::move(text));
    }
  }
  return found;
}

std::string header_value(const std::string& message, const std::string& name) {
  std::istringstream in(message);
  for (std::string line; std::getline(in, line) && line != "\r" && !line.empty();) {
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':') {
      std::string v = line.substr(name.size() + 1);
      while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
      return v.substr(v.find_first_not_of(' '));
    }
  }
  return {};
}

std::time_t to_time_t(TimePoint t) {
  return std::chrono::system_clock::to_time_t(t);
}

std::string rfc5322_date(TimePoint t) {
  const std::time_t tt = to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

class CampaignRunTest : public ::testing::Test {
 protected:
  CampaignRunTest() {
    auto found = testing::MailEnv::from_environment();
    if (!found) return;
    mail.emplace(*found);
    const std::string ca = (*mail)["TEST_CA"];
    inbox = {(*mail)["SENDER2_USER"], (*mail)["SENDER2_PASSWORD"], (*mail)["SENDER2_MAILDIR"]};
    smtp.emplace(ca, SmtpTimeouts{}, mail->port("SMTPS_PORT"));
    mailer.emplace(composer, *smtp, credentials, h.log);
    scanner.emplace(h.state, h.store, h.lists, h.log, h.clock, ImapSettings{ca});
    check.emplace(h.state, *scanner, tracking, h.log);
    h.runner = std::make_unique<CampaignRunner>(
        CampaignRunner::Services{
            h.state, h.store, h.saver, h.lists, h.log, h.clock, h.events, h.prompts, h.rotation, h.mode,
            h.control, h.threads,
            [this](const Json& sender, const OutgoingMessage& message) {
              return mailer->deliver(sender, message);
            },
            [this](const std::shared_ptr<Campaign>& c) { return check->_perform_auto_check_for_campaign(c); },
            [] { return true; }},
        7);
  }
  // The campaign threads end before the services they call.
  ~CampaignRunTest() override { h.runner.reset(); }

  void SetUp() override {
    ASSERT_TRUE(mail) << "QUORVEL_MAIL_ENV is not set: start tests/servers/mailstack.sh or run through CTest";
    // A reply planted by an earlier run would count as an answer in this one.
    for (const char* sub : {"new", "cur"})
      for (const auto& e : fs::directory_iterator(inbox.maildir / sub))
        if (e.path().filename().string().rfind(kReplyPrefix, 0) == 0) fs::remove(e.path());
    auto s = h.state.lock();
    s->sender_accounts.push_back(Json{{"email", inbox.address},
                                      {"password", inbox.password},
                                      {"smtp_server", "localhost"},
                                      {"smtp_port", (*mail)["SMTPS_PORT"]},
                                      {"imap_server", "localhost"},
                                      {"imap_port", (*mail)["IMAPS_PORT"]},
                                      {"name", "Sender Two"}});
    s->account_limits[inbox.address] = 1000;
  }

  // `from` answers in the sender's inbox, dated `at`.
  void plant_reply(const std::string& from, const std::string& token, TimePoint at) {
    testing::plant_message(inbox, kReplyPrefix + token,
                           "From: <" + from + ">\r\nTo: <" + inbox.address + ">\r\nSubject: Re: " + token +
                               "\r\nDate: " + rfc5322_date(at) + "\r\nMessage-ID: <reply-" + token +
                               "@quorvel.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
                               "charset=utf-8\r\n\r\nYes, please call me.\r\n",
                           to_time_t(at));
  }
  // The sender's inbox on `port` (the real one, or one that refuses every connection).
  void point_inbox_at(int port) {
    auto s = h.state.lock();
    s->sender_accounts.front()["imap_port"] = std::to_string(port);
  }

  void set_password(const std::string& password) {
    auto s = h.state.lock();
    s->sender_accounts.front()["password"] = password;
  }
  int logged_starting(const std::string& prefix) {
    const auto lines = h.log_lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  Json entry(const std::string& campaign, const std::string& email) {
    auto s = h.state.lock();
    return s->find_campaign(campaign)->view(s).email_tracking.at(normalize_email(email));
  }
  int sent_today() {
    auto s = h.state.lock();
    return json_int(s->account_usage[inbox.address], "count", -1);
  }

  std::string address(const char* role) { return (*mail)[std::string(role) + "_USER"]; }
  fs::path maildir(const char* role) { return (*mail)[std::string(role) + "_MAILDIR"]; }

  testing::EngineHarness h;
  std::optional<testing::MailEnv> mail;
  testing::MailUser inbox;  // the sender's own mailbox, where replies arrive
  std::ostringstream credentials_out;
  TrackingCredentials credentials{h.secrets, credentials_out, h.dir, h.dir / "config"};  // no service
  MessageComposer composer{h.clock, h.log};
  std::optional<SmtpClient> smtp;
  std::optional<MailSender> mailer;
  std::optional<InboxScanner> scanner;
  TrackingClient tracking{h.state, h.store, credentials, h.log, h.clock};
  std::optional<CampaignCheck> check;
};

TEST_F(CampaignRunTest, ReplyTakesTheYesExitRefusalLeavesTheFlowOthersGetTheFollowUpTwoDaysLater) {
  const std::string token = testing::unique_name("run");
  h.mode.set("fast");
  h.add_template("Opening", "Step A " + token);
  h.add_template("Follow-up", "Step B " + token);
  const std::string replier = address("RCPT2"), unknown = (*mail)["UNKNOWN_RCPT"];
  h.add_campaign("C", {address("RCPT1"), replier, address("RCPT3"), unknown},
                 {NodeSpec::Step("A", "Opening", 1, "Q"), NodeSpec::Cond("Q", "If replied", "", "B"),
                  NodeSpec::Step("B", "Follow-up", 48)});
  const TimePoint started = h.clock.now();
  h.runner->start_campaign("C");

  // The replier answers as soon as the opening is in its mailbox, before the campaign's
  // next look at the inbox.
  ASSERT_TRUE(h.run_until([&] { return !messages_with(maildir("RCPT2"), "Step A " + token).empty(); }));
  const std::string opening = messages_with(maildir("RCPT2"), "Step A " + token).front();
  const std::string opening_id = header_value(opening, "Message-ID");
  ASSERT_FALSE(opening_id.empty());
  const TimePoint answered = h.clock.now();
  testing::plant_message(
      inbox, kReplyPrefix + token,
      "From: Rcpt Two <" + replier + ">\r\nTo: <" + inbox.address + ">\r\nSubject: Re: Step A " + token +
          "\r\nDate: " + rfc5322_date(answered) + "\r\nMessage-ID: <reply-" + token +
          "@quorvel.test>\r\nIn-Reply-To: " + opening_id + "\r\nReferences: " + opening_id +
          "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
          "Sounds good, let us talk next week.\r\n",
      to_time_t(answered));

  ASSERT_TRUE(h.run_to_end());
  EXPECT_EQ(h.status("C"), "Completed");
  EXPECT_TRUE(h.logged("  📩 REPLY: " + replier + " – continuing"));
  EXPECT_TRUE(h.logged("🔀 " + replier + ": 'If replied' = YES → END"));
  EXPECT_TRUE(h.logged("  ❌ Marked " + unknown + " as BOUNCED (SMTP error)"));

  struct Box {
    const char* role;
    int openings, follow_ups;
  };
  for (const Box& box : {Box{"RCPT1", 1, 1}, Box{"RCPT2", 1, 0}, Box{"RCPT3", 1, 1}}) {
    SCOPED_TRACE(box.role);
    EXPECT_EQ(messages_with(maildir(box.role), "Step A " + token).size(), size_t(box.openings));
    EXPECT_EQ(messages_with(maildir(box.role), "Step B " + token).size(), size_t(box.follow_ups));
  }

  // What the data file says once the campaign has ended.
  Json file = parse_json_text(testing::read_file(h.store.data_file()));
  Json& tracking_file = file["campaigns"]["C"]["email_tracking"];
  EXPECT_EQ(tracking_file[unknown]["bounced"], true);
  EXPECT_TRUE(tracking_file[unknown]["steps"].empty());
  EXPECT_EQ(tracking_file[replier]["replied"], true);
  EXPECT_FALSE(tracking_file[replier]["steps"].contains("B"));
  for (const char* role : {"RCPT1", "RCPT3"}) {
    SCOPED_TRACE(role);
    Json& steps = tracking_file[address(role)]["steps"];
    ASSERT_TRUE(steps.contains("A") && steps.contains("B")) << steps.dump();
    const TimePoint a = *parse_iso_utc(steps["A"]["sent_at"].get<std::string>());
    const TimePoint b = *parse_iso_utc(steps["B"]["sent_at"].get<std::string>());
    EXPECT_GE(a, started + 1h);
    EXPECT_GE(b - a, 48h);
    EXPECT_LT(b - a, 48h + 2min);  // the rescan comes within a minute of the due time
  }
  auto s = h.state.lock();
  const CampaignData& d = s->find_campaign("C")->view(s);
  for (const auto& [email, node] : d.contact_current_nodes)
    EXPECT_FALSE(node) << email << " is still in the flow";
}

// The inbox cannot be read (its port refuses connections) from just after the replier answers
// until three hours later: nobody whose inbox was not read gets a follow-up or a decision, the
// first step due meanwhile still goes out; once the inbox is back, the replier takes YES (or
// leaves the flow) and the others get their follow-up.
// A colleague answers in the thread for one contact: that contact has replied. The other gets
// the follow-up as a reply in the thread of the opening, which its mailbox shows.
TEST_F(CampaignRunTest, AnAnswerInTheThreadFromAnotherAddressIsTheContactsReplyAndFollowUpsThread) {
  const std::string token = testing::unique_name("thread");
  h.mode.set("fast");
  h.add_template("Opening", "Step A " + token);
  h.add_template("Follow-up", "Step B " + token);
  const std::string answered_for = address("RCPT1"), followed_up = address("RCPT3");
  h.add_campaign("C", {answered_for, followed_up},
                 {NodeSpec::Step("A", "Opening", 1, "Q"), NodeSpec::Cond("Q", "If replied", "", "B"),
                  NodeSpec::Step("B", "Follow-up", 48)});
  {
    auto s = h.state.lock();
    dynamic_cast<StepNode&>(*s->find_campaign("C")->edit(s).flow_nodes.at("B")).reply_in_thread = true;
  }
  h.runner->start_campaign("C");

  ASSERT_TRUE(h.run_until([&] { return !messages_with(maildir("RCPT1"), "Step A " + token).empty(); }));
  const std::string opening_id =
      header_value(messages_with(maildir("RCPT1"), "Step A " + token).front(), "Message-ID");
  const std::string domain = inbox.address.substr(inbox.address.find('@'));
  EXPECT_TRUE(opening_id.ends_with(domain + ">")) << opening_id;
  const TimePoint answered = h.clock.now();
  testing::plant_message(inbox, kReplyPrefix + token,
                         "From: A Colleague <colleague@elsewhere.example>\r\nTo: <" + inbox.address +
                             ">\r\nSubject: Re: Step A " + token + "\r\nDate: " + rfc5322_date(answered) +
                             "\r\nMessage-ID: <colleague-" + token + "@elsewhere.example>\r\nIn-Reply-To: " +
                             opening_id + "\r\nReferences: " + opening_id +
                             "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                             "She is away; I look after this now.\r\n",
                         to_time_t(answered));

  ASSERT_TRUE(h.run_to_end());
  EXPECT_TRUE(h.logged("🔀 " + answered_for + ": 'If replied' = YES → END"));
  EXPECT_TRUE(messages_with(maildir("RCPT1"), "Step B " + token).empty());
  EXPECT_TRUE(messages_with(maildir("RCPT3"), "Step B " + token).empty());  // its subject answers A's

  const auto openings = messages_with(maildir("RCPT3"), "Step A " + token);
  ASSERT_EQ(openings.size(), 2u);  // the opening and the follow-up in its thread
  std::string opening, follow_up;
  for (const std::string& m : openings) (header_value(m, "In-Reply-To").empty() ? opening : follow_up) = m;
  ASSERT_FALSE(opening.empty());
  ASSERT_FALSE(follow_up.empty());
  EXPECT_EQ(header_value(follow_up, "Subject"), "Re: Step A " + token);
  EXPECT_EQ(header_value(follow_up, "In-Reply-To"), header_value(opening, "Message-ID"));
  EXPECT_EQ(header_value(follow_up, "References"), header_value(opening, "Message-ID"));
  EXPECT_TRUE(header_value(follow_up, "From").find("Sender Two") != std::string::npos);
}

TEST_F(CampaignRunTest, NoFollowUpIsDecidedOrSentWhileTheInboxCannotBeRead) {
  struct Flow {
    const char* what;
    bool condition;
  };
  for (const Flow flow : {Flow{"reply condition", true}, Flow{"follow-up step", false}}) {
    SCOPED_TRACE(flow.what);
    const std::string token = testing::unique_name("outage");
    const std::string name = std::string("Outage ") + flow.what;
    h.mode.set("fast");
    h.add_template("Opening " + token, "Step A " + token);
    h.add_template("Follow-up " + token, "Step B " + token);
    const std::string replier = address("RCPT2"), late = address("RCPT3");
    std::vector<NodeSpec> nodes{NodeSpec::Step("A", "Opening " + token, 0, flow.condition ? "Q" : "B"),
                                NodeSpec::Step("B", "Follow-up " + token, 1)};
    if (flow.condition) nodes.push_back(NodeSpec::Cond("Q", "If replied", "", "B"));
    auto c = h.add_campaign(name, {address("RCPT1"), replier, late}, nodes);
    const TimePoint t0 = h.clock.now();
    {
      // RCPT3's first step comes due during the outage.
      auto s = h.state.lock();
      c->edit(s).contact_timelines[normalize_email(late)].last_step_completed_at = t0 + 1h;
    }
    h.runner->start_campaign(name);

    ASSERT_TRUE(h.run_until([&] { return !messages_with(maildir("RCPT2"), "Step A " + token).empty(); }));
    plant_reply(replier, token, h.clock.now());
    testing::LoopbackSocket refusing(false);
    point_inbox_at(refusing.port());
    ASSERT_TRUE(h.run_until([&] { return h.clock.now() >= t0 + 3h; }));

    EXPECT_EQ(messages_with(maildir("RCPT3"), "Step A " + token).size(), 1u) << "first steps go on";
    for (const char* role : {"RCPT1", "RCPT2", "RCPT3"})
      EXPECT_TRUE(messages_with(maildir(role), "Step B " + token).empty()) << role;
    EXPECT_FALSE(h.logged("🔀 " + replier + ": 'If replied' = NO → B"));
    EXPECT_TRUE(h.logged("⏸️ Follow-ups wait: the inbox of " + inbox.address + " could not be read"));
    EXPECT_EQ(h.status(name), "Waiting (Inbox unreadable)");

    point_inbox_at(mail->port("IMAPS_PORT"));
    ASSERT_TRUE(h.run_to_end());
    EXPECT_EQ(h.status(name), "Completed");
    if (flow.condition) EXPECT_TRUE(h.logged("🔀 " + replier + ": 'If replied' = YES → END"));
    EXPECT_TRUE(messages_with(maildir("RCPT2"), "Step B " + token).empty());
    for (const char* role : {"RCPT1", "RCPT3"})
      EXPECT_EQ(messages_with(maildir(role), "Step B " + token).size(), 1u) << role;
  }
}

// A campaign that was running when the application ended, with its start time lost: the
// resumed thread sets it from the launch, so a reply that came since is seen.
TEST_F(CampaignRunTest, AResumedCampaignWithoutStartTimeSeesTheRepliesSinceItsLaunch) {
  const std::string token = testing::unique_name("resumed");
  h.mode.set("fast");
  h.add_template("Follow-up", "Step B " + token);
  const std::string replier = address("RCPT2"), quiet = address("RCPT1");
  auto c = h.add_campaign("R", {quiet, replier},
                          {NodeSpec::Step("A", "Opening", 0, "Q"), NodeSpec::Cond("Q", "If replied", "", "B"),
                           NodeSpec::Step("B", "Follow-up", 1)});
  const TimePoint launched = h.clock.now() - 2h;
  {
    auto s = h.state.lock();
    CampaignData& d = c->edit(s);
    d.status = "Running";
    d.campaign_progress.campaign_reference_start = launched;
    for (const std::string& who : {quiet, replier}) {
      const std::string email = normalize_email(who);
      d.contact_current_nodes[email] = "Q";
      Json entry = new_tracking_entry();
      entry["steps"]["A"] =
          Json{{"sent_at", isoformat_utc(launched)}, {"status", "sent"}, {"sent_from", inbox.address}};
      d.email_tracking[email] = entry;
      d.contact_timelines[email].last_step_completed_at = launched;
    }
  }
  plant_reply(replier, token, launched + 1h);
  ASSERT_TRUE(h.control.apply(c, RunEvent::resume_after_restart));
  ASSERT_TRUE(h.control.ensure_thread(c));
  ASSERT_TRUE(h.run_to_end());
  EXPECT_TRUE(h.logged("🔀 " + replier + ": 'If replied' = YES → END"));
  EXPECT_TRUE(h.logged("🔀 " + quiet + ": 'If replied' = NO → B"));
  EXPECT_TRUE(messages_with(maildir("RCPT2"), "Step B " + token).empty());
  EXPECT_EQ(messages_with(maildir("RCPT1"), "Step B " + token).size(), 1u);
}

// The server refuses one recipient by policy (550 5.7.1 at RCPT): not a dead address, so no
// bounce; it is tried after 15 minutes, doubling to a day: 7 attempts in the first day, none of
// which counts against the sender's daily limit, and after three days (10 attempts) it leaves the
// flow as "Send failed". The other contact is served at once.
TEST_F(CampaignRunTest, ARecipientRefusedByPolicyIsTriedLessOftenAndLeavesAfterThreeDays) {
  const std::string token = testing::unique_name("policy");
  h.mode.set("fast");
  h.add_template("Opening", "Step A " + token);
  const std::string refused = (*mail)["POLICY_RCPT"], fine = address("RCPT1");
  h.add_campaign("P", {refused, fine}, {NodeSpec::Step("A", "Opening", 0)});
  const std::string attempt = "SMTP error: " + refused + ": 550 5.7.1";
  const TimePoint t0 = h.clock.now();
  h.runner->start_campaign("P");

  ASSERT_TRUE(h.run_until([&] { return logged_starting(attempt) == 3; }));
  EXPECT_EQ(sent_today(), 1) << "only the message the server took counts";
  ASSERT_TRUE(h.run_until([&] { return h.clock.now() >= t0 + 24h; }));
  EXPECT_EQ(logged_starting(attempt), 7);
  EXPECT_EQ(messages_with(maildir("RCPT1"), "Step A " + token).size(), 1u);
  EXPECT_FALSE(h.logged("  ❌ Marked " + refused + " as BOUNCED (SMTP error)"));
  EXPECT_EQ(json_int(entry("P", refused), "send_failures", 0), 7);

  ASSERT_TRUE(h.run_to_end());
  EXPECT_EQ(logged_starting(attempt), 10);
  EXPECT_TRUE(h.logged("❌ Sending to " + refused + " failed for 3 days, removing from flow"));
  EXPECT_EQ(h.status("P"), "Completed");
  const Json gave_up = entry("P", refused);
  EXPECT_FALSE(json_bool(gave_up, "bounced", true));
  auto s = h.state.lock();
  EXPECT_EQ(_get_contact_status(s->find_campaign("P")->view(s), refused, false), "⚠️ Send failed");
}

// A wrong password: the server refuses the login, the account is set aside (15 minutes, doubling
// to 2 hours: 15 attempts in a day), the campaign says why it waits, no contact bounces or is
// held for it, and nothing counts against the daily limit. Once the password is fixed, sending
// resumes within a minute.
TEST_F(CampaignRunTest, AWrongPasswordSetsTheAccountAsideUntilItIsFixed) {
  const std::string token = testing::unique_name("login");
  h.mode.set("fast");
  h.add_template("Opening", "Step A " + token);
  const std::string one = address("RCPT1"), three = address("RCPT3");
  h.add_campaign("W", {one, three}, {NodeSpec::Step("A", "Opening", 0)});
  set_password("not-the-password");
  const std::string attempt = "SMTP error: 535";
  const std::string set_aside = "⏸️ " + inbox.address + " set aside for ";
  const TimePoint t0 = h.clock.now();
  h.runner->start_campaign("W");

  ASSERT_TRUE(h.run_until([&] { return h.clock.now() >= t0 + 10min; }));
  EXPECT_EQ(logged_starting(attempt), 1);
  EXPECT_EQ(logged_starting(set_aside + "15 min: 535"), 1);
  EXPECT_EQ(h.status("W"), "Waiting (Sender accounts refused)");

  ASSERT_TRUE(h.run_until([&] { return h.clock.now() >= t0 + 24h; }));
  EXPECT_EQ(logged_starting(attempt), 15);
  EXPECT_EQ(logged_starting(set_aside), 15);
  EXPECT_EQ(logged_starting(set_aside + "120 min: "), 12);
  for (const std::string& who : {one, three}) {
    const Json e = entry("W", who);
    EXPECT_FALSE(json_bool(e, "bounced", true)) << who;
    EXPECT_FALSE(e.contains("send_failures")) << who;
  }
  EXPECT_EQ(sent_today(), 0);

  const TimePoint fixed = h.clock.now();
  set_password(inbox.password);
  ASSERT_TRUE(h.run_to_end());
  EXPECT_EQ(h.status("W"), "Completed");
  for (const char* role : {"RCPT1", "RCPT3"})
    EXPECT_EQ(messages_with(maildir(role), "Step A " + token).size(), 1u) << role;
  const TimePoint first_sent = *parse_iso_utc(json_string(entry("W", one)["steps"]["A"], "sent_at"));
  EXPECT_LT(first_sent - fixed, 2min);
}

}  // namespace
}  // namespace quorvel
