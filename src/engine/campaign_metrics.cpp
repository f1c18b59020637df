/*
 * Computes each campaign's figures (planned and sent emails, opens, replies, bounces and their
 * percentages) and the status text and colour tag of the control panel's table, and builds the
 * panel's rows with CampaignSnapshotter. A pass copies the campaign list once in begin(); step()
 * then reads campaigns one by one, each under its own short hold of campaign_lock, and reuses
 * metrics cached by name while the campaign object and its revision are unchanged. Lock waiting
 * and holding times add up in Stats. When the last campaign is read, cache entries of campaigns
 * not in the pass are dropped and the rows are sorted by name.
 */
#include "engine/campaign_metrics.h"

#include <algorithm>

#include "base/ascii.h"
#include "engine/campaign_control.h"
#include "engine/working_hours.h"
#include "model/address.h"
#include "model/app_state.h"
#include "model/campaign.h"
#include "model/json_fields.h"
#include "model/tracking_entry.h"

namespace quorvel {
namespace {

using namespace std::chrono;

// Integer division truncates, so 2 of 3 gives 66; a zero denominator is taken as 1, so 0 of 0
// gives 0. The 100LL product cannot overflow int arithmetic.
int percent(int numerator, int denominator) {
  return static_cast<int>(100LL * numerator / (denominator == 0 ? 1 : denominator));
}

bool is_space(unsigned char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}

// Most stored addresses are already in normal form; checking that is much cheaper than the
// Unicode-aware normalisation, which a refresh would otherwise run on every contact.
bool already_normal(std::string_view address) {
  if (address.empty()) return true;
  if (is_space(address.front()) || is_space(address.back())) return false;
  for (const unsigned char ch : address)
    if (ch >= 0x80 || (ch >= 'A' && ch <= 'Z')) return false;
  return true;
}

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// "%m/%d %H:%M" of `utc` moved by `offset_hours`.
std::string month_day_time(TimePoint utc, int offset_hours) {
  // Drops the first five characters and turns the separator at index 2 into '/', which depends on
  // local_time_text's fixed layout.
  std::string text = WorkingHours::local_time_text(utc, offset_hours).substr(5);  // "MM-DD HH:MM"
  text[2] = '/';
  return text;
}

}  // namespace

CampaignMetrics _compute_campaign_metrics(const CampaignData& campaign) {
  CampaignMetrics m;
  // Pointers to the keys of flow_nodes, valid only while the caller's hold on the campaign lasts.
  std::vector<const std::string*> step_ids;
  for (const auto& [id, node] : campaign.flow_nodes)
    if (node && node->node_type == "step") step_ids.push_back(&id);
  const auto is_step = [&](std::string_view id) {
    return std::any_of(step_ids.begin(), step_ids.end(), [&](const std::string* s) { return *s == id; });
  };

  m.total_contacts = static_cast<int>(campaign.contacts.size());
  // For example 50 contacts and a flow of 3 step nodes plan 150 emails.
  m.total_planned_emails = m.total_contacts * static_cast<int>(step_ids.size());
  std::string normal;
  for (const PackedView contact : campaign.contacts) {
    const PackedView email = contact.find("email");
    // A contact without a string address counts toward total_contacts but adds to no other figure.
    if (!email.is_string()) continue;
    std::string_view key = email.str();
    if (!already_normal(key)) {
      normal = normalize_email(key);
      key = normal;
    }
    const PackedView entry = campaign.email_tracking.find(key);
    if (!entry.is_object()) continue;
    const TrackingEntryView view(entry);
    for (const auto& [id, record] : view.steps())
      if (is_step(id) && record.was_sent()) ++m.emails_sent;
    m.open_contacts += view.opened();
    m.reply_contacts += view.replied();
    m.bounce_contacts += view.bounced();
  }

  m.percents.sent = percent(m.emails_sent, m.total_planned_emails);
  // A completed campaign shows 100 even when contacts left the flow before receiving every step.
  if (campaign.status == "Completed" && m.total_planned_emails > 0) m.percents.sent = 100;
  // Opens are per contact but measured against sent emails, while replies and bounces are measured
  // against contacts: 10 opening contacts out of 40 sent emails give 25.
  m.percents.open = percent(m.open_contacts, m.emails_sent);
  m.percents.reply = percent(m.reply_contacts, m.total_contacts);
  m.percents.bounce = percent(m.bounce_contacts, m.total_contacts);
  return m;
}

DisplayStatus _get_campaign_display_status(const CampaignData& c, RunFlags flags, TimePoint now) {
  if (c.schedule_enabled && c.scheduled_start)
    return {"📅 " + month_day_time(*c.scheduled_start, c.timezone_offset), kTagScheduled};
  if (flags.waiting) return {"Paused (No Internet)", kTagPaused};
  if (flags.paused) return {"Paused", kTagPaused};
  // Working hours are judged live from `now`, not from the stored status.
  if (flags.running && !WorkingHours::is_within(c, now))
    return {std::string(kStatusOutsideHours), kTagPaused};
  // The thread says what it waits for.
  if (flags.running && (c.status == kStatusInboxUnreadable || c.status == kStatusSendersSetAside ||
                        c.status == kStatusCannotSave))
    return {c.status, kTagPaused};
  if (flags.running) return {"Running", kTagRunning};

  // Only campaigns not running reach here; the stored text is matched case-insensitively in this
  // order, so "Waiting until …" gets the paused tag and text matching none of the words gets no
  // tag.
  const std::string status = ascii_lower(c.status);
  const char* tag = "";
  if (contains(status, "running"))
    tag = kTagRunning;
  else if (contains(status, "paused") || contains(status, "waiting"))
    tag = kTagPaused;
  else if (contains(status, "stopped"))
    tag = kTagStopped;
  else if (contains(status, "completed"))
    tag = kTagCompleted;
  else if (contains(status, "scheduled"))
    tag = kTagScheduled;
  return {c.status, tag};
}

// At least 1, so each step() makes progress.
CampaignSnapshotter::CampaignSnapshotter(AppState& state, size_t slice_contacts)
    : state_(state), slice_contacts_(std::max<size_t>(slice_contacts, 1)) {}

// The campaign list is taken once per pass, so a campaign added after begin() first appears in the
// next pass.
void CampaignSnapshotter::begin(TimePoint now) {
  stats_ = {};
  const auto started = steady_clock::now();
  {
    const auto lock = state_.lock();
    const auto locked = steady_clock::now();
    stats_.lock_wait += locked - started;
    pending_ = lock->campaign_list();
    has_active_ = lock->active_campaign.has_value();
    active_ = lock->active_campaign.value_or("");
    const auto held = steady_clock::now() - locked;
    stats_.lock_hold += held;
    stats_.longest_hold = std::max<nanoseconds>(stats_.longest_hold, held);
  }
  now_ = now;
  next_ = 0;
  rows_.clear();
  rows_.reserve(pending_.size());
  in_pass_ = true;
}

bool CampaignSnapshotter::step() {
  if (!in_pass_) return true;
  ++stats_.slices;
  size_t work = 0;
  while (next_ < pending_.size() && work < slice_contacts_) {
    const std::shared_ptr<Campaign>& campaign = pending_[next_++];
    CampaignRowSnapshot row;
    row.name = campaign->name();
    row.is_active = has_active_ && active_ == row.name;
    const RunFlags flags = campaign->run_flags();
    const auto started = steady_clock::now();
    const auto lock = state_.lock();
    const auto locked = steady_clock::now();
    stats_.lock_wait += locked - started;
    // A campaign deleted since begin() is left out.
    if (lock->find_campaign(row.name) != campaign) continue;
    const CampaignData& data = campaign->view(lock);
    const uint64_t revision = campaign->revision(lock);
    Cached& cached = cache_[row.name];
    // A reused campaign costs 1 unit of the slice and a recomputed one its contacts plus 1; since
    // the budget is checked only before each campaign, a campaign of 12,000 contacts still fits in
    // one slice of 10,000.
    if (cached.campaign.lock() == campaign && cached.revision == revision) {
      ++stats_.reused;
      work += 1;
    } else {
      cached = {campaign, revision, _compute_campaign_metrics(data)};
      ++stats_.recomputed;
      work += data.contacts.size() + 1;
    }
    row.metrics = cached.metrics;
    row.recipients = static_cast<int>(data.contacts.size());
    row.status = _get_campaign_display_status(data, flags, now_);
    row.scheduled_in_future = data.schedule_enabled && data.scheduled_start && *data.scheduled_start > now_;
    const auto held = steady_clock::now() - locked;
    stats_.lock_hold += held;
    stats_.longest_hold = std::max<nanoseconds>(stats_.longest_hold, held);
    rows_.push_back(std::move(row));
  }
  // More campaigns remain; the caller calls step() again.
  if (next_ < pending_.size()) return false;

  // Forget campaigns that are gone, so the cache does not grow with deleted names.
  for (auto it = cache_.begin(); it != cache_.end();) {
    const auto alive = it->second.campaign.lock();
    const bool listed =
        alive && std::any_of(pending_.begin(), pending_.end(), [&](const auto& c) { return c == alive; });
    it = listed ? std::next(it) : cache_.erase(it);
  }
  pending_.clear();
  std::sort(rows_.begin(), rows_.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  in_pass_ = false;
  return true;
}

// Leaves rows_ moved from; begin() clears it before the next pass.
std::vector<CampaignRowSnapshot> CampaignSnapshotter::take_rows() {
  return std::move(rows_);
}

std::vector<CampaignRowSnapshot> CampaignSnapshotter::snapshot_all(TimePoint now) {
  begin(now);
  while (!step()) {
  }
  return take_rows();
}

}  // namespace quorvel
