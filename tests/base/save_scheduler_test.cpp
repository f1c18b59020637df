/*
 * Tests SaveScheduler, which runs a save function on a worker thread. save_soon requests a save,
 * and requests made while a save is running merge into one further save. flush waits until the
 * requested save has finished, destruction runs whatever is still pending, and a save that throws
 * does not stop later ones. FakeSave controls the timing: hold makes each call block until
 * release, and started lets the test wait for calls to begin.
 */
#include "base/save_scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// A save that reports when it starts and, while `hold` is set, waits to be let go.
class FakeSave {
 public:
  void operator()() {
    std::unique_lock lock(mutex_);
    // The thread is recorded and waiters are notified before the hold wait, so started() sees the
    // call begin even while it is held.
    threads_.push_back(std::this_thread::get_id());
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_; });
    ++finished_;
    // `finished_` is counted before the throw, so a failed save still counts as finished.
    if (throw_next_) {
      throw_next_ = false;
      throw std::runtime_error("disk full");
    }
  }
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  void throw_next() {
    std::lock_guard lock(mutex_);
    throw_next_ = true;
  }
  // Waits, with a deadline, until `n` saves have started.
  bool started(size_t n) {
    std::unique_lock lock(mutex_);
    // Ten real seconds bound the wait, so a hung scheduler fails the test instead of blocking it
    // forever.
    return changed_.wait_for(lock, 10s, [&] { return threads_.size() >= n; });
  }
  int finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread::id> threads_;
  int finished_ = 0;
  bool hold_ = false;
  bool throw_next_ = false;
};

TEST(SaveScheduler, RequestsDuringASaveAreServedByOneMoreSaveOnItsOwnThread) {
  FakeSave save;
  SaveScheduler saver([&] { save(); });
  save.hold();
  saver.save_soon();
  ASSERT_TRUE(save.started(1));
  // These three requests arrive while the first save is held, so they merge into a single further
  // save: two saves in total.
  for (int i = 0; i < 3; ++i) saver.save_soon();
  save.release();
  saver.flush();
  EXPECT_EQ(save.finished(), 2);
  EXPECT_EQ(saver.saves(), 2u);
  // Every save ran on a thread other than the test's.
  for (const std::thread::id id : save.threads()) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(SaveScheduler, FlushReturnsOnlyOnceTheRequestedSaveHasFinished) {
  FakeSave save;
  SaveScheduler saver([&] { save(); });
  save.hold();
  saver.save_soon();
  ASSERT_TRUE(save.started(1));
  // The release comes from another thread, so flush has to block while the save is held and return
  // only once it finishes.
  std::thread opener([&] { save.release(); });
  saver.flush();
  EXPECT_EQ(save.finished(), 1);
  opener.join();
}

TEST(SaveScheduler, EndingWritesWhatIsPendingAndNothingElse) {
  for (const int requests : {0, 1, 2}) {
    SCOPED_TRACE(requests);
    FakeSave save;
    {
      SaveScheduler saver([&] { save(); });
      saver.flush();  // nothing asked for yet: returns at once
      for (int i = 0; i < requests; ++i) saver.save_soon();
    }
    // Destroying the scheduler with pending requests runs at least one save and no more than were
    // requested. With no requests, it runs none.
    EXPECT_EQ(save.finished() > 0, requests > 0);
    EXPECT_LE(save.finished(), requests);
  }
}

TEST(SaveScheduler, AFailedSaveDoesNotStopLaterOnes) {
  FakeSave save;
  SaveScheduler saver([&] { save(); });
  // The first save throws after doing its work, and the scheduler must still go on to run the
  // second one.
  save.throw_next();
  saver.save_soon();
  saver.flush();
  saver.save_soon();
  saver.flush();
  EXPECT_EQ(save.finished(), 2);
  EXPECT_EQ(saver.saves(), 2u);
}

}  // namespace
}  // namespace quorvel
