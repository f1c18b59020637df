/*
 * Runs the fetch callback on one worker thread that sleeps until request() sets the pending flag
 * or the destructor sets stopping. Several requests during one fetch leave a single pending flag,
 * so they cause one more fetch, not several.
 */
#include "checks/opens_fetch.h"

#include <exception>
#include <iostream>

namespace quorvel {

OpensFetch::OpensFetch(std::function<void()> fetch) : fetch_(std::move(fetch)), thread_([this] { run(); }) {}

OpensFetch::~OpensFetch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void OpensFetch::request() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  changed_.notify_all();
}

void OpensFetch::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return (!pending_ && !running_) || stopping_; });
}

void OpensFetch::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return pending_ || stopping_; });
    // Stopping is checked first, so a request still pending at destruction is dropped rather than
    // run.
    if (stopping_) break;
    pending_ = false;
    running_ = true;
    // Unlocked during the fetch so request() and wait_idle() never wait on it.
    lock.unlock();
    try {
      fetch_();
    } catch (const std::exception& e) {
      std::cerr << "pixel opens fetch: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "pixel opens fetch: unknown failure" << std::endl;
    }
    lock.lock();
    running_ = false;
    changed_.notify_all();
  }
}

}  // namespace quorvel
