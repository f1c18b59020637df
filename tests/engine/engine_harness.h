#pragma once
// Everything a campaign thread needs: a workspace (virtual clock, manual UI loop), scripted
// delivery and a switchable connection, plus a driver that moves the clock only while every
// campaign thread is asleep.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/save_scheduler.h"
#include "engine/campaign_control.h"
#include "engine/campaign_runner.h"
#include "engine/campaign_threads.h"
#include "engine/sender_rotation.h"
#include "engine/speed_profile.h"
#include "support/workspace.h"

namespace quorvel::testing {

// One flow node for make_flow: a step (template, wait hours, next) or a condition (type, YES, NO).
struct NodeSpec {
  std::string id;
  bool step = true;
  std::vector<std::string> templates;
  double wait_hours = 0;
  std::string next;  // step
  std::string condition_type;
  std::string yes, no;  // condition

  static NodeSpec Step(std::string id, std::string tmpl, double wait, std::string next = "") {
    return {std::move(id), true, {std::move(tmpl)}, wait, std::move(next), "", "", ""};
  }
  static NodeSpec Cond(std::string id, std::string type, std::string yes, std::string no) {
    return {std::move(id), false, {}, 0, "", std::move(type), std::move(yes), std::move(no)};
  }
};

struct SentMessage {
  std::string sender;
  std::string to;
  std::string subject;
  TimePoint at;
  std::string message_id;
  std::string in_reply_to;
  std::vector<std::string> references;
};

class EngineHarness : public Workspace {
 public:
  EngineHarness();
  ~EngineHarness();

  void add_sender(const std::string& email, int daily_limit = 1000);
  void add_template(const std::string& name, const std::string& subject);
  // A campaign with one contact per address, the flow in order, the first node as start.
  std::shared_ptr<Campaign> add_campaign(const std::string& name, const std::vector<std::string>& emails,
                                         const std::vector<NodeSpec>& flow);

  // Runs UI tasks and moves the virtual clock (only while every campaign thread sleeps) until
  // `done()` holds; false when `limit` of virtual time or a minute of real time passed first.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::hours(24 * 14));
  // Runs until no campaign thread is left.
  bool run_to_end(std::chrono::seconds limit = std::chrono::hours(24 * 14));
  // Waits in real time until every campaign thread sleeps or has ended; runs UI tasks meanwhile.
  bool settle();

  std::vector<SentMessage> sent();
  int sent_count(const std::string& to, const std::string& subject = "");
  // The account's daily count as its counter holds it (0 when it has none).
  int sent_today(const std::string& account);
  int logged_count(const std::string& line);
  std::string status(const std::string& campaign);
  // Inbox checks report `account` (as its record writes it) unreadable, or readable again.
  void set_inbox_readable(const std::string& account, bool readable);

  SenderRotation rotation{state, store, log, clock};
  SendingMode mode;
  ScriptedPrompts prompts;
  std::atomic<bool> online{true};
  std::atomic<int> inbox_checks{0};
  std::atomic<int> refreshes{0};
  // Decides each delivery (default: delivered). Called on campaign threads.
  std::function<SendResult(const std::string& to)> outcome;
  // The same for a test that tells the sender accounts apart; wins over `outcome`.
  std::function<SendResult(const Json& sender, const std::string& to)> outcome_from;
  // Runs inside each inbox check, on the campaign thread. The check then reports every enabled
  // account read, but those made unreadable.
  std::function<void(const std::shared_ptr<Campaign>&)> on_inbox_check;
  SaveScheduler saver{[this] { store.save_data(); }};
  CampaignThreads threads{clock};
  CampaignControl control{state, threads, clock};
  std::unique_ptr<CampaignRunner> runner;

 private:
  Subscription counting_refreshes_;
  std::mutex sent_mutex_;
  std::vector<SentMessage> sent_;
  std::set<std::string> unreadable_;  // guarded by sent_mutex_
};

}  // namespace quorvel::testing
