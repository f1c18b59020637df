/*
 * Keeps the unsubscribe set and the replied map in memory, each under its own mutex, and rewrites
 * that list's whole file after each change that altered it. A load replaces the list from its
 * file. A missing file leaves the list empty with no problem recorded. A file that cannot be
 * parsed, or has the wrong shape, leaves the list empty, is moved aside and is recorded as a
 * LoadProblem for the caller to query. Addresses are put in normal form before they are stored,
 * compared or removed. The single and batch changes write their log lines after the lock is
 * released.
 */
#include "model/suppression_lists.h"

#include <iostream>

#include "base/activity_log.h"
#include "model/address.h"
#include "model/atomic_file.h"
#include "base/clock.h"
#include "model/json_reader.h"
#include "model/json_writer.h"

namespace quorvel {
namespace {

// An address is accepted only when its normal form is non-empty and contains '@'; a form with no
// '@', such as "bob", is refused.
bool acceptable(const std::string& normal) { return !normal.empty() && normal.find('@') != std::string::npos; }

}  // namespace

SuppressionLists::SuppressionLists(ActivityLog& log, const Clock& clock, std::filesystem::path unsubscribed_file,
                                   std::filesystem::path replied_file, FileSystem& files)
    : log_(log),
      clock_(clock),
      unsubscribed_file_(std::move(unsubscribed_file)),
      replied_file_(std::move(replied_file)),
      files_(files) {}

SuppressionLists::LoadProblem SuppressionLists::load_failed(const std::filesystem::path& file,
                                                            const std::string& what,
                                                            const std::string& error) {
  log_.log("Error loading " + what + ": " + error);
  LoadProblem problem{file, error, {}, {}};
  // An empty kept_as means the file stayed where it was, and move_error says why; both go into the
  // problem so the caller can report them.
  problem.kept_as = move_aside_unreadable(file, problem.move_error);
  if (!problem.kept_as.empty())
    log_.log("⚠️ The unreadable file " + file.filename().string() + " was kept as " +
             problem.kept_as.string());
  else
    log_.log("❌ The unreadable file " + file.string() + " could not be moved aside: " + problem.move_error);
  return problem;
}

void SuppressionLists::load_unsubscribed_emails() {
  std::lock_guard g(unsubscribed_mutex_);
  unsubscribed_.clear();
  unsubscribed_problem_.reset();
  std::error_code ec;
  // A missing file, or a failed check for one, is not a problem: the list stays empty, the old
  // problem stays cleared and nothing is logged.
  if (!std::filesystem::exists(unsubscribed_file_, ec)) return;
  try {
    const Json doc = parse_json_file(unsubscribed_file_);
    // Wrong shapes are thrown so they take the same path as a parse error: the list is cleared and
    // the file is moved aside.
    if (!doc.is_object()) throw std::runtime_error("the file does not hold an object");
    const auto it = doc.find("unsubscribed");
    if (it != doc.end()) {
      if (!it->is_array()) throw std::runtime_error("'unsubscribed' is not a list");
      // Items that are not strings are skipped without a note. Strings are stored in normal form,
      // so two spellings that normalize alike become one entry.
      for (const Json& e : *it)
        if (e.is_string()) unsubscribed_.insert(normalize_email(e.get_ref<const std::string&>()));
    }
  } catch (const std::exception& e) {
    // Drops the entries inserted before the error, so a failed load leaves the list empty rather
    // than partly filled.
    unsubscribed_.clear();
    unsubscribed_problem_ = load_failed(unsubscribed_file_, "unsubscribed emails", e.what());
    return;
  }
  log_.log("📋 Loaded " + std::to_string(unsubscribed_.size()) + " unsubscribed email(s)");
}

void SuppressionLists::load_replied_emails() {
  std::lock_guard g(replied_mutex_);
  replied_ = Json::object();
  replied_problem_.reset();
  std::error_code ec;
  if (!std::filesystem::exists(replied_file_, ec)) return;
  try {
    const Json doc = parse_json_file(replied_file_);
    if (!doc.is_object()) throw std::runtime_error("the file does not hold an object");
    const auto it = doc.find("replied");
    if (it != doc.end()) {
      if (!it->is_object()) throw std::runtime_error("'replied' is not an object");
      // The replied object is taken as stored and its keys are not normalized; this is why
      // remove_replied_emails tries the given key before its normal form.
      replied_ = *it;
    }
  } catch (const std::exception& e) {
    replied_ = Json::object();
    replied_problem_ = load_failed(replied_file_, "replied emails", e.what());
    return;
  }
  log_.log("📋 Loaded " + std::to_string(replied_.size()) + " replied email(s)");
}

void SuppressionLists::write_unsubscribed_locked() {
  std::string doc;
  JsonWriter w(doc);
  w.begin_object();
  w.key("unsubscribed");
  w.begin_array();
  for (const auto& e : unsubscribed_) w.string(e);
  w.end_array();
  w.key("last_updated");
  // last_updated is the time of this write, taken from the injected clock.
  w.string(isoformat_utc(clock_.now()));
  w.end_object();
  // A failed write is only logged; the change stays in memory.
  if (const Status st = write_file_atomically(files_, unsubscribed_file_, {doc}); !st)
    log_.log("Error saving unsubscribed emails: " + st.message());
}

void SuppressionLists::write_replied_locked() {
  std::string doc;
  JsonWriter w(doc);
  w.begin_object();
  w.key("replied");
  w.value(replied_);
  w.key("last_updated");
  w.string(isoformat_utc(clock_.now()));
  w.end_object();
  if (const Status st = write_file_atomically(files_, replied_file_, {doc}); !st)
    log_.log("Error saving replied emails: " + st.message());
}

void SuppressionLists::save_unsubscribed_emails() {
  std::lock_guard g(unsubscribed_mutex_);
  write_unsubscribed_locked();
}

void SuppressionLists::save_replied_emails() {
  std::lock_guard g(replied_mutex_);
  write_replied_locked();
}

bool SuppressionLists::add_unsubscribed_email(std::string_view email) {
  const std::string normal = normalize_email(email);
  if (!acceptable(normal)) return false;
  {
    std::lock_guard g(unsubscribed_mutex_);
    // insert reports false for an address already present, so the call returns false and the file
    // is not rewritten.
    if (!unsubscribed_.insert(normal).second) return false;
    write_unsubscribed_locked();
  }
  log_.log("🚫 Added to unsubscribe list: " + normal);
  return true;
}

bool SuppressionLists::remove_unsubscribed_email(std::string_view email) {
  const std::string normal = normalize_email(email);
  {
    std::lock_guard g(unsubscribed_mutex_);
    if (unsubscribed_.erase(normal) == 0) return false;
    write_unsubscribed_locked();
  }
  log_.log("✅ Removed from unsubscribe list: " + normal);
  return true;
}

bool SuppressionLists::is_unsubscribed(std::string_view email) const {
  const std::string normal = normalize_email(email);
  std::lock_guard g(unsubscribed_mutex_);
  return unsubscribed_.count(normal) > 0;
}

bool SuppressionLists::add_replied_email(std::string_view email, const std::string& campaign_name) {
  const std::string normal = normalize_email(email);
  if (!acceptable(normal)) return false;
  {
    std::lock_guard g(replied_mutex_);
    // An address already on the list keeps its first replied_at and campaign, and the call returns
    // false.
    if (replied_.contains(normal)) return false;
    Json entry = Json::object();
    entry["replied_at"] = isoformat_utc(clock_.now());
    // A blank campaign name is stored as "Unknown".
    entry["campaign"] = campaign_name.empty() ? "Unknown" : campaign_name;
    replied_[normal] = std::move(entry);
    write_replied_locked();
  }
  log_.log("📩 Added to replied list: " + normal);
  return true;
}

bool SuppressionLists::remove_replied_email(std::string_view email) {
  const std::string normal = normalize_email(email);
  {
    std::lock_guard g(replied_mutex_);
    if (replied_.erase(normal) == 0) return false;
    write_replied_locked();
  }
  log_.log("✅ Removed from replied list: " + normal);
  return true;
}

int SuppressionLists::add_unsubscribed_emails(const std::vector<std::string>& emails) {
  int added = 0;
  // The lock is held across the whole batch, so it is one change with at most one file write.
  // Addresses that are already present or not accepted are not counted.
  std::lock_guard g(unsubscribed_mutex_);
  for (const auto& email : emails) {
    std::string normal = normalize_email(email);
    if (acceptable(normal) && unsubscribed_.insert(std::move(normal)).second) ++added;
  }
  // When nothing was added, the file is not rewritten.
  if (added > 0) write_unsubscribed_locked();
  return added;
}

int SuppressionLists::remove_unsubscribed_emails(const std::vector<std::string>& emails) {
  // The removed normal forms are collected here so they can be logged after the lock is released.
  std::vector<std::string> removed;
  {
    std::lock_guard g(unsubscribed_mutex_);
    for (const auto& email : emails) {
      std::string normal = normalize_email(email);
      if (unsubscribed_.erase(normal) > 0) removed.push_back(std::move(normal));
    }
    if (!removed.empty()) write_unsubscribed_locked();
  }
  for (const auto& normal : removed) log_.log("✅ Removed from unsubscribe list: " + normal);
  return static_cast<int>(removed.size());
}

int SuppressionLists::remove_replied_emails(const std::vector<std::string>& emails) {
  std::vector<std::string> removed;
  {
    std::lock_guard g(replied_mutex_);
    for (const auto& email : emails) {
      // A key read from the file is kept as stored, so the manager names it as stored.
      if (replied_.erase(email) > 0) {
        removed.push_back(email);
        continue;
      }
      std::string normal = normalize_email(email);
      // The normal form is tried only when the given text is not a stored key. The name counted
      // and logged is the one that matched.
      if (replied_.erase(normal) > 0) removed.push_back(std::move(normal));
    }
    if (!removed.empty()) write_replied_locked();
  }
  for (const auto& normal : removed) log_.log("✅ Removed from replied list: " + normal);
  return static_cast<int>(removed.size());
}

std::set<std::string> SuppressionLists::unsubscribed_emails() const {
  std::lock_guard g(unsubscribed_mutex_);
  // Returns a copy, so the caller can iterate it without holding the mutex.
  return unsubscribed_;
}

Json SuppressionLists::replied_emails() const {
  std::lock_guard g(replied_mutex_);
  return replied_;
}

std::optional<SuppressionLists::LoadProblem> SuppressionLists::unsubscribed_problem() const {
  std::lock_guard g(unsubscribed_mutex_);
  return unsubscribed_problem_;
}

std::optional<SuppressionLists::LoadProblem> SuppressionLists::replied_problem() const {
  std::lock_guard g(replied_mutex_);
  return replied_problem_;
}

}  // namespace quorvel
