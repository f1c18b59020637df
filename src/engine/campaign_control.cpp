/*
 * Decides and applies a campaign's run-state changes. run_transition maps the flags (running,
 * paused, waiting), the current status and an event to an optional RunChange, where nullopt means
 * the event does not apply. The apply that takes a StateLock writes the change into the campaign's
 * data and flags and claims or retires its thread. The overloads without a lock take it themselves
 * and launch or wake the thread after releasing it. While hold_starts is in force, starts and
 * thread restarts are held and reported once per campaign through the RefusedStart callback, until
 * release_starts.
 */
#include "engine/campaign_control.h"

#include "base/clock.h"
#include "engine/campaign_threads.h"
#include "model/app_state.h"
#include "model/campaign.h"

namespace quorvel {
namespace {

bool finished(std::string_view status) {
  return status == "Stopped" || status == "Completed";
}

// The statuses a working thread leaves behind.
bool was_working(std::string_view status) {
  return status == "Running" || status == kStatusOutsideHours || status == kStatusInboxUnreadable ||
         status == kStatusSendersSetAside || status == kStatusCannotSave ||
         status.starts_with("Waiting until");
}

// Sets only the flags and the optional status; the other RunChange fields keep their defaults.
RunChange to(RunFlags flags, std::optional<std::string> status = std::nullopt) {
  RunChange c;
  c.flags = flags;
  c.status = std::move(status);
  return c;
}

}  // namespace

std::optional<RunChange> run_transition(const RunFlags& f, std::string_view status, RunEvent event,
                                        std::string_view text) {
  // A connection pause sets waiting as well, so paused without waiting marks a pause by the user,
  // which the connection events leave alone.
  const bool user_paused = f.paused && !f.waiting;
  switch (event) {
    case RunEvent::start: {
      if (f.running) return std::nullopt;
      // Flags are written as {running, paused, waiting}; a start clears the pause and the wait and
      // asks for a new thread.
      RunChange c = to({true, false, false}, "Running");
      c.new_thread = true;
      return c;
    }
    // A stopped thread sees the stop itself, records where it was cut off and ends; a new start
    // supersedes it if it is still in a delivery.
    case RunEvent::stop:
      return to({false, false, false}, "Stopped");
    case RunEvent::stop_for_exit:
      // Keeps paused and waiting so the stored state still carries the wait that
      // connection_restored and resume_after_restart read.
      return to({false, f.paused, f.waiting}, "Stopped");
    // The campaign's state is replaced or gone: its thread touches nothing more.
    case RunEvent::reset_for_resend: {
      RunChange c = to({false, false, false}, "Stopped");
      c.end_run = true;
      return c;
    }
    case RunEvent::remove: {
      RunChange c = to({false, false, false});
      c.end_run = true;
      return c;
    }
    case RunEvent::pause:
      if (f.paused) return std::nullopt;
      return to({f.running, true, f.waiting}, "Paused");
    case RunEvent::resume:
      if (!f.paused) return std::nullopt;
      return to({true, false, f.waiting}, "Running");
    case RunEvent::connection_lost: {
      if (!f.running || f.paused) return std::nullopt;
      RunChange c = to({true, true, true}, "Paused (No Internet)");
      c.cutoff = true;
      c.pause_reason = RunChange::Reason::connection_lost;
      return c;
    }
    case RunEvent::thread_offline: {
      if (!f.running || user_paused) return std::nullopt;
      // Already suspended by the connectivity handler: nothing more to write.
      if (f.paused && f.waiting) return to(f);
      RunChange c = to({true, true, true}, "Paused (No Internet)");
      c.cutoff = true;
      c.pause_reason = RunChange::Reason::connection_lost;
      return c;
    }
    case RunEvent::connection_back: {
      if (!f.running || user_paused) return std::nullopt;
      // The connectivity handler was first: it has written the resumption.
      if (!f.waiting) return to(f);
      RunChange c = to({true, false, false}, "Running");
      c.resume_mark = true;
      c.pause_reason = RunChange::Reason::clear_connection_lost;
      return c;
    }
    case RunEvent::connection_restored:
    case RunEvent::connection_restored_waiting: {
      // A stored file may carry a stale waiting flag beside a finished status: never revive it.
      if (!f.waiting || finished(status)) return std::nullopt;
      const bool delay_remains = event == RunEvent::connection_restored_waiting;
      // With a delay still to run, the caller's text becomes the status and the connection pause
      // reason stays.
      RunChange c = to({true, false, false}, delay_remains ? std::string(text) : std::string("Running"));
      if (!delay_remains) c.pause_reason = RunChange::Reason::clear_connection_lost;
      return c;
    }
    case RunEvent::connection_timeout:
      if (!f.running || !f.waiting) return std::nullopt;
      return to({false, f.paused, true});
    case RunEvent::outside_hours:
      if (!f.running || f.paused) return std::nullopt;
      return to(f, std::string(kStatusOutsideHours));
    case RunEvent::inside_hours:
      // Checked with find rather than equality, so any status containing the outside-hours text
      // matches.
      if (!f.running || f.paused || status.find(kStatusOutsideHours) == std::string_view::npos)
        return std::nullopt;
      return to(f, "Running");
    case RunEvent::inbox_unreadable:
      // Each enter event is refused when the status already has that value, and each leave event
      // unless it has it; both are refused while paused or not running.
      if (!f.running || f.paused || status == kStatusInboxUnreadable) return std::nullopt;
      return to(f, std::string(kStatusInboxUnreadable));
    case RunEvent::inbox_read:
      if (!f.running || f.paused || status != kStatusInboxUnreadable) return std::nullopt;
      return to(f, "Running");
    case RunEvent::senders_set_aside:
      if (!f.running || f.paused || status == kStatusSendersSetAside) return std::nullopt;
      return to(f, std::string(kStatusSendersSetAside));
    case RunEvent::sender_available:
      if (!f.running || f.paused || status != kStatusSendersSetAside) return std::nullopt;
      return to(f, "Running");
    case RunEvent::sends_unrecorded:
      if (!f.running || f.paused || status == kStatusCannotSave) return std::nullopt;
      return to(f, std::string(kStatusCannotSave));
    case RunEvent::sends_recorded:
      if (!f.running || f.paused || status != kStatusCannotSave) return std::nullopt;
      return to(f, "Running");
    case RunEvent::complete: {
      if (!f.running || f.paused) return std::nullopt;
      RunChange c = to({false, false, false}, "Completed");
      c.end_run = true;
      return c;
    }
    case RunEvent::resume_after_restart: {
      if (f.running || user_paused || finished(status)) return std::nullopt;
      // Example: after a restart the status "Running" resumes, "Paused (No Internet)" with waiting
      // resumes, and a user pause or "Stopped" stays as it is.
      if (!was_working(status) && !f.waiting) return std::nullopt;
      // The thread sets its own waiting status again when it finds the window closed.
      return to({true, false, false}, "Running");
    }
    case RunEvent::schedule_set:
      // Sets the status to the given text whatever the flags.
      return to(f, std::string(text));
    case RunEvent::schedule_cleared:
      if (f.running) return std::nullopt;
      return to(f, "Stopped");
  }
  return std::nullopt;
}

CampaignControl::CampaignControl(AppState& state, CampaignThreads& threads, const Clock& clock)
    : state_(state), threads_(threads), clock_(clock) {}

CampaignControl::Outcome CampaignControl::apply(Campaign& campaign, RunEvent event, const StateLock& s,
                                                std::optional<uint64_t> thread, std::string_view text) {
  // A call from a superseded thread does nothing, so it cannot overwrite a newer run.
  if (thread && threads_.superseded(campaign, *thread)) return {};
  const RunFlags flags = campaign.run_flags();
  const auto change = run_transition(flags, campaign.view(s).status, event, text);
  if (!change) return {};
  Outcome outcome;
  outcome.applied = true;
  // The data is edited only when something in it changes; flag-only changes such as
  // connection_timeout leave it untouched.
  const bool writes_data = change->status || change->cutoff || change->resume_mark ||
                           change->pause_reason != RunChange::Reason::keep || event == RunEvent::complete;
  if (writes_data) {
    CampaignData& d = campaign.edit(s);
    const TimePoint now = clock_.now();
    if (change->status) d.status = *change->status;
    if (change->cutoff) d.campaign_progress.set_cutoff(now);
    if (change->resume_mark) d.campaign_progress.set_resume(now);
    if (change->pause_reason == RunChange::Reason::connection_lost)
      d.campaign_progress.pause_reason = "connection_lost";
    else if (change->pause_reason == RunChange::Reason::clear_connection_lost &&
             d.campaign_progress.pause_reason == "connection_lost")
      d.campaign_progress.pause_reason.reset();
    // Completion replaces the whole progress with a fresh one stamped now.
    if (event == RunEvent::complete) d.campaign_progress = CampaignProgress(now);
  }
  // Waiting first: a thread that sees the pause must also see why.
  campaign.waiting_for_connection = change->flags.waiting;
  campaign.campaign_paused = change->flags.paused;
  campaign.campaign_running = change->flags.running;
  // The current thread is retired before any new one is claimed.
  if (change->end_run) threads_.retire(campaign);
  if (change->new_thread && starts_held_) {
    // No current thread: an older one still in a delivery must not carry on the new run.
    threads_.retire(campaign);
    outcome.held = true;
  } else if (change->new_thread) {
    outcome.thread = threads_.claim(campaign);
  }
  return outcome;
}

// Runs after the lock is released: the refusal is told first, then a claimed thread is spawned, or
// else the existing one is woken.
void CampaignControl::launch(const std::shared_ptr<Campaign>& campaign, const Outcome& outcome) {
  if (!outcome.applied) return;
  if (outcome.held) tell_refused(*campaign);
  if (outcome.thread)
    threads_.spawn(campaign, *outcome.thread);
  else
    threads_.wake(*campaign);
}

bool CampaignControl::apply(const std::shared_ptr<Campaign>& campaign, RunEvent event,
                            std::optional<uint64_t> thread, std::string_view text) {
  Outcome outcome;
  {
    auto s = state_.lock();
    outcome = apply(*campaign, event, s, thread, text);
  }
  launch(campaign, outcome);
  return outcome.applied;
}

bool CampaignControl::apply(Campaign& campaign, RunEvent event, std::optional<uint64_t> thread,
                            std::string_view text) {
  // A start claims a thread, which needs the campaign's pointer.
  if (event == RunEvent::start) return false;
  Outcome outcome;
  {
    auto s = state_.lock();
    outcome = apply(campaign, event, s, thread, text);
  }
  if (outcome.applied) threads_.wake(campaign);
  return outcome.applied;
}

bool CampaignControl::ensure_thread(const std::shared_ptr<Campaign>& campaign) {
  Outcome outcome;
  {
    auto s = state_.lock();
    // Deleted meanwhile, or no longer meant to work.
    if (s->find_campaign(campaign->name()) != campaign) return false;
    if (!campaign->campaign_running || campaign->campaign_paused) return false;
    // Returns true only when a new thread was claimed and launched.
    if (CampaignThreads::has_live_thread(*campaign)) return false;
    if (starts_held_) {
      outcome.held = true;
    } else {
      outcome.applied = true;
      outcome.thread = threads_.claim(*campaign);
    }
  }
  if (outcome.held) {
    tell_refused(*campaign);
    return false;
  }
  launch(campaign, outcome);
  return true;
}

void CampaignControl::hold_starts(RefusedStart refused) {
  {
    std::lock_guard g(refused_mutex_);
    // The callback is installed before the flag is set under the state lock, so a start held after
    // this already finds it.
    refused_ = std::move(refused);
    told_.clear();
  }
  const auto s = state_.lock();
  starts_held_ = true;
}

void CampaignControl::release_starts() {
  {
    const auto s = state_.lock();
    starts_held_ = false;
  }
  std::lock_guard g(refused_mutex_);
  refused_ = {};
  told_.clear();
}

bool CampaignControl::starts_held() const {
  // starts_held_ is written under the state lock, so it is read under it too.
  const auto s = state_.lock();
  return starts_held_;
}

void CampaignControl::tell_refused(const Campaign& campaign) {
  RefusedStart refused;
  {
    std::lock_guard g(refused_mutex_);
    // A name already told fails the insert, so each campaign is reported once until the next
    // hold_starts or release_starts clears told_.
    if (!refused_ || !told_.insert(campaign.name()).second) return;
    refused = refused_;
  }
  // Called on a copy, outside refused_mutex_, so the callback may itself call hold_starts or
  // release_starts.
  refused(campaign.name());
}

}  // namespace quorvel
