#pragma once
// Bringing campaigns back: the connectivity handler, the stalled-campaign check, resuming the
// campaigns that were running when the application ended, and the reset for resend.
#include <string>

namespace quorvel {

class ActivityLog;
class AppState;
class CampaignControl;
class CampaignRunner;
class Clock;
class SaveScheduler;
struct CoreEvents;

class CampaignRecovery {
 public:
  CampaignRecovery(AppState& state, SaveScheduler& saver, ActivityLog& log, const Clock& clock,
                   CoreEvents& events, CampaignControl& control, CampaignRunner& runner);

  // UI thread. False for an unknown campaign.
  bool reset_campaign_for_resend(const std::string& name);

  // The connectivity monitor's change handler; runs on the monitor's thread.
  void on_connection_status_changed(bool is_connected);

  // UI thread. Starts a thread for every campaign that should run and has none, and the
  // scheduled starts that are due. `refresh_panel` is false when a panel refresh calls it.
  int _check_and_resume_stalled_campaigns(bool refresh_panel = true);

  // Start-up, after the data file is read and before the first stalled check: a campaign
  // whose stored state says its thread was working ("Running", waiting for working hours, for
  // a due step or for the connection) is marked running again, so that the stalled check
  // resumes it where its contacts stand. Campaigns paused by the user stay paused. Returns
  // how many were marked.
  int resume_after_restart();

 private:
  AppState& state_;
  SaveScheduler& saver_;
  ActivityLog& log_;
  const Clock& clock_;
  CoreEvents& events_;
  CampaignControl& control_;
  CampaignRunner& runner_;
};

}  // namespace quorvel
