/*
 * Implements the account-test harness. run_account_test runs AccountTester::run on a thread of its
 * own. Its sink appends every line, progress update and summary under one mutex. Meanwhile the
 * calling thread polls, moves the virtual clock to each sleeper's next deadline and notes each
 * pause. DialLog records every port dialed and maps it through the test's targets.
 */
#include "account_tester_harness.h"

#include <atomic>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"

namespace quorvel::testing {

void PrintTo(const ReportedLine& line, std::ostream* os) {
  // Indexed by the LineStyle's underlying value, so this order must match the enum's.
  static const char* const kStyles[] = {"success", "error", "warning", "info", "header"};
  *os << kStyles[static_cast<int>(line.style)] << " \"" << line.text << "\"";
}

std::vector<std::string> AccountTestRecord::texts() const {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line.text);
  return out;
}

std::string AccountTestRecord::shown() const {
  std::string out;
  for (const auto& line : lines) out += line.text + "\n";
  return out;
}

AccountTestRecord run_account_test(AccountTester& tester, VirtualClock& clock,
                                   const std::vector<AccountToTest>& accounts) {
  AccountTestRecord record;
  std::mutex mutex;
  AccountTester::Sink sink;
  sink.line = [&](const std::string& text, LineStyle style) {
    std::lock_guard g(mutex);
    record.lines.push_back({text, style});
  };
  sink.progress = [&](int tested, const std::string& label) {
    std::lock_guard g(mutex);
    record.progress.emplace_back(tested, label);
  };
  sink.summary = [&](const std::string& text, SummaryColor color) {
    std::lock_guard g(mutex);
    record.summaries.emplace_back(text, color);
  };
  std::atomic<bool> done{false};
  // Written by the runner thread and read only after join, so it needs no atomic. The polling loop
  // reads `done` instead.
  bool completed = false;
  std::thread runner([&] {
    completed = tester.run(accounts, sink);
    done = true;
  });
  // Real time bounds only the network; the pauses pass on the virtual clock.
  const bool ended = wait_until(
      [&] {
        if (done) return true;
        // No one is sleeping yet: the runner is still working or waiting on the network, so poll
        // again.
        if (clock.sleeping() == 0) return false;
        // The pause is the gap to the earliest deadline. A 5 s sleep begun at the current time
        // gives 5 s, and advancing by that gap wakes the sleeper.
        const auto by =
            std::chrono::duration_cast<std::chrono::microseconds>(*clock.next_deadline() - clock.now());
        {
          std::lock_guard g(mutex);
          // Stored with the number of lines written so far, so a test can tell which report line a
          // pause follows.
          record.pauses.emplace_back(by, record.lines.size());
        }
        clock.advance(by);
        return false;
      },
      std::chrono::seconds(120));
  // On timeout the run is cancelled so that join can return.
  if (!ended) tester.cancel();
  runner.join();
  record.completed = completed;
  // Thrown only after join, so the runner never outlives the locals it captured by reference.
  if (!ended) throw std::runtime_error("the account test did not end within 120 s");
  return record;
}

int DialLog::operator()(int port) {
  std::lock_guard g(mutex_);
  calls_.push_back(port);
  const auto it = targets_.find(port);
  if (it != targets_.end()) return it->second;
  // With targets {587: 2525} and fallback 0, port 587 dials 2525 and port 993 dials 993 unchanged.
  return fallback_ ? fallback_ : port;
}

std::vector<int> DialLog::calls() const {
  std::lock_guard g(mutex_);
  return calls_;
}

}  // namespace quorvel::testing
