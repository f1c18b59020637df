#pragma once
// The control panel's bulk commands on the ticked campaigns, and the ticks themselves.
// UI thread only.
#include <string>
#include <vector>

#include "model/json.h"

namespace quorvel {

class ActivityLog;
class AppState;
class CampaignControl;
class CampaignRecovery;
class CampaignRunner;
class SaveScheduler;
class SenderRotation;
class UserPrompts;
struct StateData;
struct CoreEvents;

// The ticks of the control panel's table; they outlive table rebuilds.
class CampaignSelection {
 public:
  void set_checked(const std::string& name, bool checked);
  bool is_checked(const std::string& name) const;
  void forget(const std::string& name);
  // Ticked names that still name a campaign, in the order they were first ticked.
  std::vector<std::string> _get_checked_campaign_names(const StateData& state) const;

  OrderedMap<bool> checked_campaigns;
};

class CampaignCommands {
 public:
  CampaignCommands(AppState& state, SaveScheduler& saver, ActivityLog& log, CoreEvents& events,
                   UserPrompts& prompts, SenderRotation& rotation, CampaignControl& control,
                   CampaignRunner& runner, CampaignRecovery& recovery, CampaignSelection& selection);

  void start_all_campaigns();
  void stop_all_campaigns();
  void pause_selected_campaigns();
  void resume_selected_campaigns();
  void delete_selected_campaigns();
  void reset_selected_campaigns_for_resend();

 private:
  // The ticked names; empty after showing the "Info" box with `nothing_text`.
  std::vector<std::string> checked_or_tell(const std::string& nothing_text);
  void refresh_panel();

  AppState& state_;
  SaveScheduler& saver_;
  ActivityLog& log_;
  CoreEvents& events_;
  UserPrompts& prompts_;
  SenderRotation& rotation_;
  CampaignControl& control_;
  CampaignRunner& runner_;
  CampaignRecovery& recovery_;
  CampaignSelection& selection_;
};

}  // namespace quorvel
