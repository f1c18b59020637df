#pragma once
// What closing the main window does: end at once when no campaign runs or waits for its
// scheduled start, else ask (hide to the tray, stop everything and exit, or stay); and the tray
// menu's two commands. UI thread only. Destroy it before the services and the TrayManager: its
// destructor waits for the thread that stops the connectivity monitor and unhooks the tray.
// The window's close event is to be ignored and routed to on_closing().
//
// Every path that ends the program hides the window and the icon at once, tells every thread to
// stop, writes the data file, and gives the threads a bounded time to end: a delivery in
// progress finishes and is recorded. Threads still running at the bound are left behind: the
// data file is written once more and the process ends at once.
#include <chrono>
#include <functional>
#include <future>
#include <iosfwd>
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

// How the program ends once closing has decided it.
struct ProgramEnd {
  // How long the threads get after they are told to stop. A delivery stuck at one step gets
  // its 30 s reply time-out and one more for the step after it (QUIT); an inbox scan its 30 s
  // time-out and its LOGOUT; the connectivity probe is shorter. Past that a server is not
  // answering, and waiting longer only keeps a process without a window alive.
  std::chrono::milliseconds thread_bound{60000};
  // Ends the process at once when threads are still running at the bound; the data file has
  // been written by then. Empty: flush the standard streams and _Exit(0).
  std::function<void()> end_process;
  // Where the one line about threads left behind goes besides the log; standard error if null.
  std::ostream* diagnostics = nullptr;
};

class ClosingController {
 public:
  // The close question; gets the numbers of running and of scheduled campaigns.
  using Ask = std::function<std::optional<CloseAnswer>(int running, int scheduled)>;

  // `cancel_panel_refresh` drops the control panel's refresh timer; `quit` destroys the main
  // window, which ends the program. Takes over the tray's menu commands.
  ClosingController(const ClosingServices& services, QWidget& main_window, TrayManager& tray,
                    std::function<void()> cancel_panel_refresh, std::function<void()> quit,
                    ProgramEnd end = {});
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
  // The shut-down of the close button's paths: the log line, then end_program().
  void shut_down();
  // Every path that ends the program: see the top of this file. Returns after quit, or after
  // end_process where that returns (tests).
  void end_program();
  // Tells the monitor, the checks and the campaign threads to stop; waits for none of them.
  void stop_threads();
  // Whether every thread told to stop has ended by `deadline`.
  bool wait_for_threads(std::chrono::steady_clock::time_point deadline);
  // Writes the data file with everything asked for so far; returns when it is written.
  void save_now();

  const ClosingServices services_;
  QWidget& main_window_;
  TrayManager& tray_;
  std::function<void()> cancel_panel_refresh_;
  std::function<void()> quit_;
  const ProgramEnd end_;
  Ask ask_;
  bool ending_ = false;
  std::thread monitor_stopper_;        // the monitor's stop waits up to 2 s at a time
  std::future<void> monitor_stopped_;  // ready once the monitor's thread has ended
};

}  // namespace quorvel
