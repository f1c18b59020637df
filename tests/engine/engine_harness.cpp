/*
 * Builds the test rig around a CampaignRunner. The constructor hands the runner the workspace's
 * state, store, clock, log and events, plus two scripted callbacks: one decides and records each
 * delivery, the other answers inbox checks from the enabled sender accounts. The add_ helpers seed
 * senders, templates and campaigns under the state lock before a test starts a campaign. settle
 * and run_until drive the run by moving the virtual clock forward only once every live campaign
 * thread sleeps. Campaign threads and the test thread share sent_ and unreadable_, and every use
 * of them in this file holds sent_mutex_.
 */
#include "engine_harness.h"

#include <algorithm>

#include "model/app_state.h"
#include "model/campaign.h"
#include "model/flow_node.h"
#include "model/json_fields.h"

namespace quorvel::testing {

using namespace std::chrono;

EngineHarness::EngineHarness() {
  // The subscription is kept in a member so refreshes keeps counting every campaign_changed event
  // for the harness's whole life.
  counting_refreshes_ = events.campaign_changed.subscribe([this] { ++refreshes; });
  CampaignRunner::Services services{
      state,
      store,
      saver,
      lists,
      log,
      clock,
      events,
      prompts,
      rotation,
      mode,
      control,
      threads,
      [this](const Json& sender, const OutgoingMessage& message) {
        const std::string& to = message.to;
        // outcome_from wins over outcome; with neither set, a default SendResult is taken and then
        // marked delivered just below.
        SendResult r = outcome_from ? outcome_from(sender, to) : outcome ? outcome(to) : SendResult{};
        // Only the unscripted case is forced to succeed, so a test's scripted failure is returned
        // as it is.
        if (!outcome && !outcome_from) {
          r.ok = true;
          r.smtp.ok = true;
        }
        // Failed deliveries are never recorded. A delivered one gets the message's own ids copied
        // into the result, and its copy in sent_ is stamped with the virtual time.
        if (r.ok) {
          r.message_id = message.message_id;
          r.tracking_id = message.tracking_id;
          std::lock_guard g(sent_mutex_);
          sent_.push_back({sender.value("email", ""), to, message.subject, clock.now(), message.message_id,
                           message.in_reply_to, message.references});
        }
        return r;
      },
      [this](const std::shared_ptr<Campaign>& c) {
        ++inbox_checks;
        if (on_inbox_check) on_inbox_check(c);
        // The temporary state lock ends with this statement, before sent_mutex_ is taken, so this
        // callback never holds both at once.
        const std::vector<Json> accounts = state.lock()->enabled_sender_accounts();
        InboxReads reads;
        std::lock_guard g(sent_mutex_);
        for (const Json& account : accounts) {
          const std::string email = account.value("email", "");
          (unreadable_.contains(email) ? reads.unreadable : reads.read).push_back(email);
        }
        return reads;
      },
      [this] { return online.load(); }};
  runner = std::make_unique<CampaignRunner>(std::move(services), 42);
}

// The runner is dropped first so its threads stop before the clock, state and callbacks they use
// are destroyed.
EngineHarness::~EngineHarness() {
  // Threads end first; then nothing posts any more.
  runner.reset();
}

void EngineHarness::add_sender(const std::string& email, int daily_limit) {
  auto s = state.lock();
  s->sender_accounts.push_back(Json{{"email", email},
                                    {"password", "pw"},
                                    {"smtp_server", "localhost"},
                                    {"smtp_port", 587},
                                    {"name", email}});
  // The daily limit is keyed by the same address string the account record holds.
  s->account_limits[email] = daily_limit;
}

int EngineHarness::sent_today(const std::string& account) {
  auto s = state.lock();
  // A missing usage object or account reads as 0 sent; json_int also falls back to 0 when the
  // entry has no count.
  if (!s->account_usage.is_object() || !s->account_usage.contains(account)) return 0;
  return json_int(s->account_usage[account], "count", 0);
}

void EngineHarness::add_template(const std::string& name, const std::string& subject) {
  auto s = state.lock();
  s->templates.push_back(Json{{"name", name},
                              {"subject", subject},
                              {"body", "Hello {name}"},
                              {"attachments", Json::array()},
                              {"id", "id-" + name}});
}

std::shared_ptr<Campaign> EngineHarness::add_campaign(const std::string& name,
                                                      const std::vector<std::string>& emails,
                                                      const std::vector<NodeSpec>& flow) {
  auto c = std::make_shared<Campaign>(name, clock.now());
  auto s = state.lock();
  CampaignData& d = c->edit(s);
  for (const auto& e : emails) d.contacts.push_back(Json{{"name", "N " + e}, {"email", e}});
  for (const auto& n : flow) {
    std::unique_ptr<FlowNode> node;
    if (n.step) {
      auto step = std::make_unique<StepNode>(n.id, 0, 0, n.templates, n.wait_hours);
      step->wait_hours = n.wait_hours;
      if (!n.next.empty()) step->connections["next"] = n.next;
      node = std::move(step);
    } else {
      auto cond = std::make_unique<ConditionNode>(n.id, 0, 0, n.condition_type);
      if (!n.yes.empty()) cond->connections["YES"] = n.yes;
      if (!n.no.empty()) cond->connections["NO"] = n.no;
      node = std::move(cond);
    }
    d.flow_nodes.emplace(n.id, std::move(node));
  }
  // The first spec becomes the start node; an empty flow leaves the start unset.
  if (!flow.empty()) d.start_node_id = flow.front().id;
  s->campaigns.emplace(name, c);
  return c;
}

bool EngineHarness::settle() {
  const auto all_asleep = [this] {
    const int live = threads.live_threads();
    // A thread counts as quiet only while it sleeps on the virtual clock; with no live threads
    // there is nothing to wait for.
    return live == 0 || clock.sleeping() >= live;
  };
  return wait_until(
      [&] {
        // Due UI tasks run first because they can wake a thread or post more tasks.
        dispatcher.run_due();
        // Still asleep after the UI tasks ran: nothing moves until the clock does.
        return all_asleep() && dispatcher.run_due() == 0 && all_asleep();
      },
      seconds(60), microseconds(200));
}

bool EngineHarness::run_until(const std::function<bool()>& done, seconds limit) {
  // Each turn settles, checks done, then jumps the clock to the earliest of the limit, the next
  // clock deadline and the next UI task. For example, with a thread due at 12:00 and a UI task at
  // 10:30, the clock goes to 10:30.
  const TimePoint end = clock.now() + limit;
  while (true) {
    if (!settle()) return false;
    if (done()) return true;
    if (clock.now() >= end) return false;
    TimePoint next = end;
    if (const auto d = clock.next_deadline(); d && *d < next) next = *d;
    if (const auto d = dispatcher.next_due(); d && *d < next) next = *d;
    // A deadline at or before now would leave the clock where it is and loop forever, so the clock
    // then moves on by at least 1 ms.
    if (next <= clock.now()) next = clock.now() + milliseconds(1);
    clock.set(next);
  }
}

bool EngineHarness::run_to_end(seconds limit) {
  // Finishes once every campaign thread has ended, not once a status changes.
  return run_until([this] { return threads.live_threads() == 0; }, limit);
}

void EngineHarness::set_inbox_readable(const std::string& account, bool readable) {
  std::lock_guard g(sent_mutex_);
  if (readable)
    unreadable_.erase(account);
  else
    unreadable_.insert(account);
}

std::vector<SentMessage> EngineHarness::sent() {
  std::lock_guard g(sent_mutex_);
  // A copy is returned, so the caller reads it without holding the mutex while threads keep
  // sending.
  return sent_;
}

int EngineHarness::sent_count(const std::string& to, const std::string& subject) {
  std::lock_guard g(sent_mutex_);
  return static_cast<int>(std::count_if(sent_.begin(), sent_.end(), [&](const SentMessage& m) {
    // An empty subject counts every message to that address.
    return m.to == to && (subject.empty() || m.subject == subject);
  }));
}

int EngineHarness::logged_count(const std::string& line) {
  const auto lines = log_lines();
  // Only whole log lines that match exactly are counted.
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

std::string EngineHarness::status(const std::string& campaign) {
  auto s = state.lock();
  return s->find_campaign(campaign)->view(s).status;
}

}  // namespace quorvel::testing
