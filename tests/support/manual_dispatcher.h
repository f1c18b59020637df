#pragma once
// A deterministic Dispatcher for tests and headless runs: tasks run only when the owner calls
// run_due() or advance(), on the thread that calls them, against the given Clock.
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/dispatcher.h"
#include "base/clock.h"

namespace quorvel {

class VirtualClock;

class ManualDispatcher final : public Dispatcher {
 public:
  // The constructing thread counts as the UI thread.
  explicit ManualDispatcher(const Clock& clock);

  void post(std::function<void()> fn, int delay_ms = 0) override;
  bool is_ui_thread() const override;

  // Runs every task whose due time has come, including tasks they post that are due too.
  // Returns the number run.
  int run_due();
  // Moves `clock` forward in steps to each due task up to now + by, running tasks on the way.
  int advance(VirtualClock& clock, std::chrono::milliseconds by);
  size_t pending() const;
  // When the earliest pending task is due.
  OptTime next_due() const;

 private:
  using Key = std::pair<TimePoint, uint64_t>;
  const Clock& clock_;
  std::thread::id ui_thread_;
  mutable std::mutex mutex_;
  std::map<Key, std::function<void()>> tasks_;
  uint64_t seq_ = 0;
};

}  // namespace quorvel
