// The run-state table: what each event writes in each state, and what it refuses.
#include <gtest/gtest.h>

#include "engine/campaign_control.h"

namespace quorvel {
namespace {

// The flags are running, paused and waiting, in the order describe prints them, and idle has none
// set.
constexpr RunFlags idle{false, false, false};
constexpr RunFlags running{true, false, false};
constexpr RunFlags paused{true, true, false};
constexpr RunFlags paused_idle{false, true, false};
// Running, paused and waiting all set: the state a lost connection leaves while the thread is
// alive.
constexpr RunFlags suspended{true, true, true};
// Paused and waiting kept with running cleared: the state a connection timeout leaves.
constexpr RunFlags gave_up{false, true, true};
// Running and waiting but not paused: a suspended campaign resumed by the user before the
// connection is back.
constexpr RunFlags resumed_offline{true, false, true};

// applies false means run_transition returns nothing, and `to` defaults to all flags clear. `text`
// is the extra argument, which connection_restored_waiting and schedule_set copy into the status.
struct Row {
  const char* what;
  RunFlags from;
  const char* status;
  RunEvent event;
  bool applies;
  RunFlags to{};
  const char* new_status = nullptr;  // nullptr: unchanged
  const char* text = "";
};

// Prints the flags as a 0/1 triple for failure messages.
std::string describe(const RunFlags& f) {
  return "(" + std::to_string(f.running) + "," + std::to_string(f.paused) + "," + std::to_string(f.waiting) +
         ")";
}

// Flags and stored status decide together. gave_up with Stopped refuses connection_restored and
// resume_after_restart, while the same flags with Paused (No Internet) accept both. stop_for_exit
// keeps paused and waiting but writes Stopped, so that campaign is not revived on restart.
TEST(RunTransition, Table) {
  // outside_hours, inbox_unreadable, senders_set_aside and sends_unrecorded apply only to an
  // unpaused running campaign in plain Running, and they keep the flags. Each matching event back
  // applies only while the status is its own Waiting text, so sender_available is refused during
  // Waiting (Inbox unreadable).
  const Row rows[] = {
      {"start from idle", idle, "Stopped", RunEvent::start, true, running, "Running"},
      {"start clears a pause made while stopped", paused_idle, "Paused", RunEvent::start, true, running,
       "Running"},
      {"start after the thread gave up on the connection", gave_up, "Paused (No Internet)", RunEvent::start,
       true, running, "Running"},
      {"start of a running campaign", running, "Running", RunEvent::start, false},
      {"stop ends every pause", suspended, "Paused (No Internet)", RunEvent::stop, true, idle, "Stopped"},
      {"stop of a completed campaign", idle, "Completed", RunEvent::stop, true, idle, "Stopped"},
      {"tray exit keeps pause and waiting", suspended, "Paused (No Internet)", RunEvent::stop_for_exit, true,
       gave_up, "Stopped"},
      {"resend of a suspended campaign leaves nothing waiting", suspended, "Paused (No Internet)",
       RunEvent::reset_for_resend, true, idle, "Stopped"},
      {"resend after the thread gave up", gave_up, "Paused (No Internet)", RunEvent::reset_for_resend, true,
       idle, "Stopped"},
      {"delete", suspended, "Paused (No Internet)", RunEvent::remove, true, idle},
      {"pause a running campaign", running, "Running", RunEvent::pause, true, paused, "Paused"},
      {"pause a stopped campaign", idle, "Stopped", RunEvent::pause, true, paused_idle, "Paused"},
      {"pause twice", paused, "Paused", RunEvent::pause, false},
      {"pause a suspended campaign", suspended, "Paused (No Internet)", RunEvent::pause, false},
      {"resume", paused, "Paused", RunEvent::resume, true, running, "Running"},
      {"resume a suspended campaign keeps it waiting", suspended, "Paused (No Internet)", RunEvent::resume,
       true, resumed_offline, "Running"},
      {"resume a running campaign", running, "Running", RunEvent::resume, false},
      {"connection lost suspends a running campaign", running, "Running", RunEvent::connection_lost, true,
       suspended, "Paused (No Internet)"},
      {"connection lost leaves a user pause", paused, "Paused", RunEvent::connection_lost, false},
      {"connection lost leaves a stopped campaign", idle, "Stopped", RunEvent::connection_lost, false},
      {"thread offline after a stop", idle, "Stopped", RunEvent::thread_offline, false},
      {"thread offline after a user pause", paused, "Paused", RunEvent::thread_offline, false},
      {"thread offline when the handler was first", suspended, "Paused (No Internet)",
       RunEvent::thread_offline, true, suspended},
      {"thread offline", running, "Running", RunEvent::thread_offline, true, suspended,
       "Paused (No Internet)"},
      {"connection back", suspended, "Paused (No Internet)", RunEvent::connection_back, true, running,
       "Running"},
      {"connection back after a stop", idle, "Stopped", RunEvent::connection_back, false},
      {"connection back when the handler was first", running, "Running", RunEvent::connection_back, true,
       running},
      {"connection restored", suspended, "Paused (No Internet)", RunEvent::connection_restored, true, running,
       "Running"},
      {"connection restored after giving up", gave_up, "Paused (No Internet)", RunEvent::connection_restored,
       true, running, "Running"},
      {"connection restored with a delay left", suspended, "Paused (No Internet)",
       RunEvent::connection_restored_waiting, true, running, "Waiting until 10:00:00",
       "Waiting until 10:00:00"},
      {"connection restored never revives a stopped campaign", gave_up, "Stopped",
       RunEvent::connection_restored, false},
      {"connection restored never revives a completed campaign", suspended, "Completed",
       RunEvent::connection_restored, false},
      {"connection restored of a campaign not waiting", idle, "Stopped", RunEvent::connection_restored,
       false},
      {"connection timeout", suspended, "Paused (No Internet)", RunEvent::connection_timeout, true, gave_up},
      {"connection timeout after a stop", idle, "Stopped", RunEvent::connection_timeout, false},
      {"outside hours", running, "Running", RunEvent::outside_hours, true, running,
       "Waiting (Outside hours)"},
      {"outside hours after a stop", idle, "Stopped", RunEvent::outside_hours, false},
      {"outside hours after a pause", paused, "Paused", RunEvent::outside_hours, false},
      {"inside hours", running, "Waiting (Outside hours)", RunEvent::inside_hours, true, running, "Running"},
      {"inside hours after a stop", idle, "Stopped", RunEvent::inside_hours, false},
      {"inside hours of a campaign not waiting for them", running, "Running", RunEvent::inside_hours, false},
      {"inbox unreadable", running, "Running", RunEvent::inbox_unreadable, true, running,
       "Waiting (Inbox unreadable)"},
      {"inbox unreadable again", running, "Waiting (Inbox unreadable)", RunEvent::inbox_unreadable, false},
      {"inbox unreadable after a pause", paused, "Paused", RunEvent::inbox_unreadable, false},
      {"inbox unreadable after a stop", idle, "Stopped", RunEvent::inbox_unreadable, false},
      {"inbox read", running, "Waiting (Inbox unreadable)", RunEvent::inbox_read, true, running, "Running"},
      {"inbox read of a campaign not waiting for it", running, "Waiting (Outside hours)",
       RunEvent::inbox_read, false},
      {"inbox read after a stop", idle, "Stopped", RunEvent::inbox_read, false},
      {"senders set aside", running, "Running", RunEvent::senders_set_aside, true, running,
       "Waiting (Sender accounts refused)"},
      {"senders set aside after a pause", paused, "Paused", RunEvent::senders_set_aside, false},
      {"sender available", running, "Waiting (Sender accounts refused)", RunEvent::sender_available, true,
       running, "Running"},
      {"sender available, waiting for the inbox", running, "Waiting (Inbox unreadable)",
       RunEvent::sender_available, false},
      {"sends unrecorded", running, "Running", RunEvent::sends_unrecorded, true, running,
       "Waiting (Cannot save)"},
      {"sends unrecorded after a pause", paused, "Paused", RunEvent::sends_unrecorded, false},
      {"sends recorded again", running, "Waiting (Cannot save)", RunEvent::sends_recorded, true, running,
       "Running"},
      {"sends recorded, waiting for the inbox", running, "Waiting (Inbox unreadable)",
       RunEvent::sends_recorded, false},
      {"restart resumes one that could not save", idle, "Waiting (Cannot save)",
       RunEvent::resume_after_restart, true, running, "Running"},
      {"complete", running, "Running", RunEvent::complete, true, idle, "Completed"},
      {"complete after a stop", idle, "Stopped", RunEvent::complete, false},
      {"restart resumes a running campaign", idle, "Running", RunEvent::resume_after_restart, true, running,
       "Running"},
      {"restart resumes one waiting for a due step", idle, "Waiting until 10:00:00",
       RunEvent::resume_after_restart, true, running, "Running"},
      {"restart resumes one waiting for its inbox", idle, "Waiting (Inbox unreadable)",
       RunEvent::resume_after_restart, true, running, "Running"},
      {"restart resumes one waiting for its senders", idle, "Waiting (Sender accounts refused)",
       RunEvent::resume_after_restart, true, running, "Running"},
      {"restart resumes one suspended for the connection", gave_up, "Paused (No Internet)",
       RunEvent::resume_after_restart, true, running, "Running"},
      {"restart leaves a user pause", paused_idle, "Running", RunEvent::resume_after_restart, false},
      {"restart never revives a stopped campaign with a stale waiting flag", gave_up, "Stopped",
       RunEvent::resume_after_restart, false},
      {"restart leaves a completed campaign", idle, "Completed", RunEvent::resume_after_restart, false},
      {"schedule set", running, "Running", RunEvent::schedule_set, true, running,
       "Scheduled: 2026-03-11 10:00", "Scheduled: 2026-03-11 10:00"},
      {"schedule cleared when stopped", idle, "Scheduled: 2026-03-11 10:00", RunEvent::schedule_cleared, true,
       idle, "Stopped"},
      {"schedule cleared leaves a running status", running, "Running", RunEvent::schedule_cleared, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The text is passed for every row but shapes the status only for events that copy it, such as
    // connection_restored_waiting writing Waiting until 10:00:00.
    const auto change = run_transition(row.from, row.status, row.event, row.text);
    // A refused event gives no change, so only the rows that apply go on to compare flags and
    // status.
    ASSERT_EQ(change.has_value(), row.applies);
    if (!change) continue;
    EXPECT_EQ(change->flags, row.to) << describe(change->flags);
    // A row without new_status requires the status to be left alone, as for delete,
    // connection_timeout and a thread_offline that found the campaign already suspended.
    if (row.new_status)
      EXPECT_EQ(change->status, std::optional<std::string>(row.new_status));
    else
      EXPECT_FALSE(change->status) << *change->status;
  }
}

TEST(RunTransition, WhatTheConnectionEventsRecord) {
  // A loss marks a cutoff and records connection_lost as the pause reason, and connection_back
  // sets a resume mark and clears that reason.
  const auto lost = run_transition(running, "Running", RunEvent::connection_lost);
  ASSERT_TRUE(lost);
  EXPECT_TRUE(lost->cutoff);
  EXPECT_EQ(lost->pause_reason, RunChange::Reason::connection_lost);
  const auto back = run_transition(suspended, "Paused (No Internet)", RunEvent::connection_back);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->resume_mark);
  EXPECT_EQ(back->pause_reason, RunChange::Reason::clear_connection_lost);
  // A stored delay that remains keeps the reason it was suspended for.
  const auto delayed =
      run_transition(suspended, "Paused (No Internet)", RunEvent::connection_restored_waiting, "W");
  ASSERT_TRUE(delayed);
  EXPECT_EQ(delayed->pause_reason, RunChange::Reason::keep);
}

// Of the events tried here, only start from idle asks for a new thread, while resend, remove and
// complete end the run of a running campaign.
TEST(RunTransition, OnlyStartsClaimAThreadAndOnlyReplacedStateEndsOne) {
  for (RunEvent e : {RunEvent::stop, RunEvent::pause, RunEvent::resume, RunEvent::connection_lost,
                     RunEvent::resume_after_restart}) {
    const auto change = run_transition(running, "Running", e);
    // Events refused from Running, such as resume, return nothing and are skipped.
    if (change) EXPECT_FALSE(change->new_thread || change->end_run) << static_cast<int>(e);
  }
  EXPECT_TRUE(run_transition(idle, "Stopped", RunEvent::start)->new_thread);
  for (RunEvent e : {RunEvent::reset_for_resend, RunEvent::remove, RunEvent::complete})
    EXPECT_TRUE(run_transition(running, "Running", e)->end_run) << static_cast<int>(e);
}

}  // namespace
}  // namespace quorvel
