#pragma once
// The window of an account connection test: it runs the test of the chosen accounts on a
// worker thread and shows its lines, progress and summary as they come. Closing the window
// stops the accounts not yet tested; what the attempt under way finds is dropped. UI thread only.
#include <QDialog>
#include <QTextCharFormat>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "checks/account_tester.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace quorvel {

class Clock;
class Dispatcher;
class WorkerThreads;
struct AppPaths;

// What the window needs from the application; all outlive the window's run.
struct AccountTestServices {
  Dispatcher& dispatcher;  // the run's output comes back through it
  WorkerThreads& workers;
  Clock& clock;                        // the pause between an account's SMTP and IMAP tests
  const AppPaths& paths;               // the window icon
  std::filesystem::path ca_file = {};  // trusted CAs (tests); empty: the system's trust store
  std::function<int(int)> dial = {};   // see AccountTester::Options::dial; empty in production
};

class AccountTestDialog final : public QDialog {
 public:
  // Builds the window; start() runs the test.
  AccountTestDialog(const AccountTestServices& services, std::vector<AccountToTest> accounts,
                    QWidget* parent = nullptr);
  ~AccountTestDialog() override;

  // Starts the run on a worker thread. Once only.
  void start();

  // The run's output, on the UI thread: a line appended with a line feed, in its style.
  void add_result(const std::string& text, LineStyle style);
  void set_progress(int tested, const std::string& label);
  void set_summary(const std::string& text, SummaryColor color);

  // How a line of `style` is drawn: monospace ("Consolas" first), bold, coloured.
  static QTextCharFormat line_format(LineStyle style);
  // The theme colour name of a summary colour.
  static const char* summary_theme_color(SummaryColor color);

  // Closing by any way (Close, Escape, the window's close box) stops the run.
  void done(int result) override;

  static constexpr const char* kResults = "results";
  static constexpr const char* kProgressBar = "progress_bar";
  static constexpr const char* kProgressLabel = "progress_label";
  static constexpr const char* kSummary = "summary";
  static constexpr const char* kCloseButton = "close";

 private:
  void finished();

  const AccountTestServices services_;
  const std::vector<AccountToTest> accounts_;
  std::shared_ptr<AccountTester> tester_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  QProgressBar* progress_ = nullptr;
  QLabel* progress_label_ = nullptr;
  QTextEdit* results_ = nullptr;
  QLabel* summary_ = nullptr;
  QPushButton* close_ = nullptr;
};

// Opens the modal window (deleted on close) titled "🔄 Testing {count} Account(s)" and starts
// the run. Does not block. REQUIRES: `accounts` not empty (select_accounts_to_test gives them).
AccountTestDialog* _show_account_test_dialog(const AccountTestServices& services,
                                             std::vector<AccountToTest> accounts, QWidget* parent);

}  // namespace quorvel
