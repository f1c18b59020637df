/*
 * Tests the account test dialog against a fixture whose dial hook records each requested port, can
 * park the worker inside the call until the test releases it, and always answers with a port that
 * refuses the connection. settle() carries the worker through its timed pauses on the virtual
 * clock and then delivers its posted output to the widgets. The tests compare each results line
 * with its colour, the summary, the progress bar and the close button against fixed expectations.
 * The third test also checks which ports were dialed, that nothing stays queued and that the clock
 * never moved.
 */
#include "gui/editors/account_test_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <condition_variable>
#include <mutex>

#include "base/worker_threads.h"
#include "core/app_paths.h"
#include "gui/common/theme.h"
#include "support/net_support.h"
#include "support/workspace.h"
#include "widget_lookup.h"

namespace quorvel {
namespace {

using testing::child;
using namespace std::chrono_literals;

// Every port of the run goes to a closed loopback port: each attempt fails at once, so the
// run's course is fixed without any server.
class AccountTestDialogTest : public ::testing::Test, protected testing::Workspace {
 protected:
  // A window a failed test left open would keep its run waiting for the clock.
  ~AccountTestDialogTest() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (dynamic_cast<AccountTestDialog*>(w)) delete w;
    {
      // Released under the mutex and announced to every waiter, so a worker parked in dial() can
      // return; otherwise it would stay blocked past the end of the test.
      std::lock_guard g(mutex_);
      hold_ = false;
    }
    cv_.notify_all();
  }

  // Notifies before waiting because the test waits on the same condition variable for the first
  // port. The port asked for is only recorded: the answer is always closed_'s port, so every
  // attempt fails the same way.
  int dial(int port) {
    std::unique_lock lock(mutex_);
    dialed_.push_back(port);
    cv_.notify_all();
    cv_.wait(lock, [this] { return !hold_; });
    return closed_.port();
  }
  std::vector<int> dialed() {
    // Returns a copy taken under the lock, since the worker thread may still be appending.
    std::lock_guard g(mutex_);
    return dialed_;
  }
  // Runs the worker's output on the UI loop, moving the virtual clock over each pause, until
  // the run has ended.
  void settle() {
    ASSERT_TRUE(testing::wait_until(
        [this] {
          // On each poll, if the worker sleeps, the clock jumps straight to the earliest deadline,
          // so a pause costs no real time; polling stops once no worker runs.
          if (clock.sleeping() > 0) clock.advance(*clock.next_deadline() - clock.now());
          return workers.running() == 0;
        },
        60s));
    // Runs only after the worker has ended, so every line it posted reaches the dialog in one go.
    dispatcher.run_due();
  }
  static AccountToTest account(int row, const std::string& email) {
    // Password, then SMTP host and port, then IMAP host and port; the expected lines show
    // localhost:587 and localhost:993, and the password is checked never to appear in the results.
    return {row, email, "Secret-Pass-9", "localhost", 587, "localhost", 993};
  }
  // The results area's lines with the colour of their text.
  static std::vector<std::pair<std::string, QString>> shown_lines(const QTextEdit& results) {
    std::vector<std::pair<std::string, QString>> lines;
    for (QTextBlock b = results.document()->begin(); b.isValid(); b = b.next()) {
      // Empty blocks are skipped; the colour comes from the block's first fragment, so a line
      // counts as the colour it starts with.
      if (b.text().isEmpty()) continue;
      lines.emplace_back(b.text().toStdString(),
                         b.begin().fragment().charFormat().foreground().color().name());
    }
    return lines;
  }

  testing::LoopbackSocket closed_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> dialed_;
  // Guarded by mutex_; while true, dial() blocks its caller.
  bool hold_ = false;
  WorkerThreads workers;
  const AppPaths paths{dir, dir, dir / "config", {}};
  // The last member routes every connection the run makes through dial().
  AccountTestServices services{dispatcher, workers, clock,
                               paths,      {},      [this](int port) { return dial(port); }};
};

TEST_F(AccountTestDialogTest, LinesArriveInOrderInTheirStylesAndCloseWaitsForTheEnd) {
  QPointer<AccountTestDialog> dialog = _show_account_test_dialog(
      services, {account(1, "ann@quorvel.test"), account(3, "bob@quorvel.test")}, nullptr);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), "🔄 Testing 2 Account(s)");
  EXPECT_EQ(dialog->size(), QSize(750, 600));
  EXPECT_TRUE(dialog->isModal());
  auto* close = child<QPushButton>(*dialog, AccountTestDialog::kCloseButton);
  auto* progress = child<QProgressBar>(*dialog, AccountTestDialog::kProgressBar);
  auto* label = child<QLabel>(*dialog, AccountTestDialog::kProgressLabel);
  auto* results = child<QTextEdit>(*dialog, AccountTestDialog::kResults);
  auto* summary = child<QLabel>(*dialog, AccountTestDialog::kSummary);
  EXPECT_FALSE(close->isEnabled());
  // The maximum is the number of accounts, two here.
  EXPECT_EQ(progress->maximum(), 2);
  EXPECT_EQ(progress->value(), 0);
  EXPECT_EQ(label->text(), "Starting tests...");
  EXPECT_TRUE(results->isReadOnly());

  settle();

  const QString blue = theme_color("primary_blue_2"), cyan = theme_color("cyan"), red = theme_color("danger"),
                orange = theme_color("warning");
  const std::string rule(70, '=');
  std::vector<std::pair<std::string, QString>> expected;
  // Accounts are numbered #1 and #2 by position, while "Row" shows the row passed to account(), 1
  // and 3.
  for (const char* who : {"#1: ann@quorvel.test (Row 1)", "#2: bob@quorvel.test (Row 3)"}) {
    const std::vector<std::pair<std::string, QString>> one = {
        {rule, cyan},
        {std::string("Testing Account ") + who, cyan},
        {rule, cyan},
        {"📧 Testing SMTP (localhost:587)...", blue},
        {"   ❌ SMTP: All ports failed", red},
        {"   💡 Check: credentials, server address, firewall", orange},
        {"📬 Testing IMAP (localhost:993)...", blue},
        {"   ❌ IMAP: All ports failed", red},
        {"   💡 Check: credentials, server address, firewall", orange},
        {"❌ OVERALL: Account failed both tests", red}};
    expected.insert(expected.end(), one.begin(), one.end());
  }
  // With both protocols failing for both accounts, every count is 0 of 2, so the counts are shown
  // in the danger colour.
  const std::vector<std::pair<std::string, QString>> end = {{rule, cyan},
                                                            {"TESTING COMPLETE", cyan},
                                                            {rule, cyan},
                                                            {"Tested: 2 account(s)", blue},
                                                            {"Fully Functional: 0 account(s)", red},
                                                            {"SMTP Working: 0/2", red},
                                                            {"IMAP Working: 0/2", red}};
  expected.insert(expected.end(), end.begin(), end.end());
  EXPECT_EQ(shown_lines(*results), expected);
  // Each line with a line feed after it: blank lines where a line begins with one.
  EXPECT_TRUE(
      results->toPlainText().startsWith(QString::fromStdString("\n" + rule + "\nTesting Account #1")));
  // Each account block ends with a line feed, and the end block's first rule line begins with
  // another, which gives the three line feeds before it.
  EXPECT_TRUE(results->toPlainText().endsWith("\n\n\n" + QString::fromStdString(rule) +
                                              "\nTESTING COMPLETE\n" + QString::fromStdString(rule) +
                                              "\n\nTested: 2 account(s)\nFully Functional: 0 account(s)\n"
                                              "SMTP Working: 0/2\nIMAP Working: 0/2\n"));
  EXPECT_FALSE(results->toPlainText().contains("Secret-Pass-9"));

  EXPECT_EQ(summary->text(), "✅ Full Pass: 0  |  📧 SMTP: 0/2  |  📬 IMAP: 0/2");
  EXPECT_TRUE(summary->styleSheet().contains(red)) << summary->styleSheet().toStdString();
  EXPECT_EQ(progress->value(), 2);
  EXPECT_EQ(label->text(), "✅ Testing completed!");
  EXPECT_TRUE(close->isEnabled());
  // The click schedules deletion; sending the posted DeferredDelete events carries it out, which
  // clears the QPointer.
  close->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(dialog);
}

TEST_F(AccountTestDialogTest, FiveLineStylesAndThreeSummaryColours) {
  AccountTestDialog dialog(services, {account(1, "ann@quorvel.test")});
  const struct {
    LineStyle style;
    const char* color;
    int size;
  } styles[] = {{LineStyle::success, "success", 9},
                {LineStyle::error, "danger", 9},
                {LineStyle::warning, "warning", 9},
                {LineStyle::info, "primary_blue_2", 9},
                {LineStyle::header, "cyan", 10}};
  for (const auto& s : styles) {
    // Headers are 10 pt and the four other styles 9 pt; every style is bold Consolas in its theme
    // colour.
    const QTextCharFormat format = AccountTestDialog::line_format(s.style);
    EXPECT_EQ(format.foreground().color().name(), theme_color(s.color)) << s.color;
    EXPECT_EQ(format.fontWeight(), QFont::Bold) << s.color;
    EXPECT_EQ(format.fontPointSize(), s.size) << s.color;
    EXPECT_EQ(format.fontFamilies().toStringList().value(0), "Consolas") << s.color;
  }
  auto* summary = child<QLabel>(dialog, AccountTestDialog::kSummary);
  EXPECT_EQ(summary->text(), "");
  for (const auto& [color, name] :
       {std::pair{SummaryColor::green, "success"}, std::pair{SummaryColor::orange, "warning"},
        std::pair{SummaryColor::red, "danger"}}) {
    // Each summary colour must place its matching theme colour in the label's style sheet.
    dialog.set_summary("text", color);
    EXPECT_TRUE(summary->styleSheet().contains(theme_color(name))) << name;
  }
  EXPECT_EQ(summary->font().pointSize(), 11);
  EXPECT_TRUE(summary->font().bold());
}

// Closed while the first account's SMTP attempt is under way: that attempt's result and every
// later account are dropped, and nothing more reaches the UI loop.
TEST_F(AccountTestDialogTest, ClosingMidRunStopsTheRemainingAccounts) {
  // Set before the dialog starts its worker, so the very first dial parks the worker.
  hold_ = true;
  QPointer<AccountTestDialog> dialog = _show_account_test_dialog(
      services,
      {account(1, "ann@quorvel.test"), account(2, "bob@quorvel.test"), account(3, "cy@quorvel.test")},
      nullptr);
  {
    std::unique_lock lock(mutex_);
    // A recorded port means the first SMTP attempt is under way.
    ASSERT_TRUE(cv_.wait_for(lock, 60s, [this] { return !dialed_.empty(); }));
  }
  // Delivers only what the worker posted before it parked, so the SMTP line is the last one shown.
  dispatcher.run_due();
  auto* results = child<QTextEdit>(*dialog, AccountTestDialog::kResults);
  EXPECT_EQ(shown_lines(*results).back().first, "📧 Testing SMTP (localhost:587)...");

  // Closed first and released after, so the worker returns from dial() to a closed dialog.
  dialog->close();
  {
    std::lock_guard g(mutex_);
    hold_ = false;
  }
  cv_.notify_all();
  ASSERT_TRUE(testing::wait_until([this] { return workers.running() == 0; }, 60s));

  // Only the first SMTP port was dialed: no IMAP attempt and no later account followed.
  EXPECT_EQ(dialed(), std::vector<int>{587});
  EXPECT_EQ(dispatcher.pending(), 0u);
  EXPECT_EQ(clock.now(), testing::test_epoch());  // no pause was waited for
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(dialog);
}

}  // namespace
}  // namespace quorvel
