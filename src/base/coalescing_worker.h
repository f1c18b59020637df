#pragma once
// Runs one piece of work on a thread of its own whenever asked: request() returns at once, and
// the requests made while the work runs are served together by one more run after it. flush()
// waits until every request made before it has been served. Both may be called from any thread
// except the worker's own; the destructor serves what is still asked for, then ends the thread.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvel {

class CoalescingWorker {
 public:
  // `work` runs only on the worker's thread; `what` names it in the trace of a failure.
  CoalescingWorker(std::function<void()> work, const char* what);
  ~CoalescingWorker();
  CoalescingWorker(const CoalescingWorker&) = delete;
  CoalescingWorker& operator=(const CoalescingWorker&) = delete;

  void request();
  void flush();
  // Runs to their end since construction.
  uint64_t runs() const;

 private:
  void run();

  const std::function<void()> work_;
  const char* const what_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // a request, or the end
  std::condition_variable done_;  // a run finished
  uint64_t requested_ = 0;        // requests so far; mutex_
  uint64_t served_ = 0;           // requests that a finished run covers; mutex_
  uint64_t runs_ = 0;             // mutex_
  bool stopping_ = false;         // mutex_
  std::thread thread_;            // last: starts once everything above exists
};

}  // namespace quorvel
