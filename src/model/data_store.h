#pragma once
// The data file: loading at start-up, whole-file atomic saves, the debounced save, the two
// start-up repairs and the run-state snapshot; and the journal beside it, which makes one
// contact's change durable at once without rewriting the file.
// save_data() may be called from any thread without campaign_lock held; it takes the lock
// only to snapshot what changed and writes outside it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace quorvel {

class ActivityLog;
class AppState;
class Campaign;
class Clock;
class Dispatcher;
class FileSystem;
class SaveScheduler;
class SecretStore;
class SendJournal;
class StateLock;
struct CoreEvents;

class DataStore {
 public:
  DataStore(AppState& state, ActivityLog& log, const Clock& clock, Dispatcher& dispatcher,
            SecretStore& secrets, CoreEvents& events, std::filesystem::path data_file,
            std::filesystem::path campaign_state_file);
  DataStore(AppState& state, ActivityLog& log, const Clock& clock, Dispatcher& dispatcher,
            SecretStore& secrets, CoreEvents& events, std::filesystem::path data_file,
            std::filesystem::path campaign_state_file, FileSystem& files);
  ~DataStore();

  // Start-up, UI thread, before any other thread runs. A file that cannot be read is moved
  // aside first; whatever was read before a failure stays in memory.
  void load_data();
  // Any thread, campaign_lock not held. A failure is logged once per cause and retried.
  Status save_data();
  // UI thread only: one save `delay_ms` after the last of a burst of requests.
  void schedule_save(int delay_ms = 1000);
  // Any thread: asks the UI thread for schedule_save().
  void request_save();
  // Where the debounced save writes: on the saver's thread once one is set (the application),
  // else on the UI thread. UI thread, before the first request.
  void set_saver(SaveScheduler* saver) { saver_ = saver; }

  // The journal. Queue a record of what a contact (or a sender's daily count) is now, in the
  // same hold of campaign_lock as the change; then commit() it, without the lock, before
  // anything that must not happen unless the change is on disk.
  uint64_t journal_contact(const StateLock& lock, const Campaign& campaign, const std::string& email);
  uint64_t journal_account_usage(const StateLock& lock, const std::string& account);
  Status commit(uint64_t record);
  const SendJournal& journal() const { return *journal_; }

  // Why the latest save or journal write failed; unset while writing works.
  std::optional<std::string> save_problem() const;

  int fix_zero_wait_hours();
  int migrate_old_condition_nodes();
  void save_campaign_states();

  // Completed writes of the data file since construction.
  uint64_t writes() const { return writes_.load(); }
  // The longest single hold of campaign_lock in the latest save (it holds the lock once for
  // the shared parts, then once per campaign).
  std::chrono::microseconds last_lock_hold() const { return last_lock_hold_.load(); }
  const std::filesystem::path& data_file() const { return data_file_; }

  // A changed campaign is serialised this many per-contact rows per hold of campaign_lock; one
  // changed this often between slices is then written in one hold.
  static constexpr size_t kRowsPerSlice = 2048;
  static constexpr int kSliceAttempts = 3;
  // A failed save is tried again this long after it failed.
  static constexpr int kSaveRetryMs = 30000;

  static std::string account_secret_key(const std::string& email) { return "account:" + email; }

 private:
  // The data file's own content; returns its identity for the journal, "" when there is none
  // or it was unreadable.
  std::string read_data_file();
  void open_journal();
  void restore_passwords();
  void replay(const std::vector<std::string>& records);
  enum class Writer { data_file, journal };
  // Logs a failure once per cause, and the return to normal; asks for a retry.
  void report(Writer writer, const Status& status);
  void sync_secrets(const std::map<std::string, std::string>& passwords);

  AppState& state_;
  ActivityLog& log_;
  const Clock& clock_;
  Dispatcher& dispatcher_;
  SecretStore& secrets_;
  CoreEvents& events_;
  const std::filesystem::path data_file_;
  const std::filesystem::path campaign_state_file_;
  FileSystem& files_;
  std::unique_ptr<SendJournal> journal_;
  std::once_flag journal_opened_;

  std::mutex save_mutex_;  // saves follow one another; taken before campaign_lock
  std::map<std::string, std::string> stored_passwords_;  // what the secret store holds; save_mutex_
  std::atomic<uint64_t> writes_{0};
  std::atomic<std::chrono::microseconds> last_lock_hold_{};
  uint64_t save_generation_ = 0;    // UI thread
  SaveScheduler* saver_ = nullptr;  // UI thread
  mutable std::mutex problem_mutex_;
  std::optional<std::string> problems_[2];  // per Writer; problem_mutex_
};

}  // namespace quorvel
