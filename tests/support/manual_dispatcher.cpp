/*
 * Keeps pending tasks in a map ordered by due time and then by post order, and runs them only
 * inside run_due or advance, on the thread that calls them.
 */
#include "support/manual_dispatcher.h"

namespace quorvel {

ManualDispatcher::ManualDispatcher(const Clock& clock)
    : clock_(clock), ui_thread_(std::this_thread::get_id()) {}

void ManualDispatcher::post(std::function<void()> fn, int delay_ms) {
  const TimePoint due = clock_.now() + std::chrono::milliseconds(delay_ms);
  std::lock_guard g(mutex_);
  // seq_ breaks ties, so tasks due at the same moment run in the order they were posted.
  tasks_.emplace(Key{due, seq_++}, std::move(fn));
}

bool ManualDispatcher::is_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

int ManualDispatcher::run_due() {
  int ran = 0;
  while (true) {
    std::function<void()> fn;
    {
      std::lock_guard g(mutex_);
      // Each task is taken out under the lock and run after the lock is released, so a task may
      // post again without deadlocking. The loop then rechecks, so a newly posted task that is
      // already due runs in the same call.
      if (tasks_.empty() || tasks_.begin()->first.first > clock_.now()) break;
      fn = std::move(tasks_.begin()->second);
      tasks_.erase(tasks_.begin());
    }
    fn();
    ++ran;
  }
  return ran;
}

// With the clock at 0 and tasks due at 100 and 300 ms, advancing by 250 runs the first task at
// 100, then sets the clock to 250 and leaves the second task pending. The clock is never moved
// backward.
int ManualDispatcher::advance(VirtualClock& clock, std::chrono::milliseconds by) {
  const TimePoint end = clock.now() + by;
  int ran = run_due();
  while (true) {
    TimePoint next;
    {
      std::lock_guard g(mutex_);
      if (tasks_.empty() || tasks_.begin()->first.first > end) break;
      next = tasks_.begin()->first.first;
    }
    if (next > clock.now()) clock.set(next);
    ran += run_due();
  }
  if (clock.now() < end) clock.set(end);
  return ran + run_due();
}

OptTime ManualDispatcher::next_due() const {
  std::lock_guard g(mutex_);
  if (tasks_.empty()) return std::nullopt;
  return tasks_.begin()->first.first;
}

size_t ManualDispatcher::pending() const {
  std::lock_guard g(mutex_);
  return tasks_.size();
}

}  // namespace quorvel
