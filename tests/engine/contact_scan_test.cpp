// One pass's sorting of contacts, without threads or clocks.
#include "engine/contact_scan.h"

#include <gtest/gtest.h>

#include "engine/contact_state.h"
#include "model/campaign.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

class ContactScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto a = std::make_unique<StepNode>("A", 0, 0, "First", 2.0);
    a->connections["next"] = "Q";
    auto q = std::make_unique<ConditionNode>("Q", 0, 0, "If replied");
    q->connections["NO"] = "A";
    d.flow_nodes.emplace("A", std::move(a));
    d.flow_nodes.emplace("Q", std::move(q));
    d.start_node_id = "A";
    d.campaign_progress.campaign_reference_start = now - 1h;
  }
  // A contact standing on `node` (unset: left the flow) whose last step was `ago` before now.
  void add(const std::string& email, std::optional<std::string> node, std::chrono::minutes ago = 0min) {
    d.contacts.push_back(Json{{"email", " " + email + " "}});
    d.contact_current_nodes[email] = std::move(node);
    if (ago > 0min) d.contact_timelines[email].last_step_completed_at = now - ago;
    d.email_tracking[email] = new_tracking_entry();
  }
  ContactScan run(const std::set<std::string>& unsubscribed = {}, size_t slice = 3) {
    ContactScan scan;
    for (size_t begin = 0; begin < d.contacts.size(); begin += slice)
      for (auto& m : scan_contacts(d, begin, begin + slice, now, unsubscribed, "this-run", scan))
        moves.push_back(std::move(m));
    return scan;
  }

  TimePoint now = testing::test_epoch();
  CampaignData d{now};
  std::vector<ContactMove> moves;
};

TEST_F(ContactScanTest, SortsReadyWaitingCompletedAndExcluded) {
  add("due@x.test", "A", 150min);    // waited longer than the step's 2 hours
  add("soon@x.test", "A", 90min);    // due in 30 minutes
  add("later@x.test", "A", 30min);   // due in 90 minutes
  add("fresh@x.test", "A");          // no send yet: counted from the launch an hour ago
  add("ask@x.test", "Q", 10min);     // a condition is due at once
  add("done@x.test", std::nullopt);  // left the flow
  add("gone@x.test", "A", 150min);   // bounced
  add("off@x.test", "A", 150min);    // unsubscribed
  d.email_tracking["gone@x.test"]["bounced"] = true;
  d.contacts.push_back(Json{{"name", "no address"}});

  const ContactScan scan = run({"off@x.test"});
  ASSERT_EQ(scan.ready.size(), 2u);
  EXPECT_EQ(scan.ready[0].email, "due@x.test");
  EXPECT_TRUE(scan.ready[0].is_step);
  EXPECT_EQ(scan.ready[1].email, "ask@x.test");
  EXPECT_FALSE(scan.ready[1].is_step);
  EXPECT_EQ(scan.waiting, 3u);
  ASSERT_TRUE(scan.next_due);
  EXPECT_EQ(scan.next_due->email, "soon@x.test");
  EXPECT_DOUBLE_EQ(scan.next_due->remaining, 1800);
  EXPECT_EQ(scan.completed, 1u);
  EXPECT_EQ(scan.non_excluded, 6u);
  EXPECT_EQ(scan.rows, 9u);
  EXPECT_TRUE(moves.empty());
}

TEST_F(ContactScanTest, StoredConditionResultsAndMissingNodesMoveTheContact) {
  add("asked@x.test", "Q", 10min);
  d.contact_timelines["asked@x.test"].conditions_evaluated["Q"] = "NO";
  add("lost@x.test", "deleted node");
  const ContactScan scan = run();
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].email, "asked@x.test");
  EXPECT_EQ(moves[0].to, std::optional<std::string>("A"));
  EXPECT_EQ(scan.moved_lines,
            std::vector<std::string>{"🔄 asked@x.test: Using stored condition result 'Q' = NO → A"});
  EXPECT_EQ(moves[1].email, "lost@x.test");
  EXPECT_FALSE(moves[1].to);
  EXPECT_EQ(scan.completed, 1u);
  EXPECT_TRUE(scan.ready.empty());
}

// A delivery of this process still under way holds its contact back; a crash's leftover (another
// run's marker) does not: the thread's set-up deals with that one.
TEST_F(ContactScanTest, AContactWithADeliveryUnderWayWaits) {
  add("busy@x.test", "A", 150min);
  add("crashed@x.test", "A", 150min);
  d.email_tracking["busy@x.test"][kSendInProgress] = Json{{"node", "A"}, {"run", "this-run"}};
  d.email_tracking["crashed@x.test"][kSendInProgress] = Json{{"node", "A"}, {"run", "earlier-run"}};
  const ContactScan scan = run();
  ASSERT_EQ(scan.ready.size(), 1u);
  EXPECT_EQ(scan.ready[0].email, "crashed@x.test");
  EXPECT_EQ(scan.waiting, 1u);
  ASSERT_TRUE(scan.next_due);
  EXPECT_EQ(scan.next_due->email, "busy@x.test");
}

// The pause after failed sends lives in the tracking entry, so a restarted thread keeps it.
TEST_F(ContactScanTest, AContactPausedAfterFailedSendsWaitsForItsRetry) {
  add("paused@x.test", "A", 150min);
  add("retry@x.test", "A", 150min);
  add("fresh@x.test", "A", 60min);  // due in an hour, before the pause would end
  d.email_tracking["paused@x.test"]["retry_after"] = isoformat_utc(now + 20min);
  d.email_tracking["retry@x.test"]["retry_after"] = isoformat_utc(now - 1min);
  d.email_tracking["fresh@x.test"]["retry_after"] = isoformat_utc(now + 3h);
  const ContactScan scan = run();
  ASSERT_EQ(scan.ready.size(), 1u);
  EXPECT_EQ(scan.ready[0].email, "retry@x.test");
  EXPECT_EQ(scan.waiting, 2u);
  ASSERT_TRUE(scan.next_due);
  EXPECT_EQ(scan.next_due->email, "paused@x.test");
  EXPECT_EQ(scan.next_due->due, now + 20min);
}

}  // namespace
}  // namespace quorvel
