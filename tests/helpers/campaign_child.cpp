// Child process of the campaign kill test: opens the workspace folder it is given, starts or
// resumes the named campaign on a clock that runs `scale` times faster than real time, delivers
// through the real SMTP client and exits 0 once the campaign has completed. The activity log
// goes to standard output, where the parent reads which sends were reported. The parent kills
// it at random moments and starts it again. Meanwhile it saves the contacts the way the Contacts
// tab's Save does, every 20 ms, so a kill also strikes while a new contact list goes in place.
//
//   campaign_child DIR CAMPAIGN BASE_ISO ORIGIN_STEADY_NS SCALE CA_FILE SMTPS_PORT MODE
#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <iostream>
#include <sstream>

#include "core/qt_dispatcher.h"
#include "base/user_prompts.h"
#include "engine/campaign_recovery.h"
#include "base/save_scheduler.h"
#include "engine/campaign_control.h"
#include "engine/campaign_runner.h"
#include "engine/contact_sheet.h"
#include "engine/campaign_threads.h"
#include "engine/sender_rotation.h"
#include "engine/speed_profile.h"
#include "mail/mail_sender.h"
#include "mail/message_composer.h"
#include "mail/smtp_client.h"
#include "model/campaign.h"
#include "base/clock.h"
#include "model/tracking_credentials.h"
#include "model/vault_secret_store.h"
#include "support/workspace.h"

using namespace quorvel;
using namespace std::chrono;

namespace {

// `base` at the steady-clock instant `origin`, then `scale` times faster than real time. The
// steady clock is the same in every process, so a restarted child goes on from where the
// killed one stood, and the time the process was dead has passed for the campaign too.
class ScaledClock final : public Clock {
 public:
  ScaledClock(TimePoint base, steady_clock::time_point origin, double scale)
      : base_(base), origin_(origin), scale_(scale) {}

  TimePoint now() const override {
    const duration<double> real = steady_clock::now() - origin_;
    return base_ + duration_cast<microseconds>(real * scale_);
  }

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                  const std::function<bool()>& done) override {
    while (!done()) {
      const duration<double> left = deadline - now();
      if (left.count() <= 0) return false;
      cv.wait_for(lock, duration_cast<nanoseconds>(left / scale_) + nanoseconds(1));
    }
    return true;
  }

 private:
  const TimePoint base_;
  const steady_clock::time_point origin_;
  const double scale_;
};

// Nobody answers questions in a headless run: every box goes to standard error.
class HeadlessPrompts final : public UserPrompts {
 public:
  bool ask_yes_no(const std::string& title, const std::string& text) override {
    std::cerr << "question: " << title << ": " << text << std::endl;
    return false;
  }
  void show_info(const std::string& title, const std::string& text) override { box(title, text); }
  void show_warning(const std::string& title, const std::string& text) override { box(title, text); }
  void show_error(const std::string& title, const std::string& text) override { box(title, text); }

 private:
  static void box(const std::string& title, const std::string& text) {
    std::cerr << title << ": " << text << std::endl;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    std::cerr
        << "usage: campaign_child DIR CAMPAIGN BASE_ISO ORIGIN_STEADY_NS SCALE CA_FILE SMTPS_PORT MODE\n";
    return 2;
  }
  QCoreApplication app(argc, argv);
  const std::filesystem::path dir = argv[1];
  const std::string name = argv[2];
  ScaledClock clock(*parse_iso_utc(argv[3]), steady_clock::time_point(nanoseconds(std::stoll(argv[4]))),
                    std::stod(argv[5]));
  QtDispatcher dispatcher;
  VaultSecretStore secrets(dir / "vault");
  testing::Workspace ws({.folder = dir,
                         .clock = &clock,
                         .dispatcher = &dispatcher,
                         .secrets = &secrets,
                         .log_out = &std::cout});
  SenderRotation rotation(ws.state, ws.store, ws.log, clock);
  SendingMode mode;
  mode.set(argv[8]);
  HeadlessPrompts prompts;
  MessageComposer composer(clock, ws.log);
  const SmtpClient smtp(argv[6], SmtpTimeouts{}, std::stoi(argv[7]));
  std::ostringstream tracking_out;
  TrackingCredentials tracking(secrets, tracking_out, dir, dir / "config");
  const MailSender mailer(composer, smtp, tracking, ws.log);

  ws.store.load_data();
  std::shared_ptr<Campaign> campaign;
  std::string status;
  {
    auto s = ws.state.lock();
    campaign = s->find_campaign(name);
    if (campaign) status = campaign->view(s).status;
  }
  if (!campaign) {
    std::cerr << "no campaign '" << name << "' in " << dir << std::endl;
    return 3;
  }
  if (status == "Completed") return 0;

  SaveScheduler saver([&ws] { ws.store.save_data(); });
  CampaignThreads threads(clock);
  CampaignControl control(ws.state, threads, clock);
  CampaignRunner runner(CampaignRunner::Services{
      ws.state,
      ws.store,
      saver,
      ws.lists,
      ws.log,
      clock,
      ws.events,
      prompts,
      rotation,
      mode,
      control,
      threads,
      [&mailer](const Json& sender, const OutgoingMessage& message) { return mailer.deliver(sender, message); },
      {},  // this workspace has no inbox to read
      [] { return true; }});
  // A campaign the file says was running is resumed where its contacts stand, the way the
  // application does at start-up; otherwise it is started.
  CampaignRecovery recovery(ws.state, saver, ws.log, clock, ws.events, control, runner);
  if (recovery.resume_after_restart() > 0)
    recovery._check_and_resume_stalled_campaigns();
  else
    runner.start_campaign(name);

  const std::vector<std::string> columns{"Name", "Email", "Company", "Phone", "Notes", "Status"};
  QTimer grid_saves;
  QObject::connect(&grid_saves, &QTimer::timeout, [&] {
    ContactList contacts;
    {
      auto s = ws.state.lock();
      contacts = campaign->view(s).contacts;
    }
    if (save_contact_rows(ws.state, name, columns, contact_rows(contacts, columns))) saver.save_soon();
  });
  grid_saves.start(20);

  int code = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (threads.live_threads() > 0) return;
    {
      auto s = ws.state.lock();
      status = campaign->view(s).status;
    }
    code = status == "Completed" ? 0 : 4;
    if (code != 0) std::cerr << "the campaign thread ended with status '" << status << "'" << std::endl;
    QCoreApplication::exit(code);
  });
  poll.start(10);
  QCoreApplication::exec();
  ws.store.save_data();
  return code;
}
