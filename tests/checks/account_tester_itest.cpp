// The account test against the loopback mail stack: real TLS, real logins, the plan's ports
// moved to the stack's free ports by the dial mapping.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "account_tester_harness.h"
#include "checks/account_tester.h"
#include "support/mail_env.h"
#include "support/net_support.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using testing::DialLog;
using testing::LoopbackSocket;
using testing::MailEnv;
using testing::ReportedLine;
using Ports = std::vector<int>;
using S = LineStyle;
namespace fs = std::filesystem;

// The separator of 70 '=' signs that the report writes around its headers.
const std::string kRule(70, '=');

class AccountTesterITest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings of the loopback stack come from the environment. Every test fails at once if they
    // are not set.
    env_ = MailEnv::from_environment();
    ASSERT_TRUE(env_) << "QUORVEL_MAIL_ENV is not set: start tests/servers/mailstack.sh or run through CTest";
    // The events file's size at set-up marks where this test's SMTP events begin. Anything before
    // that offset belongs to earlier tests.
    events_offset_ = static_cast<std::streamoff>(fs::file_size(env()["SMTP_EVENTS"]));
  }
  const MailEnv& env() const { return *env_; }

  // An account for the stack's first sender on the given ports. `row` is the grid row named in the
  // report header.
  AccountToTest sender1(int smtp_port, int imap_port, int row = 1) const {
    return {row,
            env()["SENDER1_USER"],
            env()["SENDER1_PASSWORD"],
            env()["MAIL_HOST"],
            smtp_port,
            env()["MAIL_HOST"],
            imap_port};
  }
  // Every port of the plans to a listener of the stack, unless the test sends it elsewhere.
  std::map<int, int> stack_ports(std::map<int, int> overrides = {}) const {
    // 25 also goes to the submission listener, so all three SMTP plan ports reach a real server.
    std::map<int, int> ports = {{465, env().port("SMTPS_PORT")},
                                {587, env().port("SUBMISSION_PORT")},
                                {25, env().port("SUBMISSION_PORT")},
                                {993, env().port("IMAPS_PORT")},
                                {143, env().port("IMAP_STARTTLS_PORT")}};
    // An override replaces one entry. For example, {587: closed port} sends 587 to the closed
    // socket while 465 still reaches SMTPS.
    for (const auto& [from, to] : overrides) ports[from] = to;
    return ports;
  }
  AccountTester::Options options(DialLog& dial) const {
    AccountTester::Options o;
    o.ca_file = env()["TEST_CA"];
    // The lambda captures `dial` by reference, so the DialLog must outlive any tester built with
    // these options.
    o.dial = [&dial](int port) { return dial(port); };
    return o;
  }
  // The SMTP server's events since the test began, on `listener`.
  std::vector<nlohmann::json> smtp_events(const std::string& listener) const {
    std::ifstream in(env()["SMTP_EVENTS"]);
    // Reading starts at the offset taken in SetUp, skipping earlier tests' events.
    in.seekg(events_offset_);
    std::vector<nlohmann::json> out;
    for (std::string line; std::getline(in, line);) {
      // Blank lines are skipped. Every other line is parsed as one JSON object, and parse throws
      // if it is not one.
      if (line.empty()) continue;
      auto e = nlohmann::json::parse(line);
      if (e["listener"] == listener) out.push_back(std::move(e));
    }
    return out;
  }
  std::vector<std::string> smtp_event_names(const std::string& listener) const {
    std::vector<std::string> names;
    for (const auto& e : smtp_events(listener)) {
      std::string name = e["event"];
      // Auth events carry their outcome, "auth:ok" or "auth:refused", so a test can tell a refused
      // login from no login at all.
      if (name == "auth") name += e["ok"] == true ? ":ok" : ":refused";
      names.push_back(name);
    }
    return names;
  }

  std::optional<MailEnv> env_;
  std::streamoff events_offset_ = 0;
  // Constructed with false. Its port is where the tests send any port they want to fail to
  // connect.
  LoopbackSocket closed_{false};
  // One virtual clock shared by the testers and run_account_test, so pauses pass without real
  // waiting.
  VirtualClock clock_{testing::test_epoch()};
};

struct LoginCase {
  const char* name;
  int configured;
  std::vector<int> closed;  // ports of the plan sent to a closed port
  // The ports dialed, in order, up to the one that logged in.
  Ports tried;
  int port;  // 0: every port failed
  // Whether the winning port used implicit TLS rather than STARTTLS.
  bool ssl;
};

// Prints just the name, so a failing case is reported by its name.
void PrintTo(const LoginCase& c, std::ostream* os) {
  *os << c.name;
}

class SmtpLoginITest : public AccountTesterITest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(SmtpLoginITest, FirstPortThatLogsInWins) {
  const LoginCase& c = GetParam();
  std::map<int, int> overrides;
  // Each plan port listed as closed is mapped to the closed socket; all others go to the stack.
  for (const int port : c.closed) overrides[port] = closed_.port();
  DialLog dial(stack_ports(overrides));
  const AccountTester tester(clock_, options(dial));

  // Only the SMTP check runs here.
  const auto result = tester._test_smtp_connection(sender1(c.configured, 993));

  // The dial log shows the order tried. In closed_587_then_465, for example, 587 is dialed, found
  // closed, and then 465 is dialed.
  EXPECT_EQ(dial.calls(), c.tried);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->port, c.port);
  EXPECT_EQ(result->ssl, c.ssl);
  // A login and a goodbye, and no mail.
  const std::string listener = c.ssl ? "smtps" : "submission";
  // Implicit TLS logs in straight after EHLO, while STARTTLS repeats EHLO after the upgrade. Both
  // end with QUIT and send no MAIL command.
  const std::vector<std::string> expected =
      c.ssl ? std::vector<std::string>{"ehlo", "auth:ok", "quit"}
            : std::vector<std::string>{"ehlo", "starttls", "ehlo", "auth:ok", "quit"};
  EXPECT_EQ(smtp_event_names(listener), expected);
}

// In implicit_tls_465, 587 is dialed ahead of the configured 465, so 465 is reached only once 587
// is closed. The unusual port 26 is dialed before any plan port.
INSTANTIATE_TEST_SUITE_P(Ports, SmtpLoginITest,
                         ::testing::Values(LoginCase{"starttls_587", 587, {}, {587}, 587, false},
                                           LoginCase{"implicit_tls_465", 465, {587}, {587, 465}, 465, true},
                                           // 26 is nobody's usual port: first, and skipped when closed.
                                           LoginCase{"closed_26_then_587", 26, {26}, {26, 587}, 587, false},
                                           LoginCase{
                                               "closed_587_then_465", 587, {587}, {587, 465}, 465, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class ImapLoginITest : public AccountTesterITest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(ImapLoginITest, FirstPortThatLogsInWins) {
  const LoginCase& c = GetParam();
  std::map<int, int> overrides;
  for (const int port : c.closed) overrides[port] = closed_.port();
  DialLog dial(stack_ports(overrides));
  const AccountTester tester(clock_, options(dial));

  // Only the IMAP check runs, and its configured port decides the first dial.
  const auto result = tester._test_imap_connection(sender1(587, c.configured));

  EXPECT_EQ(dial.calls(), c.tried);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->port, c.port);
  EXPECT_EQ(result->ssl, c.ssl);
}

// A closed 993 falls back to 143 over STARTTLS. The off-plan 1143 is dialed first, then 993.
INSTANTIATE_TEST_SUITE_P(
    Ports, ImapLoginITest,
    ::testing::Values(LoginCase{"implicit_tls_993", 993, {}, {993}, 993, true},
                      LoginCase{"starttls_143", 143, {}, {143}, 143, false},
                      LoginCase{"closed_993_then_143", 993, {993}, {993, 143}, 143, false},
                      LoginCase{"closed_1143_then_993", 1143, {1143}, {1143, 993}, 993, true}),
    [](const auto& info) { return std::string(info.param.name); });

// No login in clear text, none with a certificate for another host, none with a CA not trusted.
TEST_F(AccountTesterITest, UnsafeServersGetNoLogin) {
  // Each SMTP plan port fails in a different way: 587 reaches a listener without TLS, 465 one
  // whose certificate names another host, and 25 a closed port.
  DialLog dial(stack_ports({{587, env().port("SMTP_NOTLS_PORT")},
                            {465, env().port("SMTPS_WRONGHOST_PORT")},
                            {25, closed_.port()}}));
  const AccountTester tester(clock_, options(dial));

  EXPECT_FALSE(tester._test_smtp_connection(sender1(587, 993)));
  // All three ports are tried even after the first two could not be used.
  EXPECT_EQ(dial.calls(), (Ports{587, 465, 25}));
  // This event proves the tester really reached the plain-text server and stopped before logging
  // in, rather than failing to connect.
  EXPECT_EQ(smtp_event_names("notls").at(0), "ehlo") << "the plain-text listener was never reached";

  // The stack's own certificate, with the system's trust store only (the production set-up).
  DialLog stack(stack_ports());
  // No ca_file is set, so only system trust applies, and the stack's certificate makes both checks
  // fail.
  AccountTester::Options system_trust;
  system_trust.dial = [&stack](int port) { return stack(port); };
  const AccountTester untrusting(clock_, system_trust);
  EXPECT_FALSE(untrusting._test_smtp_connection(sender1(587, 993)));
  EXPECT_FALSE(untrusting._test_imap_connection(sender1(587, 993)));

  // A name beginning with "auth" on any listener would mean a login was attempted.
  for (const char* listener : {"notls", "wronghost", "smtps", "submission"})
    for (const std::string& event : smtp_event_names(listener))
      EXPECT_NE(event.rfind("auth", 0), 0u) << listener;
}

TEST_F(AccountTesterITest, WorkingAccountOnItsConfiguredPortsIsFullyFunctional) {
  DialLog dial(stack_ports());
  // Not const, because run_account_test calls run and may call cancel.
  AccountTester tester(clock_, options(dial));

  // The report header shows Row 4, but the account is numbered #1 as the first one tested.
  const auto record = testing::run_account_test(tester, clock_, {sender1(587, 993, 4)});

  EXPECT_TRUE(record.completed);
  // Working on its configured ports, the account needs one dial for SMTP and one for IMAP.
  EXPECT_EQ(dial.calls(), (Ports{587, 993}));
  const std::string user = env()["SENDER1_USER"];
  // The whole report: a header block, one heading and one result per protocol, the overall
  // verdict, then the totals block.
  const std::vector<ReportedLine> expected = {
      {"\n" + kRule, S::header},
      {"Testing Account #1: " + user + " (Row 4)", S::header},
      {kRule, S::header},
      {"\n📧 Testing SMTP (localhost:587)...", S::info},
      {"   ✅ SMTP: Connected successfully", S::success},
      {"\n📬 Testing IMAP (localhost:993)...", S::info},
      {"   ✅ IMAP: Connected successfully", S::success},
      {"\n✅ OVERALL: Account fully functional", S::success},
      {"\n\n" + kRule, S::header},
      {"TESTING COMPLETE", S::header},
      {kRule, S::header},
      {"\nTested: 1 account(s)", S::info},
      {"Fully Functional: 1 account(s)", S::success},
      {"SMTP Working: 1/1", S::success},
      {"IMAP Working: 1/1", S::success},
  };
  EXPECT_EQ(record.lines, expected);
  // One summary per account tested, green when every check passed.
  EXPECT_EQ(record.summaries, (std::vector<std::pair<std::string, SummaryColor>>{
                                  {"✅ Full Pass: 1  |  📧 SMTP: 1/1  |  📬 IMAP: 1/1", SummaryColor::green}}));
  // The last progress update counts one account tested and carries the completion label.
  EXPECT_EQ(record.progress.back(), (std::pair<int, std::string>{1, "✅ Testing completed!"}));
}

// Configured 465, whose provider's first port is 587: 587 works and is recommended. IMAP
// configured on a closed 143 falls back to 993.
TEST_F(AccountTesterITest, PortThatWorkedInsteadOfTheConfiguredOneIsRecommended) {
  // With 143 closed, IMAP moves on to 993.
  DialLog dial(stack_ports({{143, closed_.port()}}));
  AccountTester tester(clock_, options(dial));

  const auto record = testing::run_account_test(tester, clock_, {sender1(465, 143)});

  // SMTP configured on 465 dials 587 first and stops there. IMAP dials the closed 143, then 993.
  EXPECT_EQ(dial.calls(), (Ports{587, 143, 993}));
  // Skips the three header lines and the SMTP heading, taking the results through the first line
  // of the totals block.
  const std::vector<ReportedLine> results(record.lines.begin() + 4, record.lines.begin() + 11);
  EXPECT_EQ(results, (std::vector<ReportedLine>{
                         {"   ✅ SMTP: Connected on port 587 (tried 465)", S::warning},
                         {"   💡 Recommendation: Update SMTP port to 587", S::warning},
                         {"\n📬 Testing IMAP (localhost:143)...", S::info},
                         {"   ✅ IMAP: Connected on port 993 (tried 143)", S::warning},
                         {"   💡 Recommendation: Update IMAP port to 993", S::warning},
                         {"\n✅ OVERALL: Account fully functional", S::success},
                         {"\n\n" + kRule, S::header},
                     }));
}

TEST_F(AccountTesterITest, WrongPasswordFailsEveryPortAndIsNeverShown) {
  DialLog dial(stack_ports());
  AccountTester tester(clock_, options(dial));
  AccountToTest account = sender1(587, 993);
  // A password the stack refuses. It must never appear in the report.
  account.password = "Wrong-Secret-42";

  const auto record = testing::run_account_test(tester, clock_, {account});

  EXPECT_TRUE(record.completed);
  // Every plan port of both protocols is dialed exactly once before the account is given up.
  EXPECT_EQ(dial.calls(), (Ports{587, 465, 25, 993, 143}));
  const std::vector<ReportedLine> results(record.lines.begin() + 4, record.lines.begin() + 10);
  EXPECT_EQ(results, (std::vector<ReportedLine>{
                         {"   ❌ SMTP: All ports failed", S::error},
                         {"   💡 Check: credentials, server address, firewall", S::warning},
                         {"\n📬 Testing IMAP (localhost:993)...", S::info},
                         {"   ❌ IMAP: All ports failed", S::error},
                         {"   💡 Check: credentials, server address, firewall", S::warning},
                         {"\n❌ OVERALL: Account failed both tests", S::error},
                     }));
  // Each SMTP port was really asked, and refused the login.
  EXPECT_EQ(smtp_event_names("smtps"), (std::vector<std::string>{"ehlo", "auth:refused"}));
  const std::vector<std::string> submission = smtp_event_names("submission");
  // Two refusals on submission, because 587 and 25 both map to that listener.
  EXPECT_EQ(std::count(submission.begin(), submission.end(), "auth:refused"), 2);
  EXPECT_EQ(std::count(submission.begin(), submission.end(), "auth:ok"), 0);
  // shown() joins every line, so this covers the whole results area.
  EXPECT_EQ(record.shown().find(account.password), std::string::npos);
  // Each summary is red when nothing passed.
  for (const auto& s : record.summaries) EXPECT_EQ(s.second, SummaryColor::red);
}

// Two accounts: one fully working, one whose IMAP server is not there. Numbered in test order
// with their own grid rows; the summary turns orange.
TEST_F(AccountTesterITest, PartialSuccessAndRunningSummary) {
  DialLog dial(stack_ports());
  AccountTester tester(clock_, options(dial));
  AccountToTest partial = sender1(587, 993, 5);
  // An address with nothing listening, so IMAP fails on every port while SMTP works.
  partial.imap_server = "127.0.0.2";  // the stack listens on 127.0.0.1 only

  // The accounts are tested in list order, so the Row 2 account becomes #1 and the Row 5 account
  // #2.
  const auto record = testing::run_account_test(tester, clock_, {sender1(587, 993, 2), partial});

  const std::vector<std::string> texts = record.texts();
  // An account block is 8 lines when both checks pass, so account #2's title is at index 9. Its
  // failed IMAP adds a Check line, which puts its verdict at index 16.
  EXPECT_EQ(texts[1], "Testing Account #1: " + env()["SENDER1_USER"] + " (Row 2)");
  EXPECT_EQ(texts[9], "Testing Account #2: " + env()["SENDER1_USER"] + " (Row 5)");
  EXPECT_EQ(record.lines[16],
            (ReportedLine{"\n⚠️ OVERALL: Partial success - review details above", S::warning}));
  // One summary after each account, counted out of both accounts. After the first, SMTP and IMAP
  // are each 1/2. After the second, SMTP is 2/2 while IMAP stays 1/2. Both summaries are orange.
  EXPECT_EQ(record.summaries, (std::vector<std::pair<std::string, SummaryColor>>{
                                  {"✅ Full Pass: 1  |  📧 SMTP: 1/2  |  📬 IMAP: 1/2", SummaryColor::orange},
                                  {"✅ Full Pass: 1  |  📧 SMTP: 2/2  |  📬 IMAP: 1/2", SummaryColor::orange}}));
  // The last three lines of the report are the per-category totals.
  const std::vector<ReportedLine> totals(record.lines.end() - 3, record.lines.end());
  // The totals keep the success style even when a count falls short, as with IMAP 1/2 here.
  EXPECT_EQ(totals, (std::vector<ReportedLine>{{"Fully Functional: 1 account(s)", S::success},
                                               {"SMTP Working: 2/2", S::success},
                                               {"IMAP Working: 1/2", S::success}}));
}

}  // namespace
}  // namespace quorvel
