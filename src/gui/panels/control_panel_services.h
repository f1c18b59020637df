#pragma once
// What the control panel needs from the application, cut by the composition root; everything
// here outlives the panel.
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

class ActivityLog;
class AppState;
class BackgroundChecks;
class CampaignCommands;
class CampaignControl;
class CampaignRecovery;
class CampaignSelection;
class DataStore;
class Clock;
class Dispatcher;
class SaveScheduler;
class SendingMode;
class UserPrompts;
struct AppPaths;
struct CoreEvents;

struct ControlPanelServices {
  AppState& state;
  ActivityLog& log;
  CoreEvents& events;
  Dispatcher& dispatcher;
  const Clock& clock;
  UserPrompts& prompts;
  SaveScheduler& saver;
  SendingMode& mode;
  CampaignSelection& selection;
  CampaignControl& control;
  CampaignCommands& commands;
  CampaignRecovery& recovery;
  BackgroundChecks& checks;
  const AppPaths& paths;  // the icon files
  const DataStore& store;  // whether saving works
  // Whether a refresh may resume campaigns (its stalled check): not while the window is being
  // built, before the services run. Unset: always.
  std::function<bool()> campaigns_resumable = {};
  // Why the messages of running campaigns carry no tracking pixel, if the tracking URL is one
  // recipients cannot reach. Unset: never.
  std::function<std::optional<std::string>()> tracking_warning = {};
};

}  // namespace quorvel
