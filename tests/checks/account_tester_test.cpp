// The account test's plans and report without servers: port orders, the choice of accounts from
// the grid, the run's lines when every port is closed, the pause and stopping.
#include "checks/account_tester.h"

#include <gtest/gtest.h>

#include "account_tester_harness.h"
#include "support/net_support.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using testing::DialLog;
using testing::LoopbackSocket;
using testing::ReportedLine;
using Ports = std::vector<int>;

struct ProviderCase {
  const char* email;
  const char* host;
  Ports ports;
};

TEST(AccountTesterPorts, ProviderRulesFirstMatchWins) {
  const ProviderCase cases[] = {
      {"ann@gmail.com", "mail.example.org", {587, 465}},
      {"ann@Corp.Example", "SMTP.GMAIL.com", {587, 465}},  // the host too, in any case
      {"ann@GoogleMail.GMAIL.co", "", {587, 465}},
      {"ann@shop.example", "smtp.hostinger.com", {587, 465, 25}},
      {"ann@hostinger.example", "mail.example", {587, 465, 25}},
      {"ann@gmail.com", "smtp.hostinger.com", {587, 465}},  // gmail before hostinger
      {"ann@outlook.com", "", {587, 465}},
      {"ann@hotmail.co.uk", "", {587, 465}},
      {"ann@live.example", "", {587, 465}},
      {"ann@corp.example", "smtp-mail.outlook.com", {587, 465, 25}},  // outlook: the domain only
      {"ann@yahoo.com", "", {465, 587}},
      {"ann@corp.example", "smtp.mail.yahoo.com", {587, 465, 25}},  // yahoo: the domain only
      {"ann@hostinger-yahoo.example", "", {587, 465, 25}},          // hostinger before yahoo
      {"gmail", "", {587, 465, 25}},                                // no at sign: no domain
      {"ann@quorvel.test", "localhost", {587, 465, 25}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AccountTester::provider_smtp_ports(c.email, c.host), c.ports) << c.email << " " << c.host;
}

TEST(AccountTesterPorts, ConfiguredPortLeadsOnlyWhenTheProviderDoesNotUseIt) {
  struct Case {
    const char* email;
    int smtp_port;
    Ports smtp;
    int imap_port;
    Ports imap;
  };
  const Case cases[] = {
      {"ann@quorvel.test", 26, {26, 587, 465, 25}, 993, {993, 143}},
      {"ann@gmail.com", 465, {587, 465}, 143, {143, 993}},
      {"ann@yahoo.com", 587, {465, 587}, 1143, {1143, 993, 143}},
      {"ann@quorvel.test", 25, {587, 465, 25}, 993, {993, 143}},
      {"ann@gmail.com", 25, {25, 587, 465}, 993, {993, 143}},
  };
  for (const auto& c : cases) {
    AccountToTest account;
    account.email = c.email;
    account.smtp_port = c.smtp_port;
    account.imap_port = c.imap_port;
    EXPECT_EQ(AccountTester::smtp_ports(account), c.smtp) << c.email << " " << c.smtp_port;
    EXPECT_EQ(AccountTester::imap_ports(account), c.imap) << c.imap_port;
  }
}

TEST(AccountTesterPorts, SummaryIsGreenOnlyWhenEveryAccountPassedFully) {
  const auto color = [](int total, int full) {
    AccountTestTotals t;
    t.total = total;
    t.full_pass = full;
    return AccountTester::summary_color(t);
  };
  EXPECT_EQ(color(3, 3), SummaryColor::green);
  EXPECT_EQ(color(3, 2), SummaryColor::orange);
  EXPECT_EQ(color(3, 1), SummaryColor::orange);
  EXPECT_EQ(color(3, 0), SummaryColor::red);
}

// ---- choosing the accounts from the grid ----

using Rows = std::vector<std::vector<std::string>>;

TEST(AccountTestSelection, SelectedRowsWithAnAddressInGridOrder) {
  const Rows rows = {
      {"a@quorvel.test", "pw-a", "smtp.a", "2525", "imap.a", "1143", "Yes"},
      {"", "pw-b", "smtp.b", "587", "imap.b", "993"},
      {"c@quorvel.test", "pw-c", "smtp.c", "", "imap.c", " "},
      {"d@quorvel.test"},
  };
  // Unsorted, repeated, and beyond the grid.
  const AccountTestSelection s = select_accounts_to_test(rows, {3, 2, 0, 1, 2, 7, -1});
  EXPECT_EQ(s.warning, "");
  ASSERT_EQ(s.accounts.size(), 3u);
  const AccountToTest& a = s.accounts[0];
  EXPECT_EQ(a.row, 1);
  EXPECT_EQ(a.email, "a@quorvel.test");
  EXPECT_EQ(a.password, "pw-a");
  EXPECT_EQ(a.smtp_server, "smtp.a");
  EXPECT_EQ(a.smtp_port, 2525);
  EXPECT_EQ(a.imap_server, "imap.a");
  EXPECT_EQ(a.imap_port, 1143);
  EXPECT_EQ(s.accounts[1].row, 3);
  EXPECT_EQ(s.accounts[1].smtp_port, 587);
  EXPECT_EQ(s.accounts[1].imap_port, 993);
  const AccountToTest& d = s.accounts[2];
  EXPECT_EQ(d.row, 4);
  EXPECT_EQ(d.password, "");
  EXPECT_EQ(d.smtp_server, "");
  EXPECT_EQ(d.smtp_port, 587);
  EXPECT_EQ(d.imap_port, 993);
}

TEST(AccountTestSelection, WarningsInPlaceOfAccounts) {
  const Rows rows = {
      {"a@quorvel.test", "pw", "smtp.a", "587", "imap.a", "993"},
      {"", "pw", "smtp.b", "587"},
      {"c@quorvel.test", "pw", "smtp.c", "5.0", "imap.c", "993"},
      {"d@quorvel.test", "pw", "smtp.d", " 465 ", "imap.d", "nine"},
      {"", "pw", "smtp.e", "junk"},
  };
  const struct {
    std::vector<int> selected;
    const char* warning;
  } cases[] = {
      {{}, "Select account(s) to test"},
      {{1}, "No valid accounts selected"},
      {{1, 9}, "No valid accounts selected"},
      {{4}, "No valid accounts selected"},  // no address: its port cell is not looked at
      {{0, 2}, "Row 3: SMTP Port \"5.0\" is not a whole number"},
      {{3, 0}, "Row 4: IMAP Port \"nine\" is not a whole number"},
  };
  for (const auto& c : cases) {
    const AccountTestSelection s = select_accounts_to_test(rows, c.selected);
    EXPECT_EQ(s.warning, c.warning);
    EXPECT_TRUE(s.accounts.empty()) << c.warning;
  }
}

// ---- runs where nothing answers ----

class AccountTesterRun : public ::testing::Test {
 protected:
  AccountToTest account(int row, const std::string& email, int smtp_port, int imap_port) const {
    return {row, email, kPassword, "localhost", smtp_port, "localhost", imap_port};
  }
  AccountTester::Options options() {
    AccountTester::Options o;
    o.dial = [this](int port) { return dial(port); };
    return o;
  }

  static constexpr const char* kPassword = "Never-Shown-7";
  LoopbackSocket closed{false};
  DialLog dial{{}, closed.port()};
  VirtualClock clock{testing::test_epoch()};
  AccountTester tester{clock, options()};
};

TEST_F(AccountTesterRun, EveryPortTriedInOrderAndEveryFailureReported) {
  const std::vector<AccountToTest> accounts = {account(1, "ann@quorvel.test", 26, 993),
                                               account(3, "bob@gmail.com", 465, 143)};

  const auto record = testing::run_account_test(tester, clock, accounts);

  EXPECT_TRUE(record.completed);
  EXPECT_EQ(dial.calls(), (Ports{26, 587, 465, 25, 993, 143, 587, 465, 143, 993}));
  const std::string rule(70, '=');
  const std::string smtp_failed = "   ❌ SMTP: All ports failed";
  const std::string imap_failed = "   ❌ IMAP: All ports failed";
  const std::string check = "   💡 Check: credentials, server address, firewall";
  using S = LineStyle;
  const std::vector<ReportedLine> expected = {
      {"\n" + rule, S::header},
      {"Testing Account #1: ann@quorvel.test (Row 1)", S::header},
      {rule, S::header},
      {"\n📧 Testing SMTP (localhost:26)...", S::info},
      {smtp_failed, S::error},
      {check, S::warning},
      {"\n📬 Testing IMAP (localhost:993)...", S::info},
      {imap_failed, S::error},
      {check, S::warning},
      {"\n❌ OVERALL: Account failed both tests", S::error},
      {"\n" + rule, S::header},
      {"Testing Account #2: bob@gmail.com (Row 3)", S::header},
      {rule, S::header},
      {"\n📧 Testing SMTP (localhost:465)...", S::info},
      {smtp_failed, S::error},
      {check, S::warning},
      {"\n📬 Testing IMAP (localhost:143)...", S::info},
      {imap_failed, S::error},
      {check, S::warning},
      {"\n❌ OVERALL: Account failed both tests", S::error},
      {"\n\n" + rule, S::header},
      {"TESTING COMPLETE", S::header},
      {rule, S::header},
      {"\nTested: 2 account(s)", S::info},
      {"Fully Functional: 0 account(s)", S::error},
      {"SMTP Working: 0/2", S::error},
      {"IMAP Working: 0/2", S::error},
  };
  EXPECT_EQ(record.lines, expected);
  EXPECT_EQ(record.progress, (std::vector<std::pair<int, std::string>>{{1, "Testing: 1 of 2 completed"},
                                                                       {2, "Testing: 2 of 2 completed"},
                                                                       {2, "✅ Testing completed!"}}));
  const std::string summary = "✅ Full Pass: 0  |  📧 SMTP: 0/2  |  📬 IMAP: 0/2";
  EXPECT_EQ(record.summaries, (std::vector<std::pair<std::string, SummaryColor>>{
                                  {summary, SummaryColor::red}, {summary, SummaryColor::red}}));
  // One second between each account's SMTP and IMAP tests, on the clock.
  using std::chrono::seconds;
  EXPECT_EQ(record.pauses,
            (std::vector<std::pair<std::chrono::microseconds, size_t>>{{seconds(1), 6}, {seconds(1), 16}}));
  EXPECT_EQ(record.shown().find(kPassword), std::string::npos);
}

// Stopped during the pause: it ends at once, without the clock moving, and reports nothing more.
TEST_F(AccountTesterRun, CancelEndsThePauseAndTheRun) {
  const std::vector<AccountToTest> accounts = {account(1, "ann@quorvel.test", 587, 993),
                                               account(2, "bob@quorvel.test", 587, 993)};
  std::vector<std::string> lines;
  AccountTester::Sink sink{[&](const std::string& text, LineStyle) { lines.push_back(text); },
                           [](int, const std::string&) {}, [](const std::string&, SummaryColor) {}};
  bool completed = true;
  std::thread runner([&] { completed = tester.run(accounts, sink); });
  ASSERT_TRUE(testing::wait_until([&] { return clock.sleeping() == 1; }, std::chrono::seconds(60)));
  const TimePoint paused_at = clock.now();
  tester.cancel();
  runner.join();

  EXPECT_FALSE(completed);
  EXPECT_EQ(clock.now(), paused_at);
  EXPECT_EQ(lines.size(), 6u);  // the first account's heading and SMTP result
  EXPECT_EQ(dial.calls(), (Ports{587, 465, 25}));
}

// Stopped during an attempt: the attempt's result is dropped and no other port is tried.
TEST_F(AccountTesterRun, CancelDuringAnAttemptDropsItsResult) {
  AccountTester::Options o;
  std::vector<int> dialed;
  AccountTester* self = nullptr;
  o.dial = [&](int port) {
    dialed.push_back(port);
    self->cancel();
    return closed.port();
  };
  AccountTester stopping(clock, o);
  self = &stopping;

  const auto record = testing::run_account_test(
      stopping, clock, {account(1, "ann@quorvel.test", 587, 993), account(2, "bob@quorvel.test", 587, 993)});

  EXPECT_FALSE(record.completed);
  EXPECT_EQ(dialed, Ports{587});
  ASSERT_EQ(record.lines.size(), 4u);
  EXPECT_EQ(record.lines.back().text, "\n📧 Testing SMTP (localhost:587)...");
  EXPECT_TRUE(record.progress.empty());
  EXPECT_TRUE(record.summaries.empty());
}

}  // namespace
}  // namespace quorvel
