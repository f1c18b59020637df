/*
 * Carries out the close paths. on_closing counts active campaigns under the state lock, ends at
 * once when there are none, and otherwise asks: YES hides to the tray, NO stops and unschedules
 * every campaign and ends, CANCEL or no answer leaves the window as it is. The tray's two commands
 * are installed in the constructor and cleared in the destructor. Every ending path meets in
 * end_program, which stops the threads, saves, waits against one deadline, saves again and then
 * quits or ends the process.
 */
#include "gui/shell/closing.h"

#include <QSystemTrayIcon>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <iostream>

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

namespace {

std::string duration_text(std::chrono::milliseconds d) {
  // 60000 ms gives "60 s"; 1500 ms gives "1500 ms".
  if (d.count() % 1000 != 0) return std::to_string(d.count()) + " ms";
  return std::to_string(d.count() / 1000) + " s";
}

}  // namespace

ClosingController::ClosingController(const ClosingServices& services, QWidget& main_window, TrayManager& tray,
                                     std::function<void()> cancel_panel_refresh, std::function<void()> quit,
                                     ProgramEnd end)
    : services_(services),
      main_window_(main_window),
      tray_(tray),
      cancel_panel_refresh_(std::move(cancel_panel_refresh)),
      quit_(std::move(quit)),
      end_(std::move(end)) {
  ask_ = [this](int running, int scheduled) {
    // Tray availability is queried at each close, not once at construction.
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
  // A campaign counts as running by its flag and as scheduled only when its schedule is on and its
  // start lies after now; one campaign can sit in both lists.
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
    shut_down();
    return;
  }
  const std::optional<CloseAnswer> answer =
      ask_(static_cast<int>(active.running.size()), static_cast<int>(active.scheduled.size()));
  // Comparing the optional with a value is false for no answer, so CANCEL and no answer both fall
  // through.
  if (answer == CloseAnswer::YES) {
    minimize(active);
  } else if (answer == CloseAnswer::NO) {
    stop_everything();
    shut_down();
  }
}

void ClosingController::minimize(const Active& active) {
  // The run-state file is written and a data-file save requested before the window hides.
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
    // Each campaign is stopped and its schedule cleared under one lock, so none is left to start
    // later; the threads are woken only after the lock is released.
    for (const auto& [name, campaign] : s->campaigns) {
      services_.control.apply(*campaign, RunEvent::stop, s);
      CampaignData& c = campaign->edit(s);
      c.schedule_enabled = false;
      c.scheduled_start.reset();
    }
  }
  services_.control.threads().wake_all();
}

void ClosingController::end_session() {
  services_.store.save_campaign_states();
  shut_down();
}

void ClosingController::shut_down() {
  services_.log.log("Stopping connection monitor...");
  end_program();
}

void ClosingController::end_program() {
  // A second ending path, such as end_session during an ending already begun, returns here at
  // once.
  if (ending_) return;
  ending_ = true;
  main_window_.hide();
  tray_.stop();
  stop_threads();
  // What closing decided is on disk before anything waits.
  save_now();
  // The deadline is fixed once, from the steady clock plus the bound: now + 60 s by default.
  const bool ended = wait_for_threads(std::chrono::steady_clock::now() + end_.thread_bound);
  // The outcomes of the deliveries that finished meanwhile.
  save_now();
  if (ended) {
    if (quit_) quit_();
    return;
  }
  const std::string line = "⚠️ Threads still running " + duration_text(end_.thread_bound) +
                           " after closing (a server not answering): the data file is saved, the "
                           "program ends without them";
  services_.log.log(line);
  (end_.diagnostics ? *end_.diagnostics : std::cerr) << line << std::endl;
  if (end_.end_process) {
    end_.end_process();
    return;
  }
  // _Exit need not flush streams, so buffered output is flushed first.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Not exit(): destructors would wait for the threads this bound gives up on. The folder's
  // lock ends with the process.
  std::_Exit(EXIT_SUCCESS);
}

void ClosingController::stop_threads() {
  // The stopper thread is started only once; a later call finds it joinable and only repeats the
  // stops below.
  if (!monitor_stopper_.joinable()) {
    std::promise<void> stopped;
    monitor_stopped_ = stopped.get_future();
    ConnectionMonitor& monitor = services_.monitor;
    // stop() gives up after 2 s while a probe runs; the probe's own time-outs end it.
    monitor_stopper_ = std::thread([&monitor, stopped = std::move(stopped)]() mutable {
      // stop() is retried until it reports the monitor ended; the promise is then fulfilled for
      // wait_for_threads.
      while (!monitor.stop()) {
      }
      stopped.set_value();
    });
  }
  services_.checks.cancel();
  services_.checks.stop_running_checks();
  services_.control.threads().stop_all();
  if (cancel_panel_refresh_) cancel_panel_refresh_();
}

bool ClosingController::wait_for_threads(std::chrono::steady_clock::time_point deadline) {
  // One deadline for all: the waits overlap, so the whole takes at most the bound.
  bool ended = services_.control.threads().wait_ended_until(deadline);
  // Each wait sits left of && so it runs even when an earlier one has already timed out.
  ended = services_.checks.wait_for_running_checks_until(deadline) && ended;
  ended = monitor_stopped_.wait_until(deadline) == std::future_status::ready && ended;
  return ended;
}

void ClosingController::save_now() {
  // save_soon requests the save; flush then returns once it is written.
  services_.saver.save_soon();
  services_.saver.flush();
}

void ClosingController::open_app() {
  tray_.stop();
  main_window_.setWindowState(main_window_.windowState() & ~Qt::WindowMinimized);
  main_window_.show();
  main_window_.raise();
  main_window_.activateWindow();
}

// Unlike the close button's NO, stop_for_exit leaves schedules alone, and no question is asked.
void ClosingController::stop_campaigns_and_exit() {
  {
    const auto s = services_.state.lock();
    // Paused and waiting flags and schedules stay, for the next run of the application.
    for (const auto& [name, campaign] : s->campaigns) services_.control.apply(*campaign, RunEvent::stop_for_exit, s);
  }
  end_program();
}

}  // namespace quorvel
