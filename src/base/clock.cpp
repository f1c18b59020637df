#include "base/clock.h"

#include <algorithm>

namespace quorvel {

TimePoint SystemClock::now() const { return utc_now(); }

bool SystemClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             TimePoint deadline, const std::function<bool()>& done) {
  // Wall-clock jumps must not stretch a wait: sleep on the steady clock for what remains.
  while (!done()) {
    const auto remaining = deadline - now();
    if (remaining <= std::chrono::microseconds::zero()) return false;
    cv.wait_for(lock, remaining);
  }
  return true;
}

void Clock::notify(std::mutex& mutex, std::condition_variable& cv) {
  { std::lock_guard g(mutex); }
  cv.notify_all();
}

VirtualClock::VirtualClock(TimePoint start) : now_(start) {}

TimePoint VirtualClock::now() const {
  std::lock_guard g(mutex_);
  return now_;
}

bool VirtualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                              TimePoint deadline, const std::function<bool()>& done) {
  Waiter self{lock.mutex(), &cv, deadline};
  {
    std::lock_guard g(mutex_);
    waiters_.push_back(&self);
  }
  bool result;
  while (true) {
    if (done()) {
      result = true;
      break;
    }
    {
      std::lock_guard g(mutex_);
      if (now_ >= deadline) {
        result = false;
        break;
      }
      self.asleep = true;
    }
    cv.wait(lock);
    std::lock_guard g(mutex_);
    self.asleep = false;
  }
  std::lock_guard g(mutex_);
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
  return result;
}

void VirtualClock::advance(std::chrono::microseconds by) {
  {
    std::lock_guard g(mutex_);
    now_ += by;
  }
  wake_all();
}

void VirtualClock::set(TimePoint t) {
  {
    std::lock_guard g(mutex_);
    now_ = t;
  }
  wake_all();
}

void VirtualClock::wake_all() {
  std::vector<std::pair<std::mutex*, std::condition_variable*>> targets;
  {
    std::lock_guard g(mutex_);
    for (Waiter* w : waiters_) {
      w->asleep = false;
      targets.emplace_back(w->mutex, w->cv);
    }
  }
  // Taking each waiter's mutex orders the notify after its check of now(): no lost wake-up.
  for (auto [m, cv] : targets) {
    { std::lock_guard g(*m); }
    cv->notify_all();
  }
}

void VirtualClock::notify(std::mutex& mutex, std::condition_variable& cv) {
  {
    std::lock_guard g(mutex_);
    for (Waiter* w : waiters_)
      if (w->cv == &cv) w->asleep = false;
  }
  Clock::notify(mutex, cv);
}

int VirtualClock::sleeping() const {
  std::lock_guard g(mutex_);
  return static_cast<int>(std::count_if(waiters_.begin(), waiters_.end(), [](const Waiter* w) { return w->asleep; }));
}

int VirtualClock::waiting() const {
  std::lock_guard g(mutex_);
  return static_cast<int>(waiters_.size());
}

OptTime VirtualClock::next_deadline() const {
  std::lock_guard g(mutex_);
  OptTime best;
  for (const Waiter* w : waiters_)
    if (!best || w->deadline < *best) best = w->deadline;
  return best;
}

}  // namespace quorvel
