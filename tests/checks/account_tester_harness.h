#pragma once
// Runs an AccountTester on a thread of its own against a virtual clock, moving the clock over
// each pause at once, and records everything the run reports. A dial mapping that records the
// ports asked for, in order, and sends each to a port of the test's choice.
#include <chrono>
#include <iosfwd>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "checks/account_tester.h"

namespace quorvel::testing {

struct ReportedLine {
  std::string text;
  LineStyle style;
  bool operator==(const ReportedLine&) const = default;
};
void PrintTo(const ReportedLine& line, std::ostream* os);

struct AccountTestRecord {
  std::vector<ReportedLine> lines;
  std::vector<std::pair<int, std::string>> progress;
  std::vector<std::pair<std::string, SummaryColor>> summaries;
  // Each pause: how long it was, and how many lines had been written when it began.
  std::vector<std::pair<std::chrono::microseconds, size_t>> pauses;
  bool completed = false;

  std::vector<std::string> texts() const;
  // The results area as the window shows it: every line followed by a line feed.
  std::string shown() const;
};

AccountTestRecord run_account_test(AccountTester& tester, VirtualClock& clock,
                                   const std::vector<AccountToTest>& accounts);

class DialLog {
 public:
  // Ports not in `targets` go to `fallback` (0: unchanged).
  explicit DialLog(std::map<int, int> targets = {}, int fallback = 0)
      : targets_(std::move(targets)), fallback_(fallback) {}
  int operator()(int port);
  std::vector<int> calls() const;

 private:
  const std::map<int, int> targets_;
  const int fallback_;
  mutable std::mutex mutex_;
  std::vector<int> calls_;
};

}  // namespace quorvel::testing
