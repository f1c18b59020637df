/*
 * Tracks each campaign's current thread through a per-campaign generation counter and starts
 * detached threads that run the body only while their generation is current. It also counts live
 * threads so that shutdown can wait for them. claim and retire bump the generation under the
 * campaign's run-control mutex. spawn counts and registers the thread under mutex_, then wakes the
 * campaign so that an older thread sees it is superseded. Each thread decrements live_ and
 * notifies ended_ as it exits; shut_down and wait_ended_until wait on that.
 */
#include "engine/campaign_threads.h"

#include <exception>
#include <iostream>
#include <thread>

#include "base/clock.h"
#include "model/campaign.h"

namespace quorvel {

CampaignThreads::CampaignThreads(Clock& clock) : clock_(clock) {}

CampaignThreads::~CampaignThreads() {
  shut_down();
}

// Bumping the generation supersedes every earlier thread; the returned value is the one the new
// thread carries. Example: if the generation is 4, claim returns 5, and a thread holding 4 ends at
// its next check.
uint64_t CampaignThreads::claim(Campaign& campaign) {
  auto& rc = campaign.run_control();
  std::lock_guard g(rc.mutex);
  rc.current_alive = true;
  return ++rc.generation;
}

// The bumped value is never handed out, so no thread matches the current generation and the last
// thread is superseded as well.
void CampaignThreads::retire(Campaign& campaign) {
  auto& rc = campaign.run_control();
  std::lock_guard g(rc.mutex);
  ++rc.generation;
  rc.current_alive = false;
}

void CampaignThreads::spawn(const std::shared_ptr<Campaign>& campaign, uint64_t generation) {
  {
    std::lock_guard g(mutex_);
    // Once shutting_down_ is set, nothing is counted or started.
    if (shutting_down_) return;
    ++live_;
    // Expired entries are pruned on each spawn, so threaded_ does not keep entries for campaigns
    // that are gone.
    std::erase_if(threaded_, [](const std::weak_ptr<Campaign>& w) { return w.expired(); });
    threaded_.push_back(campaign);
  }
  // A superseded thread may be asleep: let it see the new generation and end.
  wake(*campaign);
  // The thread is detached, so waiting on it goes through live_ and ended_ instead of a join.
  std::thread(&CampaignThreads::thread_main, this, campaign, generation).detach();
}

void CampaignThreads::thread_main(std::shared_ptr<Campaign> campaign, uint64_t generation) {
  try {
    // A thread superseded before it starts skips the body but still runs the bookkeeping below.
    if (!superseded(*campaign, generation)) body_(campaign, generation);
  } catch (const std::exception& e) {
    std::cerr << "campaign thread '" << campaign->name() << "' ended by an exception: " << e.what() << '\n';
  }
  {
    auto& rc = campaign->run_control();
    std::lock_guard g(rc.mutex);
    // Only the thread of the current generation clears current_alive. A superseded thread that
    // ends must not mark its successor as dead.
    if (rc.generation == generation) rc.current_alive = false;
  }
  // The campaign reference is released before live_ drops, so by the time a waiter sees zero, no
  // ended thread still holds a campaign.
  campaign.reset();
  std::lock_guard g(mutex_);
  --live_;
  ended_.notify_all();
}

bool CampaignThreads::superseded(const Campaign& campaign, uint64_t generation) const {
  auto& rc = campaign.run_control();
  std::lock_guard g(rc.mutex);
  // While shutting_down_ is set, every thread counts as superseded whatever its generation.
  return rc.generation != generation || shutting_down_;
}

bool CampaignThreads::has_live_thread(const Campaign& campaign) {
  auto& rc = campaign.run_control();
  std::lock_guard g(rc.mutex);
  return rc.current_alive;
}

void CampaignThreads::wake(const Campaign& campaign) {
  auto& rc = campaign.run_control();
  clock_.notify(rc.mutex, rc.wake);
}

void CampaignThreads::wake_all() {
  std::vector<std::shared_ptr<Campaign>> targets;
  {
    std::lock_guard g(mutex_);
    for (const auto& weak : threaded_)
      if (auto c = weak.lock()) targets.push_back(std::move(c));
  }
  for (const auto& c : targets) wake(*c);
}

int CampaignThreads::live_threads() const {
  std::lock_guard g(mutex_);
  return live_;
}

void CampaignThreads::shut_down() {
  stop_all();
  std::unique_lock g(mutex_);
  // Blocks until the last thread has decremented live_ and notified ended_.
  ended_.wait(g, [&] { return live_ == 0; });
  // A runner that replaces the one whose threads ended may start new ones.
  shutting_down_ = false;
}

void CampaignThreads::stop_all() {
  {
    // Under mutex_, so that no spawn is between its check and its count.
    std::lock_guard g(mutex_);
    shutting_down_ = true;
  }
  wake_all();
}

bool CampaignThreads::wait_ended_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock g(mutex_);
  return ended_.wait_until(g, deadline, [&] { return live_ == 0; });
}

}  // namespace quorvel
