/*
 * Tests CoreEvents signals. Subscribers run in the order they subscribed, on the UI thread. A
 * raise from another thread is posted to the dispatcher and delivered only when the dispatcher
 * runs. A Subscription ends its handler when it is reset, destroyed, or moved into an object that
 * is then destroyed. A delivery already posted checks at run time who is still subscribed,
 * including after the CoreEvents object itself is gone.
 */
#include "base/core_events.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace quorvel {
namespace {

// One handler call: the subscriber's name, the value raised and the thread the handler ran on.
struct Call {
  std::string who;
  bool online;
  std::thread::id thread;
  bool operator==(const Call&) const = default;
};

class CoreEventsTest : public ::testing::Test {
 protected:
  // Subscribes a handler that records each call under `who`. The handler stays active only as long
  // as the returned Subscription lives.
  Subscription record(const std::string& who) {
    return events->connection_changed.subscribe([this, who](bool online) {
      calls.push_back({who, online, std::this_thread::get_id()});
    });
  }
  void raise_from_another_thread(bool online) {
    std::thread([this, online] { events->connection_changed.raise(online); }).join();
  }

  testing::TestEnv env;
  // Held by pointer so that a test can destroy the events while a delivery is still posted.
  std::unique_ptr<CoreEvents> events = std::make_unique<CoreEvents>(env.dispatcher);
  std::vector<Call> calls;
  // The test thread runs the dispatcher, so it counts as the UI thread for these checks.
  const std::thread::id ui = std::this_thread::get_id();
};

TEST_F(CoreEventsTest, EverySubscriberRunsInOrderUntilItsSubscriptionEnds) {
  Subscription first = record("first");
  Subscription second = record("second");
  // When raised on the UI thread, delivery happens immediately, with no dispatcher run.
  events->connection_changed.raise(false);
  EXPECT_EQ(calls, (std::vector<Call>{{"first", false, ui}, {"second", false, ui}}));

  calls.clear();
  first.reset();
  events->connection_changed.raise(true);
  EXPECT_EQ(calls, (std::vector<Call>{{"second", true, ui}}));

  calls.clear();
  { const Subscription moved = std::move(second); }
  events->connection_changed.raise(true);
  EXPECT_TRUE(calls.empty());
}

TEST_F(CoreEventsTest, RaisedOnAnotherThreadRunsOnTheUiThreadWhenTheDispatcherRuns) {
  const Subscription s = record("view");
  raise_from_another_thread(false);
  EXPECT_TRUE(calls.empty());
  // The raise was posted as exactly one task.
  EXPECT_EQ(env.dispatcher.run_due(), 1);
  EXPECT_EQ(calls, (std::vector<Call>{{"view", false, ui}}));
}

TEST_F(CoreEventsTest, WithoutSubscribersNothingRunsOrIsPosted) {
  events->campaign_changed.raise();
  raise_from_another_thread(true);
  { const Subscription ended = record("gone"); }
  raise_from_another_thread(true);
  // With no subscribers, a raise from another thread posts nothing at all.
  EXPECT_EQ(env.dispatcher.pending(), 0u);
  EXPECT_TRUE(calls.empty());
}

// What was posted before a window unsubscribed, or before the events went away, finds nobody.
TEST_F(CoreEventsTest, PostedDeliveryFindsOnlyWhoIsStillSubscribed) {
  for (const bool drop_events : {false, true}) {
    SCOPED_TRACE(drop_events ? "events destroyed" : "subscription ended");
    events = std::make_unique<CoreEvents>(env.dispatcher);
    calls.clear();
    Subscription s = record("view");
    raise_from_another_thread(true);
    if (drop_events)
      events.reset();
    else
      s.reset();
    // The posted task still runs, but it finds no one to call.
    EXPECT_EQ(env.dispatcher.run_due(), 1);
    EXPECT_TRUE(calls.empty());
    // Resetting after the events are destroyed must do nothing harmful.
    s.reset();  // after the events are gone: nothing to end
  }
}

TEST_F(CoreEventsTest, AHandlerMayEndOtherSubscriptionsDuringDelivery) {
  Subscription second;
  const Subscription first = events->campaign_list_changed.subscribe([&] {
    calls.push_back({"first", true, std::this_thread::get_id()});
    // Ending `second` during delivery keeps it from being called in this same raise.
    second.reset();
  });
  second = events->campaign_list_changed.subscribe([&] { calls.push_back({"second", true, ui}); });
  events->campaign_list_changed.raise();
  EXPECT_EQ(calls, (std::vector<Call>{{"first", true, ui}}));
}

}  // namespace
}  // namespace quorvel
