#include "base/coalescing_worker.h"

#include <exception>
#include <iostream>

namespace quorvel {

CoalescingWorker::CoalescingWorker(std::function<void()> work, const char* what)
    : work_(std::move(work)), what_(what), thread_([this] { run(); }) {}

CoalescingWorker::~CoalescingWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void CoalescingWorker::request() {
  {
    std::lock_guard lock(mutex_);
    ++requested_;
  }
  wake_.notify_one();
}

void CoalescingWorker::flush() {
  std::unique_lock lock(mutex_);
  const uint64_t target = requested_;
  done_.wait(lock, [&] { return served_ >= target; });
}

uint64_t CoalescingWorker::runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

void CoalescingWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || requested_ > served_; });
    // Pending requests are served before the thread ends.
    if (requested_ == served_) return;
    // Everything asked for up to here is in the state the work is about to read.
    const uint64_t covering = requested_;
    lock.unlock();
    try {
      work_();
    } catch (const std::exception& e) {
      std::cerr << what_ << " failed: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << what_ << " failed: unknown error" << std::endl;
    }
    lock.lock();
    served_ = covering;
    ++runs_;
    done_.notify_all();
  }
}

}  // namespace quorvel
