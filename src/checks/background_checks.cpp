/*
 * Runs the periodic check and the user-started check of replies, opens and unsubscribes on worker
 * threads, and sends everything that touches the window back through the dispatcher. The periodic
 * cycle is a chain on the UI thread. schedule_auto_check posts a timer tagged with
 * timer_generation_, the timer starts _auto_check_thread, and that thread posts the next schedule
 * only when it ends. A manual check snapshots each campaign's contacts before scanning and
 * compares afterwards to mark what became true. Every thread is kept in workers_ so it can be
 * joined, and every posted task tests alive_ first.
 */
#include "checks/background_checks.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <typeinfo>

#include "base/activity_log.h"
#include "base/core_events.h"
#include "base/dispatcher.h"
#include "base/user_prompts.h"
#include "checks/tracking_client.h"
#include "model/address.h"
#include "model/app_state.h"
#include "model/json_fields.h"
#include "model/suppression_lists.h"
#include "model/tracking_entry.h"

namespace quorvel {
namespace {

// "{n} new unsubscribe(s), {m} pixel open(s)", each part only when above zero.
std::string found_parts(int unsubscribes, int opens) {
  std::string parts;
  if (unsubscribes > 0) parts = std::to_string(unsubscribes) + " new unsubscribe(s)";
  if (opens > 0) parts += (parts.empty() ? "" : ", ") + std::to_string(opens) + " pixel open(s)";
  return parts;
}

// abi::__cxa_demangle sets status to 0 on success; otherwise the raw typeid name is kept. free
// runs in either case, and freeing a null pointer does nothing.
std::string type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return name;
}

// What a manual check knew about a contact before scanning.
struct Before {
  bool opened = false, replied = false, bounced = false, unsubscribed = false;
};

// The unsubscribe list is read before the state lock is taken. Contacts with an empty address are
// skipped. A duplicate address collapses into one key, since both copies read the same tracking
// entry.
OrderedMap<Before> take_snapshot(AppState& state, SuppressionLists& lists, const Campaign& campaign) {
  const std::set<std::string> unsubscribed = lists.unsubscribed_emails();  // never under campaign_lock
  OrderedMap<Before> before;
  auto s = state.lock();
  const CampaignData& data = campaign.view(s);
  for (const PackedView contact : data.contacts) {
    const std::string address = contact_address(contact);
    if (address.empty()) continue;
    Before b;
    const PackedView entry = data.email_tracking.find(address);
    const TrackingEntryView view(entry);
    b.opened = view.opened();
    b.replied = view.replied();
    b.bounced = view.bounced();
    b.unsubscribed = unsubscribed.count(address) > 0;
    before.insert_or_assign(address, b);
  }
  return before;
}

// Walks the snapshot's keys, not the current contacts, so a contact added during the scan is
// absent from the results. Each new_ flag marks only a false-to-true change: opened false before
// and true now sets new_open, while an open that was already true before does not.
OrderedMap<ContactCheckResult> compare_with_now(AppState& state, SuppressionLists& lists,
                                                const Campaign& campaign, const OrderedMap<Before>& before) {
  const std::set<std::string> unsubscribed = lists.unsubscribed_emails();
  OrderedMap<ContactCheckResult> results;
  auto s = state.lock();
  const auto& tracking = campaign.view(s).email_tracking;
  for (const auto& [address, b] : before) {
    ContactCheckResult r;
    const PackedView entry = tracking.find(address);
    const TrackingEntryView view(entry);
    r.opened = view.opened();
    r.replied = view.replied();
    r.bounced = view.bounced();
    r.unsubscribed = unsubscribed.count(address) > 0;
    r.new_open = r.opened && !b.opened;
    r.new_reply = r.replied && !b.replied;
    r.new_bounce = r.bounced && !b.bounced;
    r.new_unsub = r.unsubscribed && !b.unsubscribed;
    results.insert({address, r});
  }
  return results;
}

}  // namespace

BackgroundChecks::BackgroundChecks(AppState& state, InboxScanner& scanner, TrackingClient& tracking,
                                   SuppressionLists& lists, ActivityLog& log, Dispatcher& dispatcher,
                                   CoreEvents& events, UserPrompts& prompts, std::ostream& diagnostics)
    : state_(state),
      scanner_(scanner),
      tracking_(tracking),
      lists_(lists),
      log_(log),
      dispatcher_(dispatcher),
      events_(events),
      prompts_(prompts),
      diagnostics_(diagnostics) {}

// alive_ is cleared before the join, so tasks that are queued or still posted by ending threads do
// nothing. The join keeps the threads, which use members through this, from outliving them.
BackgroundChecks::~BackgroundChecks() {
  alive_->store(false);
  wait_for_running_checks();
}

void BackgroundChecks::post_ui(std::function<void()> fn, int delay_ms) {
  dispatcher_.post(
      [alive = alive_, fn = std::move(fn)] {
        if (alive->load()) fn();
      },
      delay_ms);
}

// Reaps finished workers under workers_mutex_ and joins them after the lock is released. A done
// thread set its flag while holding that mutex, so these joins wait only for its last steps.
void BackgroundChecks::start_thread(std::function<void()> body) {
  if (stopping_) return;
  std::vector<Worker> finished;
  {
    std::lock_guard g(workers_mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([this, body = std::move(body), done] {
                          body();
                          // The flag is set and the notification sent under workers_mutex_, so
                          // wait_for_running_checks_until cannot miss the change between testing
                          // its predicate and sleeping.
                          std::lock_guard ended(workers_mutex_);
                          done->store(true);
                          worker_ended_.notify_all();
                        }),
                        done});
  }
  for (auto& w : finished) w.thread.join();
}

// Joins without holding workers_mutex_, because each ending thread takes that mutex itself and
// would otherwise block forever. The loop repeats until a swap finds the list empty, so threads
// added during the joins are waited for too.
void BackgroundChecks::wait_for_running_checks() {
  while (true) {
    std::vector<Worker> running;
    {
      std::lock_guard g(workers_mutex_);
      running.swap(workers_);
    }
    if (running.empty()) return;
    for (auto& w : running) w.thread.join();
  }
}

void BackgroundChecks::stop_running_checks() {
  stopping_ = true;
}

// An empty list satisfies the predicate at once. Workers already swapped out by
// wait_for_running_checks are not seen here. Finished workers stay listed until they are reaped.
bool BackgroundChecks::wait_for_running_checks_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock g(workers_mutex_);
  return worker_ended_.wait_until(g, deadline, [this] {
    return std::all_of(workers_.begin(), workers_.end(), [](const Worker& w) { return w.done->load(); });
  });
}

std::vector<Json> BackgroundChecks::enabled_accounts() {
  return state_.lock()->enabled_sender_accounts();
}

// Every failure is logged and becomes 0, so a tracking-service error never aborts the inbox check
// around it.
int BackgroundChecks::fetch_pixel_opens() {
  log_.log("🔍 Checking tracking pixel server for opens...");
  try {
    const int opened = tracking_.check_tracking_pixel_opens();
    if (opened > 0) log_.log("📬 Found " + std::to_string(opened) + " new open(s) from tracking pixels");
    return opened;
  } catch (const std::exception& e) {
    log_.log(std::string("⚠️ Tracking pixel check failed: ") + e.what());
  } catch (...) {
    log_.log("⚠️ Tracking pixel check failed: unknown error");
  }
  return 0;
}

// e is null for a non-standard exception. typeid of *e gives the dynamic type, so the trace names
// the class actually thrown. The stream is locked because two checks can fail at once.
void BackgroundChecks::report_failure(const char* what_check, const std::exception* e) {
  const std::string error = e ? e->what() : "unknown error";
  log_.log(std::string("Error during ") + what_check + ": " + error);
  std::lock_guard g(diagnostics_mutex_);
  diagnostics_ << "Traceback: " << what_check << " thread stopped by "
               << (e ? type_name(typeid(*e)) : std::string("an unknown exception")) << ": " << error
               << std::endl;
}

// Clearing cycle_stopped_ lets a cycle stopped by cancel start again. The first run comes after
// one full interval.
void BackgroundChecks::start_auto_check() {
  cycle_stopped_ = false;
  if (!state_.lock()->sender_accounts.empty())
    log_.log("🔄 Auto-check started: Checking for replies/opens every 30 minutes");
  else
    log_.log("⚠️ Auto-check waiting: No sender accounts configured yet");
  schedule_auto_check();
}

// The bump happens even when the cycle is stopped, so a pending timer is invalidated either way.
// Example: a timer posted with generation 5 fires after cancel made it 6, and 5 differs from 6, so
// nothing runs.
void BackgroundChecks::schedule_auto_check() {
  const uint64_t generation = ++timer_generation_;
  if (cycle_stopped_) return;
  post_ui(
      [this, generation] {
        if (generation == timer_generation_) auto_check_replies();
      },
      auto_check_interval_ms);
}

void BackgroundChecks::cancel() {
  ++timer_generation_;
  cycle_stopped_ = true;
}

// Without accounts, only the next timer is posted. Otherwise no timer is set here; the thread
// posts the next schedule when it ends.
void BackgroundChecks::auto_check_replies() {
  if (state_.lock()->sender_accounts.empty()) {
    schedule_auto_check();
    return;
  }
  log_.log("🔄 Auto-checking for replies/opens (30-min cycle)...");
  start_thread([this] { _auto_check_thread(); });
}

void BackgroundChecks::_auto_check_thread() {
  try {
    InboxScanner& scanner = scanner_;
    const std::vector<Json> accounts = enabled_accounts();
    std::vector<std::shared_ptr<Campaign>> campaigns;
    {
      auto s = state_.lock();
      // Shared pointers are copied under the lock, so the network scans run without it on
      // campaigns kept alive even if they are removed meanwhile.
      for (const auto& [name, campaign] : s->campaigns) campaigns.push_back(campaign);
    }
    int unsubscribes = 0;
    std::set<std::string> unsubscribes_read;  // the scan is the account's, not a campaign's
    for (const auto& campaign : campaigns) {
      for (const Json& account : accounts) {
        // Returning here skips the trailing post, so a stopped run schedules no further timer.
        if (stopping_) return;
        scanner.check_inbox_for_responses(account, campaign);
        // Example: two campaigns and two accounts give four reply scans but only two unsubscribe
        // scans, each run with the first campaign.
        if (unsubscribes_read.insert(json_string(account, "email")).second)
          unsubscribes += scanner.check_inbox_for_unsubscribes(account, campaign);
      }
    }
    if (stopping_) return;
    const int opens = fetch_pixel_opens();
    if (unsubscribes > 0 || opens > 0)
      log_.log("✓ Auto-check completed (found " + found_parts(unsubscribes, opens) + ")");
    else
      log_.log("✓ Auto-check completed");
    post_ui([this] { events_.contacts_changed.raise(); });
  } catch (const std::exception& e) {
    report_failure("auto-check", &e);
  } catch (...) {
    report_failure("auto-check", nullptr);
  }
  // Only now: the next run starts a full pause after this one ended, never alongside it.
  post_ui([this] { schedule_auto_check(); });
}

// This only tests whether any account is configured; enabled ones are read later on the thread. If
// the selected campaign no longer exists, all campaigns are checked.
void BackgroundChecks::manual_check_replies_and_opens(const std::optional<std::string>& selected_campaign) {
  bool no_accounts = false;
  std::vector<std::string> names;
  {
    auto s = state_.lock();
    no_accounts = s->sender_accounts.empty();
    if (selected_campaign && s->campaigns.count(*selected_campaign))
      names.push_back(*selected_campaign);
    else
      for (const auto& [name, campaign] : s->campaigns) names.push_back(name);
  }
  if (no_accounts) {
    prompts_.show_info("Manual Check", "No sender accounts configured.");
    return;
  }
  if (names.empty()) {
    prompts_.show_info("Manual Check", "No campaigns available to check.");
    return;
  }
  log_.log("🔎 Manual check: replies/opens across campaigns (user-triggered)...");
  log_.log("⏳ Scanning inbox folders... Please wait.");
  start_thread([this, names] { _manual_check_thread_with_results(names); });
}

// The value returned is dropped by start_thread; only the posted copy reaches the window. A stop
// returns the campaigns finished so far and posts nothing.
CheckResults BackgroundChecks::_manual_check_thread_with_results(
    const std::vector<std::string>& campaign_names) {
  CheckResults results;
  try {
    InboxScanner& scanner = scanner_;
    // Counted before any scan, so list growth from this check shows as new unsubscribes.
    const size_t unsubscribed_before = lists_.unsubscribed_emails().size();
    const std::vector<Json> accounts = enabled_accounts();
    std::vector<std::shared_ptr<Campaign>> campaigns;
    {
      auto s = state_.lock();
      for (const auto& name : campaign_names)
        if (auto campaign = s->find_campaign(name))
          campaigns.push_back(campaign);  // gone since the click: skipped
    }
    std::vector<OrderedMap<Before>> snapshots;
    std::set<std::string> unsubscribes_read;  // the scan is the account's, not a campaign's
    for (const auto& campaign : campaigns) {
      // snapshots, results and campaigns each grow by one entry per campaign, which the index i
      // below relies on.
      snapshots.push_back(take_snapshot(state_, lists_, *campaign));
      for (const Json& account : accounts) {
        if (stopping_) return results;
        scanner.check_inbox_for_responses(account, campaign);
        if (unsubscribes_read.insert(json_string(account, "email")).second)
          scanner.check_inbox_for_unsubscribes(account, campaign);
      }
      // Compared before the pixel fetch below, so pixel opens are not in these results yet.
      results.emplace_back(campaign->name(), compare_with_now(state_, lists_, *campaign, snapshots.back()));
      log_.log("✓ Checked campaign: " + campaign->name());
    }

    if (stopping_) return results;
    const int opens = fetch_pixel_opens();
    if (opens > 0) {
      auto s = state_.lock();
      // A contact is marked as a new open only if its entry is now opened, the open came from the
      // pixel, and the snapshot had it unopened. at() always finds the key, because the result
      // keys are the snapshot's keys.
      for (size_t i = 0; i < campaigns.size(); ++i) {
        const auto& tracking = campaigns[i]->view(s).email_tracking;
        for (auto it = results[i].second.begin(); it != results[i].second.end(); ++it) {
          const TrackingEntryView entry(tracking.find(it->first));
          if (!entry.opened()) continue;
          if (entry.open_source() != open_source::tracking_pixel || snapshots[i].at(it->first).opened)
            continue;
          it.value().opened = true;
          it.value().new_open = true;
        }
      }
    }

    // Growth of the list, whoever added to it meanwhile; removals do not make it negative.
    const size_t unsubscribed_after = lists_.unsubscribed_emails().size();
    // Example: 10 addresses before and 13 after give 3; 10 before and 8 after give 0.
    const int unsubscribes = unsubscribed_after > unsubscribed_before
                                 ? static_cast<int>(unsubscribed_after - unsubscribed_before)
                                 : 0;
    if (unsubscribes > 0 || opens > 0)
      log_.log("✓ Manual check completed (found " + found_parts(unsubscribes, opens) + ")");
    else
      log_.log("✓ Manual check completed for " + std::to_string(campaigns.size()) + " campaign(s)");

    post_ui([this] { events_.contacts_changed.raise(); });
    // results is copied into the task, so the window reads its own copy.
    post_ui([this, results] {
      if (show_check_results) show_check_results(results);
    });
  } catch (const std::exception& e) {
    report_failure("manual check", &e);
    post_ui(
        [this, error = std::string(e.what())] { prompts_.show_error("Error", "Check failed: " + error); });
  } catch (...) {
    report_failure("manual check", nullptr);
    post_ui([this] { prompts_.show_error("Error", "Check failed: unknown error"); });
  }
  // Posted after both success and failure, but not after the early returns for a stop.
  post_ui([this] { events_.campaign_changed.raise(); });
  return results;
}

}  // namespace quorvel
