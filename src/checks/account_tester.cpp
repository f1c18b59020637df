/*
 * Turns the selected rows of the accounts grid into accounts, then tests each account's SMTP and
 * IMAP logins without sending mail. select_accounts_to_test parses and validates the rows. For
 * each account, run calls _test_smtp_connection, pauses on the injected Clock, calls
 * _test_imap_connection, and then writes lines, progress and a running summary to the sink. Each
 * connection test walks a port list built by smtp_ports or imap_ports and stops at the first port
 * whose login works. cancel sets an atomic flag that every loop checks and wakes the pause, so a
 * cancelled run stops before its next attempt.
 */
#include "checks/account_tester.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "base/ascii.h"
#include "base/clock.h"
#include "mail/imap_client.h"
#include "mail/smtp_client.h"

namespace quorvel {
namespace {

const std::string kRule(70, '=');

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// A row shorter than the grid gives empty cells rather than reading past its end.
std::string cell(const std::vector<std::string>& row, size_t position) {
  return position < row.size() ? row[position] : std::string();
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A port cell: empty means `fallback`; otherwise a whole number, blanks around it allowed.
std::optional<int> port_cell(const std::string& text, int fallback) {
  // An empty cell or a cell of blanks means the fallback: "" gives fallback, and "  465 " gives
  // 465.
  std::string_view digits = trimmed(text);
  if (digits.empty()) return fallback;
  // from_chars takes no '+', so a leading '+' is stripped; "+-5" is refused so that two signs are
  // not accepted.
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return std::nullopt;
  }
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check rejects "587a" and "58 7"; digits.empty() catches a lone "+", and values outside
  // int's range also fail.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

// Valid TCP port numbers: 1 through 65535.
bool usable_port(int port) {
  return port > 0 && port <= 65535;
}

}  // namespace

AccountTestSelection select_accounts_to_test(const std::vector<std::vector<std::string>>& rows,
                                             const std::vector<int>& selected_rows) {
  AccountTestSelection out;
  if (selected_rows.empty()) {
    out.warning = "Select account(s) to test";
    return out;
  }
  // The set drops duplicate selections and sorts them, so accounts are tested in grid order
  // whatever order they were selected in.
  const std::set<int> distinct(selected_rows.begin(), selected_rows.end());
  for (const int index : distinct) {
    // Indices outside the grid are skipped, and so are rows without an address (below); neither
    // case produces a warning of its own.
    if (index < 0 || static_cast<size_t>(index) >= rows.size()) continue;
    const std::vector<std::string>& row = rows[static_cast<size_t>(index)];
    AccountToTest account;
    account.row = index + 1;
    account.email = cell(row, 0);
    if (account.email.empty()) continue;
    account.password = cell(row, 1);
    account.smtp_server = cell(row, 2);
    account.imap_server = cell(row, 4);
    // Empty port cells mean 587 for SMTP and 993 for IMAP.
    const auto smtp_port = port_cell(cell(row, 3), 587);
    const auto imap_port = port_cell(cell(row, 5), 993);
    // The first unreadable port cell cancels the whole selection, including accounts already
    // gathered. SMTP is named when both cells are bad: index 2 with SMTP Port "abc" gives 'Row 3:
    // SMTP Port "abc" is not a whole number'.
    if (!smtp_port || !imap_port) {
      const bool smtp = !smtp_port;
      return {{},
              "Row " + std::to_string(account.row) + ": " + (smtp ? "SMTP Port" : "IMAP Port") + " \"" +
                  cell(row, smtp ? 3 : 5) + "\" is not a whole number"};
    }
    account.smtp_port = *smtp_port;
    account.imap_port = *imap_port;
    out.accounts.push_back(std::move(account));
  }
  // Reached when every selected index was out of range or had no address.
  if (out.accounts.empty()) out.warning = "No valid accounts selected";
  return out;
}

AccountTester::AccountTester(Clock& clock, Options options) : clock_(clock), options_(std::move(options)) {}

std::vector<int> AccountTester::provider_smtp_ports(const std::string& email,
                                                    const std::string& smtp_server) {
  // The domain is whatever follows the last '@', lowercased; an address without '@' leaves the
  // domain empty, so only the host can match.
  const size_t at = email.rfind('@');
  const std::string domain = at == std::string::npos ? std::string() : ascii_lower(email.substr(at + 1));
  const std::string host = ascii_lower(smtp_server);
  if (contains(domain, "gmail") || contains(host, "gmail")) return {587, 465};
  if (contains(host, "hostinger") || contains(domain, "hostinger")) return {587, 465, 25};
  if (contains(domain, "outlook") || contains(domain, "hotmail") || contains(domain, "live"))
    return {587, 465};
  if (contains(domain, "yahoo")) return {465, 587};
  return {587, 465, 25};
}

std::vector<int> AccountTester::smtp_ports(const AccountToTest& account) {
  std::vector<int> ports = provider_smtp_ports(account.email, account.smtp_server);
  // The configured port goes first only when the provider's list lacks it; otherwise the
  // provider's order stands. Gmail configured as 465 gives {587, 465}, and as 2525 gives {2525,
  // 587, 465}.
  if (std::find(ports.begin(), ports.end(), account.smtp_port) == ports.end())
    ports.insert(ports.begin(), account.smtp_port);
  return ports;
}

std::vector<int> AccountTester::imap_ports(const AccountToTest& account) {
  std::vector<int> ports;
  // Duplicates are dropped and order is kept: configured 993 gives {993, 143}, and configured 143
  // gives {143, 993}.
  for (const int port : {account.imap_port, kImapsPort, 143})
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  return ports;
}

SummaryColor AccountTester::summary_color(const AccountTestTotals& totals) {
  // A run of zero accounts counts as green, since 0 equals 0.
  if (totals.full_pass == totals.total) return SummaryColor::green;
  return totals.full_pass > 0 ? SummaryColor::orange : SummaryColor::red;
}

int AccountTester::dialed(int port) const {
  return options_.dial ? options_.dial(port) : port;
}

bool AccountTester::smtp_login(const AccountToTest& account, int port) const {
  // Both the planned and the dialed port are checked, because dial may map a planned port to
  // anything.
  if (!usable_port(port)) return false;
  const int to = dialed(port);
  if (!usable_port(to)) return false;
  // Implicit TLS is a property of the planned port, wherever a test dials it; 0 names no port.
  const SmtpTimeouts timeouts{
      options_.timeout,
      std::max(std::chrono::ceil<std::chrono::seconds>(options_.timeout), std::chrono::seconds(1))};
  // The second timeout is the first rounded up to whole seconds, never below 1 s: 10000 ms gives
  // 10 s, and 300 ms gives 1 s.
  const SmtpClient client(options_.ca_file, timeouts, port == kSmtpsPort ? to : 0);
  return client.check_login({account.smtp_server, to, account.email, account.password}).ok;
}

bool AccountTester::imap_login(const AccountToTest& account, int port) const {
  if (!usable_port(port)) return false;
  const int to = dialed(port);
  if (!usable_port(to)) return false;
  ImapClientOptions options;
  options.ca_file = options_.ca_file;
  options.timeout = options_.timeout;
  ImapClient client(options);
  // The connection goes to the dialed port, but the security mode follows the planned one: 993
  // means implicit TLS, and any other port means STARTTLS.
  const ImapEndpoint endpoint{account.imap_server,
                              static_cast<std::uint16_t>(to),
                              port == kImapsPort ? ImapSecurity::implicit_tls : ImapSecurity::starttls,
                              {}};
  // A failed connect returns before login, so no LOGOUT is sent.
  if (!client.connect(endpoint).ok()) return false;
  const bool ok = client.login(account.email, account.password).ok();
  // The login is what is being tested; LOGOUT closes the connection whatever the server answers.
  client.logout();
  return ok;
}

std::optional<WorkingPort> AccountTester::_test_smtp_connection(const AccountToTest& account) const {
  for (const int port : smtp_ports(account)) {
    // Cancellation is checked before each port only; a login already under way runs until it
    // answers or times out.
    if (cancelled()) return std::nullopt;
    if (smtp_login(account, port)) return WorkingPort{port, port == kSmtpsPort};
  }
  return std::nullopt;
}

std::optional<WorkingPort> AccountTester::_test_imap_connection(const AccountToTest& account) const {
  for (const int port : imap_ports(account)) {
    if (cancelled()) return std::nullopt;
    if (imap_login(account, port)) return WorkingPort{port, port == kImapsPort};
  }
  return std::nullopt;
}

void AccountTester::cancel() {
  cancelled_ = true;
  // Goes through the clock so that a pause waiting on it wakes at once rather than after kPause.
  clock_.notify(pause_mutex_, pause_cv_);
}

bool AccountTester::pause() {
  std::unique_lock lock(pause_mutex_);
  // The wait ends after kPause of clock time, or early when the predicate sees cancelled(). The
  // return value tells run whether to go on.
  clock_.wait_until(lock, pause_cv_, clock_.now() + kPause, [this] { return cancelled(); });
  return !cancelled();
}

bool AccountTester::run(const std::vector<AccountToTest>& accounts, const Sink& sink) {
  AccountTestTotals totals;
  totals.total = static_cast<int>(accounts.size());
  const std::string total = std::to_string(totals.total);

  // Writes one protocol's result; returns whether it passed.
  const auto report = [&](const char* protocol, const std::optional<WorkingPort>& result, int configured) {
    const std::string name(protocol);
    if (!result) {
      sink.line("   ❌ " + name + ": All ports failed", LineStyle::error);
      sink.line("   💡 Check: credentials, server address, firewall", LineStyle::warning);
      return false;
    }
    if (result->port == configured) {
      sink.line("   ✅ " + name + ": Connected successfully", LineStyle::success);
    } else {
      const std::string port = std::to_string(result->port);
      sink.line(
          "   ✅ " + name + ": Connected on port " + port + " (tried " + std::to_string(configured) + ")",
          LineStyle::warning);
      sink.line("   💡 Recommendation: Update " + name + " port to " + port, LineStyle::warning);
    }
    return true;
  };

  for (size_t i = 0; i < accounts.size(); ++i) {
    const AccountToTest& account = accounts[i];
    // A cancelled run returns false right away: neither the current account's verdict, progress
    // and summary nor the final block are written.
    if (cancelled()) return false;
    sink.line("\n" + kRule, LineStyle::header);
    sink.line("Testing Account #" + std::to_string(i + 1) + ": " + account.email + " (Row " +
                  std::to_string(account.row) + ")",
              LineStyle::header);
    sink.line(kRule, LineStyle::header);

    sink.line("\n📧 Testing SMTP (" + account.smtp_server + ":" + std::to_string(account.smtp_port) + ")...",
              LineStyle::info);
    const auto smtp = _test_smtp_connection(account);
    if (cancelled()) return false;
    const bool smtp_ok = report("SMTP", smtp, account.smtp_port);
    // The conditional expression selects which counter to increment, so each account adds to
    // exactly one of pass and fail per protocol.
    ++(smtp_ok ? totals.smtp_pass : totals.smtp_fail);

    if (!pause()) return false;

    sink.line("\n📬 Testing IMAP (" + account.imap_server + ":" + std::to_string(account.imap_port) + ")...",
              LineStyle::info);
    const auto imap = _test_imap_connection(account);
    if (cancelled()) return false;
    const bool imap_ok = report("IMAP", imap, account.imap_port);
    ++(imap_ok ? totals.imap_pass : totals.imap_fail);

    if (smtp_ok && imap_ok) {
      ++totals.full_pass;
      sink.line("\n✅ OVERALL: Account fully functional", LineStyle::success);
    } else if (smtp_ok || imap_ok) {
      sink.line("\n⚠️ OVERALL: Partial success - review details above", LineStyle::warning);
    } else {
      sink.line("\n❌ OVERALL: Account failed both tests", LineStyle::error);
    }

    ++totals.tested;
    // Progress and summary are sent after every account, so the window shows running totals. With
    // 2 of 3 tested and 1 fully passed, the colour is orange, because summary_color compares
    // full_pass with total rather than with tested.
    sink.progress(totals.tested, "Testing: " + std::to_string(totals.tested) + " of " + total + " completed");
    sink.summary("✅ Full Pass: " + std::to_string(totals.full_pass) +
                     "  |  📧 SMTP: " + std::to_string(totals.smtp_pass) + "/" + total +
                     "  |  📬 IMAP: " + std::to_string(totals.imap_pass) + "/" + total,
                 summary_color(totals));
  }
  // A cancel that arrives during the last account's reporting still suppresses the final block.
  if (cancelled()) return false;

  // A count of zero is styled as an error, any other count as a success.
  const auto counted = [](int count) { return count > 0 ? LineStyle::success : LineStyle::error; };
  sink.line("\n\n" + kRule, LineStyle::header);
  sink.line("TESTING COMPLETE", LineStyle::header);
  sink.line(kRule, LineStyle::header);
  sink.line("\nTested: " + total + " account(s)", LineStyle::info);
  sink.line("Fully Functional: " + std::to_string(totals.full_pass) + " account(s)",
            counted(totals.full_pass));
  sink.line("SMTP Working: " + std::to_string(totals.smtp_pass) + "/" + total, counted(totals.smtp_pass));
  sink.line("IMAP Working: " + std::to_string(totals.imap_pass) + "/" + total, counted(totals.imap_pass));
  sink.progress(totals.tested, "✅ Testing completed!");
  return true;
}

}  // namespace quorvel
