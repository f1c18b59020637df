// Flow edits made by the UI thread while a campaign thread walks the same flow: the contacts
// follow the edited flow, nobody is lost or sent a step twice, and ThreadSanitizer (the CI runs
// this file under it) stays quiet.
#include <gtest/gtest.h>

#include <functional>

#include "engine/flow_edit.h"
#include "engine_harness.h"
#include "model/campaign.h"

namespace quorvel {
namespace {

using namespace std::chrono;
using testing::EngineHarness;
using testing::NodeSpec;

// EngineHarness::run_until, with `awake` called right after each move of the clock: the campaign
// threads that the move woke run while it does.
bool run_until_editing(EngineHarness& h, const std::function<bool()>& done,
                       const std::function<void()>& awake, seconds limit = hours(24)) {
  const TimePoint end = h.clock.now() + limit;
  while (true) {
    if (!h.settle()) return false;
    if (done()) return true;
    if (h.clock.now() >= end) return false;
    TimePoint next = end;
    if (const auto d = h.clock.next_deadline(); d && *d < next) next = *d;
    if (const auto d = h.dispatcher.next_due(); d && *d < next) next = *d;
    if (next <= h.clock.now()) next = h.clock.now() + milliseconds(1);
    h.clock.set(next);
    awake();
  }
}

TEST(FlowEditConcurrencyTest, EditsWhileTheCampaignRunsReachEveryContactOnce) {
  EngineHarness h;
  h.mode.set("bulk");
  h.add_sender("one@quorvel.test");
  for (const auto& [name, subject] : std::vector<std::pair<std::string, std::string>>{
           {"First", "first"}, {"Second", "second"}, {"Third", "third"}, {"Old", "old"}})
    h.add_template(name, subject);
  std::vector<std::string> emails;
  for (int i = 0; i < 8; ++i) emails.push_back("c" + std::to_string(i) + "@x.test");
  // Nobody opens or replies: Q leads on to B, and R ends the flow until its YES exit is
  // relabelled NO.
  const auto campaign =
      h.add_campaign("Spring", emails,
                     {NodeSpec::Step("A", "First", 0, "Q"), NodeSpec::Cond("Q", "If opened", "", "B"),
                      NodeSpec::Step("B", "Second", 2, "R"), NodeSpec::Cond("R", "If replied", "Old", ""),
                      NodeSpec::Step("Old", "Old", 0)});
  h.runner->start_campaign("Spring");

  // One edit per wake-up, each in one hold as the tab makes it, while every contact waits at B.
  std::string added;
  std::vector<std::string> lines;
  int edits = 0;
  int live_at_edits = 0;
  const auto edit = [&] {
    std::vector<std::string> made;
    {
      auto s = h.state.lock();
      const CampaignData& view = campaign->view(s);
      if (edits == 3 || view.status != "Running") return;
      for (const auto& email : emails)
        if (view.contact_current_nodes.find(email) == view.contact_current_nodes.end() ||
            view.contact_current_nodes.at(email) != "B")
          return;
      CampaignData& d = campaign->edit(s);
      if (edits == 0) {
        added = suggest_node_id(d, FlowNodeKind::step);
        made.push_back(add_step_node(d, added, {"Third"}, 0.001).value_or("refused"));
        made.push_back(set_connection(d, added, "next", "Old").value_or("refused"));
      } else if (edits == 1) {
        // The connection editor saved on R's YES exit without touching the label.
        const std::string label = connection_label_to_store(true, connection_editor_label(true, "YES"));
        made.push_back(update_connection(d, "R", "YES", label, added).value_or("refused"));
      } else {
        made.push_back(delete_nodes(d, "Spring", {"Old"}));
      }
      ++edits;
    }
    live_at_edits += h.threads.live_threads();
    for (const auto& line : made) h.log.log(line);
    lines.insert(lines.end(), made.begin(), made.end());
    h.store.save_data();  // the tab writes the data file after each edit
  };
  // Meanwhile the user keeps adding and deleting a node that nothing leads to, while the thread
  // that was just woken reads the flow.
  const auto churn = [&] {
    for (int i = 0; i < 20; ++i) {
      {
        auto s = h.state.lock();
        add_step_node(campaign->edit(s), "Scratch", {"Old"}, 1);
      }
      auto s = h.state.lock();
      delete_nodes(campaign->edit(s), "Spring", {"Scratch"});
    }
  };
  const bool finished = run_until_editing(
      h, [&] { return h.status("Spring") == "Completed"; },
      [&] {
        edit();
        churn();
      });
  h.dispatcher.run_due();
  ASSERT_TRUE(finished) << h.status("Spring");

  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "✅ Added step 'Step6' with template 'Third', Wait=0.001h", "Connected: Step6 --[next]--> Old",
                "Updated connection: R --[NO]--> Step6 (was YES -> Old)", "Deleted 1 node(s) from Spring"}));
  EXPECT_EQ(live_at_edits, 3) << "the campaign thread ran through every edit";
  EXPECT_EQ(h.logged_count("📊 Tracking 8 contacts individually"), 1) << "one thread, never restarted";
  EXPECT_EQ(h.sent().size(), emails.size() * 3);
  for (const auto& to : emails) {
    EXPECT_EQ(h.sent_count(to, "first"), 1) << to;
    EXPECT_EQ(h.sent_count(to, "second"), 1) << to;
    EXPECT_EQ(h.sent_count(to, "third"), 1) << to;
    EXPECT_EQ(h.sent_count(to, "old"), 0) << to;
  }
  auto s = h.state.lock();
  const CampaignData& d = campaign->view(s);
  for (const auto& to : emails) {
    EXPECT_EQ(d.contact_current_nodes.at(to), std::nullopt) << to;
    EXPECT_EQ(std::vector<std::string>(d.contact_timelines.at(to).steps_sent.begin(),
                                       d.contact_timelines.at(to).steps_sent.end()),
              (std::vector<std::string>{"A", "B", "Step6"}))
        << to;
  }
  EXPECT_FALSE(has_node(d, "Old"));
  EXPECT_FALSE(has_node(d, "Scratch"));
  EXPECT_FALSE(has_node(d, "Scratch"));
  EXPECT_EQ(connection_target(d, "Step6", "next"), std::nullopt);
}

}  // namespace
}  // namespace quorvel
