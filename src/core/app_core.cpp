/*
 * Wires the application's services together and runs the start-up and shutdown steps. The
 * constructor builds the members in declaration order, registers the connection callback and hands
 * the data store its saver. run_startup_data_steps comes before start_services. The destructor
 * stops the monitor and the checks before the members are destroyed in reverse order.
 * ForwardingPrompts passes dialogs on to a window target once one is set.
 */
#include "core/app_core.h"

#include <exception>

namespace quorvel {

// With no target yet, the question is logged as "title: text" and answered false;
// ask_yes_no_cancel answers cancel in the same way.
bool ForwardingPrompts::ask_yes_no(const std::string& title, const std::string& text) {
  if (target_) return target_->ask_yes_no(title, text);
  log_.log(title + ": " + text);
  return false;
}
YesNoCancel ForwardingPrompts::ask_yes_no_cancel(const std::string& title, const std::string& text) {
  if (target_) return target_->ask_yes_no_cancel(title, text);
  log_.log(title + ": " + text);
  return YesNoCancel::cancel;
}
void ForwardingPrompts::show_info(const std::string& title, const std::string& text) {
  target_ ? target_->show_info(title, text) : log_.log(title + ": " + text);
}
void ForwardingPrompts::show_warning(const std::string& title, const std::string& text) {
  target_ ? target_->show_warning(title, text) : log_.log(title + ": " + text);
}
void ForwardingPrompts::show_error(const std::string& title, const std::string& text) {
  target_ ? target_->show_error(title, text) : log_.log(title + ": " + text);
}

// The initializer list follows declaration order, so each service receives members that are
// already constructed. The lambdas reach sender_, campaign_check_, online_ and tracking_warning
// only when the runner calls them.
AppCore::AppCore(Clock& clock, Dispatcher& dispatcher, SecretStore& secrets, std::ostream& out,
                 AppPaths paths, ProbeTargets probes)
    : paths_(std::move(paths)),
      events_(dispatcher),
      log_(clock, dispatcher, out),
      data_(state_, log_, clock, dispatcher, secrets, events_,
            paths_.working_dir / "email_campaign_data.json", paths_.working_dir / "campaign_state.json"),
      saver_([this] { data_.save_data(); }),
      lists_(log_, clock, paths_.working_dir / "unsubscribed.json", paths_.working_dir / "replied.json"),
      tracking_(secrets, out, paths_.exe_dir, paths_.config_dir),
      rotation_(state_, data_, log_, clock),
      prompts_(log_),
      composer_(clock, log_),
      sender_(composer_, smtp_, tracking_, log_),
      scanner_(state_, data_, lists_, log_, clock),
      tracking_client_(state_, data_, tracking_, log_, clock),
      campaign_check_(state_, scanner_, tracking_client_, log_),
      threads_(clock),
      control_(state_, threads_, clock),
      runner_(CampaignRunner::Services{
          state_, data_, saver_, lists_, log_, clock, events_, prompts_, rotation_, mode_, control_, threads_,
          [this](const Json& sender, const OutgoingMessage& message) { return sender_.deliver(sender, message); },
          [this](const std::shared_ptr<Campaign>& c) {
            return campaign_check_._perform_auto_check_for_campaign(c);
          },
          [this] { return online_.load(); },
          [this] { return tracking_warning(); }}),
      recovery_(state_, saver_, log_, clock, events_, control_, runner_),
      scheduler_(state_, saver_, log_, clock, dispatcher, events_, control_, runner_),
      commands_(state_, saver_, log_, events_, prompts_, rotation_, control_, runner_, recovery_, selection_),
      checks_(state_, scanner_, tracking_client_, lists_, log_, dispatcher, events_, prompts_),
      monitor_(clock, std::chrono::seconds(5), std::move(probes)),
      test_email_(composer_, smtp_, rotation_),
      clock_(clock),
      dispatcher_(dispatcher) {
  // The callback runs on the monitor thread and updates online_ before recovery reacts. It is kept
  // as a handle so the destructor can remove exactly this one.
  on_connection_ = std::make_shared<const ConnectionMonitor::Callback>([this](bool connected) {
    online_ = connected;
    recovery_.on_connection_status_changed(connected);
  });
  monitor_.add_callback(on_connection_);
  // The campaign threads' debounced saves write on the saver's thread, not the UI thread.
  data_.set_saver(&saver_);
}

// The monitor is stopped first so that no connection callback reaches recovery_ during teardown.
// Because stop can give up after 2 s, the callback is also removed.
AppCore::~AppCore() {
  monitor_.stop();
  monitor_.remove_callback(on_connection_);
  checks_.cancel();
}

// Gives no warning when tracking is not configured, when a private URL was allowed, or when
// unreachable_tracking_url raises no objection; otherwise its reason follows the URL.
std::optional<std::string> AppCore::tracking_warning() const {
  const TrackingIdentity id = tracking_.identity();
  if (!id.configured() || id.private_url_ok) return std::nullopt;
  const auto why = unreachable_tracking_url(id.tracking_server_url);
  if (!why) return std::nullopt;
  return "⚠️ The tracking URL " + id.tracking_server_url + " " + *why +
         ": recipients cannot reach it, so messages go out without a tracking pixel and opens are not counted";
}

void AppCore::start_services() {
  monitor_.start();
  checks_.start_auto_check();
  scheduler_._start_schedule_checker();
  services_started_ = true;
  // The first stalled check runs 2000 ms later on the dispatcher, once the services above are
  // running.
  dispatcher_.post([this] { recovery_._check_and_resume_stalled_campaigns(); }, 2000);
}

void AppCore::acknowledge_unreadable_lists() {
  // Does nothing unless starts are held, so a repeated call logs nothing. Before start_services,
  // the held campaigns wait for its own stalled check.
  if (!control_.starts_held()) return;
  control_.release_starts();
  log_.log("✅ The unreadable unsubscribe list was acknowledged - campaigns may start");
  if (services_started_) recovery_._check_and_resume_stalled_campaigns();
}

void AppCore::run_startup_data_steps(const std::function<void(const std::string&)>& status) {
  status("Initializing variables...");
  // The lists load first so that an unreadable unsubscribe list holds starts before campaign data
  // is loaded and resumed.
  lists_.load_unsubscribed_emails();
  lists_.load_replied_emails();
  if (lists_.unsubscribed_problem()) {
    log_.log("⚠️ Campaigns will not start until the unreadable unsubscribe list has been acknowledged");
    control_.hold_starts([this](const std::string& name) {
      log_.log("⏸️ '" + name +
               "' does not start: the unsubscribe list could not be read and that has not "
               "been acknowledged yet");
    });
  }

  status("Loading saved data...");
  tracking_.load_tracking_credentials();
  data_.load_data();
  rotation_._reset_daily_usage();

  status("Migrating data...");
  // Each migration runs on its own: an exception in one is logged, and the other migration and the
  // resume still run.
  try {
    data_.fix_zero_wait_hours();
  } catch (const std::exception& e) {
    log_.log(std::string("⚠️ fix_zero_wait_hours skipped: ") + e.what());
  }
  try {
    data_.migrate_old_condition_nodes();
  } catch (const std::exception& e) {
    log_.log(std::string("⚠️ migrate_old_condition_nodes skipped: ") + e.what());
  }
  // Runs last, on the migrated data; the count it returns is dropped here.
  recovery_.resume_after_restart();
}

}  // namespace quorvel
