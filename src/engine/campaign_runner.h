#pragma once
// Runs campaigns: one background thread per running campaign walks every contact through the
// flowchart, paced, within the sender limits and working hours, suspended while the internet
// is gone. start/stop and the thread starts are called on the UI thread (the connectivity
// handler also starts threads from the monitor's thread); everything else any thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mail/mail_sender.h"
#include "model/json.h"

namespace quorvel {

class ActivityLog;
class AppState;
class Campaign;
class Clock;
class DataStore;
class Dispatcher;
class SenderRotation;
class SendingMode;
class SuppressionLists;
class UserPrompts;
struct CoreEvents;

class CampaignRunner {
 public:
  // One message to one address (MailSender::send_email_real in the application).
  using Deliver = std::function<SendResult(const Json& sender, const std::string& to, const std::string& subject,
                                           const std::string& body, const std::vector<std::string>& attachments,
                                           const MessageOptions& options)>;
  // The inbox and open check a thread runs before follow-ups; blocks.
  using InboxCheck = std::function<void(const std::shared_ptr<Campaign>&)>;
  // Whether the internet can be reached (the connectivity monitor's last state).
  using Connected = std::function<bool()>;

  struct Services {
    AppState& state;
    DataStore& store;
    SuppressionLists& lists;
    ActivityLog& log;
    Clock& clock;
    Dispatcher& dispatcher;
    CoreEvents& events;
    UserPrompts& prompts;
    SenderRotation& rotation;
    const SendingMode& mode;
    Deliver deliver;
    InboxCheck inbox_check;
    Connected connected;
  };

  explicit CampaignRunner(Services services, uint64_t seed = 0);
  // Ends every campaign thread and waits for them (a delivery in progress runs to its end).
  ~CampaignRunner();
  CampaignRunner(const CampaignRunner&) = delete;
  CampaignRunner& operator=(const CampaignRunner&) = delete;

  // UI thread.
  void start_campaign(const std::string& name);
  void stop_campaign(const std::string& name);

  // Starts a new thread for the campaign. A thread still running for it sees that it has been
  // replaced at its next check and ends without touching the campaign again.
  void _run_campaign_thread(const std::string& name);
  void start_thread(const std::shared_ptr<Campaign>& campaign);
  // Whether the campaign's current thread has not yet ended.
  bool has_live_thread(const std::string& name);
  static bool has_live_thread(const Campaign& campaign);

  // Wakes the campaign's sleeps so they look at the run flags again. Call after every change
  // of a run flag.
  void wake(const Campaign& campaign);
  void wake_all();

  // Campaign threads that have not ended, current or replaced.
  int live_threads() const;

  // Posts a control-panel refresh; the first does nothing for an unknown campaign.
  void _update_progress_ui(const std::string& name);
  void update_campaign_status_ui(const std::string& name, const std::string& status);

  // The step message for one contact, as a campaign thread sends it. True when delivered.
  // `contact` is the contact row; `node_id` a step node of the campaign.
  bool _send_email(const std::shared_ptr<Campaign>& campaign, const Json& contact, const std::string& node_id,
                   const Json& sender);

 private:
  struct SendOutcome {
    bool ok = false;
    std::string template_name;
  };
  void thread_main(std::shared_ptr<Campaign> campaign, uint64_t generation);
  void run(const std::shared_ptr<Campaign>& campaign, uint64_t generation);
  bool _pausable_sleep(double seconds, Campaign& campaign, uint64_t generation);
  // Waits until `ready()` or `seconds` have passed; false when the thread must end first.
  bool wait_for(Campaign& campaign, uint64_t generation, double seconds, const std::function<bool()>& ready);
  bool superseded(const Campaign& campaign, uint64_t generation) const;
  SendOutcome send_step(const std::shared_ptr<Campaign>& campaign, const Json& contact, const std::string& node_id,
                        const Json& sender, OrderedMap<OrderedMap<int>>* template_use, bool keep_marker_on_success);
  void post_refresh();
  void post_save_now();

  Services s_;
  const uint64_t seed_;
  std::atomic<bool> shutting_down_{false};

  mutable std::mutex threads_mutex_;
  std::condition_variable threads_ended_;
  int live_threads_ = 0;                            // guarded by threads_mutex_
  std::vector<std::weak_ptr<Campaign>> threaded_;  // guarded by threads_mutex_; to wake them all
};

}  // namespace quorvel
