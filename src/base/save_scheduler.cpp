#include "base/save_scheduler.h"

#include <exception>
#include <iostream>

namespace quorvel {

SaveScheduler::SaveScheduler(std::function<void()> save)
    : save_(std::move(save)), thread_([this] { run(); }) {}

SaveScheduler::~SaveScheduler() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SaveScheduler::save_soon() {
  {
    std::lock_guard lock(mutex_);
    ++requested_;
  }
  wake_.notify_one();
}

void SaveScheduler::flush() {
  std::unique_lock lock(mutex_);
  const uint64_t target = requested_;
  done_.wait(lock, [&] { return served_ >= target; });
}

uint64_t SaveScheduler::saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

void SaveScheduler::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || requested_ > served_; });
    // Pending requests are written before the thread ends.
    if (requested_ == served_) return;
    // Everything asked for up to here is in the state the save is about to read.
    const uint64_t covering = requested_;
    lock.unlock();
    try {
      save_();
    } catch (const std::exception& e) {
      std::cerr << "Save failed: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "Save failed: unknown error" << std::endl;
    }
    lock.lock();
    served_ = covering;
    ++saves_;
    done_.notify_all();
  }
}

}  // namespace quorvel
