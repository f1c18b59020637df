#pragma once
// Runs the data file's save on a thread of its own, so that no UI-thread action waits for a
// whole-file fsync'd write. save_soon() returns at once; the requests made while a save runs are
// served together by one more save after it. flush() waits until every request made before it
// has been written; it is for the end of the program. Both may be called from any thread except
// the scheduler's own; the destructor flushes.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvel {

class SaveScheduler {
 public:
  // `save` is DataStore::save_data in the application; it runs only on the scheduler's thread.
  explicit SaveScheduler(std::function<void()> save);
  ~SaveScheduler();
  SaveScheduler(const SaveScheduler&) = delete;
  SaveScheduler& operator=(const SaveScheduler&) = delete;

  void save_soon();
  void flush();
  // Saves run to their end since construction.
  uint64_t saves() const;

 private:
  void run();

  const std::function<void()> save_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // a request, or the end
  std::condition_variable done_;  // a save finished
  uint64_t requested_ = 0;        // requests so far; mutex_
  uint64_t served_ = 0;           // requests that a finished save covers; mutex_
  uint64_t saves_ = 0;            // mutex_
  bool stopping_ = false;         // mutex_
  std::thread thread_;            // last: starts once everything above exists
};

}  // namespace quorvel
