#pragma once
// What the core tells the views, so that no lower layer names a window's action. Subscribe and
// end subscriptions on the UI thread; raise from any thread. Handlers always run on the UI
// thread: at once when raised there, else posted through the Dispatcher with a delay of 0.
// An event nobody subscribes to does nothing (and posts nothing).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/dispatcher.h"

namespace quorvel {

// Ends its subscription when destroyed or reset. UI thread; may outlive the event.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, {});
    }
    return *this;
  }
  ~Subscription() { reset(); }

  void reset() {
    if (auto cancel = std::exchange(cancel_, {})) cancel();
  }

 private:
  std::function<void()> cancel_;
};

template <typename... Args>
class CoreEvent {
 public:
  using Handler = std::function<void(Args...)>;

  explicit CoreEvent(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
  CoreEvent(const CoreEvent&) = delete;
  CoreEvent& operator=(const CoreEvent&) = delete;

  // UI thread. Handlers run in the order they subscribed, until their subscription ends.
  [[nodiscard]] Subscription subscribe(Handler handler) {
    const uint64_t id = ++subscribers_->last_id;
    subscribers_->handlers.emplace(id, std::move(handler));
    ++subscribers_->count;
    return Subscription([weak = std::weak_ptr<Subscribers>(subscribers_), id] {
      if (const auto s = weak.lock(); s && s->handlers.erase(id) > 0) --s->count;
    });
  }

  // Any thread.
  void raise(Args... args) const {
    if (subscribers_->count.load() == 0) return;
    if (dispatcher_.is_ui_thread()) {
      const std::shared_ptr<Subscribers> held = subscribers_;
      deliver(held, args...);
      return;
    }
    // The handlers are looked up when the task runs: a window gone by then is not called, and
    // neither is anything after the event itself is gone.
    dispatcher_.post([weak = std::weak_ptr<Subscribers>(subscribers_), args...] {
      if (const auto s = weak.lock()) deliver(s, args...);
    });
  }

 private:
  struct Subscribers {
    std::map<uint64_t, Handler> handlers;  // UI thread
    uint64_t last_id = 0;                  // UI thread
    std::atomic<size_t> count{0};          // read by raisers on any thread
  };

  // `s` is held so that a handler may end any subscription, its own included, or even the
  // event; a handler whose subscription ended meanwhile is skipped.
  static void deliver(const std::shared_ptr<Subscribers>& s, const Args&... args) {
    std::vector<uint64_t> ids;
    ids.reserve(s->handlers.size());
    for (const auto& entry : s->handlers) ids.push_back(entry.first);
    for (const uint64_t id : ids) {
      const auto it = s->handlers.find(id);
      if (it == s->handlers.end()) continue;
      const Handler handler = it->second;
      handler(args...);
    }
  }

  Dispatcher& dispatcher_;
  const std::shared_ptr<Subscribers> subscribers_ = std::make_shared<Subscribers>();
};

// What the Start command asks for when no sender account can send.
enum class SenderSetup { new_account, manage_accounts };

// The events of one application. Owned by the composition root; outlives the windows.
struct CoreEvents {
  explicit CoreEvents(Dispatcher& dispatcher)
      : campaign_changed(dispatcher),
        campaign_list_changed(dispatcher),
        contacts_changed(dispatcher),
        accounts_changed(dispatcher),
        connection_changed(dispatcher),
        sender_setup_requested(dispatcher),
        save_state_changed(dispatcher),
        templates_changed(dispatcher) {}

  // The run state, progress or flow of one or more campaigns changed.
  CoreEvent<> campaign_changed;
  // A campaign was added or deleted, or another campaign became the active one.
  CoreEvent<> campaign_list_changed;
  // What the contacts' Status column shows changed (after a send or a check).
  CoreEvent<> contacts_changed;
  // The sender accounts, their limits or their usage changed.
  CoreEvent<> accounts_changed;
  // The connectivity monitor's verdict changed.
  CoreEvent<bool> connection_changed;
  // The user agreed to set up sender accounts: add one, or manage the existing ones.
  CoreEvent<SenderSetup> sender_setup_requested;
  // Saving the data file started or stopped failing.
  CoreEvent<> save_state_changed;
  // Templates were added to or replaced in the template library.
  CoreEvent<> templates_changed;
};

}  // namespace quorvel
