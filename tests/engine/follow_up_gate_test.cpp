// Which inbox reads a follow-up or a condition waits for, without threads or servers.
#include "engine/follow_up_gate.h"

#include <gtest/gtest.h>

#include "checks/campaign_check.h"
#include "engine/contact_scan.h"
#include "model/campaign.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Accounts = std::vector<std::string>;

TEST(FollowUpGate, WaitsOnlyForTheInboxesThatCouldHoldTheAnswer) {
  const TimePoint due = testing::test_epoch();
  const StepNode step("B", 0, 0, "Second", 48);
  const ConditionNode replied("Q", 0, 0, "If replied");
  const ConditionNode opened("Q", 0, 0, "If opened");
  const ConditionNode no_reply("Q", 0, 0, "If no reply");
  // Each case builds one tracked contact, records one inbox check, and compares the accounts the
  // gate holds back with `held`.
  struct Case {
    const char* what;
    const FlowNode& node;
    bool has_sent;
    Json sent_from;  // per step record; null: the record does not say
    Json flags;      // tracking flags set before the check
    // The first list holds the accounts read in full, and the second holds the accounts that could
    // not be read, as the unreadable-sender case shows.
    InboxReads reads;
    TimePoint read_at;
    Accounts held;
  };
  const Json none = Json::object();
  // A read at due - 1s is too early, so A is still held. ' a ' matches A after trimming and case
  // folding. A record with no sender makes every enabled inbox count, so the unread B is held. A
  // reply settles both 'If replied' and 'If no reply', but an open leaves 'If replied' waiting.
  const Case cases[] = {
      {"a first step never waits", step, false, Json::array(), none, {{}, {"A", "B"}}, due, {}},
      {"read since due", step, true, {"A"}, none, {{"A"}, {}}, due, {}},
      {"read before due", step, true, {"A"}, none, {{"A"}, {}}, due - 1s, {"A"}},
      {"unreadable sender", step, true, {"A"}, none, {{"B"}, {"A"}}, due, {"A"}},
      {"only the account that sent counts", step, true, {"A"}, none, {{"A"}, {"B"}}, due, {}},
      {"sender written in another case", step, true, {" a "}, none, {{"A"}, {"B"}}, due, {}},
      {"two senders, one unread", step, true, {"A", "B"}, none, {{"A"}, {"B"}}, due, {"B"}},
      {"a record without sender: every inbox", step, true, {"A", nullptr}, none, {{"A"}, {"B"}}, due, {"B"}},
      {"a disabled sender is not waited for", step, true, {"C"}, none, {{"A", "B"}, {}}, due, {}},
      {"'If replied' settled by a reply", replied, true, {"A"}, {{"replied", true}}, {{}, {"A"}}, due, {}},
      {"not replied: 'If replied' waits", replied, true, {"A"}, none, {{}, {"A"}}, due, {"A"}},
      {"'If opened' settled by an open", opened, true, {"A"}, {{"opened", true}}, {{}, {"A"}}, due, {}},
      {"an open: 'If replied' waits", replied, true, {"A"}, {{"opened", true}}, {{}, {"A"}}, due, {"A"}},
      {"'If no reply' settled by a reply", no_reply, true, {"A"}, {{"replied", true}}, {{}, {"A"}}, due, {}},
      {"a condition before any send never waits", replied, false, Json::array(), none, {{}, {"A"}}, due, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CampaignData d(due);
    Json entry = new_tracking_entry();
    for (const auto& [key, value] : c.flags.items()) entry[key] = value;
    int n = 0;
    // Each sent_from entry becomes a step record S0, S1, … with a fixed send time, and a null
    // entry leaves sent_from out of that record.
    for (const Json& from : c.sent_from) {
      Json record{{"sent_at", "2026-03-08T12:00:00Z"}, {"status", "sent"}};
      if (!from.is_null()) record["sent_from"] = from;
      entry["steps"]["S" + std::to_string(n++)] = record;
    }
    d.email_tracking.put("c@x.test", entry);
    FollowUpGate gate;
    // Only A and B are enabled accounts, so C in a record is not waited for.
    gate.set_enabled({Json{{"email", "A"}}, Json{{"email", "B"}}});
    gate.record(c.reads, c.read_at);
    // The ready contact's step flag is taken from the node's actual type.
    const bool is_step = dynamic_cast<const StepNode*>(&c.node) != nullptr;
    const ReadyContact ready{PackedJson(Json::object()), "c@x.test", c.node.node_id, is_step, c.has_sent, due};
    EXPECT_EQ(gate.holding_back(d, ready, c.node), c.held);
  }
}

// A later failed check does not undo an earlier full read made after the contact became due.
TEST(FollowUpGate, AReadSinceDueStandsThroughALaterFailure) {
  const TimePoint due = testing::test_epoch();
  const StepNode step("B", 0, 0, "Second", 1);
  CampaignData d(due);
  Json entry = new_tracking_entry();
  entry["steps"]["A"] = Json{{"sent_at", "2026-03-08T12:00:00Z"}, {"sent_from", "A"}};
  d.email_tracking.put("c@x.test", entry);
  FollowUpGate gate;
  gate.set_enabled({Json{{"email", "A"}}});
  const ReadyContact ready{PackedJson(Json::object()), "c@x.test", "B", true, true, due};
  // An unreadable A after due holds A back, and unreadable matches the lower-case name too.
  gate.record({{}, {"A"}}, due + 1min);
  EXPECT_EQ(gate.holding_back(d, ready, step), Accounts{"A"});
  EXPECT_TRUE(gate.unreadable("a"));
  // This full read comes after due, so the failure recorded at +3min no longer holds A back.
  gate.record({{"A"}, {}}, due + 2min);
  gate.record({{}, {"A"}}, due + 3min);
  EXPECT_EQ(gate.holding_back(d, ready, step), Accounts{});
}

}  // namespace
}  // namespace quorvel
