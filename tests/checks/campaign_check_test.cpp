/*
 * Tests CampaignCheck, first through the condition lookup on a campaign's tracking flags, then
 * through whole auto-checks run against a loopback httplib server that the tracking credentials
 * point at. The fixture counts each request that server receives and, while `hang` is set, holds
 * every request open until answer() is called. The held request shows whether a check waits on its
 * opens fetch. TearDown releases any held request before stopping the server, so the listen thread
 * can be joined.
 */
#include "checks/campaign_check.h"

#include <gtest/gtest.h>

#include "model/campaign.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

// Three addresses: one replied and opened, one only opened, one untracked. An untracked address
// counts as neither replied nor opened, so it is YES only for "If no reply". The last two cases
// fix the answer for a misspelled type and for a type padded with blanks and a tab.
TEST(EvaluateCondition, FlagsToExits) {
  CampaignData c(testing::test_epoch());
  Json replied = new_tracking_entry();
  replied["replied"] = true;
  replied["opened"] = true;
  Json opened = new_tracking_entry();
  opened["opened"] = true;
  c.email_tracking.put("r@x.org", replied);
  c.email_tracking.put("o@x.org", opened);
  struct Case {
    const char* email;
    const char* type;
    const char* exit;
  } cases[] = {
      {"r@x.org", "If replied", "YES"},   {"o@x.org", "If replied", "NO"},
      {"none@x.org", "If replied", "NO"}, {"r@x.org", "If opened", "YES"},
      {"o@x.org", "If opened", "YES"},    {"none@x.org", "If opened", "NO"},
      {"r@x.org", "If no reply", "NO"},   {"none@x.org", "If no reply", "YES"},
      {"o@x.org", "If replyed", "YES"},   {"r@x.org", "  If replied \t", "YES"},
  };
  // The streamed email and type name the failing case.
  for (const auto& k : cases)
    EXPECT_EQ(CampaignCheck::evaluate_condition_for_campaign(c, k.email, k.type), k.exit)
        << k.email << " " << k.type;
}

}  // namespace
}  // namespace quorvel

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "checks/inbox_scanner.h"
#include "checks/tracking_client.h"
#include "model/tracking_credentials.h"
#include "support/workspace.h"

namespace quorvel {
namespace {

class CampaignCheckTest : public ::testing::Test, protected testing::Workspace {
 protected:
  void SetUp() override {
    // The counter goes up before the handler blocks, so a request that is being held still counts
    // as received.
    server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      ++tracking_requests;
      std::unique_lock lock(hang_mutex);
      hang_changed.wait(lock, [this] { return !hang; });
      res.set_content(R"({"success": true, "opens": []})", "application/json");
    });
    // Binding first makes the port known before the listen thread starts; listen_after_bind then
    // serves on that socket.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // Waits up to ten seconds for the server to run, so no check runs before it does.
    ASSERT_TRUE(testing::wait_until([this] { return server.is_running(); }, std::chrono::seconds(10)));
    credentials.set_identity({"app", "secret", "http://127.0.0.1:" + std::to_string(port)});
    auto s = state.lock();
    campaign = std::make_shared<Campaign>("C", clock.now());
    Json replied = new_tracking_entry();
    replied["replied"] = true;
    replied["opened"] = true;
    // This one replied and opened entry is where the "1 replies, 1 opens" of the totals line comes
    // from.
    campaign->edit(s).email_tracking.put("old@x.org", replied);
    // Without a start time the check skips the campaign, as NoStartTimeSkipsTheCheck shows.
    campaign->edit(s).campaign_start_time = clock.now();
    s->campaigns.insert({"C", campaign});
  }
  void TearDown() override {
    // A handler still blocked on `hang` would keep stop() and join() from returning, so it is
    // released first.
    answer();
    server.stop();
    thread.join();
  }
  void add_account(const std::string& email, bool enabled) {
    auto s = state.lock();
    // Empty IMAP server and port make an enabled account log "IMAP server/port not configured"
    // instead of connecting.
    s->sender_accounts.push_back(Json{{"email", email}, {"imap_server", ""}, {"imap_port", ""}});
    s->account_enabled[email] = enabled;
  }

  std::ostringstream credentials_out;
  TrackingCredentials credentials{secrets, credentials_out, dir, dir / "config"};
  // Members are built in declaration order, and each of these three takes the ones declared before
  // it.
  InboxScanner scanner{state, store, lists, log, clock};
  TrackingClient tracking{state, store, credentials, log, clock};
  CampaignCheck check{state, scanner, tracking, log};
  std::shared_ptr<Campaign> campaign;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Atomic because server threads increment it while the test thread reads it.
  std::atomic<int> tracking_requests{0};
  // While set, the service takes requests and answers none of them.
  std::mutex hang_mutex;
  std::condition_variable hang_changed;
  bool hang = false;
  // Clears `hang` under the mutex and notifies after the lock is released.
  void answer() {
    {
      std::lock_guard lock(hang_mutex);
      hang = false;
    }
    hang_changed.notify_all();
  }
};

TEST_F(CampaignCheckTest, WithoutAccountsNothingIsChecked) {
  check._perform_auto_check_for_campaign(campaign);
  EXPECT_EQ(log_lines(), std::vector<std::string>{"⚠️ No sender accounts configured for auto-check"});
  EXPECT_EQ(tracking_requests, 0);
}

TEST_F(CampaignCheckTest, DisabledAccountsAreNotScannedButOpensAreFetched) {
  add_account("a@x.org", false);
  check._perform_auto_check_for_campaign(campaign);
  // The opens fetch runs apart from the check, so the request count is read only after waiting for
  // it.
  check.wait_for_opens_fetch();
  EXPECT_EQ(log_lines(), std::vector<std::string>{"📧 Checking inbox for 'C'..."});
  EXPECT_EQ(tracking_requests, 1);
}

TEST_F(CampaignCheckTest, TotalsAreReportedAtEveryCheckAndTheOpeningLineOnce) {
  add_account("a@x.org", true);
  check._perform_auto_check_for_campaign(campaign);
  check.wait_for_opens_fetch();
  check._perform_auto_check_for_campaign(campaign);
  check.wait_for_opens_fetch();
  const std::vector<std::string> once{"📧 Checking inbox for 'C'...",
                                      "[IMAP ERROR] a@x.org: IMAP server/port not configured.",
                                      "✅ Found: 1 replies, 1 opens, 0 bounces"};
  std::vector<std::string> expected = once;
  // The second check repeats every line except the opening one.
  expected.insert(expected.end(), once.begin() + 1, once.end());
  EXPECT_EQ(log_lines(), expected);
  EXPECT_EQ(tracking_requests, 2);
}

// A tracking service that takes the request and never answers holds up no campaign thread:
// the check returns while the fetch still waits, and checks meanwhile add one fetch, not more.
TEST_F(CampaignCheckTest, AHangingTrackingServiceNeverDelaysTheCheck) {
  add_account("a@x.org", false);
  {
    std::lock_guard lock(hang_mutex);
    hang = true;
  }
  check._perform_auto_check_for_campaign(campaign);
  // Ensures the first fetch is held on the server before the next checks run.
  ASSERT_TRUE(testing::wait_until([this] { return tracking_requests == 1; }, std::chrono::seconds(10)));
  check._perform_auto_check_for_campaign(campaign);  // returns though the fetch hangs
  check._perform_auto_check_for_campaign(campaign);
  // Neither later check sent a request while the first fetch was held.
  EXPECT_EQ(tracking_requests, 1);
  answer();
  check.wait_for_opens_fetch();
  EXPECT_EQ(tracking_requests, 2);  // the two requests made while it hung, folded into one
}

TEST_F(CampaignCheckTest, NoStartTimeSkipsTheCheck) {
  add_account("a@x.org", true);
  // Clears the start time set in SetUp.
  campaign->edit(state.lock()).campaign_start_time.reset();
  check._perform_auto_check_for_campaign(campaign);
  EXPECT_EQ(log_lines(), std::vector<std::string>{"⚠️ Campaign 'C' has no start time, skipping check"});
}

}  // namespace
}  // namespace quorvel
