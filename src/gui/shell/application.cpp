/*
 * Builds the application in a fixed order: the core from the injected clock, dispatcher, secrets
 * and output; the main window behind the splash; the start-up data steps, reporting through the
 * splash; the interface, with prompts and file dialogs aimed at the window and the control panel's
 * openers wired; then the tray, the closing controller and the core's services. The splash's close
 * and the unreadable-lists notice are posted to the dispatcher with a 500 delay. The destructor
 * drops every hook the core holds into GUI objects before those objects go.
 */
#include "gui/shell/application.h"

#include <QApplication>
#include <QPointer>

#include "gui/common/file_dialogs.h"
#include "gui/common/qt_prompts.h"
#include "gui/common/theme.h"
#include "gui/common/window_icon.h"
#include "gui/editors/account_settings_window.h"
#include "gui/editors/accounts_tab.h"
#include "gui/panels/check_results_window.h"
#include "gui/panels/control_panel.h"
#include "gui/panels/replied_manager.h"
#include "gui/panels/test_email_dialog.h"
#include "gui/panels/unsubscribe_manager.h"
#include "gui/shell/closing.h"
#include "gui/shell/main_window.h"
#include "gui/shell/splash_screen.h"
#include "gui/shell/tray_manager.h"
#include "gui/shell/unreadable_lists_notice.h"
#include "gui/shell/window_services.h"

namespace quorvel {

// options_ is declared before core_, so it is moved in first and core_ can read options_.probes;
// swapping the two declarations would hand the core an unconstructed member.
EmailCampaignTool::EmailCampaignTool(Clock& clock, Dispatcher& dispatcher, SecretStore& secrets, std::ostream& out,
                                     AppPaths paths, ApplicationOptions options)
    : options_(std::move(options)),
      core_(std::make_unique<AppCore>(clock, dispatcher, secrets, out, std::move(paths), options_.probes)) {
  // 1–3: the window (hidden behind the splash), its icon and the theme.
  window_ = std::make_unique<MainWindow>(main_window_services(*core_));
  // Shared so the posted callback below can hold only a weak pointer: if the tool is gone before
  // the delay ends, lock() yields null and nothing is closed.
  splash_ = std::make_shared<SplashScreen>(window_.get(), core_->paths());
  apply_main_window_icon(window_.get(), core_->paths());
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) apply_application_theme(*app);

  // 4–8: lists, tracking identity, data file, daily counters, repairs.
  core_->run_startup_data_steps([this](const std::string& text) { update_status(text); });

  update_status("Building interface...");
  // The interface comes first: connect_tool_windows and the closing controller's refresh callback
  // reach the control panel through the window.
  window_->create_ui();
  prompts_ = std::make_unique<QtPrompts>(window_.get());
  // Core prompts go to the window from here on; the destructor sets the target back to null before
  // prompts_ is destroyed.
  core_->prompts().set_target(prompts_.get());
  files_ = std::make_unique<QtFileDialogs>();
  connect_tool_windows();

  update_status("Starting services...");
  tray_ = std::make_unique<TrayManager>(core_->dispatcher(), core_->paths(), "icon.ico");
  closing_ = std::make_unique<ClosingController>(
      closing_services(*core_), *window_, *tray_, [this] { window_->control_panel()->cancel_auto_refresh(); },
      options_.quit, options_.program_end);
  window_->on_close_requested = [this] { closing_->on_closing(); };
  core_->start_services();

  update_status("Ready!");
  core_->dispatcher().post(
      [splash = std::weak_ptr<SplashScreen>(splash_), window = QPointer<MainWindow>(window_.get()),
       core = core_.get()] {
        if (auto s = splash.lock()) s->close();
        // The window owns nothing the core needs: while it exists, so does the core.
        if (!window) return;
        // Gets both lists' problems and a callback that tells the core once they are acknowledged.
        open_unreadable_lists_notice(window, core->lists().unsubscribed_problem(),
                                     core->lists().replied_problem(),
                                     [core] { core->acknowledge_unreadable_lists(); });
      },
      500);
}

// Tear-down runs in an explicit order: the sender-setup subscription and the core's two hooks into
// the GUI go first, so no event reaches a dying window; then the controller before the tray whose
// actions it clears, and the window last.
EmailCampaignTool::~EmailCampaignTool() {
  sender_setup_.reset();
  core_->prompts().set_target(nullptr);
  core_->checks().show_check_results = nullptr;
  // The closing controller unhooks the tray and waits for the monitor's stop; the window and
  // its panels end their subscriptions to the core's events.
  closing_.reset();
  tray_.reset();
  splash_.reset();
  window_.reset();
}

// Each opener captures raw pointers to members the tool owns and builds fresh services on every
// call.
void EmailCampaignTool::connect_tool_windows() {
  AppCore* core = core_.get();
  MainWindow* window = window_.get();
  FileDialogs* files = files_.get();
  ControlPanel* panel = window_->control_panel();
  using Window = ControlPanel::Window;
  panel->set_window_opener(Window::Unsubscribes, [core, window, files] {
    open_unsubscribe_manager(list_manager_services(*core, *files), window);
  });
  panel->set_window_opener(Window::Replies, [core, window, files] {
    open_replied_manager(list_manager_services(*core, *files), window);
  });
  window->install_contact_editors(editor_services(*core, *files));
  const auto open_account_manager = [core, window, files] {
    open_account_manager_popup(editor_services(*core, *files), [window] {
      if (window->accounts_tab()) window->accounts_tab()->config_reload();
    }, window);
  };
  panel->set_window_opener(Window::AccountManager, open_account_manager);
  // The subscription lives in sender_setup_; a new_account request goes straight to the accounts
  // tab, every other request opens the account manager.
  sender_setup_ = core->events().sender_setup_requested.subscribe([window, open_account_manager](SenderSetup what) {
    if (what == SenderSetup::new_account)
      window->accounts_tab()->add_sender_account();
    else
      open_account_manager();
  });
  panel->set_window_opener(Window::TestCampaign, [core, window] {
    // Every ticked name, one of a campaign deleted meanwhile included: the test says it is gone.
    std::vector<std::string> ticked;
    // Only names whose flag is true, in the map's iteration order.
    for (const auto& [name, on] : core->selection().checked_campaigns)
      if (on) ticked.push_back(name);
    test_campaign_first_step(test_email_services(*core), ticked, window);
  });
  core->checks().show_check_results = [core, window, files](const CheckResults& results) {
    _show_check_results_popup(results, check_results_services(*core, *files), window);
  };
}

SplashScreen* EmailCampaignTool::splash() const {
  return splash_ && splash_->window() ? splash_.get() : nullptr;
}

void EmailCampaignTool::update_status(const std::string& text) {
  // Each text goes to the splash while it exists and to the optional on_status observer.
  if (splash_) splash_->update_status(text);
  if (options_.on_status) options_.on_status(text);
}

}  // namespace quorvel
