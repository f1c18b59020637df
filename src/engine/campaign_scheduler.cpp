/*
 * Two self-reposting timers on the dispatcher start campaigns whose scheduled time has come and
 * bring back campaigns whose threads have ended or whose working hours have begun. Each pass
 * copies the campaign list under the state lock. It then takes the lock again only for short
 * checks per campaign, and calls the runner or CampaignControl outside it. A pass that starts or
 * wakes anything asks for one save and raises campaign_changed once, at its end.
 */
#include "engine/campaign_scheduler.h"

#include <string>
#include <vector>

#include "base/activity_log.h"
#include "base/clock.h"
#include "base/dispatcher.h"
#include "base/core_events.h"
#include "engine/campaign_control.h"
#include "engine/campaign_runner.h"
#include "engine/campaign_threads.h"
#include "engine/working_hours.h"
#include "model/app_state.h"
#include "model/campaign.h"
#include "base/save_scheduler.h"

namespace quorvel {

CampaignScheduler::CampaignScheduler(AppState& state, SaveScheduler& saver, ActivityLog& log, const Clock& clock,
                                     Dispatcher& dispatcher, CoreEvents& events, CampaignControl& control,
                                     CampaignRunner& runner)
    : state_(state),
      saver_(saver),
      log_(log),
      clock_(clock),
      dispatcher_(dispatcher),
      events_(events),
      control_(control),
      runner_(runner) {}

CampaignScheduler::~CampaignScheduler() {
  // Dropping the only shared owner makes every pending callback's weak lock fail, so the callback
  // returns without touching this object.
  alive_.reset();
}

void CampaignScheduler::_start_schedule_checker() {
  // Captured by value so the lambda can see the expiry; `this` alone would dangle after
  // destruction.
  std::weak_ptr<int> alive = alive_;
  dispatcher_.post(
      [this, alive] {
        if (alive.lock()) _check_scheduled_campaigns();
      },
      1000);
  // The check first runs after 1000 ms and this wake-up after kIntervalMs (60 s). From then on
  // each one reposts itself.
  dispatcher_.post(
      [this, alive] {
        if (alive.lock()) _periodic_schedule_wake_up();
      },
      kIntervalMs);
}

namespace {

// Switches the schedule off and says so when it is due and the campaign is not running.
// `scheduled` tells whether a schedule is enabled and set at all.
bool take_due_schedule(AppState& state, Campaign& c, TimePoint now, bool* scheduled) {
  // The flag is read and cleared in one hold of the lock, so once a pass has taken a due schedule,
  // later passes see schedule_enabled false. Example: with scheduled_start 09:00, now 09:00:30 and
  // the campaign not running, the flag is cleared and the call returns true. With now 08:59 it
  // returns false with *scheduled true.
  auto s = state.lock();
  const CampaignData& view = c.view(s);
  *scheduled = view.schedule_enabled && view.scheduled_start.has_value();
  if (!*scheduled || *view.scheduled_start > now || c.campaign_running) return false;
  c.edit(s).schedule_enabled = false;
  return true;
}

}  // namespace

void CampaignScheduler::_check_scheduled_campaigns() {
  bool started = false;
  const auto campaigns = state_.lock()->campaign_list();
  for (const auto& c : campaigns) {
    bool scheduled = false;
    if (take_due_schedule(state_, *c, clock_.now(), &scheduled)) {
      log_.log("⏰ Scheduled start time reached for '" + c->name() + "'");
      runner_.start_campaign(c->name());
      started = true;
    }
    // A campaign with an enabled, set schedule is left to that schedule and never auto-resumed
    // here, including one started just above.
    if (scheduled) continue;
    // The campaign is marked running and unpaused, but its current generation has no live thread.
    if (c->campaign_running && !c->campaign_paused && !CampaignThreads::has_live_thread(*c)) {
      log_.log("🔄 Auto-resuming stalled campaign '" + c->name() + "'...");
      // When ensure_thread returns false, nothing is logged as resumed and `started` is not set.
      if (!control_.ensure_thread(c)) continue;
      log_.log("✅ Campaign '" + c->name() + "' resumed automatically");
      started = true;
    }
  }
  if (started) {
    saver_.save_soon();
    events_.campaign_changed.raise();
  }
  // Reposting at the end of each pass keeps the check going every kIntervalMs after a single
  // _start_schedule_checker call.
  std::weak_ptr<int> alive = alive_;
  dispatcher_.post(
      [this, alive] {
        if (alive.lock()) _check_scheduled_campaigns();
      },
      kIntervalMs);
}

void CampaignScheduler::_periodic_schedule_wake_up() {
  bool changed = false;
  const auto campaigns = state_.lock()->campaign_list();
  for (const auto& c : campaigns) {
    bool scheduled = false;
    // Both timers take due schedules. Whichever runs first starts the campaign, and the other then
    // finds the flag cleared.
    if (take_due_schedule(state_, *c, clock_.now(), &scheduled)) {
      log_.log("⏰ Scheduled campaign '" + c->name() + "' starting now...");
      runner_.start_campaign(c->name());
      changed = true;
      continue;
    }
    bool woke = false;
    {
      // The hours test and the inside_hours transition share one hold of the lock. Only a
      // transition that reports applied counts as a wake.
      auto s = state_.lock();
      woke = WorkingHours::is_within(c->view(s), clock_.now()) &&
             control_.apply(*c, RunEvent::inside_hours, s).applied;
    }
    if (!woke) continue;
    changed = true;
    // Wakes a thread sleeping on this campaign; ensure_thread then covers a campaign that has no
    // live thread.
    control_.threads().wake(*c);
    log_.log("⏰ Working hours started for '" + c->name() + "' - waking up campaign");
    if (control_.ensure_thread(c)) log_.log("🔄 Thread restarted for '" + c->name() + "'");
  }
  if (changed) {
    saver_.save_soon();
    events_.campaign_changed.raise();
  }
  std::weak_ptr<int> alive = alive_;
  dispatcher_.post(
      [this, alive] {
        if (alive.lock()) _periodic_schedule_wake_up();
      },
      kIntervalMs);
}

}  // namespace quorvel
