#include "gui/shell/closing.h"

#include <QSystemTrayIcon>
#include <QWidget>

#include "base/activity_log.h"
#include "checks/background_checks.h"
#include "core/connection_monitor.h"
#include "base/save_scheduler.h"
#include "engine/campaign_control.h"
#include "engine/campaign_threads.h"
#include "model/app_state.h"
#include "model/campaign.h"
#include "model/data_store.h"
#include "gui/shell/tray_manager.h"
#include "base/clock.h"

namespace quorvel {

ClosingController::ClosingController(const ClosingServices& services, QWidget& main_window, TrayManager& tray,
                                     std::function<void()> cancel_panel_refresh, std::function<void()> quit)
    : services_(services),
      main_window_(main_window),
      tray_(tray),
      cancel_panel_refresh_(std::move(cancel_panel_refresh)),
      quit_(std::move(quit)) {
  ask_ = [this](int running, int scheduled) {
    return ask_checkbox_close_action(&main_window_, services_.paths, running, scheduled,
                                     QSystemTrayIcon::isSystemTrayAvailable());
  };
  tray_.set_actions([this] { open_app(); }, [this] { stop_campaigns_and_exit(); });
}

ClosingController::~ClosingController() {
  tray_.set_actions({}, {});
  if (monitor_stopper_.joinable()) monitor_stopper_.join();
}

ClosingController::Active ClosingController::active_campaigns() {
  const TimePoint now = services_.clock.now();
  Active active;
  const auto s = services_.state.lock();
  for (const auto& [name, campaign] : s->campaigns) {
    if (campaign->campaign_running) active.running.push_back(name);
    const CampaignData& c = campaign->view(s);
    if (c.schedule_enabled && c.scheduled_start && *c.scheduled_start > now) active.scheduled.push_back(name);
  }
  return active;
}

void ClosingController::on_closing() {
  const Active active = active_campaigns();
  if (active.running.empty() && active.scheduled.empty()) {
    save_before_exit();
    shut_down();
    return;
  }
  const std::optional<CloseAnswer> answer =
      ask_(static_cast<int>(active.running.size()), static_cast<int>(active.scheduled.size()));
  if (answer == CloseAnswer::YES) {
    minimize(active);
  } else if (answer == CloseAnswer::NO) {
    stop_everything();
    save_before_exit();
    shut_down();
  }
}

void ClosingController::minimize(const Active& active) {
  services_.store.save_campaign_states();
  services_.saver.save_soon();
  main_window_.hide();
  tray_.minimize_to_tray();
  const std::string running = std::to_string(active.running.size());
  const std::string scheduled = std::to_string(active.scheduled.size());
  if (!active.running.empty() && !active.scheduled.empty())
    services_.log.log("📥 Minimized to tray - " + running + " running + " + scheduled +
                      " scheduled campaign(s)");
  else if (!active.scheduled.empty())
    services_.log.log("📥 Minimized to tray - " + scheduled + " scheduled campaign(s) will auto-start");
  else
    services_.log.log("📥 Minimized to tray - " + running + " campaign(s) still running");
}

void ClosingController::stop_everything() {
  {
    const auto s = services_.state.lock();
    for (const auto& [name, campaign] : s->campaigns) {
      services_.control.apply(*campaign, RunEvent::stop, s);
      CampaignData& c = campaign->edit(s);
      c.schedule_enabled = false;
      c.scheduled_start.reset();
    }
  }
  services_.control.threads().wake_all();
}

// The paths that end the program: the monitor, the periodic check and the panel's refresh stop
// before the window goes. Campaign threads are not waited for; they see their flags.
void ClosingController::end_session() {
  services_.store.save_campaign_states();
  save_before_exit();
  shut_down();
}

void ClosingController::save_before_exit() {
  services_.saver.save_soon();
  services_.saver.flush();
}

void ClosingController::shut_down() {
  services_.log.log("Stopping connection monitor...");
  if (!monitor_stopper_.joinable()) {
    ConnectionMonitor& monitor = services_.monitor;
    monitor_stopper_ = std::thread([&monitor] { monitor.stop(); });
  }
  services_.checks.cancel();
  if (cancel_panel_refresh_) cancel_panel_refresh_();
  tray_.stop();
  if (quit_) quit_();
}

void ClosingController::open_app() {
  tray_.stop();
  main_window_.setWindowState(main_window_.windowState() & ~Qt::WindowMinimized);
  main_window_.show();
  main_window_.raise();
  main_window_.activateWindow();
}

void ClosingController::stop_campaigns_and_exit() {
  {
    const auto s = services_.state.lock();
    // Paused and waiting flags and schedules stay, for the next run of the application.
    for (const auto& [name, campaign] : s->campaigns) services_.control.apply(*campaign, RunEvent::stop_for_exit, s);
  }
  services_.control.threads().wake_all();
  save_before_exit();
  tray_.stop();
  if (quit_) quit_();
}

}  // namespace quorvel
