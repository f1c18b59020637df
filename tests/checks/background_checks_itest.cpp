// Both checks against a real inbox on the loopback Dovecot: a reply, a bounce, an unsubscribe
// request and an earlier reply, as the per-contact results and the summary lines see them, and
// a scan that fails on broken data without breaking the cycle.
#include <gtest/gtest.h>

#include "checks/background_checks.h"
#include "checks/tracking_client.h"
#include "model/tracking_credentials.h"
#include "model/tracking_entry.h"
#include "support/mailbox_fixture.h"
#include "support/tapped_transport.h"
#include "support/workspace.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

const char* kContacts[] = {"Frank.Weber@example.org", "grace.liu@example.com", "marta.keller@example.org",
                           "liam.obrien@example.com", "quiet@example.org"};

// A workspace with two campaigns over the same contacts and both checks on `sender`'s inbox.
struct CheckWorkspace : testing::Workspace {
  CheckWorkspace(const testing::MailEnv& mail, const Json& sender) : imap{counted(mail["TEST_CA"])} {
    counting_ = core_events.campaign_changed.subscribe([this] { events.push_back("control"); });
    checks.show_check_results = [this](const CheckResults& r) { results = r; };
    auto s = state.lock();
    s->sender_accounts.push_back(sender);
    for (const char* name : {"C", "D"}) {
      auto c = std::make_shared<Campaign>(name, clock.now());
      for (const char* a : kContacts) c->edit(s).contacts.push_back(Json{{"name", a}, {"email", a}});
      c->edit(s).campaign_start_time = parse_iso_utc("2026-03-10T12:00:00Z");
      // Both campaigns mailed Marta; the bounce in the inbox returns C's message.
      StepSend first;
      first.sent_at = "2026-03-10T12:30:00Z";
      first.message_id = std::string(name) == "C" ? "<6f1d2c0e-7a7b-4b8e-9a43-0c2f55d1e9a1@quorvel>"
                                                  : "<d-first@quorvel.test>";
      c->edit(s).email_tracking.update("marta.keller@example.org",
                                       [&](Json& e) { TrackingEntryEdit(e).record_step("s1", first); });
      s->campaigns.insert({name, c});
    }
  }
  void set_tracking(const std::string& campaign, const std::string& address, Json entry) {
    auto s = state.lock();
    s->find_campaign(campaign)->edit(s).email_tracking.put(address, std::move(entry));
  }
  Json entries(const std::string& campaign) {
    auto s = state.lock();
    Json out = Json::object();
    for (const auto& [a, e] : s->find_campaign(campaign)->view(s).email_tracking) out[a] = e.to_json();
    return out;
  }
  void finish() {
    checks.wait_for_running_checks();
    dispatcher.run_due();
  }

  // The settings of a scanner whose connections count the unsubscribe searches they make.
  ImapSettings counted(const std::string& ca) {
    ImapSettings settings{ca};
    settings.transport = [this, ca] {
      testing::TransportTaps taps;
      taps.before_write = [this](std::string_view bytes) {
        if (bytes.find("SEARCH SUBJECT") != std::string_view::npos) ++unsubscribe_searches;
        return std::string();
      };
      return std::make_unique<testing::TappedTransport>(ca, std::move(taps));
    };
    return settings;
  }

  std::atomic<int> unsubscribe_searches{0};
  CoreEvents& core_events = Workspace::events;  // `events` below is what the UI thread saw
  testing::ScriptedPrompts prompts;
  std::ostringstream credentials_out, diagnostics;
  TrackingCredentials credentials{secrets, credentials_out, dir, dir / "config"};  // no service set up
  ImapSettings imap;
  InboxScanner scanner{state, store, lists, log, clock, imap};
  TrackingClient tracking{state, store, credentials, log, clock};
  BackgroundChecks checks{state,      scanner,     tracking, lists,      log,
                          dispatcher, core_events, prompts,  diagnostics};
  std::vector<std::string> events;
  CheckResults results;
  Subscription counting_;
};

class BackgroundChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = testing::MailEnv::from_environment();
    ASSERT_TRUE(found)
        << "QUORVEL_MAIL_ENV is not set: start tests/servers/mailstack.sh or run through CTest";
    mail.emplace(*found);
    user = testing::make_mail_user(*mail, "Checks-pass-1", "checks");
    int n = 0;
    for (const char* f : {"thunderbird_reply.eml", "outlook_reply.eml", "postfix_dsn_user_unknown.eml",
                          "unsubscribe_request_from_stranger.eml"})
      testing::plant_message(user, "m" + std::to_string(n++) + ".eml",
                             testing::read_file(testing::fixture(std::string("mail/") + f)),
                             std::time(nullptr));
    sender = Json{{"email", user.address},
                  {"password", user.password},
                  {"imap_server", "localhost"},
                  {"imap_port", (*mail)["IMAPS_PORT"]}};
  }
  std::optional<testing::MailEnv> mail;
  testing::MailUser user;
  Json sender;
};

ContactCheckResult result(bool opened, bool replied, bool bounced, bool unsubscribed, bool new_open,
                          bool new_reply, bool new_bounce, bool new_unsub) {
  return {opened, replied, bounced, unsubscribed, new_open, new_reply, new_bounce, new_unsub};
}

TEST_F(BackgroundChecksTest, ManualCheckOfTheSelectedCampaignReportsWhatChanged) {
  CheckWorkspace w(*mail, sender);
  Json replied = new_tracking_entry();
  replied["replied"] = replied["opened"] = true;
  w.set_tracking("C", "grace.liu@example.com", replied);  // seen in an earlier check

  w.checks.manual_check_replies_and_opens("C");
  w.finish();

  OrderedMap<ContactCheckResult> expected;
  expected.insert({"frank.weber@example.org", result(true, true, false, false, true, true, false, false)});
  expected.insert({"grace.liu@example.com", result(true, true, false, false, false, false, false, false)});
  expected.insert({"marta.keller@example.org", result(false, false, true, false, false, false, true, false)});
  // His request is a reply from a contact too.
  expected.insert({"liam.obrien@example.com", result(true, true, false, true, true, true, false, true)});
  expected.insert({"quiet@example.org", {}});
  ASSERT_EQ(w.results.size(), 1u);
  EXPECT_EQ(w.results[0].first, "C");
  EXPECT_EQ(w.results[0].second, expected);
  EXPECT_EQ(w.entries("D").size(), 1u);  // not selected, not scanned: only what was sent
  const auto lines = w.log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "✓ Checked campaign: C"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "✓ Checked campaign: D"), 0);
  EXPECT_EQ(lines.back(), "✓ Manual check completed (found 1 new unsubscribe(s))");
  EXPECT_EQ(w.events, std::vector<std::string>{"control"});
  EXPECT_TRUE(w.prompts.errors.empty());
}

TEST_F(BackgroundChecksTest, PeriodicCheckScansEveryCampaignAndCountsItsUnsubscribes) {
  CheckWorkspace w(*mail, sender);
  w.checks.start_auto_check();
  w.dispatcher.advance(w.clock, 30min);
  w.finish();
  for (const char* campaign : {"C", "D"}) {
    const Json t = w.entries(campaign);
    EXPECT_EQ(t["frank.weber@example.org"]["replied"], true) << campaign;
    // Only the campaign whose message came back.
    EXPECT_EQ(t["marta.keller@example.org"]["bounced"], std::string(campaign) == "C") << campaign;
  }
  const auto lines = w.log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "🚫 UNSUBSCRIBE detected: liam.obrien@example.com"), 1);
  EXPECT_EQ(lines.back(), "✓ Auto-check completed (found 1 new unsubscribe(s))");
  EXPECT_EQ(w.unsubscribe_searches, 1);   // one inbox, read once for both campaigns
  EXPECT_EQ(w.dispatcher.pending(), 1u);  // the next run
}

// Broken data makes the reply scan throw: the check ends, says so, and the cycle goes on.
TEST_F(BackgroundChecksTest, AFailingScanEndsTheCheckButNotTheCycle) {
  for (const bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual" : "periodic");
    CheckWorkspace w(*mail, sender);
    w.set_tracking("C", "frank.weber@example.org", Json::array());
    if (manual) {
      w.checks.manual_check_replies_and_opens(std::nullopt);
    } else {
      w.checks.start_auto_check();
      w.dispatcher.advance(w.clock, 30min);
    }
    w.finish();
    const std::string prefix = manual ? "Error during manual check: " : "Error during auto-check: ";
    const auto lines = w.log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(prefix, 0), 0u) << lines.back();
    const std::string error = lines.back().substr(prefix.size());
    EXPECT_NE(w.diagnostics.str().find(error), std::string::npos);
    if (manual) {
      EXPECT_EQ(w.prompts.errors, std::vector<std::string>{"Error: Check failed: " + error});
      EXPECT_EQ(w.events, std::vector<std::string>{"control"});
      EXPECT_TRUE(w.results.empty());  // no results window
    } else {
      EXPECT_EQ(w.dispatcher.pending(), 1u);
      w.dispatcher.advance(w.clock, 30min);
      w.finish();
      EXPECT_EQ(w.log_lines().back().rfind(prefix, 0), 0u);  // tried again, failed again
    }
  }
}

}  // namespace
}  // namespace quorvel
