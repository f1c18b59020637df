#pragma once
// Fetches the pixel opens on a thread of its own, so that a slow or hanging tracking service
// never holds up a campaign thread between its inbox read and its sends. A request while a
// fetch runs is folded into one more fetch after it. Any thread may request; the owner's
// destruction waits for a fetch under way (bounded by the fetch's own time-out).
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvel {

class OpensFetch {
 public:
  explicit OpensFetch(std::function<void()> fetch);
  ~OpensFetch();
  OpensFetch(const OpensFetch&) = delete;
  OpensFetch& operator=(const OpensFetch&) = delete;

  // Returns at once; the fetch follows on the fetching thread.
  void request();
  // Until no fetch runs or waits to run (tests, shutdown).
  void wait_idle();

 private:
  void run();

  std::function<void()> fetch_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool pending_ = false;   // guarded by mutex_
  bool running_ = false;   // guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;     // last: starts after the state above exists
};

}  // namespace quorvel
