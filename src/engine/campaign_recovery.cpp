#include "engine/campaign_recovery.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "base/activity_log.h"
#include "base/dispatcher.h"
#include "base/core_events.h"
#include "engine/campaign_runner.h"
#include "model/address.h"
#include "model/app_state.h"
#include "model/campaign.h"
#include "base/clock.h"
#include "model/data_store.h"

namespace quorvel {
namespace {

std::string one_decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

CampaignRecovery::CampaignRecovery(AppState& state, DataStore& store, ActivityLog& log, const Clock& clock,
                                   Dispatcher& dispatcher, CoreEvents& events, CampaignRunner& runner)
    : state_(state), store_(store), log_(log), clock_(clock), dispatcher_(dispatcher), events_(events), runner_(runner) {}

bool CampaignRecovery::reset_campaign_for_resend(const std::string& name) {
  std::shared_ptr<Campaign> c;
  size_t active = 0, bounced = 0;
  {
    auto s = state_.lock();
    c = s->find_campaign(name);
    if (c) {
      if (c->campaign_running) {
        c->campaign_running = false;
        c->campaign_paused = false;
      }
      CampaignData& d = c->edit(s);
      d.status = "Stopped";
      d.campaign_start_time.reset();
      d.campaign_progress = CampaignProgress(clock_.now());
      d.progress = Json{{"step_1", 0.0}, {"step_2", 0.0}, {"step_3", 0.0}, {"step_4", 0.0}};
      d.contact_current_nodes.clear();
      if (d.start_node_id)
        for (const Json& contact : d.contacts) {
          const auto it = contact.find("email");
          if (it == contact.end() || !it->is_string()) continue;
          const std::string email = normalize_email(it->get<std::string>());
          if (!email.empty()) d.contact_current_nodes[email] = d.start_node_id;
        }
      d.contact_timelines.clear();
      for (auto it = d.email_tracking.begin(); it != d.email_tracking.end(); ++it) {
        const auto old = it->second.find("bounced");
        const bool was_bounced = old != it->second.end() && old->is_boolean() && old->get<bool>();
        Json fresh = new_tracking_entry();
        fresh["bounced"] = was_bounced;
        it.value() = std::move(fresh);
        if (was_bounced) d.contact_current_nodes[it->first] = std::nullopt;
      }
      for (const auto& [email, node] : d.contact_current_nodes) {
        if (node) {
          ++active;
        } else {
          const auto e = d.email_tracking.find(email);
          if (e != d.email_tracking.end() && e->second.value("bounced", false)) ++bounced;
        }
      }
    }
  }
  if (!c) {
    log_.log("Campaign '" + name + "' not found");
    return false;
  }
  runner_.wake(*c);
  store_.save_data();
  events_.campaign_changed.raise();
  log_.log("🔄 Campaign '" + name + "' reset for resend");
  log_.log("   Active contacts: " + std::to_string(active) + ", Bounced (skipped): " + std::to_string(bounced));
  return true;
}

void CampaignRecovery::on_connection_status_changed(bool is_connected) {
  auto update_ui = [this, is_connected] { events_.connection_changed.raise(is_connected); };
  if (!is_connected) {
    log_.log("❌ Internet connection LOST");
    dispatcher_.post(update_ui, 0);
    const auto campaigns = state_.lock()->campaign_list();
    for (const auto& c : campaigns) {
      bool paused_now = false;
      {
        auto s = state_.lock();
        if (c->campaign_running && !c->campaign_paused) {
          // Waiting first: a thread that sees the pause must also see why.
          c->waiting_for_connection = true;
          c->campaign_paused = true;
          CampaignData& d = c->edit(s);
          d.status = "Paused (No Internet)";
          d.campaign_progress.set_cutoff(clock_.now());
          d.campaign_progress.pause_reason = "connection_lost";
          paused_now = true;
        }
      }
      if (!paused_now) continue;
      log_.log("⏸️ Auto-pausing '" + c->name() + "'");
      runner_.wake(*c);
      events_.campaign_changed.raise();
    }
    DataStore& store = store_;
    dispatcher_.post([&store] { store.save_data(); }, 0);
    return;
  }

  log_.log("✅ Internet connection RESTORED");
  dispatcher_.post(update_ui, 0);
  const auto campaigns = state_.lock()->campaign_list();
  for (const auto& c : campaigns) {
    if (!c->waiting_for_connection) continue;
    std::string line;
    {
      auto s = state_.lock();
      CampaignData& d = c->edit(s);
      CampaignProgress& p = d.campaign_progress;
      const TimePoint now = clock_.now();
      if (p.in_delay_period) {
        p.set_resume(now);
        const auto [remaining, pending] = p.calculate_remaining_delay(now);
        if (pending && remaining > 0) {
          const std::string due = local_hms(*p.step_due_at);
          line = "⏳ '" + c->name() + "' has " + one_decimal(remaining / 60) + " min delay remaining (Due: " + due + ")";
          d.status = "Waiting until " + due;
        } else {
          line = "✅ '" + c->name() + "' delay period passed. Moving to next step.";
          if (p.waiting_for_step_index) {
            p.current_step_index = *p.waiting_for_step_index;
            p.current_contact_index = 0;
          }
          p.clear_delay_state();
          d.status = "Running";
          if (p.pause_reason == "connection_lost") p.pause_reason.reset();
        }
      } else {
        line = "▶️ Resuming '" + c->name() + "'... (no delay period active)";
        d.status = "Running";
        if (p.pause_reason == "connection_lost") p.pause_reason.reset();
      }
      c->waiting_for_connection = false;
      c->campaign_paused = false;
      c->campaign_running = true;
    }
    log_.log(line);
    runner_.wake(*c);
    store_.save_data();
    if (!CampaignRunner::has_live_thread(*c)) {
      runner_.start_thread(c);
      log_.log("🔄 Thread restarted for '" + c->name() + "'");
    }
    events_.campaign_changed.raise();
  }
  DataStore& store = store_;
  dispatcher_.post([&store] { store.save_data(); }, 0);
}

int CampaignRecovery::_check_and_resume_stalled_campaigns(bool refresh_panel) {
  int count = 0;
  const TimePoint now = clock_.now();
  const auto campaigns = state_.lock()->campaign_list();
  for (const auto& c : campaigns) {
    if (c->campaign_running && !c->campaign_paused) {
      if (CampaignRunner::has_live_thread(*c)) continue;
      log_.log("🔄 Detected stalled campaign '" + c->name() + "' - resuming...");
      runner_.start_thread(c);
      ++count;
      log_.log("✅ Resumed campaign '" + c->name() + "' from saved position");
      continue;
    }
    bool due = false;
    {
      auto s = state_.lock();
      const CampaignData& view = c->view(s);
      due = view.schedule_enabled && view.scheduled_start && *view.scheduled_start <= now && !c->campaign_running;
      if (due) c->edit(s).schedule_enabled = false;
    }
    if (!due) continue;
    log_.log("⏰ Scheduled campaign '" + c->name() + "' should have started - starting now...");
    runner_.start_campaign(c->name());
    ++count;
  }
  if (count > 0) {
    store_.save_data();
    if (refresh_panel) events_.campaign_changed.raise();
    log_.log("🔄 Resumed " + std::to_string(count) + " stalled/scheduled campaign(s)");
  }
  return count;
}

int CampaignRecovery::resume_after_restart() {
  std::vector<std::string> names;
  {
    auto s = state_.lock();
    for (const auto& [name, c] : s->campaigns) {
      const CampaignData& view = c->view(s);
      const bool user_paused = c->campaign_paused && !c->waiting_for_connection;
      const bool was_working = view.status == "Running" || view.status == "Waiting (Outside hours)" ||
                               starts_with(view.status, "Waiting until") || c->waiting_for_connection;
      if (user_paused || !was_working || c->campaign_running) continue;
      c->campaign_running = true;
      c->campaign_paused = false;
      c->waiting_for_connection = false;
      // The thread sets its own waiting status again when it finds the window closed.
      c->edit(s).status = "Running";
      names.push_back(name);
    }
  }
  for (const auto& name : names) log_.log("🔁 '" + name + "' was running when the application closed - resuming");
  return static_cast<int>(names.size());
}

}  // namespace quorvel
