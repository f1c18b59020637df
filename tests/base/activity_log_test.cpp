/*
 * Tests the activity log, the virtual clock and the manual dispatcher. A log line goes to standard
 * output at once with a time stamp, but reaches the sink on the UI thread only when the dispatcher
 * runs its queue, and a throwing sink never escapes log(). VirtualClock::wait_until ends either
 * when the clock is advanced past its deadline or when its predicate turns true. ManualDispatcher
 * runs posted tasks in order of due time. Each test builds its own TestEnv, whose output stream,
 * dispatcher and clock the log shares.
 */
#include "base/activity_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "support/test_support.h"

namespace quorvel {
namespace {

TEST(ActivityLog, PrintsAtOnceAndReachesTheSinkOnTheUiThread) {
  testing::TestEnv env;
  std::vector<std::string> shown;
  std::thread::id sink_thread;
  env.log.set_sink([&](const std::string& line) {
    shown.push_back(line);
    sink_thread = std::this_thread::get_id();
  });

  // The log call is made on a separate thread and joined before any check, so the line has to be
  // posted to the dispatcher instead of being delivered directly.
  std::thread([&] { env.log.log("📧 from a campaign thread"); }).join();
  // The printed form is "[hh:mm:ss] " plus the text and exactly one line feed.
  EXPECT_TRUE(std::regex_match(env.out.str(), std::regex(R"(\[\d\d:\d\d:\d\d\] 📧 from a campaign thread\n)")));
  EXPECT_TRUE(shown.empty());  // not before the UI thread runs its queue
  env.dispatcher.run_due();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(sink_thread, std::this_thread::get_id());
  // The sink gets the printed line without its trailing line feed.
  EXPECT_EQ(shown[0], env.out.str().substr(0, env.out.str().size() - 1));

  // Logged from the thread that runs the dispatcher, the line reaches the sink directly.
  env.log.log("on the UI thread");
  EXPECT_EQ(shown.size(), 2u);  // delivered without waiting
}

TEST(ActivityLog, WithoutSinkOnlyStandardOutputAndAThrowingSinkIsHarmless) {
  testing::TestEnv env;
  env.log.log("early");
  // With no sink set, lines still reach standard output.
  EXPECT_EQ(env.log_lines(), std::vector<std::string>{"early"});
  env.log.set_sink([](const std::string&) { throw std::runtime_error("widget gone"); });
  // An exception from the sink must not propagate out of log().
  EXPECT_NO_THROW(env.log.log("later"));
}

TEST(VirtualClock, WaitEndsOnAdvanceOrWhenDone) {
  VirtualClock clock(testing::test_epoch());
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  bool result = true;
  std::thread waiter([&] {
    std::unique_lock lk(m);
    // Waits 48 virtual hours. The result is the predicate's value when the wait ends, so false
    // means the wait ended at its deadline.
    result = clock.wait_until(lk, cv, clock.now() + std::chrono::hours(48), [&] { return stop; });
  });
  // A real-time wait until the waiter is registered, so the advances below cannot happen before it
  // starts waiting.
  ASSERT_TRUE(testing::wait_until([&] { return clock.waiting() > 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(*clock.next_deadline(), testing::test_epoch() + std::chrono::hours(48));
  // 47 of the 48 hours have passed, so the deadline is not reached and the waiter stays
  // registered.
  clock.advance(std::chrono::hours(47));
  EXPECT_EQ(clock.waiting(), 1);
  clock.advance(std::chrono::hours(1));
  waiter.join();
  // False because the wait ended at the deadline while `stop` was still false.
  EXPECT_FALSE(result);

  std::thread stopped([&] {
    std::unique_lock lk(m);
    result = clock.wait_until(lk, cv, clock.now() + std::chrono::hours(1), [&] { return stop; });
  });
  ASSERT_TRUE(testing::wait_until([&] { return clock.waiting() > 0; }, std::chrono::seconds(10)));
  {
    // `stop` is set under the mutex before the notify, so the waiter cannot miss it between
    // testing the predicate and going to sleep.
    std::lock_guard g(m);
    stop = true;
  }
  cv.notify_all();
  stopped.join();
  // True because the predicate became true; virtual time never moved.
  EXPECT_TRUE(result);
}

TEST(ManualDispatcher, RunsTasksInDueOrder) {
  testing::TestEnv env;
  std::string order;
  // Delays are milliseconds from the clock's time at posting. "d" is posted while "b" runs at 100
  // ms, so it falls due at 300 ms, the same as "c"; "c" was posted first and runs first.
  env.dispatcher.post([&] { order += "c"; }, 300);
  env.dispatcher.post([&] { order += "a"; }, 0);
  env.dispatcher.post([&] { order += "b"; env.dispatcher.post([&] { order += "d"; }, 200); }, 100);
  // Advancing 340 ms runs every task due by then, including "d", which was posted during the
  // advance.
  env.dispatcher.advance(env.clock, std::chrono::milliseconds(340));
  EXPECT_EQ(order, "abcd");
  // The clock ends at exactly the requested advance, not at the time of the last task.
  EXPECT_EQ(env.clock.now(), testing::test_epoch() + std::chrono::milliseconds(340));
}

}  // namespace
}  // namespace quorvel
