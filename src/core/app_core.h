#pragma once
// The window-free part of the application object: state, log, files and the services that
// keep them. Owned by the application object; built on the UI thread.
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "base/activity_log.h"
#include "core/app_paths.h"
#include "core/connection_monitor.h"
#include "base/save_scheduler.h"
#include "base/user_prompts.h"
#include "base/worker_threads.h"
#include "base/core_events.h"
#include "engine/campaign_commands.h"
#include "engine/campaign_control.h"
#include "engine/campaign_recovery.h"
#include "engine/campaign_runner.h"
#include "engine/campaign_scheduler.h"
#include "engine/campaign_test_email.h"
#include "engine/campaign_threads.h"
#include "engine/sender_rotation.h"
#include "engine/speed_profile.h"
#include "checks/background_checks.h"
#include "checks/campaign_check.h"
#include "checks/inbox_scanner.h"
#include "mail/mail_sender.h"
#include "mail/message_composer.h"
#include "mail/smtp_client.h"
#include "checks/tracking_client.h"
#include "model/app_state.h"
#include "model/data_store.h"
#include "model/suppression_lists.h"
#include "model/tracking_credentials.h"

namespace quorvel {

class Clock;
class Dispatcher;
class SecretStore;

// Until the window sets its own, boxes go to the log and every question is answered no.
class ForwardingPrompts final : public UserPrompts {
 public:
  explicit ForwardingPrompts(ActivityLog& log) : log_(log) {}
  void set_target(UserPrompts* target) { target_ = target; }
  bool ask_yes_no(const std::string& title, const std::string& text) override;
  YesNoCancel ask_yes_no_cancel(const std::string& title, const std::string& text) override;
  void show_info(const std::string& title, const std::string& text) override;
  void show_warning(const std::string& title, const std::string& text) override;
  void show_error(const std::string& title, const std::string& text) override;

 private:
  ActivityLog& log_;
  UserPrompts* target_ = nullptr;
};

class AppCore {
 public:
  AppCore(Clock& clock, Dispatcher& dispatcher, SecretStore& secrets, std::ostream& out, AppPaths paths,
          ProbeTargets probes = {});
  // Stops the connectivity monitor first; campaign and check threads end before the state goes.
  ~AppCore();

  // The start-up data steps, in order; `status` shows each status text (the splash).
  void run_startup_data_steps(const std::function<void(const std::string&)>& status);

  std::filesystem::path resource_path(const std::string& relative_path) const {
    return paths_.resource_path(relative_path);
  }

  // After the data steps: campaigns that were working when the application ended are marked
  // running again, for the first stalled check to resume.
  int resume_interrupted_campaigns() { return recovery_.resume_after_restart(); }
  // The services of start-up step 10: the connectivity monitor, the periodic check, the
  // schedule timers and the stalled check 2 s from now. UI thread, once.
  void start_services();
  // What the log says at a campaign's start when the tracking URL cannot be reached from outside.
  std::optional<std::string> tracking_warning() const;
  // Whether start_services() has run: before it, nothing resumes a campaign (the control
  // panel's refresh only paints). UI thread.
  bool services_started() const { return services_started_; }

  // An unreadable unsubscribe list starts empty, so campaigns could mail people who
  // unsubscribed: from the data steps on, no campaign starts until the user has seen that
  // (the window tells them, then calls this). Campaigns held meanwhile start now, once the
  // services run. UI thread.
  void acknowledge_unreadable_lists();

  void log(const std::string& message) { log_.log(message); }

  Clock& clock() { return clock_; }
  Dispatcher& dispatcher() { return dispatcher_; }
  const AppPaths& paths() const { return paths_; }
  AppState& state() { return state_; }
  CoreEvents& events() { return events_; }
  ActivityLog& activity_log() { return log_; }
  DataStore& data() { return data_; }
  // The UI thread saves through it, so it never waits for the write.
  SaveScheduler& saver() { return saver_; }
  SuppressionLists& lists() { return lists_; }
  TrackingCredentials& tracking() { return tracking_; }
  SenderRotation& rotation() { return rotation_; }
  SendingMode& sending_mode() { return mode_; }
  ForwardingPrompts& prompts() { return prompts_; }
  MailSender& mail_sender() { return sender_; }
  InboxScanner& scanner() { return scanner_; }
  TrackingClient& tracking_client() { return tracking_client_; }
  CampaignControl& control() { return control_; }
  CampaignThreads& threads() { return threads_; }
  CampaignRunner& runner() { return runner_; }
  CampaignRecovery& recovery() { return recovery_; }
  CampaignScheduler& scheduler() { return scheduler_; }
  CampaignSelection& selection() { return selection_; }
  CampaignCommands& commands() { return commands_; }
  BackgroundChecks& checks() { return checks_; }
  ConnectionMonitor& monitor() { return monitor_; }
  CampaignTestEmail& test_email() { return test_email_; }
  // The windows' blocking work (test messages, pixel tests, health checks).
  WorkerThreads& workers() { return workers_; }

 private:
  AppPaths paths_;
  AppState state_;
  CoreEvents events_;
  ActivityLog log_;
  DataStore data_;
  SaveScheduler saver_;  // ends before data_, writing what is still asked for
  SuppressionLists lists_;
  TrackingCredentials tracking_;
  SenderRotation rotation_;
  SendingMode mode_;
  ForwardingPrompts prompts_;
  MessageComposer composer_;
  SmtpClient smtp_;
  MailSender sender_;
  InboxScanner scanner_;
  TrackingClient tracking_client_;
  CampaignCheck campaign_check_;
  std::atomic<bool> online_{true};  // the monitor's last report, read by campaign threads
  CampaignThreads threads_;  // before the runner: its threads run the runner's code
  CampaignControl control_;
  CampaignRunner runner_;
  CampaignRecovery recovery_;
  CampaignScheduler scheduler_;
  CampaignSelection selection_;
  CampaignCommands commands_;
  BackgroundChecks checks_;
  ConnectionMonitor monitor_;  // last: stopped before anything its handler uses goes away
  ConnectionMonitor::CallbackHandle on_connection_;
  CampaignTestEmail test_email_;
  bool services_started_ = false;  // UI thread
  Clock& clock_;
  Dispatcher& dispatcher_;
  WorkerThreads workers_;  // last: its work ends before anything it uses goes away
};

}  // namespace quorvel
