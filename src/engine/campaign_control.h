#pragma once
// The one writer of a campaign's run state: `campaign_running`, `campaign_paused`,
// `waiting_for_connection`, `status` and `campaign_progress.pause_reason` (the data file's loader
// and writer aside). Every change is an event of one table (state × event → what it writes),
// checked and applied in one hold of campaign_lock, and every applied change wakes the
// campaign's sleeps.
//
// States, by (running, paused, waiting):
//   (0,0,0) idle: stopped, completed, scheduled or never started
//   (1,0,0) running: a live thread exists, or the stalled check starts one
//   (1,1,0) paused by the user          (0,1,0) paused by the user while not running
//   (1,1,1) suspended for the connection, the thread waits inside its sleep
//   (0,1,1) suspended after the thread gave up waiting (an hour); the connection's return resumes it
//   (1,0,1) resumed by the user while suspended: it still waits for the connection
//
// Variants that look alike, and what each is for:
//   stop           Stop, and closing's "stop everything": the run ends and nothing is left waiting.
//   stop_for_exit  the tray's Exit: the run ends, the pause and connection flags stay as they were.
//   connection_lost   the connectivity handler: running campaigns not paused by the user.
//   thread_offline    the campaign's own thread found the connection gone inside a sleep.
//   connection_back   its thread saw the connection return; connection_restored the handler did.
//   inside_hours      working hours began, seen by the thread or the minute wake-up.
//   inbox_unreadable  follow-ups wait because an inbox could not be read; inbox_read ends that.
//   senders_set_aside every account that could send was refused by its server; sender_available
//                     ends that.
//   sends_unrecorded  a send could not be recorded on disk, so nothing goes out; sends_recorded
//                     ends that.
// Events from a campaign thread carry its generation and apply only while that thread is current.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "model/run_flags.h"

namespace quorvel {

class AppState;
class Campaign;
class CampaignThreads;
class Clock;
class StateLock;

enum class RunEvent {
  start,                        // start_campaign: a new run with a new thread
  stop,                         // Stop, closing's stop-everything
  stop_for_exit,                // the tray's Exit
  pause,                        // Pause (also of a campaign that is not running)
  resume,                       // Resume
  connection_lost,              // connectivity handler
  thread_offline,               // campaign thread, inside a sleep
  connection_back,              // campaign thread
  connection_restored,          // connectivity handler: "Running"
  connection_restored_waiting,  // connectivity handler: a stored delay remains ("Waiting until …")
  connection_timeout,           // campaign thread, after an hour without connection
  outside_hours,                // campaign thread
  inside_hours,                 // campaign thread or the minute wake-up
  inbox_unreadable,             // campaign thread: follow-ups wait for an inbox it could not read
  inbox_read,                   // campaign thread: no follow-up waits for an unread inbox any more
  senders_set_aside,            // campaign thread: every account that could send is set aside
  sender_available,             // campaign thread: an account could be picked again
  sends_unrecorded,             // campaign thread: a send's marker could not reach the disk
  sends_recorded,               // campaign thread: a send was recorded again
  complete,                     // campaign thread, every contact has left the flow
  reset_for_resend,             // Resend
  remove,                       // Delete
  resume_after_restart,         // start-up: the campaign was working when the application ended
  schedule_set,                 // the settings dialog saved a start moment: "Scheduled: …"
  schedule_cleared,             // the settings dialog cleared the start moment
};

// Statuses of a running campaign that waits for something other than its contacts' times.
inline constexpr std::string_view kStatusOutsideHours = "Waiting (Outside hours)";
inline constexpr std::string_view kStatusInboxUnreadable = "Waiting (Inbox unreadable)";
inline constexpr std::string_view kStatusSendersSetAside = "Waiting (Sender accounts refused)";
inline constexpr std::string_view kStatusCannotSave = "Waiting (Cannot save)";

// What an applied event writes.
struct RunChange {
  enum class Reason { keep, connection_lost, clear_connection_lost };
  RunFlags flags;
  std::optional<std::string> status;  // unset: unchanged
  Reason pause_reason = Reason::keep;
  bool cutoff = false;       // record the cut-off moment
  bool resume_mark = false;  // record the resumption moment
  bool new_thread = false;   // claim a new current thread
  bool end_run = false;      // the current thread's run is over: it is superseded
};

// The table: what `event` writes in state (`flags`, `status`), or nothing when it does not
// apply. `text` is the status of the events that carry one (schedule_set, connection_restored_waiting).
std::optional<RunChange> run_transition(const RunFlags& flags, std::string_view status, RunEvent event,
                                        std::string_view text = {});

class CampaignControl {
 public:
  struct Outcome {
    bool applied = false;
    std::optional<uint64_t> thread;  // a claimed generation, spawned by launch()
    bool held = false;               // wanted a thread while starts are held
  };

  CampaignControl(AppState& state, CampaignThreads& threads, const Clock& clock);

  // With campaign_lock held (`s`), for callers that change more in the same hold. `thread`:
  // the caller's generation when it is a campaign thread (superseded → not applied). After the
  // lock is released, call launch() with the outcome.
  Outcome apply(Campaign& campaign, RunEvent event, const StateLock& s, std::optional<uint64_t> thread = {},
                std::string_view text = {});
  // Spawns the thread an outcome claimed, and wakes the campaign's sleeps.
  void launch(const std::shared_ptr<Campaign>& campaign, const Outcome& outcome);

  // Takes campaign_lock, applies, releases it, then launches. True when applied.
  bool apply(const std::shared_ptr<Campaign>& campaign, RunEvent event, std::optional<uint64_t> thread = {},
             std::string_view text = {});
  // The same for events that never start a thread (every event but start): from a campaign
  // thread, which holds its campaign by reference.
  bool apply(Campaign& campaign, RunEvent event, std::optional<uint64_t> thread = {},
             std::string_view text = {});

  // For a campaign that should be working (running and not paused by the user or by the
  // connection) but whose current thread has ended: a new thread. True when one was started.
  bool ensure_thread(const std::shared_ptr<Campaign>& campaign);

  // While starts are held no campaign thread starts. A start still applies (the campaign is
  // marked running, as one whose thread has ended), so the first stalled check after
  // release_starts() starts it; `refused` is told each campaign's name once per hold, outside
  // campaign_lock. Any thread; never with campaign_lock held.
  using RefusedStart = std::function<void(const std::string& campaign)>;
  void hold_starts(RefusedStart refused);
  void release_starts();
  bool starts_held() const;

  CampaignThreads& threads() { return threads_; }

 private:
  void tell_refused(const Campaign& campaign);

  AppState& state_;
  CampaignThreads& threads_;
  const Clock& clock_;
  bool starts_held_ = false;  // guarded by campaign_lock
  std::mutex refused_mutex_;
  RefusedStart refused_;        // guarded by refused_mutex_
  std::set<std::string> told_;  // guarded by refused_mutex_
};

}  // namespace quorvel
