#pragma once
// The application object: builds everything in the start-up order behind the splash, then
// leaves the rest to the event loop. UI thread only.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "core/app_core.h"
#include "gui/shell/closing.h"

namespace quorvel {

class MainWindow;
class QtFileDialogs;
class QtPrompts;
class SplashScreen;
class TrayManager;

struct ApplicationOptions {
  ProbeTargets probes;
  // Ends the program once the window is done with; the event loop's quit by default.
  std::function<void()> quit;
  // Sees every status text the splash shows.
  std::function<void(const std::string&)> on_status;
  // How the end of the program waits for its threads, and what ends the process after that.
  ProgramEnd program_end;
};

class EmailCampaignTool {
 public:
  // Runs the whole start-up: returns with the window built (still behind the splash, which
  // closes 500 ms later through the dispatcher) and the services started. When the splash
  // closes, a box tells of list files that could not be read; campaigns wait for its OK.
  EmailCampaignTool(Clock& clock, Dispatcher& dispatcher, SecretStore& secrets, std::ostream& out, AppPaths paths,
                    ApplicationOptions options = {});
  ~EmailCampaignTool();

  AppCore& core() { return *core_; }
  MainWindow& window() { return *window_; }
  SplashScreen* splash() const;  // null once closed
  TrayManager& tray() { return *tray_; }
  ClosingController& closing() { return *closing_; }

 private:
  void update_status(const std::string& text);
  // The control panel's list managers and test, and the manual check's results window.
  void connect_tool_windows();

  ApplicationOptions options_;
  std::unique_ptr<AppCore> core_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<QtPrompts> prompts_;
  std::unique_ptr<QtFileDialogs> files_;
  Subscription sender_setup_;  // the Start command's request to set up accounts
  std::shared_ptr<SplashScreen> splash_;
  std::unique_ptr<TrayManager> tray_;
  std::unique_ptr<ClosingController> closing_;
};

}  // namespace quorvel
