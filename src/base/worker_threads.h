#pragma once
// Threads that windows start for blocking work (a test message, a health check, a pixel test).
// A window may close while its work runs: the work then ends on its own and its posted results
// are dropped. The owner outlives every window that starts work and joins what still runs when
// it ends. UI thread only.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace quorvel {

class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads() { join_all(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Runs `work` on a new thread; joins the threads that have ended meanwhile.
  void start(std::function<void()> work) {
    reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([work = std::move(work), done] {
                          work();
                          *done = true;
                        }),
                        done});
  }
  void join_all() {
    for (auto& w : workers_)
      if (w.thread.joinable()) w.thread.join();
    workers_.clear();
  }
  // Threads started and not yet joined.
  size_t running() {
    reap();
    return workers_.size();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (!*it->done) {
        ++it;
        continue;
      }
      it->thread.join();
      it = workers_.erase(it);
    }
  }
  std::vector<Worker> workers_;
};

}  // namespace quorvel
