/*
 * Checks that QtDispatcher counts the thread that created it as the UI thread and runs work posted
 * from another thread on that thread. A task posted first with a delay of 50 runs after a later
 * task posted with no delay. run_until pumps the Qt event queue on the test thread until the
 * condition holds.
 */
#include "core/qt_dispatcher.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support/test_support.h"

namespace quorvel {
namespace {

// Runs the UI thread's event queue until `done` or a deadline.
bool run_until(const std::function<bool()>& done) {
  return testing::wait_until(
      [&] {
        // processEvents runs queued events for up to 20 ms each round, so the posted tasks run on
        // this thread.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
      },
      std::chrono::seconds(5));
}

TEST(QtDispatcher, RunsPostedWorkOnTheUiThreadInOrder) {
  QtDispatcher dispatcher;
  EXPECT_TRUE(dispatcher.is_ui_thread());
  std::vector<int> order;
  std::thread::id ran_on;
  std::thread([&] {
    EXPECT_FALSE(dispatcher.is_ui_thread());
    dispatcher.post([&] { order.push_back(2); }, 50);
    dispatcher.post([&] {
      order.push_back(1);
      ran_on = std::this_thread::get_id();
    });
  }).join();
  ASSERT_TRUE(run_until([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace quorvel
