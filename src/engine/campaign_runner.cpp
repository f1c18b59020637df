#include "engine/campaign_runner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "base/activity_log.h"
#include "base/dispatcher.h"
#include "base/user_prompts.h"
#include "base/core_events.h"
#include "engine/sender_rotation.h"
#include "engine/speed_profile.h"
#include "engine/working_hours.h"
#include "checks/campaign_check.h"
#include "mail/personalize.h"
#include "mail/smtp_client.h"
#include "model/address.h"
#include "model/app_state.h"
#include "model/campaign.h"
#include "base/clock.h"
#include "model/data_store.h"
#include "model/suppression_lists.h"

namespace quorvel {
namespace {

using namespace std::chrono;

constexpr double kIdleCheckSeconds = 60;
constexpr double kInboxCooldownSeconds = 30;
constexpr double kConnectionPollSeconds = 5;
constexpr double kConnectionGiveUpSeconds = 3600;
constexpr double kQuotaWaitSeconds = 300;
constexpr size_t kScanSlice = 4096;  // contacts looked at per hold of campaign_lock
// Written before a delivery and removed after it: a record still present at the next start
// means the process ended during that delivery.
constexpr const char* kSendInProgress = "send_in_progress";

std::string local_datetime(TimePoint t) {
  const std::time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(t));
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string one_decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

double seconds_between(TimePoint from, TimePoint to) { return duration<double>(to - from).count(); }

TimePoint after_seconds(TimePoint t, double seconds) {
  return t + duration_cast<microseconds>(duration<double>(seconds));
}

std::string_view text_view(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

std::string text_field(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag(const Json& object, const char* key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

Json& tracking_entry(CampaignData& d, const std::string& email) {
  auto it = d.email_tracking.find(email);
  if (it == d.email_tracking.end()) it = d.email_tracking.emplace(email, new_tracking_entry()).first;
  return it.value();
}

bool is_bounced(const CampaignData& d, const std::string& email) {
  const auto it = d.email_tracking.find(email);
  return it != d.email_tracking.end() && flag(it->second, "bounced");
}

const FlowNode* find_node(const CampaignData& d, const std::string& id) {
  const auto it = d.flow_nodes.find(id);
  return it == d.flow_nodes.end() ? nullptr : it->second.get();
}

std::optional<std::string> exit_target(const FlowNode& node, const std::string& exit) {
  std::string target = node.target(exit);
  if (target.empty()) return std::nullopt;
  return target;
}

std::string target_text(const std::optional<std::string>& target) { return target ? *target : "END"; }

void set_current_node(CampaignData& d, const std::string& email, std::optional<std::string> node) {
  d.contact_current_nodes[email] = std::move(node);
}

std::optional<std::string> current_node(const CampaignData& d, const std::string& email) {
  const auto it = d.contact_current_nodes.find(email);
  return it == d.contact_current_nodes.end() ? std::nullopt : it->second;
}

// Records a delivered step: the send record, the timeline and the move to the `next` exit.
void record_sent(CampaignData& d, const std::string& email, const FlowNode& node, const std::string& sent_at,
                 Json extra) {
  Json record = Json{{"sent_at", sent_at}, {"status", "sent"}};
  for (auto& [k, v] : extra.items()) record[k] = v;
  Json& entry = tracking_entry(d, email);
  if (!entry["steps"].is_object()) entry["steps"] = Json::object();
  entry["steps"][node.node_id] = std::move(record);
  ContactTimeline& timeline = d.contact_timelines[email];
  timeline.last_step_completed_at = parse_iso_utc(sent_at);
  timeline.steps_sent.insert(node.node_id);
  set_current_node(d, email, exit_target(node, "next"));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Threads

CampaignRunner::CampaignRunner(Services services, uint64_t seed)
    : s_(std::move(services)), seed_(seed ? seed : std::random_device{}()) {}

CampaignRunner::~CampaignRunner() {
  shutting_down_ = true;
  wake_all();
  std::unique_lock g(threads_mutex_);
  threads_ended_.wait(g, [&] { return live_threads_ == 0; });
}

void CampaignRunner::wake(const Campaign& campaign) {
  auto& rc = campaign.run_control();
  s_.clock.notify(rc.mutex, rc.wake);
}

void CampaignRunner::wake_all() {
  std::vector<std::shared_ptr<Campaign>> targets;
  {
    std::lock_guard g(threads_mutex_);
    for (const auto& weak : threaded_)
      if (auto c = weak.lock()) targets.push_back(std::move(c));
  }
  for (const auto& c : targets) wake(*c);
}

int CampaignRunner::live_threads() const {
  std::lock_guard g(threads_mutex_);
  return live_threads_;
}

bool CampaignRunner::has_live_thread(const Campaign& campaign) {
  auto& rc = campaign.run_control();
  std::lock_guard g(rc.mutex);
  return rc.current_alive;
}

bool CampaignRunner::has_live_thread(const std::string& name) {
  std::shared_ptr<Campaign> c;
  {
    auto s = s_.state.lock();
    c = s->find_campaign(name);
  }
  return c && has_live_thread(*c);
}

bool CampaignRunner::superseded(const Campaign& campaign, uint64_t generation) const {
  auto& rc = campaign.run_control();
  std::lock_guard g(rc.mutex);
  return rc.generation != generation || shutting_down_;
}

void CampaignRunner::_run_campaign_thread(const std::string& name) {
  std::shared_ptr<Campaign> c;
  {
    auto s = s_.state.lock();
    c = s->find_campaign(name);
  }
  if (c) start_thread(c);
}

void CampaignRunner::start_thread(const std::shared_ptr<Campaign>& campaign) {
  if (shutting_down_) return;
  uint64_t generation;
  {
    auto& rc = campaign->run_control();
    std::lock_guard g(rc.mutex);
    generation = ++rc.generation;
    rc.current_alive = true;
  }
  // A replaced thread may be asleep: let it see the new generation and end.
  wake(*campaign);
  {
    std::lock_guard g(threads_mutex_);
    ++live_threads_;
    std::erase_if(threaded_, [](const std::weak_ptr<Campaign>& w) { return w.expired(); });
    threaded_.push_back(campaign);
  }
  std::thread(&CampaignRunner::thread_main, this, campaign, generation).detach();
}

void CampaignRunner::thread_main(std::shared_ptr<Campaign> campaign, uint64_t generation) {
  try {
    run(campaign, generation);
  } catch (const std::exception& e) {
    s_.log.log("❌ Campaign thread error in '" + campaign->name() + "': " + e.what());
    std::cerr << "campaign thread '" << campaign->name() << "' ended by an exception: " << e.what() << '\n';
  }
  {
    auto& rc = campaign->run_control();
    std::lock_guard g(rc.mutex);
    if (rc.generation == generation) rc.current_alive = false;
  }
  campaign.reset();
  std::lock_guard g(threads_mutex_);
  --live_threads_;
  threads_ended_.notify_all();
}

bool CampaignRunner::wait_for(Campaign& campaign, uint64_t generation, double seconds,
                              const std::function<bool()>& ready) {
  auto& rc = campaign.run_control();
  std::unique_lock g(rc.mutex);
  const TimePoint deadline = after_seconds(s_.clock.now(), seconds);
  s_.clock.wait_until(g, rc.wake, deadline,
                      [&] { return rc.generation != generation || shutting_down_ || ready(); });
  return rc.generation == generation && !shutting_down_;
}

bool CampaignRunner::_pausable_sleep(double seconds, Campaign& campaign, uint64_t generation) {
  const TimePoint end = after_seconds(s_.clock.now(), seconds);
  auto& rc = campaign.run_control();
  auto cut_short = [&] {
    if (superseded(campaign, generation)) return false;
    {
      auto s = s_.state.lock();
      campaign.edit(s).campaign_progress.set_cutoff(s_.clock.now());
    }
    post_save_now();
    return false;
  };
  while (s_.clock.now() < end) {
    if (superseded(campaign, generation)) return false;
    if (!campaign.campaign_running) return cut_short();
    if (campaign.campaign_paused && !campaign.waiting_for_connection) return cut_short();
    if (!s_.connected()) {
      {
        auto s = s_.state.lock();
        campaign.campaign_paused = true;
        campaign.waiting_for_connection = true;
        CampaignData& d = campaign.edit(s);
        d.status = "Paused (No Internet)";
        d.campaign_progress.set_cutoff(s_.clock.now());
        d.campaign_progress.pause_reason = "connection_lost";
      }
      post_save_now();
      post_refresh();
      s_.log.log("⏸️ Waiting for internet connection to resume...");
      const TimePoint wait_began = s_.clock.now();
      while (!s_.connected()) {
        if (!campaign.campaign_running) return false;
        if (seconds_between(wait_began, s_.clock.now()) > kConnectionGiveUpSeconds) {
          s_.log.log("⏸️ Connection timeout - pausing campaign");
          campaign.campaign_running = false;
          return false;
        }
        if (!wait_for(campaign, generation, kConnectionPollSeconds,
                      [&] { return s_.connected() || !campaign.campaign_running; }))
          return false;
      }
      s_.log.log("✅ Internet restored, continuing campaign...");
      {
        auto s = s_.state.lock();
        campaign.campaign_paused = false;
        campaign.waiting_for_connection = false;
        CampaignData& d = campaign.edit(s);
        d.status = "Running";
        d.campaign_progress.set_resume(s_.clock.now());
        if (d.campaign_progress.pause_reason == "connection_lost") d.campaign_progress.pause_reason.reset();
      }
      post_save_now();
      post_refresh();
      continue;
    }
    std::unique_lock g(rc.mutex);
    s_.clock.wait_until(g, rc.wake, end, [&] {
      return rc.generation != generation || shutting_down_ || !campaign.campaign_running ||
             (campaign.campaign_paused && !campaign.waiting_for_connection) || !s_.connected();
    });
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Start and stop

void CampaignRunner::start_campaign(const std::string& name) {
  std::shared_ptr<Campaign> c;
  enum { ok, missing, unfit, running } verdict = ok;
  {
    auto s = s_.state.lock();
    c = s->find_campaign(name);
    if (!c) {
      verdict = missing;
    } else {
      const CampaignData& view = c->view(s);
      if (view.contacts.empty() || !view.start_node_id)
        verdict = unfit;
      else if (c->campaign_running)
        verdict = running;
    }
    if (verdict == ok) {
      c->campaign_running = true;
      CampaignData& d = c->edit(s);
      // Replies are read from the first start on: one that came while the campaign was
      // stopped must still count when it runs again.
      if (!d.campaign_start_time) d.campaign_start_time = s_.clock.now();
      d.status = "Running";
      for (const Json& contact : d.contacts) {
        const std::string email = normalize_email(text_field(contact, "email"));
        if (email.empty()) continue;
        tracking_entry(d, email);
        if (!d.contact_current_nodes.contains(email)) d.contact_current_nodes.emplace(email, d.start_node_id);
      }
    }
  }
  switch (verdict) {
    case missing:
      s_.log.log("Error: Campaign '" + name + "' not found.");
      return;
    case unfit:
      s_.prompts.show_warning("Warning", "Campaign '" + name + "' requires contacts and a start node.");
      return;
    case running:
      s_.log.log("Campaign '" + name + "' is already running.");
      return;
    case ok:
      break;
  }
  post_refresh();
  s_.log.log("Started campaign: " + name);
  start_thread(c);
}

void CampaignRunner::stop_campaign(const std::string& name) {
  std::shared_ptr<Campaign> c;
  {
    auto s = s_.state.lock();
    c = s->find_campaign(name);
    if (!c) return;
    c->campaign_running = false;
    c->campaign_paused = false;
    c->waiting_for_connection = false;
    c->edit(s).status = "Stopped";
  }
  wake(*c);
  post_refresh();
  s_.log.log("Stopped campaign: " + name);
  s_.store.save_data();
}

void CampaignRunner::post_refresh() { s_.events.campaign_changed.raise(); }

void CampaignRunner::post_save_now() {
  DataStore& store = s_.store;
  s_.dispatcher.post([&store] { store.save_data(); }, 0);
}

void CampaignRunner::_update_progress_ui(const std::string& name) {
  {
    auto s = s_.state.lock();
    if (!s->find_campaign(name)) return;
  }
  post_refresh();
}

void CampaignRunner::update_campaign_status_ui(const std::string&, const std::string&) { post_refresh(); }

// ---------------------------------------------------------------------------------------------
// Sending one step

bool CampaignRunner::_send_email(const std::shared_ptr<Campaign>& campaign, const Json& contact,
                                 const std::string& node_id, const Json& sender) {
  return send_step(campaign, contact, node_id, sender, nullptr, false).ok;
}

CampaignRunner::SendOutcome CampaignRunner::send_step(const std::shared_ptr<Campaign>& campaign, const Json& contact,
                                                      const std::string& node_id, const Json& sender,
                                                      OrderedMap<OrderedMap<int>>* template_use,
                                                      bool keep_marker_on_success) {
  const std::string raw_email = text_field(contact, "email");
  const std::string email = normalize_email(raw_email);
  if (email.empty()) {
    s_.log.log("[ERROR] Contact missing email field");
    return {};
  }
  std::vector<std::string> names;
  bool bounced;
  {
    auto s = s_.state.lock();
    const CampaignData& d = campaign->view(s);
    bounced = is_bounced(d, email);
    if (const auto* step = dynamic_cast<const StepNode*>(find_node(d, node_id))) {
      names = step->templates;
      if (names.empty() && !step->template_name.empty()) names.push_back(step->template_name);
    }
    // How often each template of the step went out so far, counted once per thread.
    if (template_use && names.size() > 1 && !template_use->contains(node_id)) {
      OrderedMap<int> counts;
      for (const auto& [address, entry] : d.email_tracking) {
        const auto steps = entry.find("steps");
        if (steps == entry.end() || !steps->is_object()) continue;
        const auto record = steps->find(node_id);
        if (record == steps->end()) continue;
        const std::string used = text_field(*record, "template");
        if (!used.empty()) ++counts[used];
      }
      template_use->emplace(node_id, std::move(counts));
    }
  }
  if (bounced) {
    s_.log.log("⏭️ Skipping bounced contact: " + email);
    return {};
  }
  if (s_.lists.is_unsubscribed(email)) {
    s_.log.log("⏭️ Skipping unsubscribed contact: " + email);
    return {};
  }
  if (names.empty()) {
    s_.log.log("[ERROR] No templates configured for node '" + node_id + "'");
    return {};
  }
  // The least used template of the step, so that each is used about equally often.
  std::string chosen = names.front();
  if (template_use && names.size() > 1) {
    auto& counts = (*template_use)[node_id];
    int best = INT32_MAX;
    for (const auto& name : names) {
      const auto it = counts.find(name);
      const int used = it == counts.end() ? 0 : it->second;
      if (used < best) {
        best = used;
        chosen = name;
      }
    }
  }

  Json tmpl;
  MessageOptions options;
  {
    auto s = s_.state.lock();
    for (const Json& t : s->templates)
      if (text_field(t, "name") == chosen) {
        tmpl = t;
        break;
      }
    options.read_receipt = s->read_receipt_enabled;
    options.include_unsubscribe = s->include_unsubscribe_enabled;
  }
  if (tmpl.is_null()) {
    s_.log.log("[ERROR] Template '" + chosen + "' not found");
    return {};
  }
  const std::string subject = personalize_content(text_field(tmpl, "subject"), contact);
  const std::string body = personalize_content(text_field(tmpl, "body"), contact);
  std::vector<std::string> attachments;
  if (const auto it = tmpl.find("attachments"); it != tmpl.end() && it->is_array())
    for (const Json& a : *it)
      if (a.is_string()) attachments.push_back(a.get<std::string>());

  {
    auto s = s_.state.lock();
    tracking_entry(campaign->edit(s), email)[kSendInProgress] =
        Json{{"node", node_id}, {"started_at", isoformat_utc(s_.clock.now())}};
  }
  s_.store.save_data();

  const SendResult result = s_.deliver(sender, raw_email, subject, body, attachments, options);

  const bool bounce = !result.ok && is_permanent_bounce(result.smtp);
  {
    auto s = s_.state.lock();
    Json& entry = tracking_entry(campaign->edit(s), email);
    // After a delivery the marker goes in the same update as the send record, so that no save
    // can see neither.
    if (!result.ok || !keep_marker_on_success) entry.erase(kSendInProgress);
    if (result.ok) {
      entry["tracking_id"] = result.tracking_id;
    } else if (bounce) {
      entry["bounced"] = true;
      entry["bounced_at"] = isoformat_utc(s_.clock.now());
    }
  }
  if (!result.ok) {
    s_.log.log("SMTP error: " + result.error);
    if (bounce) s_.log.log("  ❌ Marked " + email + " as BOUNCED (SMTP error)");
    return {};
  }
  if (template_use && names.size() > 1) ++(*template_use)[node_id][chosen];
  return {true, chosen};
}

// ---------------------------------------------------------------------------------------------
// The thread body

namespace {

struct ReadyEntry {
  Json contact;
  std::string email;
  std::string node_id;
  bool is_step = false;
};

struct WaitingEntry {
  std::string email;
  double remaining = 0;
  TimePoint due;
};

}  // namespace

void CampaignRunner::run(const std::shared_ptr<Campaign>& campaign_ptr, uint64_t generation) {
  Campaign& campaign = *campaign_ptr;
  const std::string name = campaign.name();
  std::mt19937_64 random(seed_ ^ (generation * 0x9E3779B97F4A7C15ULL) ^ std::hash<std::string>{}(name));
  Pacing pacing(s_.mode.get_send_delays(), random);
  double last_inbox_check = 0;  // seconds since the epoch: the first check is never held back
  OrderedMap<OrderedMap<int>> template_use;

  auto end_thread = [&] { s_.store.request_save(); };
  auto should_leave = [&] {
    return !campaign.campaign_running || campaign.campaign_paused || superseded(campaign, generation);
  };

  // Set-up.
  std::vector<std::string> notes;
  size_t timelines = 0;
  std::optional<TimePoint> launched;
  {
    auto s = s_.state.lock();
    if (superseded(campaign, generation)) return;
    const CampaignData& view = campaign.view(s);
    const bool has_step = std::any_of(view.flow_nodes.begin(), view.flow_nodes.end(), [](const auto& kv) {
      return dynamic_cast<const StepNode*>(kv.second.get()) != nullptr;
    });
    if (has_step) {
      CampaignData& d = campaign.edit(s);
      const TimePoint now = s_.clock.now();
      if (!d.campaign_progress.campaign_reference_start) {
        d.campaign_progress.campaign_reference_start = now;
        launched = now;
      }
      const TimePoint launch = *d.campaign_progress.campaign_reference_start;
      for (const Json& contact : d.contacts) {
        const std::string email = normalize_email(text_field(contact, "email"));
        if (email.empty()) continue;
        ContactTimeline& timeline = d.contact_timelines[email];
        if (!timeline.last_step_completed_at) timeline.last_step_completed_at = launch;
        if (!d.contact_current_nodes.contains(email)) d.contact_current_nodes.emplace(email, d.start_node_id);
        tracking_entry(d, email);
      }
      for (auto it = d.email_tracking.begin(); it != d.email_tracking.end(); ++it) {
        Json& entry = it.value();
        const auto steps = entry.find("steps");
        if (steps != entry.end() && steps->is_object() && !steps->empty()) {
          ContactTimeline& timeline = d.contact_timelines[it->first];
          for (const auto& [node_id, record] : steps->items()) timeline.steps_sent.insert(node_id);
        }
        // A delivery the process did not live to confirm may have gone out: never send it again.
        const auto pending = entry.find(kSendInProgress);
        if (pending == entry.end()) continue;
        const std::string node_id = text_field(*pending, "node");
        const std::string started = text_field(*pending, "started_at");
        entry.erase(kSendInProgress);
        const FlowNode* node = find_node(d, node_id);
        if (!node || current_node(d, it->first) != node_id || !parse_iso_utc(started)) continue;
        record_sent(d, it->first, *node, started, Json{{"unconfirmed", true}});
        notes.push_back("⚠️ " + it->first + ": '" + node_id +
                        "' was being sent when the application ended and may have arrived; it is not sent again");
      }
      timelines = d.contact_timelines.size();
    }
    if (!has_step) timelines = SIZE_MAX;
  }
  if (timelines == SIZE_MAX) {
    s_.log.log("⚠️ No step nodes found in campaign.");
    return;
  }
  if (launched) {
    s_.log.log("📌 Campaign launched at: " + local_datetime(*launched));
    s_.store.request_save();
  }
  for (const auto& note : notes) s_.log.log(note);
  if (!notes.empty()) s_.store.save_data();
  s_.store.request_save();
  s_.log.log("📊 Tracking " + std::to_string(timelines) + " contacts individually");

  while (!should_leave()) {
    // 1. Working hours.
    {
      std::optional<TimePoint> next_moment;
      int offset = 0;
      {
        auto s = s_.state.lock();
        const CampaignData& d = campaign.view(s);
        const TimePoint now = s_.clock.now();
        if (d.respect_working_hours && !WorkingHours::is_within(d, now)) {
          const auto wait = WorkingHours::next_working_time(d, now);
          if (duration_cast<seconds>(wait).count() > 0) next_moment = now + wait;
          offset = d.timezone_offset;
        }
      }
      if (next_moment) {
        s_.log.log(WorkingHours::outside_hours_message(*next_moment, offset));
        {
          auto s = s_.state.lock();
          campaign.edit(s).status = "Waiting (Outside hours)";
        }
        post_refresh();
        s_.store.request_save();
        while (true) {
          if (should_leave()) return end_thread();
          const double now_s = to_epoch_seconds(s_.clock.now());
          const double next_minute = (std::floor(now_s / 60) + 1) * 60;
          if (!_pausable_sleep(next_minute - now_s, campaign, generation)) return end_thread();
          bool inside;
          {
            auto s = s_.state.lock();
            inside = WorkingHours::is_within(campaign.view(s), s_.clock.now());
            if (inside) campaign.edit(s).status = "Running";
          }
          if (inside) {
            s_.log.log("✅ Working hours started - resuming campaign");
            post_refresh();
            break;
          }
        }
        s_.store.request_save();
      }
    }

    // 2. Scan, in slices so that campaign_lock is never held long. A slice that finds the
    // contact list changed starts the scan again; what a slice decided is checked again
    // before anything is sent.
    const std::set<std::string> unsubscribed = s_.lists.unsubscribed_emails();
    std::vector<ReadyEntry> ready;
    std::optional<WaitingEntry> next_due;
    size_t waiting = 0;
    std::vector<std::string> moved;
    size_t completed = 0, contact_rows = 0, non_excluded = 0;
    bool any_ready_has_sent = false;
    for (size_t begin = 0, rows = SIZE_MAX; begin < rows;) {
      // A mutex is not fair: without a pause between slices this thread takes the lock straight
      // back and a waiting UI thread sleeps through the whole scan.
      if (begin > 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      auto s = s_.state.lock();
      const TimePoint now = s_.clock.now();
      const CampaignData& view = campaign.view(s);
      if (begin == 0 || view.contacts.size() != rows) {
        if (begin != 0) {
          ready.clear();
          next_due.reset();
          waiting = completed = non_excluded = 0;
          any_ready_has_sent = false;
        }
        rows = contact_rows = view.contacts.size();
        begin = 0;
      }
      const size_t end = std::min(rows, begin + kScanSlice);
      struct Move {
        std::string email;
        std::optional<std::string> to;
      };
      std::vector<Move> moves;
      for (size_t row = begin; row < end; ++row) {
        const Json& contact = view.contacts[row];
        const std::string email = normalize_email(text_view(contact, "email"));
        const bool excluded = (!unsubscribed.empty() && unsubscribed.count(email) > 0) || is_bounced(view, email);
        // A row without an address can never be sent to: it must not hold the campaign open.
        if (!excluded && !email.empty()) ++non_excluded;
        if (email.empty() || excluded) continue;
        const auto at = view.contact_current_nodes.find(email);
        if (at == view.contact_current_nodes.end() || !at->second) {
          ++completed;
          continue;
        }
        const std::string& current = *at->second;
        const FlowNode* node = find_node(view, current);
        if (!node) {
          moves.push_back({email, std::nullopt});
          ++completed;
          continue;
        }
        const auto timeline = view.contact_timelines.find(email);
        const bool has_timeline = timeline != view.contact_timelines.end();
        OptTime reference;
        if (has_timeline) reference = timeline->second.last_step_completed_at;
        if (!reference) reference = view.campaign_progress.campaign_reference_start;
        const bool has_sent = has_timeline && !timeline->second.steps_sent.empty();
        if (const auto* condition = dynamic_cast<const ConditionNode*>(node)) {
          if (has_timeline) {
            const auto stored = timeline->second.conditions_evaluated.find(current);
            if (stored != timeline->second.conditions_evaluated.end()) {
              const auto target = exit_target(*condition, stored->second);
              moved.push_back("🔄 " + email + ": Using stored condition result '" + current + "' = " +
                              stored->second + " → " + target_text(target));
              moves.push_back({email, target});
              continue;
            }
          }
          ready.push_back({contact, email, current, false});
          any_ready_has_sent |= has_sent;
          continue;
        }
        const auto* step = static_cast<const StepNode*>(node);
        const TimePoint due = after_seconds(reference.value_or(now), step->wait_hours * 3600);
        if (now >= due) {
          ready.push_back({contact, email, current, true});
          any_ready_has_sent |= has_sent;
        } else {
          ++waiting;
          const double remaining = seconds_between(now, due);
          if (!next_due || remaining < next_due->remaining) next_due = WaitingEntry{email, remaining, due};
        }
      }
      if (!moves.empty()) {
        CampaignData& d = campaign.edit(s);
        for (auto& m : moves) set_current_node(d, m.email, std::move(m.to));
      }
      begin = end;
    }
    for (const auto& line : moved) s_.log.log(line);
    if (!moved.empty()) s_.store.request_save();

    // 3. Completion.
    if (ready.empty() && waiting == 0 && completed >= non_excluded) {
      s_.log.log("🎉 All contacts have completed the campaign flow.");
      s_.log.log("   Total: " + std::to_string(contact_rows) + ", Completed: " + std::to_string(completed) +
                 ", Excluded: " + std::to_string(contact_rows - non_excluded));
      {
        auto s = s_.state.lock();
        if (superseded(campaign, generation)) return;
        campaign.campaign_running = false;
        CampaignData& d = campaign.edit(s);
        d.status = "Completed";
        d.campaign_progress = CampaignProgress(s_.clock.now());
      }
      post_refresh();
      s_.store.request_save();
      s_.log.log("🎉 Campaign '" + name + "' completed!");
      return;
    }

    // 4.
    s_.log.log("📋 Ready: " + std::to_string(ready.size()) + ", Waiting: " + std::to_string(waiting) +
               ", Completed: " + std::to_string(completed));

    // 5. Nothing ready.
    if (ready.empty()) {
      if (next_due) {
        const auto next = &*next_due;
        if (next->remaining >= 3600)
          s_.log.log("⏳ Next: " + next->email + " in " + one_decimal(next->remaining / 3600) + "h (" +
                     local_datetime(next->due) + ")");
        else
          s_.log.log("⏳ Next: " + next->email + " in " + one_decimal(next->remaining / 60) + "min (" +
                     local_datetime(next->due) + ")");
        if (!_pausable_sleep(std::max(10.0, std::min(next->remaining, kIdleCheckSeconds)), campaign, generation))
          return end_thread();
      } else {
        // Every remaining contact is excluded or out of reach; a stop or pause still ends the wait.
        if (!_pausable_sleep(kIdleCheckSeconds, campaign, generation)) return end_thread();
      }
      continue;
    }

    // 6. Inbox check before follow-ups.
    const double now_s = to_epoch_seconds(s_.clock.now());
    if (any_ready_has_sent && now_s - last_inbox_check >= kInboxCooldownSeconds && s_.inbox_check) {
      {
        auto s = s_.state.lock();
        campaign.edit(s)._inbox_check_logged = false;
      }
      s_.inbox_check(campaign_ptr);
      last_inbox_check = to_epoch_seconds(s_.clock.now());
      s_.events.contacts_changed.raise();
      s_.store.request_save();
    }

    // 7. Ready contacts.
    for (const ReadyEntry& entry : ready) {
      if (should_leave()) return end_thread();
      const std::string& email = entry.email;
      enum { skip, gone, condition_done, passed, send } action = send;
      std::string log_line;
      {
        auto s = s_.state.lock();
        const CampaignData& view = campaign.view(s);
        const FlowNode* node = find_node(view, entry.node_id);
        if (current_node(view, email) != entry.node_id || !node) {
          action = skip;
        } else if (is_bounced(view, email)) {
          set_current_node(campaign.edit(s), email, std::nullopt);
          action = gone;
        } else if (const auto* condition = dynamic_cast<const ConditionNode*>(node)) {
          const std::string result =
              CampaignCheck::evaluate_condition_for_campaign(view, email, condition->condition_type);
          const auto target = exit_target(*condition, result);
          CampaignData& d = campaign.edit(s);
          d.contact_timelines[email].conditions_evaluated[entry.node_id] = result;
          set_current_node(d, email, target);
          log_line = "🔀 " + email + ": '" + condition->condition_type + "' = " + result + " → " + target_text(target);
          action = condition_done;
        } else {
          const auto timeline = view.contact_timelines.find(email);
          if (timeline != view.contact_timelines.end() && timeline->second.steps_sent.contains(entry.node_id)) {
            set_current_node(campaign.edit(s), email, exit_target(*node, "next"));
            action = passed;
          }
        }
      }
      if (action == skip) continue;
      if (action == gone) {
        s_.log.log("⏭️ " + email + " bounced, removing from flow");
        s_.store.request_save();
        continue;
      }
      if (action == condition_done) {
        s_.log.log(log_line);
        s_.store.request_save();
        continue;
      }
      if (action == passed) {
        s_.store.request_save();
        continue;
      }

      // Connection.
      if (!s_.connected()) {
        s_.log.log("⚠️ No internet connection. Waiting for reconnection...");
        while (!s_.connected()) {
          if (!campaign.campaign_running) return end_thread();
          if (!wait_for(campaign, generation, kConnectionPollSeconds,
                        [&] { return s_.connected() || !campaign.campaign_running; }))
            return end_thread();
        }
        s_.log.log("✅ Connection restored, continuing...");
        continue;
      }

      // Hourly window.
      {
        auto s = s_.state.lock();
        CampaignProgress& p = campaign.edit(s).campaign_progress;
        const double now_s = to_epoch_seconds(s_.clock.now());
        if (now_s - p.last_hour_check > 3600) {
          p.hourly_usage = Json::object();
          p.last_hour_check = now_s;
        }
      }

      // Sender.
      const std::optional<Json> sender = s_.rotation.get_next_available_sender();
      if (!sender) {
        s_.log.log("[WAIT] Quota full...");
        s_.store.request_save();
        _pausable_sleep(kQuotaWaitSeconds, campaign, generation);
        continue;
      }
      const std::string sender_email = text_field(*sender, "email");

      // Hourly cap.
      double cap_wait = -1;
      {
        auto s = s_.state.lock();
        CampaignProgress& p = campaign.edit(s).campaign_progress;
        Json& usage = p.hourly_usage[sender_email];
        if (!usage.is_object()) usage = Json{{"count", 0}, {"reset_time", p.last_hour_check}};
        const int count = usage.value("count", 0);
        if (count >= pacing.hourly_cap()) {
          const double reset_time = usage.value("reset_time", p.last_hour_check);
          cap_wait = 3600 - (to_epoch_seconds(s_.clock.now()) - reset_time);
        }
      }
      if (cap_wait >= 0) {
        s_.log.log("[WAIT] Rate limit, waiting " + one_decimal(cap_wait / 60) + "min...");
        _pausable_sleep(cap_wait, campaign, generation);
        {
          auto s = s_.state.lock();
          Json& usage = campaign.edit(s).campaign_progress.hourly_usage[sender_email];
          usage["count"] = 0;
          usage["reset_time"] = to_epoch_seconds(s_.clock.now());
        }
        continue;
      }

      if (!_pausable_sleep(pacing.pre_send_delay(), campaign, generation)) return end_thread();

      s_.log.log("📧 Sending '" + entry.node_id + "' to " + email + "...");
      const SendOutcome outcome = send_step(campaign_ptr, entry.contact, entry.node_id, *sender, &template_use, true);

      if (outcome.ok) {
        bool take_break = false;
        {
          auto s = s_.state.lock();
          CampaignData& d = campaign.edit(s);
          CampaignProgress& p = d.campaign_progress;
          Json& usage = p.hourly_usage[sender_email];
          usage["count"] = usage.value("count", 0) + 1;
          ++p.total_emails_sent;
          take_break = ++p.contacts_processed_in_break >= pacing.break_interval();
          // A reset for resend or an edit of the flow during the delivery has moved the contact
          // on: the message went out, but the contact's new state stands.
          tracking_entry(d, email).erase(kSendInProgress);
          const FlowNode* node = find_node(d, entry.node_id);
          if (node && current_node(d, email) == entry.node_id)
            record_sent(d, email, *node, isoformat_utc(s_.clock.now()), Json{{"template", outcome.template_name}});
        }
        // On disk before anything else happens, so a crash now cannot send this step again.
        s_.store.save_data();
        s_.log.log("✅ Sent '" + entry.node_id + "' to " + email);
        s_.store.request_save();
        post_refresh();
        if (!_pausable_sleep(pacing.post_send_delay(), campaign, generation)) return end_thread();
        if (take_break) {
          s_.log.log("☕ Taking a break...");
          if (!_pausable_sleep(pacing.break_delay(), campaign, generation)) return end_thread();
          auto s = s_.state.lock();
          campaign.edit(s).campaign_progress.contacts_processed_in_break = 0;
        }
        if (!_pausable_sleep(pacing.contact_delay(), campaign, generation)) return end_thread();
      } else {
        bool bounced;
        {
          auto s = s_.state.lock();
          bounced = is_bounced(campaign.view(s), email);
          if (bounced) set_current_node(campaign.edit(s), email, std::nullopt);
        }
        if (bounced)
          s_.log.log("⏭️ " + email + " bounced, removing from flow");
        else
          s_.log.log("⚠️ Failed to send to " + email + ", will retry later");
        s_.store.request_save();
        if (!_pausable_sleep(Pacing::draw({5, 15}, random), campaign, generation)) return end_thread();
      }
    }
  }
  end_thread();
}

}  // namespace quorvel
