#pragma once
// Runs campaigns: one background thread per running campaign walks every contact through the
// flowchart, paced, within the sender limits and working hours, suspended while the internet
// is gone. The thread's jobs live apart: CampaignThreads (which thread is current), CampaignGate
// (its sleeps and the connection wait), scan_contacts (one pass's sorting) and StepSender (one
// delivery); run state changes go through CampaignControl. start/stop are called on the UI
// thread; the rest on campaign threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "checks/campaign_check.h"
#include "engine/campaign_gate.h"
#include "engine/step_sender.h"

namespace quorvel {

class ActivityLog;
class AppState;
class Campaign;
class CampaignControl;
class CampaignThreads;
class Clock;
class DataStore;
class SaveScheduler;
class SenderRotation;
class SendingMode;
class SuppressionLists;
class UserPrompts;
struct CoreEvents;

class CampaignRunner {
 public:
  using Deliver = StepSender::Deliver;
  // The inbox and open check a thread runs before follow-ups; blocks. Says which inboxes it read.
  using InboxCheck = std::function<InboxReads(const std::shared_ptr<Campaign>&)>;
  // Whether the internet can be reached (the connectivity monitor's last state).
  using Connected = std::function<bool()>;
  // A warning for the log when messages cannot carry a working tracking pixel; empty when they can.
  using TrackingProblem = std::function<std::optional<std::string>()>;

  struct Services {
    AppState& state;
    DataStore& store;
    SaveScheduler& saver;  // saves that need not wait, off the calling thread
    SuppressionLists& lists;
    ActivityLog& log;
    Clock& clock;
    CoreEvents& events;
    UserPrompts& prompts;
    SenderRotation& rotation;
    const SendingMode& mode;
    CampaignControl& control;
    CampaignThreads& threads;
    Deliver deliver;
    InboxCheck inbox_check;
    Connected connected;
    TrackingProblem tracking_problem{};
  };

  // Becomes the body of every campaign thread.
  explicit CampaignRunner(Services services, uint64_t seed = 0);
  // Ends every campaign thread and waits for them (a delivery in progress runs to its end).
  ~CampaignRunner();
  CampaignRunner(const CampaignRunner&) = delete;
  CampaignRunner& operator=(const CampaignRunner&) = delete;

  // UI thread.
  void start_campaign(const std::string& name);
  void stop_campaign(const std::string& name);

 private:
  void run(const std::shared_ptr<Campaign>& campaign, uint64_t generation);
  // The thread's set-up; false when the thread must end at once.
  bool set_up(Campaign& campaign, uint64_t generation);
  void post_refresh();

  Services s_;
  const uint64_t seed_;
  CampaignGate gate_;
  StepSender sender_;
};

}  // namespace quorvel
