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
#include "base/clock.h"
#include "base/core_events.h"
#include "base/save_scheduler.h"
#include "base/user_prompts.h"
#include "checks/campaign_check.h"
#include "engine/campaign_control.h"
#include "engine/campaign_threads.h"
#include "engine/contact_scan.h"
#include "engine/contact_state.h"
#include "engine/follow_up_gate.h"
#include "engine/send_backoff.h"
#include "engine/sender_rotation.h"
#include "engine/speed_profile.h"
#include "engine/working_hours.h"
#include "model/address.h"
#include "model/app_state.h"
#include "model/campaign.h"
#include "model/data_store.h"
#include "model/json_fields.h"
#include "model/suppression_lists.h"

namespace quorvel {
namespace {

using namespace std::chrono;

constexpr double kIdleCheckSeconds = 60;
constexpr double kInboxCooldownSeconds = 30;
constexpr double kQuotaWaitSeconds = 300;
constexpr double kUnrecordedWaitSeconds = 60;
constexpr size_t kScanSlice = 4096;  // contacts looked at per hold of campaign_lock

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

// The launch, or the first send if one is recorded earlier: replies are read from then on.
TimePoint earliest_send(const CampaignData& d, TimePoint launch) {
  TimePoint earliest = launch;
  for (const auto& [email, entry] : d.email_tracking)
    for (const auto& [node_id, record] : TrackingEntryView(entry).steps())
      if (const auto sent = parse_iso_utc(record.sent_at()); sent && *sent < earliest) earliest = *sent;
  return earliest;
}

// A crash's leftover, not a delivery of this process still under way.
bool crash_marker(PackedView marker) {
  return json_string(marker, "run") != process_run_id();
}

}  // namespace

CampaignRunner::CampaignRunner(Services services, uint64_t seed)
    : s_(std::move(services)),
      seed_(seed ? seed : std::random_device{}()),
      gate_({s_.state, s_.clock, s_.control, s_.threads, s_.connected,
             [log = &s_.log](const std::string& line) { log->log(line); }, [this] { s_.saver.save_soon(); },
             [this] { post_refresh(); }}),
      sender_({s_.state, s_.store, s_.lists, s_.log, s_.clock, s_.threads, s_.deliver}) {
  s_.threads.set_body([this](const std::shared_ptr<Campaign>& campaign, uint64_t generation) {
    try {
      run(campaign, generation);
    } catch (const std::exception& e) {
      s_.log.log("❌ Campaign thread error in '" + campaign->name() + "': " + e.what());
      std::cerr << "campaign thread '" << campaign->name() << "' ended by an exception: " << e.what() << '\n';
    }
  });
}

// The threads run this object's code: they end before it goes.
CampaignRunner::~CampaignRunner() {
  s_.threads.shut_down();
}

void CampaignRunner::post_refresh() {
  s_.events.campaign_changed.raise();
}

// ---------------------------------------------------------------------------------------------
// Start and stop

void CampaignRunner::start_campaign(const std::string& name) {
  std::shared_ptr<Campaign> c;
  CampaignControl::Outcome started;
  enum { ok, missing, unfit, running } verdict = ok;
  {
    auto s = s_.state.lock();
    c = s->find_campaign(name);
    if (!c) {
      verdict = missing;
    } else {
      const CampaignData& view = c->view(s);
      if (view.contacts.empty() || !view.start_node_id) verdict = unfit;
    }
    if (verdict == ok) {
      started = s_.control.apply(*c, RunEvent::start, s);
      if (!started.applied) verdict = running;
    }
    if (verdict == ok) {
      CampaignData& d = c->edit(s);
      // Replies are read from the first start on: one that came while the campaign was
      // stopped must still count when it runs again.
      if (!d.campaign_start_time) d.campaign_start_time = s_.clock.now();
      // Each contact's entry and node are created by the thread's set-up, in slices: a large
      // campaign's start never holds the window.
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
  if (s_.tracking_problem)
    if (const auto problem = s_.tracking_problem()) s_.log.log(*problem);
  s_.control.launch(c, started);
}

void CampaignRunner::stop_campaign(const std::string& name) {
  std::shared_ptr<Campaign> c;
  {
    auto s = s_.state.lock();
    c = s->find_campaign(name);
  }
  if (!c) return;
  s_.control.apply(c, RunEvent::stop);
  post_refresh();
  s_.log.log("Stopped campaign: " + name);
  s_.saver.save_soon();
}

// ---------------------------------------------------------------------------------------------
// The thread body

bool CampaignRunner::set_up(Campaign& campaign, uint64_t generation) {
  std::vector<std::string> notes;
  size_t timelines = 0;
  bool has_step = false;
  std::optional<TimePoint> launched;
  TimePoint launch;
  std::optional<TimePoint> start_time_set;
  {
    auto s = s_.state.lock();
    if (s_.threads.superseded(campaign, generation)) return false;
    const CampaignData& view = campaign.view(s);
    has_step = std::any_of(view.flow_nodes.begin(), view.flow_nodes.end(), [](const auto& kv) {
      return dynamic_cast<const StepNode*>(kv.second.get()) != nullptr;
    });
    if (has_step) {
      CampaignData& d = campaign.edit(s);
      if (!d.campaign_progress.campaign_reference_start) {
        d.campaign_progress.campaign_reference_start = s_.clock.now();
        launched = d.campaign_progress.campaign_reference_start;
      }
      launch = *d.campaign_progress.campaign_reference_start;
      // Without a start time no inbox is read, and every follow-up would wait for ever.
      if (!d.campaign_start_time) {
        d.campaign_start_time = earliest_send(d, launch);
        start_time_set = d.campaign_start_time;
      }
    }
  }
  if (!has_step) {
    s_.log.log("⚠️ No step nodes found in campaign.");
    return false;
  }
  // Every contact gets its timeline, node and entry, in slices so that campaign_lock is never
  // held long (a list changed between slices is simply read on from where it stands).
  for (size_t begin = 0, more = 1; more; begin += kScanSlice) {
    if (begin > 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    auto s = s_.state.lock();
    if (s_.threads.superseded(campaign, generation)) return false;
    CampaignData& d = campaign.edit(s);
    const size_t end = std::min(d.contacts.size(), begin + kScanSlice);
    more = end < d.contacts.size();
    for (size_t i = begin; i < end; ++i) {
      const std::string email = contact_address(d.contacts[i]);
      if (email.empty()) continue;
      ContactTimeline& timeline = d.contact_timelines[email];
      if (!timeline.last_step_completed_at) timeline.last_step_completed_at = launch;
      if (!d.contact_current_nodes.contains(email)) d.contact_current_nodes.emplace(email, d.start_node_id);
      d.email_tracking.ensure(email);
    }
  }
  for (size_t begin = 0, more = 1; more; begin += kScanSlice) {
    if (begin > 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    auto s = s_.state.lock();
    if (s_.threads.superseded(campaign, generation)) return false;
    CampaignData& d = campaign.edit(s);
    const size_t end = std::min(d.email_tracking.size(), begin + kScanSlice);
    more = end < d.email_tracking.size();
    for (size_t i = begin; i < end; ++i) {
      const auto row = d.email_tracking.row(i);
      const std::string email = row.email;  // the entry may be replaced below
      const PackedView entry = row.entry;
      if (TrackingEntryView(entry).sent_count() > 0) {
        ContactTimeline& timeline = d.contact_timelines[email];
        for (const auto& [node_id, record] : TrackingEntryView(entry).steps())
          if (record.was_sent()) timeline.steps_sent.insert(std::string(node_id));
      }
      // A delivery the process did not live to confirm may have gone out: never send it again.
      // One of this process is still under way on a superseded thread, which records it.
      const PackedView pending = entry.find(kSendInProgress);
      if (!pending.present() || !crash_marker(pending)) continue;
      const std::string node_id = json_string(pending, "node");
      StepSend send = marker_send(pending);
      send.unconfirmed = true;
      d.email_tracking.update(email, [](Json& e) { e.erase(kSendInProgress); });
      const FlowNode* node = find_node(d, node_id);
      if (!node || current_node(d, email) != node_id || !parse_iso_utc(send.sent_at)) continue;
      record_sent(d, email, *node, send);
      notes.push_back(
          "⚠️ " + email + ": '" + node_id +
          "' was being sent when the application ended and may have arrived; it is not sent again");
    }
    timelines = d.contact_timelines.size();
  }
  if (launched) {
    s_.log.log("📌 Campaign launched at: " + local_datetime(*launched));
    s_.store.request_save();
  }
  if (start_time_set)
    s_.log.log("⚠️ Campaign '" + campaign.name() + "' had no start time; replies are read from " +
               local_datetime(*start_time_set));
  for (const auto& note : notes) s_.log.log(note);
  if (!notes.empty()) s_.store.save_data();
  s_.store.request_save();
  s_.log.log("📊 Tracking " + std::to_string(timelines) + " contacts individually");
  return true;
}

void CampaignRunner::run(const std::shared_ptr<Campaign>& campaign_ptr, uint64_t generation) {
  Campaign& campaign = *campaign_ptr;
  const std::string name = campaign.name();
  std::mt19937_64 random(seed_ ^ (generation * 0x9E3779B97F4A7C15ULL) ^ std::hash<std::string>{}(name));
  Pacing pacing(s_.mode.get_send_delays(), random);
  double last_inbox_check = 0;  // seconds since the epoch: the first check is never held back
  FollowUpGate follow_ups;
  bool inbox_wait_logged = false;  // the wait's line of the latest check is written
  StepSender::TemplateUse template_use;
  // Passes in a row that only moved contacts on (past steps already sent, through conditions).
  // A flow without cycles runs out of such moves within as many passes as it has nodes; more
  // mean a cycle of steps already sent, which is checked again each idle period instead of
  // spinning.
  size_t moving_only_passes = 0;

  auto end_thread = [&] { s_.store.request_save(); };
  auto should_leave = [&] { return gate_.should_leave(campaign, generation); };
  auto sleep = [&](double seconds) { return gate_._pausable_sleep(seconds, campaign, generation); };

  if (!set_up(campaign, generation)) return;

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
        // Refused when a stop or pause came first; the loop below then ends the thread.
        s_.control.apply(campaign, RunEvent::outside_hours, generation);
        post_refresh();
        s_.store.request_save();
        while (true) {
          if (should_leave()) return end_thread();
          const double now_s = to_epoch_seconds(s_.clock.now());
          const double next_minute = (std::floor(now_s / 60) + 1) * 60;
          if (!sleep(next_minute - now_s)) return end_thread();
          bool inside;
          {
            auto s = s_.state.lock();
            inside = WorkingHours::is_within(campaign.view(s), s_.clock.now());
            if (inside) s_.control.apply(campaign, RunEvent::inside_hours, s, generation);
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
    ContactScan scan;
    size_t flow_size = 0;
    for (size_t begin = 0, rows = SIZE_MAX; begin < rows;) {
      // A mutex is not fair: without a pause between slices this thread takes the lock straight
      // back and a waiting UI thread sleeps through the whole scan.
      if (begin > 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      auto s = s_.state.lock();
      const CampaignData& view = campaign.view(s);
      flow_size = view.flow_nodes.size();
      if (begin == 0 || view.contacts.size() != rows) {
        // The moves of the slices so far are applied: keep their lines.
        if (begin != 0) {
          auto lines = std::move(scan.moved_lines);
          scan = ContactScan{};
          scan.moved_lines = std::move(lines);
        }
        rows = view.contacts.size();
        begin = 0;
      }
      const size_t end = std::min(rows, begin + kScanSlice);
      auto moves = scan_contacts(view, begin, end, s_.clock.now(), unsubscribed, process_run_id(), scan);
      if (!moves.empty()) {
        CampaignData& d = campaign.edit(s);
        for (auto& m : moves) set_current_node(d, m.email, std::move(m.to));
      }
      begin = end;
    }
    for (const auto& line : scan.moved_lines) s_.log.log(line);
    if (!scan.moved_lines.empty()) s_.store.request_save();

    // 3. Completion.
    if (scan.ready.empty() && scan.waiting == 0 && scan.completed >= scan.non_excluded) {
      s_.log.log("🎉 All contacts have completed the campaign flow.");
      s_.log.log("   Total: " + std::to_string(scan.rows) + ", Completed: " + std::to_string(scan.completed) +
                 ", Excluded: " + std::to_string(scan.rows - scan.non_excluded));
      if (!s_.control.apply(campaign, RunEvent::complete, generation)) return end_thread();
      post_refresh();
      s_.store.request_save();
      s_.log.log("🎉 Campaign '" + name + "' completed!");
      return;
    }

    // 4.
    s_.log.log("📋 Ready: " + std::to_string(scan.ready.size()) + ", Waiting: " +
               std::to_string(scan.waiting) + ", Completed: " + std::to_string(scan.completed));

    // 5. Nothing ready: nothing waits for an inbox, a sender or the disk either.
    if (scan.ready.empty()) {
      for (RunEvent ended : {RunEvent::inbox_read, RunEvent::sender_available, RunEvent::sends_recorded})
        if (s_.control.apply(campaign, ended, generation)) post_refresh();
      if (scan.next_due) {
        const WaitingContact& next = *scan.next_due;
        if (next.remaining >= 3600)
          s_.log.log("⏳ Next: " + next.email + " in " + one_decimal(next.remaining / 3600) + "h (" +
                     local_datetime(next.due) + ")");
        else
          s_.log.log("⏳ Next: " + next.email + " in " + one_decimal(next.remaining / 60) + "min (" +
                     local_datetime(next.due) + ")");
        if (!sleep(std::max(10.0, std::min(next.remaining, kIdleCheckSeconds)))) return end_thread();
      } else {
        // Every remaining contact is excluded or out of reach; a stop or pause still ends the wait.
        if (!sleep(kIdleCheckSeconds)) return end_thread();
      }
      continue;
    }

    // 6. Inbox check before follow-ups.
    const double now_s = to_epoch_seconds(s_.clock.now());
    if (scan.any_ready_has_sent && now_s - last_inbox_check >= kInboxCooldownSeconds && s_.inbox_check) {
      {
        auto s = s_.state.lock();
        campaign.edit(s)._inbox_check_logged = false;
      }
      const TimePoint check_started = s_.clock.now();
      follow_ups.record(s_.inbox_check(campaign_ptr), check_started);
      inbox_wait_logged = false;
      last_inbox_check = to_epoch_seconds(s_.clock.now());
      s_.events.contacts_changed.raise();
      s_.store.request_save();
    }

    // 7. Ready contacts. What an unread inbox could change waits for it (FollowUpGate).
    {
      auto s = s_.state.lock();
      follow_ups.set_enabled(s->enabled_sender_accounts());
    }
    size_t handled = 0, held = 0, moved_on = 0;
    std::vector<std::string> unreadable;  // accounts whose failed read holds a contact back
    for (const ReadyContact& entry : scan.ready) {
      if (should_leave()) return end_thread();
      const std::string& email = entry.email;
      enum { skip, gone, condition_done, passed, wait_for_inbox, send } action = send;
      std::string log_line;
      std::vector<std::string> holding;
      {
        auto s = s_.state.lock();
        const CampaignData& view = campaign.view(s);
        const FlowNode* node = find_node(view, entry.node_id);
        auto inbox_holds = [&] {
          if (s_.inbox_check) holding = follow_ups.holding_back(view, entry, *node);
          return !holding.empty();
        };
        if (current_node(view, email) != entry.node_id || !node) {
          action = skip;
        } else if (is_bounced(view, email)) {
          set_current_node(campaign.edit(s), email, std::nullopt);
          action = gone;
        } else if (dynamic_cast<const ConditionNode*>(node) && inbox_holds()) {
          action = wait_for_inbox;
        } else if (const auto* condition = dynamic_cast<const ConditionNode*>(node)) {
          const std::string result =
              CampaignCheck::evaluate_condition_for_campaign(view, email, condition->condition_type);
          const auto target = exit_target(*condition, result);
          CampaignData& d = campaign.edit(s);
          d.contact_timelines[email].conditions_evaluated[entry.node_id] = result;
          set_current_node(d, email, target);
          log_line = "🔀 " + email + ": '" + condition->condition_type + "' = " + result + " → " +
                     target_text(target);
          action = condition_done;
        } else {
          const auto timeline = view.contact_timelines.find(email);
          if (timeline != view.contact_timelines.end() &&
              timeline->second.steps_sent.contains(entry.node_id)) {
            set_current_node(campaign.edit(s), email, exit_target(*node, "next"));
            action = passed;
          } else if (inbox_holds()) {
            action = wait_for_inbox;
          }
        }
      }
      if (action == skip) continue;
      if (action == wait_for_inbox) {
        ++held;
        for (const auto& account : holding)
          if (follow_ups.unreadable(account) &&
              std::find(unreadable.begin(), unreadable.end(), account) == unreadable.end())
            unreadable.push_back(account);
        continue;
      }
      ++handled;
      if (action == gone) {
        s_.log.log("⏭️ " + email + " bounced, removing from flow");
        s_.store.request_save();
        continue;
      }
      if (action == condition_done) {
        ++moved_on;
        s_.log.log(log_line);
        s_.store.request_save();
        continue;
      }
      if (action == passed) {
        ++moved_on;
        s_.store.request_save();
        continue;
      }

      // Connection.
      if (!s_.connected()) {
        s_.log.log("⚠️ No internet connection. Waiting for reconnection...");
        if (!gate_.wait_for_connection(campaign, generation)) return end_thread();
        s_.log.log("✅ Connection restored, continuing...");
        continue;
      }

      // Hourly window.
      {
        auto s = s_.state.lock();
        if (s_.threads.superseded(campaign, generation)) return;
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
        if (const OptTime back = s_.rotation.set_aside_until()) {
          // Every account that could send was refused by its server: no contact is tried until
          // one comes back. A minute at a time, so that a fixed password counts soon.
          if (s_.control.apply(campaign, RunEvent::senders_set_aside, generation)) {
            post_refresh();
            s_.store.request_save();
          }
          const double left = to_epoch_seconds(*back) - to_epoch_seconds(s_.clock.now());
          if (!sleep(std::clamp(left, 1.0, kIdleCheckSeconds))) return end_thread();
          break;
        }
        s_.log.log("[WAIT] Quota full...");
        s_.store.request_save();
        sleep(kQuotaWaitSeconds);
        continue;
      }
      const std::string sender_email = json_string(*sender, "email");
      if (s_.control.apply(campaign, RunEvent::sender_available, generation)) post_refresh();

      // Hourly cap.
      double cap_wait = -1;
      {
        auto s = s_.state.lock();
        CampaignProgress& p = campaign.edit(s).campaign_progress;
        if (!p.hourly_usage.is_object()) p.hourly_usage = Json::object();
        Json& usage = p.hourly_usage[sender_email];
        if (!usage.is_object()) usage = Json{{"count", 0}, {"reset_time", p.last_hour_check}};
        if (json_int(usage, "count", 0) >= pacing.hourly_cap()) {
          const double reset_time = json_double(usage, "reset_time", p.last_hour_check);
          cap_wait = 3600 - (to_epoch_seconds(s_.clock.now()) - reset_time);
        }
      }
      if (cap_wait >= 0) {
        // The pick counted a message that waits for the next hour and a pick of its own.
        s_.rotation.give_back(sender_email);
        s_.log.log("[WAIT] Rate limit, waiting " + one_decimal(cap_wait / 60) + "min...");
        // Only a wait that ran its course opens the sender's next hour: one cut short by a stop,
        // a pause or a newer thread would let the sender pass its cap.
        if (!sleep(cap_wait)) return end_thread();
        {
          auto s = s_.state.lock();
          if (s_.threads.superseded(campaign, generation)) return;
          Json& usage = campaign.edit(s).campaign_progress.hourly_usage[sender_email];
          usage["count"] = 0;
          usage["reset_time"] = to_epoch_seconds(s_.clock.now());
        }
        continue;
      }

      if (!sleep(pacing.pre_send_delay())) {
        s_.rotation.give_back(sender_email);  // stopped or paused before anything was handed over
        return end_thread();
      }

      s_.log.log("📧 Sending '" + entry.node_id + "' to " + email + "...");
      const StepSender::Outcome outcome = sender_._send_email(
          campaign_ptr, entry.contact.to_json(), entry.node_id, *sender, template_use, generation);
      // The pick counted a message the server did not take.
      if (!outcome.ok) s_.rotation.give_back(sender_email);
      if (!outcome.not_recorded.empty()) {
        // The store has logged why; the contact keeps its place and is tried again.
        s_.log.log("⏸️ Not sending to " + email + ": the send could not be recorded on disk");
        if (s_.control.apply(campaign, RunEvent::sends_unrecorded, generation)) post_refresh();
        if (!sleep(kUnrecordedWaitSeconds)) return end_thread();
        continue;
      }
      // The run ended during the delivery: its counters and pauses are no longer this thread's.
      if (outcome.superseded) {
        if (outcome.ok) s_.log.log("✅ Sent '" + entry.node_id + "' to " + email);
        // Stopped or paused just before the delivery: leave as from any check.
        if (!s_.threads.superseded(campaign, generation)) end_thread();
        return;
      }

      if (s_.control.apply(campaign, RunEvent::sends_recorded, generation)) post_refresh();
      if (outcome.ok) {
        s_.rotation.cooldown().delivered(*sender);
        bool take_break = false;
        {
          auto s = s_.state.lock();
          if (s_.threads.superseded(campaign, generation)) return;
          CampaignProgress& p = campaign.edit(s).campaign_progress;
          if (!p.hourly_usage.is_object()) p.hourly_usage = Json::object();
          Json& usage = p.hourly_usage[sender_email];
          if (!usage.is_object()) usage = Json{{"count", 0}, {"reset_time", p.last_hour_check}};
          usage["count"] = json_int(usage, "count", 0) + 1;
          ++p.total_emails_sent;
          take_break = ++p.contacts_processed_in_break >= pacing.break_interval();
        }
        s_.log.log("✅ Sent '" + entry.node_id + "' to " + email);
        s_.store.request_save();
        post_refresh();
        if (!sleep(pacing.post_send_delay())) return end_thread();
        if (take_break) {
          s_.log.log("☕ Taking a break...");
          if (!sleep(pacing.break_delay())) return end_thread();
          auto s = s_.state.lock();
          if (s_.threads.superseded(campaign, generation)) return;
          campaign.edit(s).campaign_progress.contacts_processed_in_break = 0;
        }
        if (!sleep(pacing.contact_delay())) return end_thread();
      } else {
        // The contact's pause grows with its failures; a refusal of the account is not its fault.
        const FailureOwner owner = failure_owner(outcome.smtp);
        bool bounced;
        SendFailure failure;
        {
          auto s = s_.state.lock();
          if (s_.threads.superseded(campaign, generation)) return;
          bounced = is_bounced(campaign.view(s), email);
          if (bounced) {
            set_current_node(campaign.edit(s), email, std::nullopt);
          } else if (owner == FailureOwner::contact) {
            CampaignData& d = campaign.edit(s);
            failure = d.email_tracking.update(
                email, [&](Json& entry) { return record_send_failure(entry, s_.clock.now()); });
            if (failure.gave_up) set_current_node(d, email, std::nullopt);
          }
          // Durable with the next send, or the save asked for below.
          if (bounced || owner == FailureOwner::contact) s_.store.journal_contact(s, campaign, email);
        }
        if (bounced)
          s_.log.log("⏭️ " + email + " bounced, removing from flow");
        else if (failure.gave_up)
          s_.log.log("❌ Sending to " + email + " failed for " +
                     std::to_string(duration_cast<hours>(kGiveUpAfter).count() / 24) +
                     " days, removing from flow");
        else
          s_.log.log("⚠️ Failed to send to " + email + ", will retry later");
        if (owner == FailureOwner::account) {
          const auto pause = s_.rotation.cooldown().set_aside(*sender, s_.clock.now());
          s_.log.log("⏸️ " + sender_email + " set aside for " + std::to_string(pause.count()) +
                     " min: " + outcome.smtp.error);
        }
        s_.store.request_save();
        if (!sleep(Pacing::draw({5, 15}, random))) return end_thread();
      }
    }

    // 8. Follow-ups held back by an inbox: say why once per check, and do not spin meanwhile.
    if (!unreadable.empty()) {
      if (!inbox_wait_logged) {
        std::string accounts;
        for (const auto& a : unreadable) accounts += (accounts.empty() ? "" : ", ") + a;
        s_.log.log("⏸️ Follow-ups wait: the inbox of " + accounts + " could not be read");
        inbox_wait_logged = true;
      }
      if (s_.control.apply(campaign, RunEvent::inbox_unreadable, generation)) {
        post_refresh();
        s_.store.request_save();
      }
    } else if (s_.control.apply(campaign, RunEvent::inbox_read, generation)) {
      post_refresh();
      s_.store.request_save();
    }
    moving_only_passes = handled > 0 && moved_on == handled ? moving_only_passes + 1 : 0;
    if (moving_only_passes > flow_size) {
      if (!sleep(kIdleCheckSeconds)) return end_thread();
    } else if (held > 0 && handled == 0) {
      double wait = kIdleCheckSeconds;
      if (scan.next_due) wait = std::min(wait, scan.next_due->remaining);
      // Read in time but before the contact became due: the next check is the one to wait for.
      if (unreadable.empty())
        wait = std::min(wait, last_inbox_check + kInboxCooldownSeconds - to_epoch_seconds(s_.clock.now()));
      if (!sleep(std::max(10.0, wait))) return end_thread();
    }
  }
  end_thread();
}

}  // namespace quorvel
