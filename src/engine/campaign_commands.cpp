/*
 * Carries out the control panel's bulk commands on the ticked campaigns. Each command reads the
 * ticks through checked_or_tell and reads or changes shared state only inside short state_.lock()
 * scopes. Prompts, log lines, runner calls and events happen after the lock is released.
 * CampaignSelection keeps ticks by name, so a name whose campaign is gone is ignored when read and
 * dropped by forget after a delete. Run-state changes go through CampaignControl or
 * CampaignRunner, and panel and list refreshes go through CoreEvents.
 */
#include "engine/campaign_commands.h"

#include <algorithm>
#include <memory>

#include "base/activity_log.h"
#include "base/core_events.h"
#include "base/save_scheduler.h"
#include "base/user_prompts.h"
#include "engine/campaign_control.h"
#include "engine/campaign_recovery.h"
#include "engine/campaign_runner.h"
#include "engine/campaign_threads.h"
#include "engine/sender_rotation.h"
#include "model/app_state.h"
#include "model/campaign.h"
#include "model/json_fields.h"

namespace quorvel {

void CampaignSelection::set_checked(const std::string& name, bool checked) {
  // Unticking keeps the entry as false rather than erasing it; only forget removes a name.
  checked_campaigns[name] = checked;
}

bool CampaignSelection::is_checked(const std::string& name) const {
  const auto it = checked_campaigns.find(name);
  return it != checked_campaigns.end() && it->second;
}

void CampaignSelection::forget(const std::string& name) {
  checked_campaigns.erase(name);
}

// Reads state.campaigns, so the caller must hold the state lock; ticks left over from removed
// campaigns are filtered out here.
std::vector<std::string> CampaignSelection::_get_checked_campaign_names(const StateData& state) const {
  std::vector<std::string> names;
  for (const auto& [name, checked] : checked_campaigns)
    if (checked && state.campaigns.contains(name)) names.push_back(name);
  return names;
}

CampaignCommands::CampaignCommands(AppState& state, SaveScheduler& saver, ActivityLog& log,
                                   CoreEvents& events, UserPrompts& prompts, SenderRotation& rotation,
                                   CampaignControl& control, CampaignRunner& runner,
                                   CampaignRecovery& recovery, CampaignSelection& selection)
    : state_(state),
      saver_(saver),
      log_(log),
      events_(events),
      prompts_(prompts),
      rotation_(rotation),
      control_(control),
      runner_(runner),
      recovery_(recovery),
      selection_(selection) {}

std::vector<std::string> CampaignCommands::checked_or_tell(const std::string& nothing_text) {
  std::vector<std::string> names;
  {
    // The lock covers only the read and is released before show_info, which waits on the user.
    auto s = state_.lock();
    names = selection_._get_checked_campaign_names(*s);
  }
  if (names.empty()) prompts_.show_info("Info", nothing_text);
  return names;
}

void CampaignCommands::refresh_panel() {
  events_.campaign_changed.raise();
}

void CampaignCommands::start_all_campaigns() {
  const auto checked = checked_or_tell("No campaigns checked to start.");
  if (checked.empty()) return;
  std::vector<std::string> candidates;
  bool has_accounts = false, any_enabled = false;
  {
    auto s = state_.lock();
    // Candidates are the ticked campaigns not flagged running at this moment.
    for (const auto& name : checked)
      if (!s->find_campaign(name)->campaign_running) candidates.push_back(name);
    has_accounts = !s->sender_accounts.empty();
    for (const Json& account : s->sender_accounts) {
      const std::string email = json_string(account, "email");
      const auto it = s->account_enabled.find(email);
      // An address with no enabled entry, or a non-boolean one, counts as enabled, as in the grid.
      // Example: accounts a and b with account_enabled {a: false} gives true through b.
      if (it == s->account_enabled.end() || !it->is_boolean() || it->get<bool>()) any_enabled = true;
    }
  }
  // The checks run in this order: no accounts, none enabled, no sender with room left. Each prompt
  // may raise a setup request and then ends the command whatever the answer.
  if (!has_accounts) {
    if (prompts_.ask_yes_no(
            "No Sender Accounts",
            "No email sender accounts configured.\n\nYou need at least one sender account to send "
            "emails.\n\nWould you like to add one now?"))
      events_.sender_setup_requested.raise(SenderSetup::new_account);
    return;
  }
  if (!any_enabled) {
    if (prompts_.ask_yes_no("No Enabled Accounts",
                            "All sender accounts are disabled.\n\nWould you like to manage your accounts?"))
      events_.sender_setup_requested.raise(SenderSetup::manage_accounts);
    return;
  }
  if (!rotation_.has_available_sender()) {
    if (prompts_.ask_yes_no(
            "Daily Limit Reached",
            "All sender accounts have reached their daily sending limit.\n\nWould you like to reset "
            "the usage counters or manage accounts?"))
      events_.sender_setup_requested.raise(SenderSetup::manage_accounts);
    return;
  }
  std::vector<std::string> skipped;
  for (const auto& name : candidates) {
    bool shows_running;
    {
      // Each candidate is read again under a fresh lock because earlier start_campaign calls run
      // between reads. One showing "Running" is skipped and named in a single line, for example
      // "Start skipped for already-running campaigns: A, B".
      auto s = state_.lock();
      const auto c = s->find_campaign(name);
      shows_running = c && c->view(s).status == "Running";
    }
    if (shows_running)
      skipped.push_back(name);
    else
      runner_.start_campaign(name);
  }
  if (!skipped.empty()) {
    std::string joined;
    for (const auto& n : skipped) joined += (joined.empty() ? "" : ", ") + n;
    log_.log("Start skipped for already-running campaigns: " + joined);
  }
}

void CampaignCommands::stop_all_campaigns() {
  // With nothing ticked the loop simply runs zero times.
  const auto checked = checked_or_tell("No campaigns checked to stop.");
  for (const auto& name : checked) {
    bool stop;
    {
      auto s = state_.lock();
      const auto c = s->find_campaign(name);
      if (!c) continue;
      const std::string& status = c->view(s).status;
      // A finished status still gets a stop while campaign_running is set, so a "Stopped" campaign
      // with a live run flag is stopped.
      stop = (status != "Stopped" && status != "Completed") || c->campaign_running;
    }
    if (stop) runner_.stop_campaign(name);
  }
}

void CampaignCommands::pause_selected_campaigns() {
  const auto checked = checked_or_tell("No campaigns checked to pause.");
  if (checked.empty()) return;
  int count = 0;
  for (const auto& name : checked) {
    std::shared_ptr<Campaign> c;
    {
      auto s = state_.lock();
      // Only the pointer is taken under the lock; this apply overload takes the lock itself and
      // must be called after release.
      c = s->find_campaign(name);
    }
    // An already paused campaign is refused by the transition and is neither counted nor logged.
    if (!c || !control_.apply(c, RunEvent::pause)) continue;
    ++count;
    log_.log("⏸️ Manual pause: " + name);
  }
  // The refresh and the summary run even when the count is 0.
  refresh_panel();
  log_.log("Paused " + std::to_string(count) + " campaigns");
}

void CampaignCommands::resume_selected_campaigns() {
  const auto checked = checked_or_tell("No campaigns checked to resume.");
  if (checked.empty()) return;
  int count = 0;
  for (const auto& name : checked) {
    std::shared_ptr<Campaign> c;
    {
      auto s = state_.lock();
      c = s->find_campaign(name);
    }
    if (!c || !control_.apply(c, RunEvent::resume)) continue;
    ++count;
    // ensure_thread returns true only when it launched a thread for the campaign.
    if (control_.ensure_thread(c))
      log_.log("🔄 Resumed & restarted thread for '" + name + "'");
    else
      log_.log("▶️ Resumed '" + name + "' (thread active)");
  }
  refresh_panel();
  log_.log("Resumed " + std::to_string(count) + " campaigns");
}

void CampaignCommands::delete_selected_campaigns() {
  const auto checked = checked_or_tell("No campaigns checked to delete.");
  if (checked.empty()) return;
  // The prompt counts ticked names; the final log counts the campaigns actually removed.
  if (!prompts_.ask_yes_no("Confirm", "Delete " + std::to_string(checked.size()) +
                                          " selected campaign(s)? This cannot be undone."))
    return;
  std::vector<std::shared_ptr<Campaign>> removed;
  {
    auto s = state_.lock();
    for (const auto& name : checked) {
      const auto c = s->find_campaign(name);
      if (!c) continue;
      // Its thread, even one in a delivery, is superseded and touches nothing more.
      control_.apply(*c, RunEvent::remove, s);
      s->campaigns.erase(name);
      if (s->active_campaign == name) s->active_campaign.reset();
      // Keeps each removed campaign alive after the erase until its thread has been woken below.
      removed.push_back(c);
    }
    // The bulk delete makes the alphabetically first name active; the window's own delete of the
    // active campaign takes the first in load order.
    if (!s->active_campaign && !s->campaigns.empty()) {
      std::string first = s->campaigns.begin()->first;
      // Example: campaigns loaded as b, a, c start `first` at b, and the loop lowers it to a.
      for (const auto& [name, c] : s->campaigns) first = std::min(first, name);
      s->active_campaign = first;
    }
  }
  // Ticks are forgotten and threads woken only after the lock is released and the removal is
  // recorded.
  for (const auto& c : removed) {
    selection_.forget(c->name());
    control_.threads().wake(*c);
  }
  events_.campaign_list_changed.raise();
  refresh_panel();
  saver_.save_soon();
  log_.log("Deleted " + std::to_string(removed.size()) + " campaign(s) from Control tab.");
}

void CampaignCommands::reset_selected_campaigns_for_resend() {
  const auto checked = checked_or_tell("No campaigns selected to reset.");
  if (checked.empty()) return;
  std::string details;
  {
    auto s = state_.lock();
    for (const auto& name : checked) {
      const auto c = s->find_campaign(name);
      const CampaignData& d = c->view(s);
      if (!details.empty()) details += "\n";
      // Each line reads, for example, "  • Alpha: 12 contacts (Stopped)".
      details += "  • " + name + ": " + std::to_string(d.contacts.size()) + " contacts (" + d.status + ")";
    }
  }
  if (!prompts_.ask_yes_no(
          "Confirm Reset & Resend",
          "Reset the following campaign(s) for resend?\n\n" + details +
              "\n\nThis will:\n• Clear all sent/opened/replied status\n• Reset all contacts to the "
              "first step\n• Keep bounced contacts excluded\n• Keep unsubscribed contacts "
              "excluded\n\nYou can then start the campaign(s) again."))
    return;
  int count = 0;
  for (const auto& name : checked)
    if (recovery_.reset_campaign_for_resend(name)) ++count;
  prompts_.show_info("Reset Complete",
                     "Reset " + std::to_string(count) +
                         " campaign(s) for resend.\n\nClick 'Start Selected' to begin sending.");
}

}  // namespace quorvel
