#pragma once
// The two minute timers on the UI thread: scheduled starts and stalled threads, and waking
// campaigns whose working hours have begun.
#include <memory>

namespace quorvel {

class ActivityLog;
class AppState;
class CampaignControl;
class CampaignRunner;
class Clock;
class SaveScheduler;
class Dispatcher;
struct CoreEvents;

class CampaignScheduler {
 public:
  CampaignScheduler(AppState& state, SaveScheduler& saver, ActivityLog& log, const Clock& clock,
                    Dispatcher& dispatcher, CoreEvents& events, CampaignControl& control,
                    CampaignRunner& runner);
  // Timers still pending do nothing once the scheduler is gone.
  ~CampaignScheduler();

  // Once at start-up: the check after 1 s and the wake-up after 60 s, each then every 60 s.
  void _start_schedule_checker();
  void _check_scheduled_campaigns();
  void _periodic_schedule_wake_up();

  static constexpr int kIntervalMs = 60000;

 private:
  AppState& state_;
  SaveScheduler& saver_;
  ActivityLog& log_;
  const Clock& clock_;
  Dispatcher& dispatcher_;
  CoreEvents& events_;
  CampaignControl& control_;
  CampaignRunner& runner_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorvel
