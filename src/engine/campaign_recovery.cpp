/*
 * Brings campaigns back into motion: resetting one for a resend, following the connectivity
 * handler's lost and restored reports, starting campaigns whose thread ended or whose scheduled
 * start has passed, and marking those that were working when the application last ended. Each
 * run-state change goes through CampaignControl: apply() with campaign_lock held, together with
 * the other edits of the same hold, then launch() after the lock is released. Applied changes are
 * followed by a save_soon and, in most paths, a campaign_changed event for the panel.
 */
#include "engine/campaign_recovery.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "base/activity_log.h"
#include "base/clock.h"
#include "base/core_events.h"
#include "base/save_scheduler.h"
#include "engine/campaign_control.h"
#include "engine/campaign_runner.h"
#include "engine/campaign_threads.h"
#include "engine/contact_state.h"
#include "model/tracking_entry.h"
#include "model/address.h"
#include "model/app_state.h"
#include "model/campaign.h"
#include "model/json_fields.h"

namespace quorvel {
namespace {

// One digit after the point, for example 450 seconds / 60 gives "7.5".
std::string one_decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace

CampaignRecovery::CampaignRecovery(AppState& state, SaveScheduler& saver, ActivityLog& log,
                                   const Clock& clock, CoreEvents& events, CampaignControl& control,
                                   CampaignRunner& runner)
    : state_(state),
      saver_(saver),
      log_(log),
      clock_(clock),
      events_(events),
      control_(control),
      runner_(runner) {}

bool CampaignRecovery::reset_campaign_for_resend(const std::string& name) {
  std::shared_ptr<Campaign> c;
  CampaignControl::Outcome reset;
  size_t active = 0, bounced = 0;
  {
    auto s = state_.lock();
    c = s->find_campaign(name);
    if (c) {
      // Ends the run and every pause, the connection's included: nothing may revive it.
      reset = control_.apply(*c, RunEvent::reset_for_resend, s);
      CampaignData& d = c->edit(s);
      d.campaign_start_time.reset();
      // Fresh progress stamped with the reset moment.
      d.campaign_progress = CampaignProgress(clock_.now());
      d.progress = Json{{"step_1", 0.0}, {"step_2", 0.0}, {"step_3", 0.0}, {"step_4", 0.0}};
      d.contact_current_nodes.clear();
      // Without a start node the map stays empty apart from bounced contacts, so the reset reports
      // no active contacts.
      if (d.start_node_id)
        for (const PackedView contact : d.contacts) {
          const std::string email = contact_address(contact);
          if (!email.empty()) d.contact_current_nodes[email] = d.start_node_id;
        }
      d.contact_timelines.clear();
      // Packed once and shared by every tracking row written below.
      const PackedJson fresh(new_tracking_entry());
      Json fresh_bounced = new_tracking_entry();
      fresh_bounced[tracking_key::bounced] = true;
      const PackedJson bounced_entry(fresh_bounced);
      // Every tracking entry is replaced by a fresh one that keeps only the bounced flag, and
      // bounced contacts are taken out of the flow so the resend skips them.
      for (size_t i = 0; i < d.email_tracking.size(); ++i) {
        const std::string email = d.email_tracking.row(i).email;
        const bool was_bounced = TrackingEntryView(d.email_tracking.row(i).entry).bounced();
        d.email_tracking.put(email, was_bounced ? bounced_entry : fresh);
        if (was_bounced) d.contact_current_nodes[email] = std::nullopt;
      }
      // For example 10 tracked contacts of which 2 bounced, with a start node, report 8 active and
      // 2 bounced.
      for (const auto& [email, node] : d.contact_current_nodes) {
        if (node) {
          ++active;
        } else {
          if (is_bounced(d, email)) ++bounced;
        }
      }
    }
  }
  if (!c) {
    log_.log("Campaign '" + name + "' not found");
    return false;
  }
  // After the lock is released, as apply()'s contract requires; this also wakes the sleeps of the
  // run just ended.
  control_.launch(c, reset);
  saver_.save_soon();
  events_.campaign_changed.raise();
  log_.log("🔄 Campaign '" + name + "' reset for resend");
  log_.log("   Active contacts: " + std::to_string(active) +
           ", Bounced (skipped): " + std::to_string(bounced));
  return true;
}

void CampaignRecovery::on_connection_status_changed(bool is_connected) {
  if (!is_connected) {
    log_.log("❌ Internet connection LOST");
    events_.connection_changed.raise(is_connected);
    // The list is copied under a short hold; each apply() below takes campaign_lock again on its
    // own.
    const auto campaigns = state_.lock()->campaign_list();
    for (const auto& c : campaigns) {
      // Refused for campaigns not running or paused by the user; those are neither logged nor
      // announced.
      if (!control_.apply(c, RunEvent::connection_lost)) continue;
      log_.log("⏸️ Auto-pausing '" + c->name() + "'");
      events_.campaign_changed.raise();
    }
    saver_.save_soon();
    return;
  }

  log_.log("✅ Internet connection RESTORED");
  events_.connection_changed.raise(is_connected);
  const auto campaigns = state_.lock()->campaign_list();
  for (const auto& c : campaigns) {
    std::string line;
    CampaignControl::Outcome resumed;
    {
      // Checked and changed in one hold: a Stop, Resend or Delete made since the list was taken wins.
      auto s = state_.lock();
      // Skipped when the campaign was deleted or replaced since the list was taken, or no longer
      // waits for the connection.
      if (s->find_campaign(c->name()) != c || !c->waiting_for_connection) continue;
      const CampaignProgress& p = c->view(s).campaign_progress;
      const TimePoint now = clock_.now();
      std::string due;
      bool delay_remains = false;
      double remaining = 0;
      if (p.in_delay_period) {
        // The resumption is tried on a copy, so the remaining delay is known before the event
        // applies and nothing is written if it is refused.
        CampaignProgress resumed_at = p;
        resumed_at.set_resume(now);
        const auto [left, pending] = resumed_at.calculate_remaining_delay(now);
        // A delay remains only when one is pending and more than zero seconds are left; the status
        // then becomes "Waiting until" its due time.
        delay_remains = pending && left > 0;
        remaining = left;
        if (delay_remains) due = local_hms(*p.step_due_at);
      }
      resumed = delay_remains ? control_.apply(*c, RunEvent::connection_restored_waiting, s, std::nullopt,
                                               "Waiting until " + due)
                              : control_.apply(*c, RunEvent::connection_restored, s);
      if (!resumed.applied) continue;
      CampaignProgress& progress = c->edit(s).campaign_progress;
      if (progress.in_delay_period) {
        progress.set_resume(now);
        if (delay_remains) {
          line = "⏳ '" + c->name() + "' has " + one_decimal(remaining / 60) +
                 " min delay remaining (Due: " + due + ")";
        } else {
          line = "✅ '" + c->name() + "' delay period passed. Moving to next step.";
          // The delay is over: the campaign moves to the step it waited for, from its first
          // contact.
          if (progress.waiting_for_step_index) {
            progress.current_step_index = *progress.waiting_for_step_index;
            progress.current_contact_index = 0;
          }
          progress.clear_delay_state();
        }
      } else {
        line = "▶️ Resuming '" + c->name() + "'... (no delay period active)";
      }
    }
    log_.log(line);
    control_.launch(c, resumed);
    saver_.save_soon();
    // Starts a thread when the campaign should now be working but its thread ended, as after a
    // connection time-out.
    if (control_.ensure_thread(c)) log_.log("🔄 Thread restarted for '" + c->name() + "'");
    events_.campaign_changed.raise();
  }
  // Saved once more even when no campaign was resumed.
  saver_.save_soon();
}

int CampaignRecovery::_check_and_resume_stalled_campaigns(bool refresh_panel) {
  int count = 0;
  const TimePoint now = clock_.now();
  const auto campaigns = state_.lock()->campaign_list();
  for (const auto& c : campaigns) {
    if (c->campaign_running && !c->campaign_paused) {
      // Running and not paused, but no live thread: the campaign is stalled.
      if (CampaignThreads::has_live_thread(*c)) continue;
      log_.log("🔄 Detected stalled campaign '" + c->name() + "' - resuming...");
      if (!control_.ensure_thread(c)) continue;
      ++count;
      log_.log("✅ Resumed campaign '" + c->name() + "' from saved position");
      continue;
    }
    bool due = false;
    {
      auto s = state_.lock();
      const CampaignData& view = c->view(s);
      // Scheduling is switched off in the same hold that finds the start due, so a later check
      // cannot start it a second time.
      due = view.schedule_enabled && view.scheduled_start && *view.scheduled_start <= now &&
            !c->campaign_running;
      if (due) c->edit(s).schedule_enabled = false;
    }
    if (!due) continue;
    log_.log("⏰ Scheduled campaign '" + c->name() + "' should have started - starting now...");
    // Started by name after the lock is released.
    runner_.start_campaign(c->name());
    ++count;
  }
  if (count > 0) {
    saver_.save_soon();
    // refresh_panel lets the caller skip the panel event; the save and the log line follow any
    // start.
    if (refresh_panel) events_.campaign_changed.raise();
    log_.log("🔄 Resumed " + std::to_string(count) + " stalled/scheduled campaign(s)");
  }
  return count;
}

int CampaignRecovery::resume_after_restart() {
  std::vector<std::string> names;
  {
    auto s = state_.lock();
    // One hold for every campaign; the outcomes are not launched, so no thread starts here and a
    // campaign marked running waits for the stalled check.
    for (const auto& [name, c] : s->campaigns)
      if (control_.apply(*c, RunEvent::resume_after_restart, s).applied) names.push_back(name);
  }
  for (const auto& name : names)
    log_.log("🔁 '" + name + "' was running when the application closed - resuming");
  return static_cast<int>(names.size());
}

}  // namespace quorvel
