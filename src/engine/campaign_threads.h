#pragma once
// The lifecycle of campaign threads: which thread is a campaign's current one (its generation),
// waking their sleeps, and counting the threads that have not ended.
//
// A generation is claimed under campaign_lock by CampaignControl, in the same hold as the
// transition that needs it, and the thread is spawned after the lock is released. A thread whose
// generation is no longer its campaign's current one is superseded: it ends at its next check
// and touches nothing of the campaign meanwhile.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvel {

class Campaign;
class Clock;

class CampaignThreads {
 public:
  using Body = std::function<void(const std::shared_ptr<Campaign>&, uint64_t generation)>;

  explicit CampaignThreads(Clock& clock);
  // Waits for every thread (see shut_down).
  ~CampaignThreads();
  CampaignThreads(const CampaignThreads&) = delete;
  CampaignThreads& operator=(const CampaignThreads&) = delete;

  // What each thread runs; set once, before the first spawn.
  void set_body(Body body) { body_ = std::move(body); }

  // campaign_lock held (CampaignControl): a new current generation, for a thread to be spawned.
  uint64_t claim(Campaign& campaign);
  // campaign_lock held (CampaignControl): the current thread's run has ended; no thread is current.
  void retire(Campaign& campaign);
  // Starts the thread of a claimed generation; it ends at once if a newer one was claimed since.
  void spawn(const std::shared_ptr<Campaign>& campaign, uint64_t generation);

  bool superseded(const Campaign& campaign, uint64_t generation) const;
  // Whether the campaign's current generation has a thread that has not ended.
  static bool has_live_thread(const Campaign& campaign);

  // Wakes the campaign's sleeps so they look at its run state again.
  void wake(const Campaign& campaign);
  void wake_all();
  // Threads that have not ended, current or superseded.
  int live_threads() const;

  // Supersedes every thread, wakes them and waits until all have ended (a delivery in
  // progress runs to its end). Nothing spawns meanwhile.
  void shut_down();
  // The first half of shut_down, for the end of the program: supersedes and wakes every thread
  // without waiting; a delivery in progress still runs to its end and records its outcome.
  // Nothing spawns afterwards.
  void stop_all();
  // Waits until every thread has ended or `deadline` (real time) has come; whether all ended.
  bool wait_ended_until(std::chrono::steady_clock::time_point deadline);
  bool shutting_down() const { return shutting_down_; }

 private:
  void thread_main(std::shared_ptr<Campaign> campaign, uint64_t generation);

  Clock& clock_;
  Body body_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::atomic<bool> shutting_down_{false};
  int live_ = 0;                                   // guarded by mutex_
  std::vector<std::weak_ptr<Campaign>> threaded_;  // guarded by mutex_; to wake them all
};

}  // namespace quorvel
