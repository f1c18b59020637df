#pragma once
// The sender pick and the daily counters of the sender accounts. Any thread; every public
// function takes campaign_lock itself, so callers must not hold it. Picks are made one at a
// time across all threads (pick_mutex_, taken before campaign_lock).
#include <mutex>
#include <optional>

#include "base/time_utils.h"
#include "engine/sender_cooldown.h"
#include "model/json.h"

namespace quorvel {

class ActivityLog;
class AppState;
class Clock;
class DataStore;

class SenderRotation {
 public:
  SenderRotation(AppState& state, DataStore& store, ActivityLog& log, const Clock& clock);

  // The account at `current_sender_index` if it has an address, is enabled and is below its
  // daily limit; otherwise the next such account in list order, wrapping around, and the index
  // moves to it. The pick counts one message against the account at once and writes the data
  // file. No account: nullopt, nothing written.
  std::optional<Json> get_next_available_sender();

  // The account get_next_available_sender would pick now, without counting a message or moving
  // the index: a test message counts only once a server has taken it (count_delivered).
  std::optional<Json> peek_next_available_sender();
  // One message that a server took from `email`, counted against today's usage; a request to save.
  void count_delivered(const std::string& email);

  // A pick whose message no server took: its count goes back, so the daily limit counts
  // messages handed over, not attempts. Only today's counter is changed; a request to save.
  void give_back(const std::string& email);

  // Whether some enabled account with an address is below its limit. Counters of an earlier
  // day are reset in memory on the way; nothing is counted or written.
  bool has_available_sender();

  // Accounts their server refused: the pick passes over them while they are set aside.
  SenderCooldown& cooldown() { return cooldown_; }
  // When the pick finds nothing only because every account that could send is set aside: the
  // moment the first comes back. Unset when one can send, or when limits or settings stop them.
  OptTime set_aside_until();

  // Start-up: zero every counter whose day is not today (UTC), then write the data file.
  void _reset_daily_usage();
  // Every existing counter to 0 as of today, then write the data file.
  void _reset_all_usage();

 private:
  AppState& state_;
  DataStore& store_;
  ActivityLog& log_;
  const Clock& clock_;
  std::mutex pick_mutex_;
  SenderCooldown cooldown_;
};

}  // namespace quorvel
