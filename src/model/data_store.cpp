#include "model/data_store.h"

#include "base/save_scheduler.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <iostream>
#include <memory>
#include <set>
#include <vector>

#include "base/activity_log.h"
#include "base/dispatcher.h"
#include "base/core_events.h"
#include "model/app_state.h"
#include "model/atomic_file.h"
#include "model/data_file_layout.h"
#include "model/file_system.h"
#include "model/send_journal.h"
#include "model/campaign_codec.h"
#include "base/clock.h"
#include "model/json_fields.h"
#include "model/json_reader.h"
#include "model/json_writer.h"
#include "model/secret_store.h"

namespace quorvel {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

std::string to_text(const Json& v, int depth) {
  std::string out;
  JsonWriter(out, depth).value(v);
  return out;
}

std::string accounts_text(const std::vector<Json>& accounts) {
  std::string out;
  JsonWriter w(out, 1);
  w.begin_array();
  for (const Json& account : accounts) {
    if (!account.is_object()) {
      w.value(account);
      continue;
    }
    // The password lives in the secret store, never in the file.
    w.begin_object();
    for (const auto& [k, v] : account.items()) {
      if (k == "password") continue;
      w.key(k);
      w.value(v);
    }
    w.end_object();
  }
  w.end_array();
  return out;
}

std::vector<Json> json_list(const element& root, const char* key) {
  std::vector<Json> out;
  element v;
  if (root.at_key(key).get(v) == simdjson::SUCCESS && v.type() == element_type::ARRAY)
    for (auto item : simdjson::dom::array(v)) out.push_back(to_json(item));
  return out;
}

Json json_object(const element& root, const char* key, Json fallback) {
  element v;
  if (root.at_key(key).get(v) == simdjson::SUCCESS && v.type() == element_type::OBJECT) return to_json(v);
  return fallback;
}

// Python-style float text for the repair's log line.
std::string hours_text(double h) {
  std::string s;
  JsonWriter::append_float(s, h);
  return s;
}

}  // namespace

DataStore::DataStore(AppState& state, ActivityLog& log, const Clock& clock, Dispatcher& dispatcher,
                     SecretStore& secrets, CoreEvents& events, std::filesystem::path data_file,
                     std::filesystem::path campaign_state_file)
    : DataStore(state, log, clock, dispatcher, secrets, events, std::move(data_file),
                std::move(campaign_state_file), FileSystem::local()) {}

DataStore::DataStore(AppState& state, ActivityLog& log, const Clock& clock, Dispatcher& dispatcher,
                     SecretStore& secrets, CoreEvents& events, std::filesystem::path data_file,
                     std::filesystem::path campaign_state_file, FileSystem& files)
    : state_(state),
      log_(log),
      clock_(clock),
      dispatcher_(dispatcher),
      secrets_(secrets),
      events_(events),
      data_file_(std::move(data_file)),
      campaign_state_file_(std::move(campaign_state_file)),
      files_(files),
      journal_(std::make_unique<SendJournal>(files, data_file_.string() + ".journal")) {}

DataStore::~DataStore() = default;

namespace {

// The file's bytes, mapped rather than copied: a large workspace is read once at start-up.
// The mapping reaches past the end of the file into zeroed pages, as the parser reads up to
// its padding beyond the last byte; the parts already parsed are given back as loading goes.
// Pages are mapped as they are first read, by the threads that scan the text side by side.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
    }
    size_ = static_cast<size_t>(st.st_size);
    inode_ = static_cast<uint64_t>(st.st_ino);
    span_ = round_to_pages(size_ + simdjson::SIMDJSON_PADDING);
    void* base = ::mmap(nullptr, span_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base != MAP_FAILED && size_ > 0 &&
        ::mmap(base, size_, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
      ::munmap(base, span_);
      base = MAP_FAILED;
    }
    const int error = errno;
    ::close(fd);
    if (base == MAP_FAILED) throw std::runtime_error("cannot map " + path.string() + ": " + std::strerror(error));
    data_ = static_cast<const char*>(base);
  }
  ~MappedFile() { ::munmap(const_cast<char*>(data_), span_); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  // Padding bytes are readable after the end of `text()`.
  std::string_view text() const { return {data_, size_}; }
  uint64_t inode() const { return inode_; }
  // The whole pages inside `part` (a piece of text()) are not read again.
  void release(std::string_view part) const {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<uintptr_t>(part.data()) + page - 1) / page * page;
    const auto end = (reinterpret_cast<uintptr_t>(part.data()) + part.size()) / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  }

 private:
  static size_t round_to_pages(size_t n) {
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
  }
  const char* data_ = nullptr;
  size_t size_ = 0;
  size_t span_ = 0;
  uint64_t inode_ = 0;
};

// One campaign's object, parsed and rebuilt on a worker thread.
struct CampaignSlot {
  std::string name;
  std::string_view text;
  std::unique_ptr<LoadedCampaign> loaded;
  std::string syntax_error;    // the text is not JSON: the file as a whole is unreadable
  std::string rebuild_error;   // JSON, but a value cannot be rebuilt
};

// The text of a value of any kind, as it stands in the document.
std::string_view raw_text(simdjson::ondemand::value value) {
  simdjson::ondemand::json_type type;
  if (const auto err = value.type().get(type)) throw std::runtime_error(simdjson::error_message(err));
  std::string_view text;
  simdjson::error_code err = simdjson::SUCCESS;
  if (type == simdjson::ondemand::json_type::object) {
    simdjson::ondemand::object o;
    err = value.get_object().get(o);
    if (!err) err = o.raw_json().get(text);
  } else if (type == simdjson::ondemand::json_type::array) {
    simdjson::ondemand::array a;
    err = value.get_array().get(a);
    if (!err) err = a.raw_json().get(text);
  } else {
    text = value.raw_json_token();
  }
  if (err) throw std::runtime_error(simdjson::error_message(err));
  return text;
}

// Finds each campaign's text in `text` (padded) and returns the rest of the top level as a
// document of its own. A repeated key: the last one counts.
std::string split_top_level(std::string_view text, std::vector<CampaignSlot>& slots) {
  using namespace simdjson;
  ondemand::parser parser;
  ondemand::document doc;
  const padded_string_view padded(text.data(), text.size(), text.size() + SIMDJSON_PADDING);
  auto check = [](error_code err) {
    if (err) throw std::runtime_error(error_message(err));
  };
  check(parser.iterate(padded).get(doc));
  ondemand::object top;
  check(doc.get_object().get(top));
  std::string head = "{";
  for (auto member : top) {
    ondemand::field field;
    check(std::move(member).get(field));
    std::string_view key;
    check(field.unescaped_key().get(key));
    ondemand::value value = field.value();
    if (key != "campaigns") {
      if (head.size() > 1) head += ',';
      JsonWriter::append_escaped(head, key);
      head.append(":").append(raw_text(value));
      continue;
    }
    slots.clear();
    ondemand::object campaigns;
    if (value.get_object().get(campaigns)) throw std::runtime_error("'campaigns' is not an object");
    for (auto entry : campaigns) {
      ondemand::field campaign;
      check(std::move(entry).get(campaign));
      std::string_view name;
      check(campaign.unescaped_key().get(name));
      slots.push_back({std::string(name), raw_text(campaign.value()), nullptr, {}, {}});
    }
  }
  const char* after = nullptr;
  if (doc.current_location().get(after) == SUCCESS) throw std::runtime_error("text after the top-level object");
  head += '}';
  return head;
}

// The campaigns of a layout split, named from its parsed skeleton. False unless the skeleton
// proves the split right: one "campaigns" member whose values are the stand-ins in order, and
// no other text in it that could give a stand-in.
bool name_campaigns(const element& root, const LayoutSplit& split, std::vector<CampaignSlot>& slots) {
  const std::string_view skeleton = split.skeleton;
  size_t escapes = 0;
  for (size_t at = skeleton.find("\\u0001"); at != std::string_view::npos; at = skeleton.find("\\u0001", at + 1))
    ++escapes;
  if (escapes != split.campaigns.size() || root.type() != element_type::OBJECT) return false;
  element campaigns;
  size_t members = 0;
  for (auto field : simdjson::dom::object(root))
    if (field.key == "campaigns") {
      campaigns = field.value;
      ++members;
    }
  if (members != 1 || campaigns.type() != element_type::OBJECT) return false;
  slots.clear();
  for (auto field : simdjson::dom::object(campaigns)) {
    const size_t i = slots.size();
    std::string_view stand_in;
    if (i == split.campaigns.size() || field.value.get(stand_in) != simdjson::SUCCESS ||
        stand_in != "\x01" + std::to_string(i))
      return false;
    slots.push_back({std::string(field.key), split.campaigns[i], nullptr, {}, {}});
  }
  return slots.size() == split.campaigns.size();
}

unsigned load_workers() { return std::max(1u, std::min(4u, std::thread::hardware_concurrency())); }

void rebuild_campaigns(std::vector<CampaignSlot>& slots, const MappedFile& file, const Json& schedule_settings,
                       TimePoint now) {
  std::atomic<size_t> next{0};
  size_t largest = 0;
  for (const CampaignSlot& slot : slots) largest = std::max(largest, slot.text.size());
  auto work = [&] {
    simdjson::dom::parser parser;
    // Sized once for the largest campaign, the document too (allocate() sizes only the
    // parser): growing either would map new pages for each larger one. Should that fail, each
    // parse tries again and reports it.
    if (largest > 0 && parser.allocate(largest) == simdjson::SUCCESS) {
      [[maybe_unused]] const auto sized = parser.doc.allocate(largest);
    }
    for (size_t k = next++; k < slots.size(); k = next++) {
      CampaignSlot& slot = slots[k];
      // In place: what follows the slice in the mapping serves as the parser's padding.
      element root;
      const auto err = parser.parse(slot.text.data(), slot.text.size(), false).get(root);
      if (err) {
        slot.syntax_error = simdjson::error_message(err);
        continue;
      }
      try {
        auto loaded = std::make_unique<LoadedCampaign>(now);
        read_campaign(root, schedule_settings, now, *loaded);
        slot.loaded = std::move(loaded);
      } catch (const std::exception& e) {
        slot.rebuild_error = e.what();
      }
      file.release(slot.text);
    }
  };
  const size_t workers = std::min<size_t>(slots.size(), load_workers());
  std::vector<std::thread> threads;
  for (size_t t = 1; t < workers; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
}

}  // namespace

void DataStore::load_data() {
  const std::string base = read_data_file();
  std::call_once(journal_opened_, [&] {
    const SendJournal::Recovered recovered = journal_->recover(base);
    for (const auto& note : recovered.notes) log_.log(note);
    replay(recovered.records);
  });
}

void DataStore::open_journal() {
  // A store used without load_data() (a new workspace): the journal continues the file as it is.
  std::call_once(journal_opened_, [&] {
    struct stat st {};
    const std::string base = ::stat(data_file_.c_str(), &st) == 0
                                 ? SendJournal::identity(st.st_ino, static_cast<uint64_t>(st.st_size))
                                 : "";
    for (const auto& note : journal_->recover(base).notes) log_.log(note);
  });
}

std::string DataStore::read_data_file() {
  std::error_code ec;
  // Temporary files of saves that a crash cut short hold nothing worth keeping.
  const std::string tmp_prefix = "." + data_file_.filename().string() + ".tmp-";
  const auto folder = data_file_.has_parent_path() ? data_file_.parent_path() : std::filesystem::path(".");
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().filename().string().rfind(tmp_prefix, 0) == 0) std::filesystem::remove(entry.path(), ec);
  if (!std::filesystem::exists(data_file_, ec)) return "";

  const TimePoint now = clock_.now();
  std::string failure;
  std::string base;
  try {
    const MappedFile file(data_file_);
    base = SendJournal::identity(file.inode(), file.text().size());
    // The campaigns, nearly all of the file, are parsed one by one on worker threads; the rest
    // of the top level is small and parsed as one document. A file as this program lays it
    // out is split by its lines; any other, or one whose split does not hold up, by a
    // structural pass over the whole text.
    std::vector<CampaignSlot> slots;
    simdjson::dom::parser parser;
    element root;
    bool by_layout = false;
    if (auto split = split_by_layout(file.text(), load_workers()))
      by_layout = parser.parse(split->skeleton).get(root) == simdjson::SUCCESS && name_campaigns(root, *split, slots);
    auto split_by_structure = [&] {
      slots.clear();
      const std::string head = split_top_level(file.text(), slots);
      if (const auto err = parser.parse(head).get(root)) throw std::runtime_error(simdjson::error_message(err));
    };
    if (!by_layout) split_by_structure();

    Json schedule_settings = json_object(root, "schedule_settings", default_schedule_settings());
    rebuild_campaigns(slots, file, schedule_settings, now);
    auto syntax_error = [&]() -> const std::string* {
      for (const CampaignSlot& slot : slots)
        if (!slot.syntax_error.empty()) return &slot.syntax_error;
      return nullptr;
    };
    if (by_layout && syntax_error()) {
      // A line that looked like a campaign's end was not: the whole text says what is wrong.
      split_by_structure();
      schedule_settings = json_object(root, "schedule_settings", default_schedule_settings());
      rebuild_campaigns(slots, file, schedule_settings, now);
    }
    if (const std::string* error = syntax_error()) throw std::runtime_error(*error);

    {
      auto s = state_.lock();
      s->templates = json_list(root, "templates");
      s->sender_accounts = json_list(root, "sender_accounts");
      element v;
      s->current_sender_index = 0;
      if (root.at_key("current_sender_index").get(v) == simdjson::SUCCESS && v.is_int64())
        s->current_sender_index = static_cast<int>(int64_t(v));
      s->account_usage = json_object(root, "account_usage", Json::object());
      s->account_limits = json_object(root, "account_limits", Json::object());
      s->account_enabled = json_object(root, "account_enabled", Json::object());
      s->read_receipt_enabled = true;
      if (root.at_key("read_receipt_enabled").get(v) == simdjson::SUCCESS && v.is_bool()) s->read_receipt_enabled = bool(v);
      s->include_unsubscribe_enabled = true;
      if (root.at_key("include_unsubscribe_enabled").get(v) == simdjson::SUCCESS && v.is_bool())
        s->include_unsubscribe_enabled = bool(v);
      s->schedule_settings = schedule_settings;

      // Campaigns come in file order; the first that cannot be rebuilt ends the loading, and
      // those before it stay.
      for (CampaignSlot& slot : slots) {
        if (!slot.rebuild_error.empty()) {
          failure = slot.rebuild_error;
          break;
        }
        auto campaign = std::make_shared<Campaign>(slot.name, now);
        campaign->edit(s) = std::move(slot.loaded->data);
        campaign->campaign_paused = slot.loaded->paused;
        campaign->waiting_for_connection = slot.loaded->waiting;
        s->campaigns.insert_or_assign(slot.name, std::move(campaign));
      }
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }

  {
    auto s = state_.lock();
    if (!s->active_campaign && !s->campaigns.empty()) s->active_campaign = s->campaigns.begin()->first;
    const std::string today = utc_date(now);
    for (const Json& account : s->sender_accounts) {
      const std::string email = json_string(account, "email");
      if (email.empty()) continue;
      if (!s->account_enabled.contains(email)) s->account_enabled[email] = true;
      if (!s->account_limits.contains(email)) s->account_limits[email] = 100;
      if (!s->account_usage.contains(email)) s->account_usage[email] = Json{{"count", 0}, {"last_reset", today}};
    }
  }
  restore_passwords();

  if (!failure.empty()) {
    log_.log("Error loading data: " + failure);
    std::cerr << "Traceback: load_data failed reading " << data_file_ << ": " << failure << std::endl;
    std::string move_error;
    const auto kept = move_aside_unreadable(data_file_, move_error);
    if (!kept.empty())
      log_.log("⚠️ The data file could not be read completely; it was kept as " + kept.string() +
               " and a new one will be written");
    else
      log_.log("❌ The unreadable data file could not be moved aside: " + move_error);
    return "";
  }
  return base;
}

void DataStore::replay(const std::vector<std::string>& records) {
  size_t applied = 0;
  {
    auto s = state_.lock();
    for (const std::string& text : records) {
      const Json record = Json::parse(text, nullptr, false);
      if (!record.is_object()) continue;
      if (record.contains("account")) {
        if (record["account"].is_string() && record.contains("usage"))
          s->account_usage[record["account"].get<std::string>()] = record["usage"];
        ++applied;
        continue;
      }
      const auto campaign = s->find_campaign(json_string(record, "campaign"));
      const std::string email = json_string(record, "email");
      if (!campaign || email.empty()) continue;
      CampaignData& d = campaign->edit(s);
      if (const auto it = record.find("entry"); it != record.end()) d.email_tracking.put(email, *it);
      if (const auto it = record.find("node"); it != record.end())
        d.contact_current_nodes.insert_or_assign(
            email, it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt);
      if (const auto it = record.find("timeline"); it != record.end() && it->is_object()) {
        ContactTimeline& tl = d.contact_timelines[email];
        tl.last_step_completed_at = parse_iso_utc(json_string(*it, "last"));
        tl.steps_sent.clear();
        if (const auto sent = it->find("sent"); sent != it->end() && sent->is_array())
          for (const Json& id : *sent)
            if (id.is_string()) tl.steps_sent.insert(id.get<std::string>());
      }
      ++applied;
    }
  }
  if (applied > 0)
    log_.log("ℹ️ " + std::to_string(applied) + " change(s) recorded after the last save were restored from the journal");
}

uint64_t DataStore::journal_contact(const StateLock& lock, const Campaign& campaign, const std::string& email) {
  const CampaignData& d = campaign.view(lock);
  Json record{{"campaign", campaign.name()}, {"email", email}};
  if (const PackedView entry = d.email_tracking.find(email); entry.present()) record["entry"] = entry.to_json();
  if (const auto it = d.contact_current_nodes.find(email); it != d.contact_current_nodes.end())
    record["node"] = it->second ? Json(*it->second) : Json(nullptr);
  if (const auto it = d.contact_timelines.find(email); it != d.contact_timelines.end()) {
    Json sent = Json::array();
    for (const auto& id : it->second.steps_sent) sent.push_back(id);
    const OptTime& last = it->second.last_step_completed_at;
    record["timeline"] = Json{{"last", last ? Json(isoformat_utc(*last)) : Json(nullptr)}, {"sent", std::move(sent)}};
  }
  return journal_->add(campaign.name(), record.dump(-1, ' ', false, Json::error_handler_t::replace));
}

uint64_t DataStore::journal_account_usage(const StateLock& lock, const std::string& account) {
  Json record{{"account", account}};
  if (const auto it = lock->account_usage.find(account); it != lock->account_usage.end()) record["usage"] = *it;
  return journal_->add("", record.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Status DataStore::commit(uint64_t record) {
  open_journal();
  Status st = journal_->commit(record);
  report(Writer::journal, st);
  return st;
}

std::optional<std::string> DataStore::save_problem() const {
  std::lock_guard g(problem_mutex_);
  return problems_[0] ? problems_[0] : problems_[1];
}

void DataStore::report(Writer writer, const Status& status) {
  std::optional<std::string>& problem = problems_[static_cast<int>(writer)];
  bool changed = false;
  {
    std::lock_guard g(problem_mutex_);
    if (status) {
      if (!problem) return;
      problem.reset();
      changed = true;
    } else if (problem != status.message()) {
      problem = status.message();
      changed = true;
    }
  }
  if (!status) {
    if (changed) log_.log("Error saving data: " + status.message());
    // Tried again until it works; a save requested meanwhile makes this one redundant.
    dispatcher_.post([this] { schedule_save(); }, kSaveRetryMs);
  } else {
    log_.log("✅ Saving works again");
  }
  if (changed) events_.save_state_changed.raise();
}

void DataStore::restore_passwords() {
  std::vector<std::string> wanted;
  std::set<std::string> plain;
  {
    auto s = state_.lock();
    for (const Json& account : s->sender_accounts) {
      const std::string email = json_string(account, "email");
      if (email.empty()) continue;
      const auto pw = account.find("password");
      if (pw != account.end() && pw->is_string() && !pw->get_ref<const std::string&>().empty())
        plain.insert(email);  // an old file's plain value: used now, moved to the store at the next save
      else
        wanted.push_back(email);
    }
  }
  std::map<std::string, std::string> found;
  for (const auto& email : wanted) {
    std::optional<std::string> secret;
    const Status st = secrets_.read(account_secret_key(email), secret);
    if (!st)
      log_.log("⚠️ Could not read the password of " + email + " from the " + secrets_.backend_name() + ": " +
               st.message());
    else if (secret)
      found[email] = *secret;
  }
  {
    auto s = state_.lock();
    for (Json& account : s->sender_accounts) {
      if (!account.is_object()) continue;
      const auto it = found.find(json_string(account, "email"));
      if (it == found.end()) continue;
      // Keep the password right after the address, where the accounts grid expects it.
      Json rebuilt = Json::object();
      for (const auto& [k, v] : account.items()) {
        if (k == "password") continue;
        rebuilt[k] = v;
        if (k == "email") rebuilt["password"] = it->second;
      }
      account = std::move(rebuilt);
    }
  }
  std::lock_guard g(save_mutex_);
  for (const auto& [email, secret] : found) stored_passwords_[email] = secret;
}

void DataStore::sync_secrets(const std::map<std::string, std::string>& passwords) {
  for (const auto& [email, secret] : passwords) {
    const auto it = stored_passwords_.find(email);
    if (it != stored_passwords_.end() && it->second == secret) continue;
    const Status st = secret.empty() ? secrets_.remove(account_secret_key(email))
                                     : secrets_.write(account_secret_key(email), secret);
    if (st)
      stored_passwords_[email] = secret;
    else
      log_.log("⚠️ Could not keep the password of " + email + " in the " + secrets_.backend_name() + ": " +
               st.message());
  }
  for (auto it = stored_passwords_.begin(); it != stored_passwords_.end();) {
    if (passwords.count(it->first)) {
      ++it;
      continue;
    }
    if (secrets_.remove(account_secret_key(it->first)))
      it = stored_passwords_.erase(it);
    else
      ++it;
  }
}

Status DataStore::save_data() {
  open_journal();
  std::lock_guard save_guard(save_mutex_);
  // What each part of the file includes of the journal: the journal keeps only what is newer.
  std::map<std::string, uint64_t> journal_written;
  uint64_t journal_others = 0;

  struct Part {
    const char* key;
    std::string text;
  };
  std::vector<Part> head;
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> campaigns;
  std::map<std::string, std::string> passwords;
  std::vector<std::shared_ptr<Campaign>> list;
  std::chrono::steady_clock::duration longest{};
  {
    const auto started = std::chrono::steady_clock::now();
    auto s = state_.lock();
    head.push_back({"templates", ""});
    {
      JsonWriter w(head.back().text, 1);
      w.begin_array();
      for (const Json& t : s->templates) w.value(t);
      w.end_array();
    }
    head.push_back({"sender_accounts", accounts_text(s->sender_accounts)});
    head.push_back({"current_sender_index", std::to_string(s->current_sender_index)});
    head.push_back({"account_usage", to_text(s->account_usage, 1)});
    head.push_back({"account_limits", to_text(s->account_limits, 1)});
    head.push_back({"account_enabled", to_text(s->account_enabled, 1)});
    head.push_back({"read_receipt_enabled", s->read_receipt_enabled ? "true" : "false"});
    head.push_back({"include_unsubscribe_enabled", s->include_unsubscribe_enabled ? "true" : "false"});
    head.push_back({"schedule_settings", to_text(s->schedule_settings, 1)});

    for (const Json& account : s->sender_accounts) {
      const std::string email = json_string(account, "email");
      if (!email.empty()) passwords[email] = json_string(account, "password");
    }

    list = s->campaign_list();
    journal_others = journal_->last();
    journal_written[""] = journal_others;
    longest = std::chrono::steady_clock::now() - started;
  }

  // A changed campaign is serialised in slices, each in a short hold of campaign_lock, so that
  // neither the UI thread nor a campaign thread waits for a large campaign. A change between
  // two slices starts that campaign again; after a few such restarts it is written in one hold.
  // Each part is as of some moment after the save began, which is all a save promises.
  campaigns.reserve(list.size());
  auto pause = [] {
    // std::mutex is not fair: without a pause after a hold this thread takes the lock straight
    // back, and a waiting thread may wait for the whole save after all.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  };
  for (const auto& campaign : list) {
    std::shared_ptr<std::string> text;
    for (int attempt = 0; !text; ++attempt) {
      const size_t rows = attempt < kSliceAttempts ? kRowsPerSlice : SIZE_MAX;
      std::shared_ptr<std::string> out;
      std::unique_ptr<CampaignWriter> writer;
      uint64_t revision = 0;
      bool paused = false, waiting = false, restarted = false;
      size_t slice_bytes = 0;
      for (bool first = true;; first = false) {
        if (!first) {
          // The text grows outside the lock: a reallocation copies all of it.
          if (out->capacity() - out->size() < 2 * slice_bytes) out->reserve(2 * out->capacity() + 4 * slice_bytes);
          pause();
        }
        const auto started = std::chrono::steady_clock::now();
        auto s = state_.lock();
        auto& cache = campaign->save_cache(s);
        if (first) {
          paused = campaign->campaign_paused;
          waiting = campaign->waiting_for_connection;
          revision = campaign->revision(s);
          if (cache.text && cache.revision == revision && cache.paused == paused && cache.waiting == waiting) {
            text = cache.text;
            journal_written[campaign->name()] = journal_->last();
            break;
          }
          // Saves follow one another, so no earlier snapshot still reads the old text.
          out = cache.text && cache.text.use_count() == 1 ? std::move(cache.text) : std::make_shared<std::string>();
          out->clear();
          writer = std::make_unique<CampaignWriter>(*out, paused, waiting);
        } else if (campaign->revision(s) != revision) {
          restarted = true;
          break;
        }
        const size_t before = out->size();
        const bool done = writer->write_some(campaign->view(s), rows);
        slice_bytes = std::max(slice_bytes, out->size() - before);
        longest = std::max(longest, std::chrono::steady_clock::now() - started);
        if (!done) continue;
        // No change came between the slices: the text is the campaign as of this hold.
        cache = {revision, paused, waiting, out};
        journal_written[campaign->name()] = journal_->last();
        text = std::move(out);
        break;
      }
      if (restarted) pause();
    }
    campaigns.emplace_back(campaign->name(), std::move(text));
  }
  last_lock_hold_ = std::chrono::duration_cast<std::chrono::microseconds>(longest);

  sync_secrets(passwords);

  // The document is written piece by piece, so the campaigns' texts are not copied again;
  // the glue between them follows the writer's layout (members of "campaigns" at depth 2).
  std::string head_text;
  {
    JsonWriter w(head_text);
    w.begin_object();
    for (const auto& p : head) {
      w.key(p.key);
      w.raw(p.text);
    }
    w.key("campaigns");
    w.raw("");
  }
  std::vector<std::string> keys;
  keys.reserve(campaigns.size());
  for (size_t k = 0; k < campaigns.size(); ++k) {
    std::string key = k == 0 ? "{\n    " : ",\n    ";
    JsonWriter::append_escaped(key, campaigns[k].first);
    key += ": ";
    keys.push_back(std::move(key));
  }
  std::vector<std::string_view> pieces{head_text};
  for (size_t k = 0; k < campaigns.size(); ++k) {
    pieces.push_back(keys[k]);
    pieces.push_back(*campaigns[k].second);
  }
  pieces.push_back(campaigns.empty() ? "{}\n}" : "\n  }\n}");

  // The new file is complete on disk before it replaces the old one, and the journal is
  // cut back in the same step.
  const std::filesystem::path tmp = temporary_path_for(data_file_);
  const std::filesystem::path folder = data_file_.has_parent_path() ? data_file_.parent_path() : ".";
  std::unique_ptr<WritableFile> file;
  Status st = files_.open(tmp, FileSystem::Open::create_new, 0644, file);
  uint64_t size = 0;
  if (st) {
    for (std::string_view piece : pieces) {
      if (st = file->append(piece); !st) break;
      size += piece.size();
    }
    if (st) st = file->sync();
    if (Status closed = file->close(); st && !closed) st = closed;
    if (st)
      st = journal_->fold(SendJournal::identity(file->inode(), size), journal_written, journal_others, [&] {
        Status moved = files_.rename(tmp, data_file_);
        return moved ? files_.sync_dir(folder) : moved;
      });
    if (!st) files_.remove(tmp);
  }
  st = about_file(st, tmp, data_file_);
  report(Writer::data_file, st);
  if (st) ++writes_;
  return st;
}

void DataStore::schedule_save(int delay_ms) {
  const uint64_t generation = ++save_generation_;
  dispatcher_.post(
      [this, generation] {
        if (generation != save_generation_) return;  // a later request superseded this one
        if (saver_)
          saver_->save_soon();
        else
          save_data();
      },
      delay_ms);
}

void DataStore::request_save() {
  dispatcher_.post([this] { schedule_save(); }, 0);
}

int DataStore::fix_zero_wait_hours() {
  std::vector<std::string> lines;
  {
    auto s = state_.lock();
    for (const auto& [name, campaign] : s->campaigns) {
      bool any = false;
      for (const auto& [id, node] : campaign->view(s).flow_nodes) {
        const auto* step = dynamic_cast<const StepNode*>(node.get());
        if (step && step->wait_hours <= 0) any = true;
      }
      if (!any) continue;
      for (auto& [id, node] : campaign->edit(s).flow_nodes) {
        auto* step = dynamic_cast<StepNode*>(node.get());
        if (!step || step->wait_hours > 0) continue;
        lines.push_back("⚠️ Fixing '" + id + "' in '" + name + "': " + hours_text(step->wait_hours) + "h → 0.1h");
        step->wait_hours = 0.1;
      }
    }
  }
  for (const auto& line : lines) log_.log(line);
  if (!lines.empty()) {
    save_data();
    log_.log("✅ Fixed " + std::to_string(lines.size()) + " step node(s) with invalid wait times");
  }
  return static_cast<int>(lines.size());
}

int DataStore::migrate_old_condition_nodes() {
  std::vector<std::string> lines;
  {
    auto s = state_.lock();
    for (const auto& [name, campaign] : s->campaigns) {
      bool any = false;
      for (const auto& [id, node] : campaign->view(s).flow_nodes) {
        const auto* cond = dynamic_cast<const ConditionNode*>(node.get());
        if (cond && cond->condition_type == "If no reply") any = true;
      }
      if (!any) continue;
      for (auto& [id, node] : campaign->edit(s).flow_nodes) {
        auto* cond = dynamic_cast<ConditionNode*>(node.get());
        if (!cond || cond->condition_type != "If no reply") continue;
        Json& conn = cond->connections;
        const Json old_yes = conn.contains("YES") ? conn["YES"] : Json(nullptr);
        const Json old_no = conn.contains("NO") ? conn["NO"] : Json(nullptr);
        conn["YES"] = old_no;
        conn["NO"] = old_yes;
        cond->condition_type = "If replied";
        lines.push_back("🔄 Migrated condition '" + id + "' in '" + name +
                        "': 'If no reply' → 'If replied' (connections swapped)");
      }
    }
  }
  for (const auto& line : lines) log_.log(line);
  if (lines.empty()) {
    log_.log("ℹ️ No 'If no reply' conditions found to migrate");
    return 0;
  }
  save_data();
  events_.campaign_changed.raise();
  log_.log("✅ Migrated " + std::to_string(lines.size()) + " condition node(s)");
  return static_cast<int>(lines.size());
}

void DataStore::save_campaign_states() {
  std::vector<std::string> running;
  {
    auto s = state_.lock();
    for (const auto& [name, campaign] : s->campaigns)
      if (campaign->campaign_running) running.push_back(name);
  }
  std::string doc;
  JsonWriter w(doc);
  w.begin_object();
  w.key("running_campaigns");
  w.begin_array();
  for (const auto& name : running) w.string(name);
  w.end_array();
  w.key("timestamp");
  w.string(isoformat_utc(clock_.now()));
  w.end_object();
  if (const Status st = write_file_atomically(files_, campaign_state_file_, {doc}); !st)
    log_.log("Error saving campaign states: " + st.message());
}

}  // namespace quorvel
