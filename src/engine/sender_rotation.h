#pragma once
// Daily counters of the sender accounts (and, later, the sender pick).
namespace quorvel {

class ActivityLog;
class AppState;
class Clock;
class DataStore;

class SenderRotation {
 public:
  SenderRotation(AppState& state, DataStore& store, ActivityLog& log, const Clock& clock);

  // Start-up: zero every counter whose day is not today (UTC), then write the data file.
  void _reset_daily_usage();

 private:
  AppState& state_;
  DataStore& store_;
  ActivityLog& log_;
  const Clock& clock_;
};

}  // namespace quorvel
