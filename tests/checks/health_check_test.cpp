// The settings tab's health check against our tracking service, started for each case: the
// exact lines and colours of each outcome.
#include "checks/health_check.h"

#include <gtest/gtest.h>

#include <regex>

#include "model/tracking_credentials.h"
#include "support/tracker_process.h"
#include "support/workspace.h"

namespace quorvel {
namespace {

using Color = HealthColor;
using Line = std::pair<std::string, Color>;

// Forty "━" characters, drawn above and below each step title.
const std::string kRule = [] {
  std::string r;
  for (int i = 0; i < 40; ++i) r += "━";
  return r;
}();

std::vector<Line> heading(int n, const char* title) {
  std::vector<Line> lines;
  // Every heading but the first is preceded by an empty line.
  if (n > 1) lines.emplace_back("", Color::normal);
  lines.emplace_back(kRule, Color::normal);
  // The step number comes before the fixed escaped bytes, then two blanks and the title, in blue.
  lines.emplace_back(std::to_string(n) + "\xef\xb8\x8f\xe2\x83\xa3  " + title, Color::blue);
  lines.emplace_back(kRule, Color::normal);
  return lines;
}

// `lines` keeps each emitted line after masking, with its colour; `statuses` keeps the status
// texts; `completed` is run()'s return value.
struct Transcript {
  std::vector<Line> lines;
  std::vector<std::string> statuses;
  bool completed = false;
};

class HealthCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(tracker.port(), 0); }

  // The identity the tracker's registration writes, read as the application reads it.
  TrackingIdentity registered() {
    // Writes the registration into the workspace directory, where TrackingCredentials then loads
    // it from.
    tracker.register_app(ws.dir / "tracking_credentials.json");
    std::ostringstream out;
    TrackingCredentials credentials(ws.secrets, out, ws.dir, ws.dir / "config");
    EXPECT_TRUE(credentials.load_tracking_credentials());
    TrackingIdentity id = credentials.identity();
    // Without this, step 2 adds the loopback warning that
    // WithoutIdentityStepsThreeAndFourBecomeTheNotice expects.
    id.private_url_ok = true;  // the service runs on this machine
    return id;
  }

  Transcript run(const TrackingIdentity& identity, bool online = true) {
    Transcript t;
    HealthCheck check(
        [online] { return online; }, identity, ws.clock,
        {.pause = std::chrono::milliseconds(0), .credentials_path = "/opt/q/tracking_credentials.json"});
    // Text is masked before it is stored, so transcripts from different runs compare equal.
    t.completed = check.run({[&](const std::string& text, Color c) { t.lines.emplace_back(mask(text), c); },
                             [&](const std::string& text) { t.statuses.push_back(text); }});
    return t;
  }

  // Values that change from run to run.
  static std::string mask(const std::string& text) {
    // Both capitalisations are needed: step 2 writes "Server Time" and step 4 writes "Server
    // time". For example, "   Test ID: abc" becomes "   Test ID: *".
    static const std::regex kVarying(R"(^(   (Server Time|Server time|Test ID): ).+$)");
    return std::regex_replace(text, kVarying, "$1*");
  }

  // After registration the apps table holds one app. The opens table is still empty because step
  // 3's pixel has not been sent yet.
  std::vector<Line> steps_1_and_2(const std::string& url, const std::string& apps = "ok (1 apps)") {
    std::vector<Line> lines = heading(1, "INTERNET CONNECTION");
    lines.emplace_back("✅ Internet connection: ONLINE", Color::green);
    for (auto& l : heading(2, "SERVER CONNECTION")) lines.push_back(l);
    lines.emplace_back("Server URL: " + url, Color::normal);
    lines.emplace_back("✅ Server: REACHABLE", Color::green);
    lines.emplace_back("   Server Version: quorvel-tracker 1.0.0", Color::normal);
    lines.emplace_back("   Server Time: *", Color::normal);
    lines.emplace_back("   Apps Table: " + apps, Color::normal);
    lines.emplace_back("   Opens Table: ok (0 opens)", Color::normal);
    return lines;
  }
  std::vector<Line> step_3_working() {
    std::vector<Line> lines = heading(3, "TRACKING PIXEL");
    lines.emplace_back("✅ Tracking pixel: WORKING", Color::green);
    lines.emplace_back("   Test ID: *", Color::normal);
    lines.emplace_back("   Server received and processed the tracking request", Color::normal);
    return lines;
  }
  static void append(std::vector<Line>& to, const std::vector<Line>& more) {
    to.insert(to.end(), more.begin(), more.end());
  }

  testing::Workspace ws;
  // Declared after `ws`, so the workspace directory exists when the tracker's database path is
  // built from it.
  testing::TrackerProcess tracker{QUORVEL_TRACKER_EXE, ws.dir / "tracker.db"};
};

TEST_F(HealthCheckTest, ReachableAndHealthyServiceCompletesAllFourSteps) {
  const TrackingIdentity id = registered();
  const Transcript t = run(id);
  std::vector<Line> expected = steps_1_and_2(tracker.url());
  append(expected, step_3_working());
  append(expected, heading(4, "OPENS API"));
  expected.emplace_back("✅ Opens API: WORKING", Color::green);
  // The pixel test of step 3 is an open of an unknown recipient, and so the one unfetched open.
  expected.emplace_back("   Total unfetched opens: 1", Color::normal);
  expected.emplace_back("   Server time: *", Color::normal);
  expected.emplace_back("\n✅ Health check completed!", Color::green);
  EXPECT_EQ(t.lines, expected);
  EXPECT_TRUE(t.completed);
  EXPECT_EQ(t.statuses,
            (std::vector<std::string>{"1/4 Checking internet connection...",
                                      "2/4 Testing server connection...", "3/4 Testing tracking pixel...",
                                      "4/4 Testing opens API...", "Health check completed!"}));
}

// A refused secret is a 200 reply with success false; a missing one an HTTP error status. Both
// are step 4's own result: the check still completes.
TEST_F(HealthCheckTest, OpensProbeRefusedBySuccessFalseOrHttpStatus) {
  TrackingIdentity id = registered();
  const struct {
    std::string secret;
    std::vector<Line> step_4;
  } cases[] = {
      {"wrong",
       {{"⚠️  Opens API returned error", Color::orange},
        {"   Error: Invalid app_id or secret", Color::orange}}},
      {"", {{"❌ Opens API: HTTP 400", Color::red}}},
  };
  for (const auto& c : cases) {
    // "wrong" gets a 200 reply with success false; an empty secret gets HTTP 400.
    id.tracking_app_secret = c.secret;
    const Transcript t = run(id);
    ASSERT_GE(t.lines.size(), 4u);
    // Takes step 4's lines plus the completion line. For "wrong" that is 2 + 1 = 3 lines from the
    // end.
    const std::vector<Line> tail(t.lines.end() - static_cast<long>(c.step_4.size()) - 1, t.lines.end());
    std::vector<Line> expected = c.step_4;
    expected.emplace_back("\n✅ Health check completed!", Color::green);
    EXPECT_EQ(tail, expected) << c.secret;
    EXPECT_TRUE(t.completed);
  }
}

// A service whose database cannot be read answers the test request with success false: step 2
// warns and the check goes on; its opens API then fails with HTTP 500.
TEST_F(HealthCheckTest, ServiceAnsweringSuccessFalseIsAWarningNotAFailure) {
  const TrackingIdentity id = registered();
  // Python's sqlite3 module drops the opens table while the tracker runs; the assertion stops the
  // case if that command fails.
  ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import sqlite3; sqlite3.connect('" +
                         (ws.dir / "tracker.db").string() + "').execute('DROP TABLE opens')\"")
                            .c_str()),
            0);
  const Transcript t = run(id);
  std::vector<Line> expected = heading(1, "INTERNET CONNECTION");
  expected.emplace_back("✅ Internet connection: ONLINE", Color::green);
  append(expected, heading(2, "SERVER CONNECTION"));
  expected.emplace_back("Server URL: " + tracker.url(), Color::normal);
  // Step 2 prints only this warning, with none of the version, time or table lines, and the check
  // goes on.
  expected.emplace_back("⚠️  Server responded but returned error", Color::orange);
  append(expected, step_3_working());
  append(expected, heading(4, "OPENS API"));
  expected.emplace_back("❌ Opens API: HTTP 500", Color::red);
  expected.emplace_back("\n✅ Health check completed!", Color::green);
  EXPECT_EQ(t.lines, expected);
}

TEST_F(HealthCheckTest, OfflineRunsOnlyTheFirstStep) {
  // Offline stops after step 1: run() returns false and only two statuses are reported.
  const Transcript t = run(registered(), /*online=*/false);
  std::vector<Line> expected = heading(1, "INTERNET CONNECTION");
  expected.emplace_back("❌ Internet connection: OFFLINE", Color::red);
  expected.emplace_back("⚠️  Cannot proceed with server checks", Color::orange);
  expected.emplace_back("\n❌ Health check failed: No internet connection", Color::red);
  EXPECT_EQ(t.lines, expected);
  EXPECT_FALSE(t.completed);
  EXPECT_EQ(t.statuses, (std::vector<std::string>{"1/4 Checking internet connection...",
                                                  "Health check failed - see results above"}));
}

TEST_F(HealthCheckTest, UnreachableServiceFailsAtStepTwo) {
  TrackingIdentity id = registered();
  // Port 1 on loopback, where the connection is expected to fail.
  id.tracking_server_url = "http://127.0.0.1:1";
  const Transcript t = run(id);
  ASSERT_GE(t.lines.size(), 3u);
  EXPECT_EQ(t.lines[t.lines.size() - 3], Line("❌ Server: UNREACHABLE", Color::red));
  // The error text is not fixed, so only the prefix is checked, with rfind at position 0.
  EXPECT_EQ(t.lines[t.lines.size() - 2].first.rfind("   Error: ", 0), 0u);
  EXPECT_EQ(t.lines.back().first.rfind("\n❌ Health check failed: Cannot reach server: ", 0), 0u);
  EXPECT_EQ(t.statuses.back(), "Health check failed - see results above");
}

// Without an identity nothing is sent to the pixel or the opens API; the notice says how to
// get one. A loopback URL is named as one recipients cannot reach.
TEST_F(HealthCheckTest, WithoutIdentityStepsThreeAndFourBecomeTheNotice) {
  // Only the URL is set, so no app id or secret is known.
  TrackingIdentity id;
  id.tracking_server_url = tracker.url();
  const Transcript t = run(id);
  std::vector<Line> expected = steps_1_and_2(tracker.url(), "ok (0 apps)");
  // Index 9 is right after "Server URL:": heading 1 takes 3 lines, ONLINE makes 4, heading 2 adds
  // 4 (blank, rule, title, rule) to make 8, and the URL line is the 9th.
  expected.insert(
      expected.begin() + 9,
      Line(
          "⚠️  This URL points at this computer: recipients elsewhere cannot load the pixel, so messages "
          "go out without it and opens are not counted",
          Color::orange));
  append(
      expected,
      {{"", Color::normal},
       {kRule, Color::normal},
       {"ℹ️  TRACKING PIXEL AND OPENS API", Color::blue},
       {kRule, Color::normal},
       {"⚠️  No tracking identity is configured: the pixel and the opens API were not tested",
        Color::orange},
       {"   Messages carry no tracking pixel until this installation is registered at the tracking service.",
        Color::normal},
       {"   On the machine that runs the service, register it and write its credentials file:",
        Color::normal},
       {"   quorvel-tracker register --db <tracker database> --name <this installation> --server-url " +
            tracker.url() + " --write-credentials '/opt/q/tracking_credentials.json'",
        Color::normal},
       {"   then start Quorvel again.", Color::normal},
       {"\n✅ Health check completed!", Color::green}});
  EXPECT_EQ(t.lines, expected);
  // Three statuses, because steps 3 and 4 report none of their own.
  EXPECT_EQ(t.statuses.size(), 3u);  // steps 1 and 2, and the end
}

}  // namespace
}  // namespace quorvel
