#pragma once
// The connection test of sender accounts: for each account an SMTP login and an IMAP login,
// each on the configured port and then on the usual alternatives, reported as styled lines,
// progress and a summary. It sends no mail and changes nothing in the application.
// run() blocks on the network (each attempt at most the time-out, 10 s) and runs on a thread
// of its own; it reaches a window only through its sink. cancel() may come from any thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class Clock;

// One account as a row of the accounts grid gives it.
struct AccountToTest {
  int row = 0;  // 1-based grid row
  std::string email;
  std::string password;  // sent to the servers only, never part of a line
  std::string smtp_server;
  int smtp_port = 587;
  std::string imap_server;
  int imap_port = 993;
};

// The accounts to test from the grid's rows (cells as text; positions 0..5 are Email,
// Password, SMTP Server, SMTP Port, IMAP Server, IMAP Port) and the selected row indices, or
// the text of a "Warning" box: nothing selected, no selected row with an address, or a port
// cell that is not a whole number (named by row and column, so nothing runs on a guess).
struct AccountTestSelection {
  std::vector<AccountToTest> accounts;
  std::string warning;  // empty when `accounts` is to be tested
};
AccountTestSelection select_accounts_to_test(const std::vector<std::vector<std::string>>& rows,
                                             const std::vector<int>& selected_rows);

// A login that worked.
struct WorkingPort {
  int port = 0;
  bool ssl = false;  // implicit TLS (465, 993) rather than STARTTLS
};

enum class LineStyle { success, error, warning, info, header };
enum class SummaryColor { green, orange, red };

struct AccountTestTotals {
  int total = 0;
  int tested = 0;
  int smtp_pass = 0;
  int smtp_fail = 0;
  int imap_pass = 0;
  int imap_fail = 0;
  int full_pass = 0;
};

class AccountTester {
 public:
  // Called on the test thread, in order.
  struct Sink {
    std::function<void(const std::string& text, LineStyle style)> line;
    std::function<void(int tested, const std::string& label)> progress;
    std::function<void(const std::string& text, SummaryColor color)> summary;
  };
  struct Options {
    std::filesystem::path ca_file;  // trusted CAs (tests); empty: the system's trust store
    // The port actually connected to for a port of the plan (tests move 465/587/993/143 to
    // free ports). Lines, the plan and the choice of implicit TLS use the plan's port.
    // Empty: the same port.
    std::function<int(int)> dial;
    std::chrono::milliseconds timeout{10000};  // each attempt's connect and each wait for a reply
  };

  AccountTester(Clock& clock, Options options);
  AccountTester(const AccountTester&) = delete;
  AccountTester& operator=(const AccountTester&) = delete;

  // Tests every account in order, then writes the final block. Returns false when cancelled:
  // then it stops before its next step and reports nothing more.
  bool run(const std::vector<AccountToTest>& accounts, const Sink& sink);
  // Any thread. Stops run() at its next step; the attempt under way ends at its time-out at most.
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

  // The SMTP ports to try, in order: the provider's usual ports, with the configured port first
  // when it is not one of them.
  static std::vector<int> smtp_ports(const AccountToTest& account);
  // The configured IMAP port, 993, 143, each once.
  static std::vector<int> imap_ports(const AccountToTest& account);
  // The usual SMTP ports of the account's provider, told by its address's domain and the host.
  static std::vector<int> provider_smtp_ports(const std::string& email, const std::string& smtp_server);

  // The first port on which the login works, or nothing. Blocks.
  std::optional<WorkingPort> _test_smtp_connection(const AccountToTest& account) const;
  std::optional<WorkingPort> _test_imap_connection(const AccountToTest& account) const;

  // The summary's colour: green when every account passed fully, orange when one did.
  static SummaryColor summary_color(const AccountTestTotals& totals);

  static constexpr int kSmtpsPort = 465;
  static constexpr int kImapsPort = 993;
  // Between an account's SMTP and IMAP tests, on the clock.
  static constexpr std::chrono::seconds kPause{1};

 private:
  bool smtp_login(const AccountToTest& account, int port) const;
  bool imap_login(const AccountToTest& account, int port) const;
  int dialed(int port) const;
  bool pause();

  Clock& clock_;
  const Options options_;
  std::atomic<bool> cancelled_{false};
  std::mutex pause_mutex_;
  std::condition_variable pause_cv_;
};

}  // namespace quorvel
