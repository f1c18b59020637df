#pragma once
// The periodic check of every enabled inbox and the tracking service (one run, then a pause,
// then the next), and the check the user starts by hand, which also reports per contact what
// changed during it. The checks run on threads of their own; everything that touches the
// window (timers, boxes, refreshes, the results window) is posted to the UI thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "checks/inbox_scanner.h"
#include "model/json.h"

namespace quorvel {

class ActivityLog;
class AppState;
class Campaign;
class Dispatcher;
class SuppressionLists;
class TrackingClient;
class UserPrompts;
struct CoreEvents;

// One contact of one campaign after a manual check: the state now, and what became true
// during the check.
struct ContactCheckResult {
  bool opened = false, replied = false, bounced = false, unsubscribed = false;
  bool new_open = false, new_reply = false, new_bounce = false, new_unsub = false;
  bool operator==(const ContactCheckResult&) const = default;
};

// Campaign name, in the order the campaigns were scanned -> normal-form address -> result.
using CheckResults = std::vector<std::pair<std::string, OrderedMap<ContactCheckResult>>>;

class BackgroundChecks {
 public:
  // Made on the UI thread, before any check runs. `diagnostics` receives the trace of an
  // unexpected failure.
  BackgroundChecks(AppState& state, InboxScanner& scanner, TrackingClient& tracking, SuppressionLists& lists,
                   ActivityLog& log, Dispatcher& dispatcher, CoreEvents& events, UserPrompts& prompts,
                   std::ostream& diagnostics = std::cerr);
  // UI thread. Waits for the running checks; their posted tasks then do nothing.
  ~BackgroundChecks();
  BackgroundChecks(const BackgroundChecks&) = delete;
  BackgroundChecks& operator=(const BackgroundChecks&) = delete;

  // UI thread.
  void start_auto_check();
  // Replaces the pending periodic timer by one that fires after auto_check_interval_ms.
  void schedule_auto_check();
  void auto_check_replies();
  // `selected_campaign`: the campaign selector's current campaign, if any.
  void manual_check_replies_and_opens(const std::optional<std::string>& selected_campaign);
  // Closing: drops the pending timer and stops the cycle (a running check does not reschedule).
  void cancel();
  // Blocks until every check started so far has ended. Not from a check thread.
  void wait_for_running_checks();
  // The end of the program: a running check ends after the scan in progress (which its network
  // time-outs bound), and no check starts any more. UI thread.
  void stop_running_checks();
  // Waits until every check started so far has ended or `deadline` (real time) has come;
  // whether all ended. UI thread.
  bool wait_for_running_checks_until(std::chrono::steady_clock::time_point deadline);

  // Thread bodies; they post their UI work and never fail towards the caller.
  void _auto_check_thread();
  CheckResults _manual_check_thread_with_results(const std::vector<std::string>& campaigns);

  // Set by the window; called on the UI thread with the results of each manual check.
  std::function<void(const CheckResults&)> show_check_results;
  // Pause between the end of one periodic check and the start of the next. UI thread.
  int auto_check_interval_ms = 1800000;

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void start_thread(std::function<void()> body);
  // Posts `fn` with delay 0; it does nothing once this object is gone.
  void post_ui(std::function<void()> fn, int delay_ms = 0);
  std::vector<Json> enabled_accounts();
  // Fetches pixel opens, logging the outcome; 0 on failure.
  int fetch_pixel_opens();
  void report_failure(const char* what_check, const std::exception* e);

  AppState& state_;
  InboxScanner& scanner_;  // shared with the campaign threads; its scans are thread-safe
  TrackingClient& tracking_;
  SuppressionLists& lists_;
  ActivityLog& log_;
  Dispatcher& dispatcher_;
  CoreEvents& events_;
  UserPrompts& prompts_;
  std::mutex diagnostics_mutex_;
  std::ostream& diagnostics_;

  // Seen by posted tasks, which may run after this object is gone.
  const std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  uint64_t timer_generation_ = 0;  // UI thread; a timer from an older generation does nothing
  bool cycle_stopped_ = false;     // UI thread

  std::atomic<bool> stopping_{false};  // read by the check threads between scans

  std::mutex workers_mutex_;
  std::condition_variable worker_ended_;  // with workers_mutex_
  std::vector<Worker> workers_;
};

}  // namespace quorvel
