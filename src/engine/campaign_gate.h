#pragma once
// Where a campaign thread waits: its interruptible sleeps, which also suspend the campaign
// while the internet is gone, and the wait for the connection before a delivery.
#include <cstdint>
#include <functional>
#include <string>

namespace quorvel {

class AppState;
class Campaign;
class CampaignControl;
class CampaignThreads;
class Clock;

class CampaignGate {
 public:
  struct Services {
    AppState& state;
    Clock& clock;
    CampaignControl& control;
    CampaignThreads& threads;
    std::function<bool()> connected;
    std::function<void(const std::string&)> log;
    std::function<void()> save_now;  // an immediate save, off this thread
    std::function<void()> refresh;   // a control-panel refresh, posted to the UI thread
  };
  explicit CampaignGate(Services services);

  // True when the full time passed; false when a stop, a pause, a connection time-out or a
  // newer thread cut it short. A lost connection suspends the campaign inside the sleep.
  bool _pausable_sleep(double seconds, Campaign& campaign, uint64_t generation);
  // Waits until the connection is back, checking every 5 seconds; false when the thread must
  // end first.
  bool wait_for_connection(Campaign& campaign, uint64_t generation);
  // Whether the thread must leave its passes: stopped, paused or superseded.
  bool should_leave(const Campaign& campaign, uint64_t generation) const;

  static constexpr double kConnectionPollSeconds = 5;
  static constexpr double kConnectionGiveUpSeconds = 3600;

 private:
  // Waits until `ready()` or `seconds` have passed; false when the thread must end first.
  bool wait_for(Campaign& campaign, uint64_t generation, double seconds, const std::function<bool()>& ready);
  bool cut_short(Campaign& campaign, uint64_t generation);

  Services s_;
};

}  // namespace quorvel
