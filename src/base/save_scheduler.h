#pragma once
// Runs the data file's save on a thread of its own, so that no UI-thread action waits for a
// whole-file fsync'd write. save_soon() returns at once; the requests made while a save runs are
// served together by one more save after it. flush() waits until every request made before it
// has been written; it is for the end of the program. Both may be called from any thread except
// the scheduler's own; the destructor flushes.
#include <cstdint>
#include <functional>

#include "base/coalescing_worker.h"

namespace quorvel {

class SaveScheduler {
 public:
  // `save` is DataStore::save_data in the application; it runs only on the scheduler's thread.
  explicit SaveScheduler(std::function<void()> save) : worker_(std::move(save), "Save") {}

  void save_soon() { worker_.request(); }
  void flush() { worker_.flush(); }
  // Saves run to their end since construction.
  uint64_t saves() const { return worker_.runs(); }

 private:
  CoalescingWorker worker_;
};

}  // namespace quorvel
