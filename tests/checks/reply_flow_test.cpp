/*
 * These tests check how a contact whose reply ended its flow is re-enabled, using real campaigns
 * built in a test workspace. The three_steps helper builds a campaign whose steps are linked s1 to
 * s2 to s3 and registers it in the shared state. end_flow_for_reply is then applied under the
 * state lock, and reenable_contact or reenable_replied_contacts is called under a fresh lock. The
 * tests check the tracking entry, the contact's node, the result flags and the replied list.
 */
#include "checks/reply_flow.h"

#include <gtest/gtest.h>

#include "model/campaign.h"
#include "support/workspace.h"

namespace quorvel {
namespace {

// s1 → s2 → s3, each a step.
std::shared_ptr<Campaign> three_steps(testing::Workspace& w, const std::string& name) {
  // The campaign is stamped with the workspace clock, so later clock advances can be told apart
  // from its creation.
  auto c = std::make_shared<Campaign>(name, w.clock.now());
  auto s = w.state.lock();
  // edit takes the lock handle, so every change below happens while the state is held.
  auto& d = c->edit(s);
  for (const char* id : {"s1", "s2", "s3"})
    d.flow_nodes.insert({id, std::make_unique<StepNode>(id, 0, 0, "T")});
  d.flow_nodes.at("s1")->connections["next"] = "s2";
  d.flow_nodes.at("s2")->connections["next"] = "s3";
  // Registering the campaign in the shared state is what lets reenable_replied_contacts find it by
  // scanning campaigns.
  s->campaigns.insert({name, c});
  return c;
}

// Each case gives the contact's state before re-enabling and the outcome expected after it.
struct Case {
  const char* what;
  std::optional<std::string> node_at_reply;  // where the contact stood when its reply came
  bool reply_ended_flow;                     // the scan of this version took it out
  bool bounced = false;
  bool remove_node = false;  // the flow lost that node since
  // This is the node the contact is expected to hold after re-enabling, where nullopt means it
  // stays out of the flow.
  std::optional<std::string> node_after;
  // These are the expected ContactReenabled flags: back_in_flow when the kept node is restored,
  // left_at_end when the contact cannot be put back.
  bool back_in_flow = false, left_at_end = false;
};

TEST(ReplyFlowTest, ReenabledContactGoesBackWhereItsReplyTookItOut) {
  // In the third case the node is cleared by hand rather than by end_flow_for_reply, so no node is
  // kept and the contact is reported as left at the end. The fourth case removes s3 after it was
  // kept, which also gives left_at_end. A bounced contact gets neither flag.
  const Case cases[] = {
      {"stopped on s2", "s2", true, false, false, "s2", true, false},
      {"had finished before replying", std::nullopt, true, false, false, std::nullopt},
      {"stopped before the node was kept", "s2", false, false, false, std::nullopt, false, true},
      {"its node left the flow since", "s3", true, false, true, std::nullopt, false, true},
      {"bounced as well", "s2", true, true, false, std::nullopt},
  };
  for (const Case& k : cases) {
    testing::Workspace w;
    auto c = three_steps(w, "C");
    const std::string a = "ann@x.org";
    {
      auto s = w.state.lock();
      auto& d = c->edit(s);
      Json e = new_tracking_entry();
      e["replied"] = e["opened"] = true;
      e["bounced"] = k.bounced;
      e["replied_at"] = e["opened_at"] = "2026-03-10T13:00:00Z";
      e["open_source"] = "reply";
      d.email_tracking.put(a, e);
      d.contact_current_nodes.insert({a, k.node_at_reply});
      // end_flow_for_reply must clear the current node, as the check below confirms for every
      // case.
      if (k.reply_ended_flow)
        end_flow_for_reply(d, a);
      else
        d.contact_current_nodes[a] = std::nullopt;
      EXPECT_FALSE(d.contact_current_nodes.at(a)) << k.what;
      // The node is erased after the reply ended the flow, so the kept node no longer exists when
      // re-enabling runs.
      if (k.remove_node) d.flow_nodes.erase("s3");
    }
    // The clock is moved on so that the time stored by replies_cleared can only come from the
    // re-enable call.
    w.clock.advance(std::chrono::hours(30));
    const auto s = w.state.lock();
    const ContactReenabled r = reenable_contact(*c, s, a, w.clock.now());
    const CampaignData& d = c->view(s);
    const Json& e = d.email_tracking.at(a);
    EXPECT_TRUE(r.tracked) << k.what;
    EXPECT_EQ(r.back_in_flow, k.back_in_flow) << k.what;
    EXPECT_EQ(r.left_at_end, k.left_at_end) << k.what;
    EXPECT_EQ(d.contact_current_nodes.at(a), k.node_after) << k.what;
    // Only the reply fields are reset, and the open flag and open source set by the reply are
    // kept.
    EXPECT_EQ(e["replied"], false) << k.what;
    EXPECT_FALSE(e.contains("replied_at")) << k.what;
    EXPECT_FALSE(e.contains(kReplyEndedAtNode)) << k.what;
    EXPECT_EQ(e["opened"], true) << k.what;
    EXPECT_EQ(e["open_source"], "reply") << k.what;
    EXPECT_EQ(replies_cleared(d).at(a), w.clock.now()) << k.what;
  }
}

TEST(ReplyFlowTest, ContactStillInItsFlowOrUntrackedIsLeftWhereItIs) {
  testing::Workspace w;
  auto c = three_steps(w, "C");
  uint64_t revision;
  {
    auto s = w.state.lock();
    auto& d = c->edit(s);
    Json e = new_tracking_entry();
    e["replied"] = true;
    // This contact replied but is still placed on s1, so re-enabling must not move it.
    d.email_tracking.put("kept@x.org", e);  // an 'If replied' path let it go on
    d.contact_current_nodes.insert({"kept@x.org", std::string("s1")});
    d.email_tracking.put("new@x.org", e);  // never placed: the start places it
    revision = c->revision(s);
  }
  const auto s = w.state.lock();
  EXPECT_FALSE(reenable_contact(*c, s, "stranger@x.org", w.clock.now()).tracked);
  // Re-enabling an unknown address must leave the campaign revision unchanged.
  EXPECT_EQ(c->revision(s), revision);  // nothing to save for an address the campaign lacks
  for (const char* a : {"kept@x.org", "new@x.org"}) {
    const ContactReenabled r = reenable_contact(*c, s, a, w.clock.now());
    EXPECT_TRUE(r.tracked && !r.back_in_flow && !r.left_at_end) << a;
  }
  EXPECT_EQ(c->view(s).contact_current_nodes.at("kept@x.org"), "s1");
  EXPECT_FALSE(c->view(s).contact_current_nodes.contains("new@x.org"));
}

// Every campaign that knows the address, and the replied list, in one action.
TEST(ReplyFlowTest, ReenableActsOnEveryCampaignAndTheRepliedList) {
  testing::Workspace w;
  auto a = three_steps(w, "A");
  auto b = three_steps(w, "B");
  // This campaign never tracks the address and must not show up in the changed list.
  three_steps(w, "Untouched");
  {
    auto s = w.state.lock();
    for (const auto& c : {a, b}) {
      auto& d = c->edit(s);
      Json e = new_tracking_entry();
      e["replied"] = true;
      d.email_tracking.put("ann@x.org", e);
      d.contact_current_nodes.insert({"ann@x.org", std::string(c == a ? "s2" : "s1")});
      end_flow_for_reply(d, "ann@x.org");
    }
    // bob is tracked in A with a fresh entry but is never placed on a node, so he moves no one
    // back into a flow.
    a->edit(s).email_tracking.put("bob@x.org", new_tracking_entry());
  }
  w.lists.add_replied_email("ann@x.org", "A");
  w.lists.add_replied_email("bob@x.org", "A");
  w.lists.add_replied_email("cy@x.org", "B");

  const ReenableReport r =
      reenable_replied_contacts(w.state, w.lists, {" Ann@X.org", "bob@x.org"}, w.clock.now());
  // The count is 2 because both requested addresses are handled, one for each input entry.
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.back_in_flow, (std::vector<std::string>{"ann@x.org → s2 in 'A'", "ann@x.org → s1 in 'B'"}));
  EXPECT_TRUE(r.left_at_end.empty());
  EXPECT_EQ(r.changed, (std::vector<std::shared_ptr<Campaign>>{a, b}));
  EXPECT_EQ(w.lists.replied_emails().size(), 1u);
  EXPECT_TRUE(w.lists.replied_emails().contains("cy@x.org"));
}

}  // namespace
}  // namespace quorvel
