/*
 * Runs a campaign thread's waits: sleeps that a wake of the campaign's run_control can end early,
 * and that, when the connection drops inside them, suspend the campaign through CampaignControl,
 * poll every kConnectionPollSeconds and then either resume it or, after kConnectionGiveUpSeconds,
 * apply connection_timeout. Every wait compares the thread's generation, so a thread superseded by
 * a newer start leaves without writing anything. A sleep ended by a stop or a user pause records
 * the cut-off moment in campaign_progress and asks for an immediate save.
 */
#include "engine/campaign_gate.h"

#include "base/clock.h"
#include "engine/campaign_control.h"
#include "engine/campaign_threads.h"
#include "model/app_state.h"
#include "model/campaign.h"

namespace quorvel {
namespace {

using namespace std::chrono;

double seconds_between(TimePoint from, TimePoint to) {
  return duration<double>(to - from).count();
}

// The fractional seconds are truncated to whole microseconds, so 1.5 gives 1,500,000 µs and
// anything under one microsecond gives none.
TimePoint after_seconds(TimePoint t, double seconds) {
  return t + duration_cast<microseconds>(duration<double>(seconds));
}

}  // namespace

CampaignGate::CampaignGate(Services services) : s_(std::move(services)) {}

bool CampaignGate::should_leave(const Campaign& campaign, uint64_t generation) const {
  return !campaign.campaign_running || campaign.campaign_paused ||
         s_.threads.superseded(campaign, generation);
}

bool CampaignGate::wait_for(Campaign& campaign, uint64_t generation, double seconds,
                            const std::function<bool()>& ready) {
  auto& rc = campaign.run_control();
  std::unique_lock g(rc.mutex);
  // The deadline is fixed once, so the predicate, checked on every wake, spurious ones included,
  // cannot stretch the wait.
  const TimePoint deadline = after_seconds(s_.clock.now(), seconds);
  s_.clock.wait_until(g, rc.wake, deadline,
                      [&] { return rc.generation != generation || s_.threads.shutting_down() || ready(); });
  // True both when ready() held and when the time simply ran out, so callers loop and test their
  // own condition again; false only when the generation moved or shutdown began.
  return rc.generation == generation && !s_.threads.shutting_down();
}

bool CampaignGate::cut_short(Campaign& campaign, uint64_t generation) {
  {
    // Checked under campaign_lock so a superseded thread never writes a cut-off into the run of
    // the thread that replaced it.
    auto s = s_.state.lock();
    if (s_.threads.superseded(campaign, generation)) return false;
    campaign.edit(s).campaign_progress.set_cutoff(s_.clock.now());
  }
  // The save runs after the lock is released.
  s_.save_now();
  // Always false, so the sleep's early exits can be written as `return cut_short(...)`.
  return false;
}

bool CampaignGate::wait_for_connection(Campaign& campaign, uint64_t generation) {
  while (!s_.connected()) {
    if (!campaign.campaign_running) return false;
    if (!wait_for(campaign, generation, kConnectionPollSeconds,
                  [&] { return s_.connected() || !campaign.campaign_running; }))
      return false;
  }
  return true;
}

// `end` is fixed before any connection wait, so time spent suspended counts against the sleep; a
// reconnect after `end` falls out of the loop and returns true.
bool CampaignGate::_pausable_sleep(double seconds, Campaign& campaign, uint64_t generation) {
  const TimePoint end = after_seconds(s_.clock.now(), seconds);
  auto& rc = campaign.run_control();
  while (s_.clock.now() < end) {
    if (s_.threads.superseded(campaign, generation)) return false;
    if (!campaign.campaign_running) return cut_short(campaign, generation);
    // Paused together with waiting_for_connection is the connection's own suspension, not the
    // user's, so it does not end the sleep.
    if (campaign.campaign_paused && !campaign.waiting_for_connection) return cut_short(campaign, generation);
    if (!s_.connected()) {
      // Refused when a stop or a pause came first: the user's command stands.
      if (!s_.control.apply(campaign, RunEvent::thread_offline, generation))
        return cut_short(campaign, generation);
      s_.save_now();
      s_.refresh();
      s_.log("⏸️ Waiting for internet connection to resume...");
      const TimePoint wait_began = s_.clock.now();
      while (!s_.connected()) {
        if (!campaign.campaign_running) return false;
        // Measured from wait_began, not from the sleep's start: the hour begins when the thread
        // first saw the connection gone.
        if (seconds_between(wait_began, s_.clock.now()) > kConnectionGiveUpSeconds) {
          s_.log("⏸️ Connection timeout - pausing campaign");
          // Whatever the answer, this thread ends; per the table the campaign is left suspended
          // for the connectivity handler to resume.
          s_.control.apply(campaign, RunEvent::connection_timeout, generation);
          return false;
        }
        if (!wait_for(campaign, generation, kConnectionPollSeconds,
                      [&] { return s_.connected() || !campaign.campaign_running; }))
          return false;
      }
      s_.log("✅ Internet restored, continuing campaign...");
      // Refused when a newer thread or a user command took over meanwhile; then the thread leaves
      // without recording a cut-off.
      if (!s_.control.apply(campaign, RunEvent::connection_back, generation)) return false;
      s_.save_now();
      s_.refresh();
      continue;
    }
    // The predicate wakes for every condition the loop's top handles, a lost connection included,
    // so each wake is re-examined from the top with the same `end`.
    std::unique_lock g(rc.mutex);
    s_.clock.wait_until(g, rc.wake, end, [&] {
      return rc.generation != generation || s_.threads.shutting_down() || !campaign.campaign_running ||
             (campaign.campaign_paused && !campaign.waiting_for_connection) || !s_.connected();
    });
  }
  return true;
}

}  // namespace quorvel
