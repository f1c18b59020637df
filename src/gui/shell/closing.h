#pragma once
// What closing the main window does: end at once when no campaign runs or waits for its
// scheduled start, else ask (hide to the tray, stop everything and exit, or stay); and the tray
// menu's two commands. UI thread only. Destroy it before the services and the TrayManager: its
// destructor waits for the thread that stops the connectivity monitor and unhooks the tray.
// The window's close event is to be ignored and routed to on_closing().
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/shell/close_dialog.h"

class QWidget;

namespace quorvel {

class ActivityLog;
class AppState;
class BackgroundChecks;
class CampaignControl;
class Clock;
class ConnectionMonitor;
class DataStore;
class SaveScheduler;
class TrayManager;
struct AppPaths;

// What closing needs from the application, cut by the composition root.
struct ClosingServices {
  AppState& state;
  ActivityLog& log;
  const Clock& clock;
  DataStore& store;  // the run-state file
  SaveScheduler& saver;
  CampaignControl& control;  // the run state; its threads to wake
  ConnectionMonitor& monitor;
  BackgroundChecks& checks;
  const AppPaths& paths;  // the close dialog's icon
};

class ClosingController {
 public:
  // The close question; gets the numbers of running and of scheduled campaigns.
  using Ask = std::function<std::optional<CloseAnswer>(int running, int scheduled)>;

  // `cancel_panel_refresh` drops the control panel's refresh timer; `quit` destroys the main
  // window, which ends the program. Takes over the tray's menu commands.
  ClosingController(const ClosingServices& services, QWidget& main_window, TrayManager& tray,
                    std::function<void()> cancel_panel_refresh, std::function<void()> quit);
  ~ClosingController();
  ClosingController(const ClosingController&) = delete;
  ClosingController& operator=(const ClosingController&) = delete;

  // Replaces the close dialog (tests choose the answer).
  void set_ask(Ask ask) { ask_ = std::move(ask); }

  // The main window's close button.
  void on_closing();
  // The tray's "Open App" and a click on its icon.
  void open_app();
  // The tray's "Stop campaign(s) and exit".
  void stop_campaigns_and_exit();
  // The session ends (log-out, shutdown, a termination signal): writes both files and exits
  // without touching any campaign, so the next start resumes what was running.
  void end_session();

 private:
  struct Active {
    std::vector<std::string> running, scheduled;  // in campaign order
  };
  Active active_campaigns();
  void minimize(const Active& active);
  void stop_everything();
  void shut_down();
  // The program ends: the data file is written before this returns.
  void save_before_exit();

  const ClosingServices services_;
  QWidget& main_window_;
  TrayManager& tray_;
  std::function<void()> cancel_panel_refresh_;
  std::function<void()> quit_;
  Ask ask_;
  std::thread monitor_stopper_;  // closing does not wait for the monitor's stop
};

}  // namespace quorvel
