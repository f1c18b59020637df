#pragma once
// Time source of the engine and the checks. Tests swap in VirtualClock so that waits of
// hours run in microseconds. Any thread.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "base/time_utils.h"

namespace quorvel {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Waits on `cv` (with `lock` held on entry and on return) until `done()` is true or
  // `deadline` has come. Returns done(). Whoever makes done() true notifies `cv`.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          TimePoint deadline, const std::function<bool()>& done) = 0;
  // Wakes the waiters on `cv` after their `done()` may have become true; `mutex` is the one
  // they wait with. Ordered after their last check, so no wake-up is lost.
  virtual void notify(std::mutex& mutex, std::condition_variable& cv);
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  TimePoint deadline, const std::function<bool()>& done) override;
};

// Time moves only when a test calls advance(). Waiters are woken on every move.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(TimePoint start);
  TimePoint now() const override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  TimePoint deadline, const std::function<bool()>& done) override;

  void notify(std::mutex& mutex, std::condition_variable& cv) override;

  void advance(std::chrono::microseconds by);
  void set(TimePoint t);
  // Number of threads blocked in wait_until right now.
  int waiting() const;
  // Of those, the ones asleep: not woken by a move of the time or by notify() since they last
  // found their wait unfinished. When every thread of interest is asleep, nothing changes until
  // the clock moves.
  int sleeping() const;
  // Earliest deadline among blocked waiters, if any.
  OptTime next_deadline() const;

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
    TimePoint deadline;
    bool asleep = false;
  };
  void wake_all();

  mutable std::mutex mutex_;
  TimePoint now_;
  std::vector<Waiter*> waiters_;
};

}  // namespace quorvel
