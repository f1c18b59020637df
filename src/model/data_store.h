#pragma once
// The data file: loading at start-up, whole-file atomic saves, the debounced save, the two
// start-up repairs and the run-state snapshot.
// save_data() may be called from any thread without campaign_lock held; it takes the lock
// only to snapshot what changed and writes outside it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "base/status.h"

namespace quorvel {

class ActivityLog;
class AppState;
class Clock;
class Dispatcher;
class SaveScheduler;
class SecretStore;
struct CoreEvents;

class DataStore {
 public:
  DataStore(AppState& state, ActivityLog& log, const Clock& clock, Dispatcher& dispatcher,
            SecretStore& secrets, CoreEvents& events, std::filesystem::path data_file,
            std::filesystem::path campaign_state_file);

  // Start-up, UI thread, before any other thread runs. A file that cannot be read is moved
  // aside first; whatever was read before a failure stays in memory.
  void load_data();
  // Any thread, campaign_lock not held.
  void save_data();
  // UI thread only: one save `delay_ms` after the last of a burst of requests.
  void schedule_save(int delay_ms = 1000);
  // Any thread: asks the UI thread for schedule_save().
  void request_save();
  // Where the debounced save writes: on the saver's thread once one is set (the application),
  // else on the UI thread. UI thread, before the first request.
  void set_saver(SaveScheduler* saver) { saver_ = saver; }

  int fix_zero_wait_hours();
  int migrate_old_condition_nodes();
  void save_campaign_states();

  // Completed writes of the data file since construction.
  uint64_t writes() const { return writes_.load(); }
  // The longest single hold of campaign_lock in the latest save (it holds the lock once for
  // the shared parts, then once per campaign).
  std::chrono::microseconds last_lock_hold() const { return last_lock_hold_.load(); }
  const std::filesystem::path& data_file() const { return data_file_; }

  static std::string account_secret_key(const std::string& email) { return "account:" + email; }

 private:
  void restore_passwords();
  void sync_secrets(const std::map<std::string, std::string>& passwords);

  AppState& state_;
  ActivityLog& log_;
  const Clock& clock_;
  Dispatcher& dispatcher_;
  SecretStore& secrets_;
  CoreEvents& events_;
  const std::filesystem::path data_file_;
  const std::filesystem::path campaign_state_file_;

  std::mutex save_mutex_;  // saves follow one another; taken before campaign_lock
  std::map<std::string, std::string> stored_passwords_;  // what the secret store holds; save_mutex_
  std::atomic<uint64_t> writes_{0};
  std::atomic<std::chrono::microseconds> last_lock_hold_{};
  uint64_t save_generation_ = 0;    // UI thread
  SaveScheduler* saver_ = nullptr;  // UI thread
};

}  // namespace quorvel
