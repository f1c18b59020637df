#pragma once
// The unsubscribe list (never mail again) and the replied list (who replied, when, where).
// Each list has its own mutex; a change and the file write after it happen under it.
// Any thread; never call with campaign_lock held.
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/file_system.h"
#include "model/json.h"

namespace quorvel {

class ActivityLog;
class Clock;

class SuppressionLists {
 public:
  SuppressionLists(ActivityLog& log, const Clock& clock, std::filesystem::path unsubscribed_file,
                   std::filesystem::path replied_file, FileSystem& files = FileSystem::local());

  void load_unsubscribed_emails();
  void load_replied_emails();
  void save_unsubscribed_emails();
  void save_replied_emails();

  bool add_unsubscribed_email(std::string_view email);
  bool remove_unsubscribed_email(std::string_view email);
  bool is_unsubscribed(std::string_view email) const;
  bool add_replied_email(std::string_view email, const std::string& campaign_name = "");
  bool remove_replied_email(std::string_view email);

  // Several addresses in one change and one file write. The import adds without a log line of
  // its own for each address; the removals log each address as the single removals do. Each
  // returns how many addresses it added or removed. The replied removal takes a key as stored
  // (the file's keys are kept as written) or, failing that, in normal form.
  int add_unsubscribed_emails(const std::vector<std::string>& emails);
  int remove_unsubscribed_emails(const std::vector<std::string>& emails);
  int remove_replied_emails(const std::vector<std::string>& emails);

  std::set<std::string> unsubscribed_emails() const;
  // address -> {replied_at, campaign}, in insertion order.
  Json replied_emails() const;

  // A list file that the last load could not read. Its list started empty.
  struct LoadProblem {
    std::filesystem::path file;
    std::string error;              // why it could not be read
    std::filesystem::path kept_as;  // where it was moved aside; empty when it could not be
    std::string move_error;         // why it could not be moved aside
  };
  // Set by a failed load, cleared by a successful one. An unreadable unsubscribe list means
  // the people on it could be mailed again: the application must not let that pass unseen.
  std::optional<LoadProblem> unsubscribed_problem() const;
  std::optional<LoadProblem> replied_problem() const;

 private:
  void write_unsubscribed_locked();
  void write_replied_locked();
  LoadProblem load_failed(const std::filesystem::path& file, const std::string& what,
                          const std::string& error);

  ActivityLog& log_;
  const Clock& clock_;
  const std::filesystem::path unsubscribed_file_;
  const std::filesystem::path replied_file_;
  FileSystem& files_;

  mutable std::mutex unsubscribed_mutex_;
  std::set<std::string> unsubscribed_;  // normal forms; std::set keeps the file's sorted order
  std::optional<LoadProblem> unsubscribed_problem_;  // guarded by unsubscribed_mutex_
  mutable std::mutex replied_mutex_;
  Json replied_ = Json::object();
  std::optional<LoadProblem> replied_problem_;  // guarded by replied_mutex_
};

}  // namespace quorvel
