// The flowchart's edits of nodes and connections: ids, placement, what each change leaves in
// the flow and the lines and box texts it gives.
#include "engine/flow_edit.h"

#include <gtest/gtest.h>

#include "model/campaign.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;  // label -> target

// Exercises the flow-editing functions against a CampaignData that the fixture fills node by node.
// The functions cover suggested ids and default positions, adding and updating steps and
// conditions, deleting nodes and connections, the start node, summaries, property boxes and
// connection labels. The step and condition helpers insert nodes straight into flow_nodes with
// insert_or_assign, without going through the edit functions. That lets each test build a graph,
// make one edit call, and check both the returned line and what the call left behind. Results are
// read back through node, step_node and connections, which throw instead of returning empty when
// an id is absent or is of the other kind.
class FlowEditTest : public ::testing::Test {
 protected:
  // Places a step at x 100 with a 24-hour wait. An empty next leaves the node with no connection
  // at all, and a repeated id replaces the earlier node.
  void step(const std::string& id, double y, const std::string& next = "",
            std::vector<std::string> templates = {"Intro"}) {
    auto node = std::make_unique<StepNode>(id, 100, y, templates, 24);
    if (!next.empty()) node->connections["next"] = next;
    campaign.flow_nodes.insert_or_assign(id, std::move(node));
  }
  // Builds an 'If replied' condition at x 100. Each exit is stored only when a target is given, so
  // a test can leave YES or NO absent.
  void condition(const std::string& id, double y, const std::string& yes = "", const std::string& no = "") {
    auto node = std::make_unique<ConditionNode>(id, 100, y, "If replied");
    if (!yes.empty()) node->connections["YES"] = yes;
    if (!no.empty()) node->connections["NO"] = no;
    campaign.flow_nodes.insert_or_assign(id, std::move(node));
  }
  // at throws when the id is absent, so looking up a deleted node fails the test instead of
  // reading nothing.
  const FlowNode& node(const std::string& id) const { return *campaign.flow_nodes.at(id); }
  // The reference dynamic_cast throws std::bad_cast when the node is a condition, so a wrong kind
  // fails loudly.
  const StepNode& step_node(const std::string& id) const { return dynamic_cast<const StepNode&>(node(id)); }
  // Flattens a node's connections into label and target pairs for direct comparison.
  // get<std::string> expects every target to be text, which holds for the nodes these tests build.
  Labels connections(const std::string& id) const {
    Labels out;
    for (const auto& [label, target] : node(id).connections.items())
      out.emplace_back(label, target.get<std::string>());
    return out;
  }

  // Every test starts from an empty flow built on the shared test epoch.
  CampaignData campaign{testing::test_epoch()};
};

TEST_F(FlowEditTest, SuggestedIdCountsNodesOfAnyKindAndMayNameAnExistingNode) {
  // With no nodes the count is zero, so both kinds suggest number 1.
  EXPECT_EQ(suggest_node_id(campaign, FlowNodeKind::step), "Step1");
  EXPECT_EQ(suggest_node_id(campaign, FlowNodeKind::condition), "Cond1");
  step("Step1", 100);
  step("Step3", 300);  // Step2 was deleted
  // The number is the node count plus one. Two nodes give Step3, which collides with the existing
  // Step3 instead of filling the gap at Step2.
  EXPECT_EQ(suggest_node_id(campaign, FlowNodeKind::step), "Step3");
  EXPECT_TRUE(has_node(campaign, "Step3"));
  EXPECT_FALSE(add_step_node(campaign, "Step3", {"Other"}, 1)) << "a taken id is refused";
  // The refused add leaves the existing node as it was, template included.
  EXPECT_EQ(step_node("Step3").template_name, "Intro");
  condition("Q", 500);
  // Three nodes of mixed kinds give Cond4, so the count is taken over all nodes, not per kind.
  EXPECT_EQ(suggest_node_id(campaign, FlowNodeKind::condition), "Cond4");
  EXPECT_FALSE(has_node(campaign, "step1")) << "ids are case-sensitive";
  // A lower-case id differs from Step1 and is accepted.
  EXPECT_TRUE(add_step_node(campaign, "step1", {"Intro"}, 1));
}

TEST_F(FlowEditTest, NewNodesGoOneHundredBelowTheLowestBottomEdge) {
  // An empty flow places the first node at (100, 100).
  EXPECT_EQ(default_node_position(campaign), std::make_pair(100.0, 100.0));
  ASSERT_TRUE(add_condition_node(campaign, "C", "Cond1", "If opened"));
  EXPECT_EQ(node("Cond1").x, 100);
  EXPECT_EQ(node("Cond1").y, 100);

  campaign.flow_nodes.clear();
  step("A", 150);       // bottom 250
  condition("Q", 300);  // bottom 380: the lowest, although a step is taller
  // Steps are 100 tall and conditions 80. A ends at 250 and Q at 380, so the next y is 380 + 100 =
  // 480.
  EXPECT_EQ(default_node_position(campaign), std::make_pair(100.0, 480.0));
  ASSERT_TRUE(add_step_node(campaign, "B", {"Intro"}, 24));
  // The add uses the default position, so B lands at 480. Its bottom edge at 580 moves the next
  // default to 680.
  EXPECT_EQ(node("B").y, 480);
  EXPECT_EQ(default_node_position(campaign), std::make_pair(100.0, 680.0));  // below the new step
}

// One row of the step table: the wait typed in, the wait the node keeps, and the tails of the add
// and update lines.
struct StepCase {
  std::vector<std::string> templates;
  double entered;
  double stored;
  std::string added;    // after "✅ Added step 'S1' "
  std::string updated;  // after "✏️ Updated step 'S1': "
};

TEST_F(FlowEditTest, StepsAreAddedAndUpdatedWithTheirTemplatesWaitAndLine) {
  // The third row shows the floor: a wait of 0.001 is stored as 0.01, yet both lines echo the
  // entered 0.001. A whole-number wait is printed with one decimal, as 24.0h, and the add and
  // update lines word the shuffle case differently.
  const std::vector<StepCase> cases{
      {{"Intro"}, 24, 24, "with template 'Intro', Wait=24.0h", "Template='Intro', Wait=24.0h"},
      {{"A", "B", "C"},
       0.5,
       0.5,
       "with 3 templates (shuffle mode), Wait=0.5h",
       "3 templates (shuffle), Wait=0.5h"},
      {{"Intro"}, 0.001, 0.01, "with template 'Intro', Wait=0.001h", "Template='Intro', Wait=0.001h"},
  };
  for (const auto& c : cases) {
    // Labels failures with the row's add line, since one test runs several rows.
    SCOPED_TRACE(c.added);
    // Clearing first lets S1 be added again; otherwise the add would be refused as a taken id.
    campaign.flow_nodes.clear();
    EXPECT_EQ(add_step_node(campaign, "S1", c.templates, c.entered), "✅ Added step 'S1' " + c.added);
    const StepNode& added = step_node("S1");
    EXPECT_EQ(added.node_type, "step");
    EXPECT_EQ(added.templates, c.templates);
    // The first template becomes template_name, and shuffle is on exactly when more than one
    // template is given.
    EXPECT_EQ(added.template_name, c.templates.front());
    EXPECT_EQ(added.shuffle_templates, c.templates.size() > 1);
    EXPECT_DOUBLE_EQ(added.wait_hours, c.stored);

    // Updating the other way round: from a different step to this case's values.
    campaign.flow_nodes.clear();
    // Starts from two other templates and a next link, so the update must rewrite every template
    // field and still keep the connection.
    step("S1", 100, "S2", {"Old1", "Old2"});
    EXPECT_EQ(update_step_node(campaign, "S1", c.templates, c.entered),
              "✏️ Updated step 'S1': " + c.updated);
    const StepNode& updated = step_node("S1");
    EXPECT_EQ(updated.templates, c.templates);
    EXPECT_EQ(updated.template_name, c.templates.front());
    EXPECT_EQ(updated.shuffle_templates, c.templates.size() > 1);
    EXPECT_DOUBLE_EQ(updated.wait_hours, c.stored);
    EXPECT_EQ(connections("S1"), (Labels{{"next", "S2"}})) << "an edit keeps the connections";
  }
}

TEST_F(FlowEditTest, ConditionsAreAddedAndRetyped) {
  // The add line names the campaign passed in, while the update line below does not.
  EXPECT_EQ(add_condition_node(campaign, "Spring", "Cond1", "If replied"),
            "Added condition node 'Cond1' (If replied) to Spring");
  EXPECT_EQ(dynamic_cast<const ConditionNode&>(node("Cond1")).condition_type, "If replied");
  EXPECT_EQ(update_condition_node(campaign, "Cond1", "If opened"),
            "✏️ Updated condition 'Cond1': If opened");
  EXPECT_EQ(dynamic_cast<const ConditionNode&>(node("Cond1")).condition_type, "If opened");
  // A second add of the same id and an add with an empty id are both refused.
  EXPECT_FALSE(add_condition_node(campaign, "Spring", "Cond1", "If opened"));
  EXPECT_FALSE(add_condition_node(campaign, "Spring", "", "If opened"));

  // A plain step lets the kind checks of both update functions be tried in each direction.
  step("S", 400);
  EXPECT_FALSE(update_condition_node(campaign, "S", "If opened")) << "not a condition";
  EXPECT_FALSE(update_step_node(campaign, "Cond1", {"Intro"}, 1)) << "not a step";
  EXPECT_FALSE(update_condition_node(campaign, "Gone", "If opened"));
}

TEST_F(FlowEditTest, DeletingNodesRemovesEveryConnectionToThemAndAStartAmongThem) {
  // T is the target of A's next and of both of Q's exits, while T and Other point at A, which
  // stays.
  step("A", 100, "T");
  condition("Q", 300, "T", "T");
  step("T", 500, "A");
  step("Other", 700, "A");
  campaign.start_node_id = "T";
  // A contact sitting at T shows that deleting a node leaves contact positions alone.
  campaign.contact_current_nodes.emplace("a@x.test", "T");

  // The count in the line is the number of ids asked for.
  EXPECT_EQ(delete_nodes(campaign, "Spring", {"T"}), "Deleted 1 node(s) from Spring");
  EXPECT_FALSE(has_node(campaign, "T"));
  EXPECT_EQ(connections("A"), Labels{});
  EXPECT_EQ(connections("Q"), Labels{}) << "both YES and NO went to the deleted node";
  EXPECT_EQ(connections("Other"), (Labels{{"next", "A"}}));
  // The start node was T, so it is cleared.
  EXPECT_FALSE(campaign.start_node_id);
  EXPECT_EQ(campaign.contact_current_nodes.at("a@x.test"), "T") << "the run loop handles the contact";

  // A start node that stays, and a reference to a node already gone.
  campaign.start_node_id = "A";
  // Gone is counted although no such node exists, giving 2. Only A and Other remain.
  EXPECT_EQ(delete_nodes(campaign, "Spring", {"Q", "Gone"}), "Deleted 2 node(s) from Spring");
  EXPECT_EQ(campaign.start_node_id, "A");
  EXPECT_EQ(campaign.flow_nodes.size(), 2u);
}

TEST_F(FlowEditTest, StartNodeIsSetAndClearedWithTheFlow) {
  step("b", 100);
  step("B", 300);
  step("A", 500);
  // Sorting is by character code, so upper-case B comes before lower-case b.
  EXPECT_EQ(sorted_node_ids(campaign), (std::vector<std::string>{"A", "B", "b"}));
  // The second argument leaves that one id out of the list.
  EXPECT_EQ(sorted_node_ids(campaign, "B"), (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(set_start_node(campaign, "Spring", "B"), "Set start node to 'B' for campaign 'Spring'");
  EXPECT_EQ(campaign.start_node_id, "B");
  // An unknown id is refused and the earlier start stays.
  EXPECT_FALSE(set_start_node(campaign, "Spring", "Gone"));
  EXPECT_EQ(campaign.start_node_id, "B");

  // Clearing removes the start node as well as the nodes.
  EXPECT_EQ(clear_flow(campaign, "Spring"), "Flowchart cleared for campaign: Spring");
  EXPECT_TRUE(campaign.flow_nodes.empty());
  EXPECT_FALSE(campaign.start_node_id);
}

TEST_F(FlowEditTest, UpdateSummaryCountsConnectionEntriesAndDistinctFirstTemplates) {
  EXPECT_EQ(flow_updated_line("Spring"), "✅ Campaign flow updated for 'Spring'");
  step("A", 100, "Q", {"Intro", "Second"});  // only the first template counts
  condition("Q", 300, "B", "C");
  step("B", 500, "", {"Intro"});
  step("C", 700, "", {"Second"});
  step("D", 900, "", {});  // no template: no name
  // Connections counts stored entries: A's next plus Q's YES and NO make 3. Templates used counts
  // distinct first templates: Intro from A and B, Second from C and none from D, making 2.
  EXPECT_EQ(flow_update_summary(campaign, "Spring"),
            "Campaign flow saved successfully!\n\nCampaign: Spring\nNodes: 5\nConnections: 3\n"
            "Templates used: 2\nStart node: Not set");
  campaign.start_node_id = "A";
  // Once a start is set, the last line names it instead of Not set.
  EXPECT_TRUE(flow_update_summary(campaign, "Spring").ends_with("\nStart node: A"));
}

TEST_F(FlowEditTest, PropertiesOfNodesAndConnections) {
  step("A", 150.5, "Q");
  // With x 99.6 and y 150.5 the box prints the position with no decimals, as 100 and 150.
  campaign.flow_nodes.at("A")->x = 99.6;
  step("Bare", 400, "", {});
  // Q's NO points at an id that no node has, for the absent-target case.
  condition("Q", 300, "A", "Deleted");
  // Each item is paired with the box it should open, or nullopt when nothing is shown.
  struct Case {
    FlowItemRef item;
    std::optional<PropertiesBox> box;
  };
  // A step without templates shows Template: None, and a connection whose target is absent reports
  // the target type as unknown. An unknown node, an unknown label or an unknown source gives no
  // box.
  const std::vector<Case> cases{
      {FlowItemRef::node_ref("A"),
       PropertiesBox{"Node Properties",
                     "Node ID: A\nType: step\nPosition: (100, 150)\nTemplate: Intro\nWait: 24.0h\n"
                     "Outgoing Connections: 1"}},
      {FlowItemRef::node_ref("Bare"),
       PropertiesBox{"Node Properties",
                     "Node ID: Bare\nType: step\nPosition: (100, 400)\nTemplate: None\nWait: 24.0h\n"
                     "Outgoing Connections: 0"}},
      {FlowItemRef::node_ref("Q"),
       PropertiesBox{"Node Properties",
                     "Node ID: Q\nType: condition\nPosition: (100, 300)\nCondition: If replied\n"
                     "Outgoing Connections: 2"}},
      {FlowItemRef::connection_ref("Q", "YES"),
       PropertiesBox{"Connection Properties",
                     "Connection: Q --[YES]--> A\nSource Type: condition\nTarget Type: step"}},
      {FlowItemRef::connection_ref("Q", "NO"),
       PropertiesBox{"Connection Properties",
                     "Connection: Q --[NO]--> Deleted\nSource Type: condition\n"
                     "Target Type: Unknown (Node Deleted)"}},
      {FlowItemRef::node_ref("Gone"), std::nullopt},
      {FlowItemRef::connection_ref("A", "YES"), std::nullopt},
      {FlowItemRef::connection_ref("Gone", "next"), std::nullopt},
  };
  for (const auto& c : cases) {
    // The trace names the node and the label, or (node) for a node reference.
    SCOPED_TRACE(c.item.node + " " + c.item.label.value_or("(node)"));
    const auto box = item_properties(campaign, c.item);
    // ASSERT ends the test on a mismatch, so the dereferences below never reach an empty optional.
    ASSERT_EQ(box.has_value(), c.box.has_value());
    if (!box) continue;
    EXPECT_EQ(box->title, c.box->title);
    EXPECT_EQ(box->text, c.box->text);
  }
}

// Checks two mappings: the label the connection editor shows when it opens, and the label stored
// from the text it returns.
TEST(FlowConnectionLabelTest, EditorOpensWithAndStoresTheseLabels) {
  struct Case {
    bool condition;
    std::string label, opens_with;
  };
  // For a condition the editor opens on the other exit: YES for NO, and NO for YES or any other
  // label. A step keeps its label, and an empty one is shown as next.
  for (const Case& c : std::vector<Case>{{true, "YES", "NO"},
                                         {true, "NO", "YES"},
                                         {true, "maybe", "NO"},
                                         {false, "next", "next"},
                                         {false, "", "next"},
                                         {false, "later", "later"}})
    EXPECT_EQ(connection_editor_label(c.condition, c.label), c.opens_with) << c.condition << " " << c.label;

  struct Stored {
    bool condition;
    std::string text, stored;
  };
  // Stored text is trimmed of spaces and tabs. An empty result becomes next for a step and YES for
  // a condition, and spaces inside the text are kept.
  for (const Stored& c : std::vector<Stored>{{false, "  later \t", "later"},
                                             {false, "   ", "next"},
                                             {false, "", "next"},
                                             {true, "", "YES"},
                                             {true, " NO ", "NO"},
                                             {true, "a b", "a b"}})
    EXPECT_EQ(connection_label_to_store(c.condition, c.text), c.stored)
        << c.condition << " '" << c.text << "'";
}

TEST_F(FlowEditTest, ConnectionsAreSetReplacingAnEarlierOne) {
  step("A", 100);
  step("B", 300);
  // Q starts with YES pointing at A, so the first set_connection replaces an existing exit instead
  // of adding one.
  condition("Q", 500, "A");
  EXPECT_TRUE(is_condition(campaign, "Q"));
  EXPECT_FALSE(is_condition(campaign, "A"));
  EXPECT_FALSE(is_condition(campaign, "Gone"));

  EXPECT_EQ(connection_target(campaign, "Q", "YES"), "A");
  EXPECT_EQ(set_connection(campaign, "Q", "YES", "B"), "Connected: Q --[YES]--> B");
  // The old YES target is gone, and no NO exit appears.
  EXPECT_EQ(connections("Q"), (Labels{{"YES", "B"}}));
  EXPECT_EQ(set_connection(campaign, "A", "next", "Q"), "Connected: A --[next]--> Q");
  EXPECT_EQ(connection_target(campaign, "A", "next"), "Q");
  // An unset label reads as nullopt.
  EXPECT_EQ(connection_target(campaign, "A", "NO"), std::nullopt);

  // A self-loop, an unknown target and an unknown source are all refused, leaving A's link as set
  // above.
  EXPECT_FALSE(set_connection(campaign, "A", "next", "A"));
  EXPECT_FALSE(set_connection(campaign, "A", "next", "Gone"));
  EXPECT_FALSE(set_connection(campaign, "Gone", "next", "A"));
  EXPECT_EQ(connections("A"), (Labels{{"next", "Q"}}));
}

TEST_F(FlowEditTest, EditingAConnectionMovesItToTheStoredLabel) {
  step("A", 100, "B");
  step("B", 300);
  step("C", 500);
  condition("Q", 700, "B", "C");

  // A step's "next" relabelled: stored under the new label only.
  const std::string label = connection_label_to_store(false, " later ");
  // The old label is removed and the new one stored. The line reports the old label and its old
  // target.
  EXPECT_EQ(update_connection(campaign, "A", "next", label, "C"),
            "Updated connection: A --[later]--> C (was next -> B)");
  EXPECT_EQ(connections("A"), (Labels{{"later", "C"}}));

  // A condition's YES saved with the label untouched: it becomes the NO exit, replacing NO.
  const std::string no = connection_label_to_store(true, connection_editor_label(true, "YES"));
  // The editor opens YES as NO, and storing that text unchanged yields NO. The update therefore
  // moves YES onto NO, and B replaces C there.
  EXPECT_EQ(update_connection(campaign, "Q", "YES", no, "B"),
            "Updated connection: Q --[NO]--> B (was YES -> B)");
  EXPECT_EQ(connections("Q"), (Labels{{"NO", "B"}}));

  // Same label, new target.
  EXPECT_EQ(update_connection(campaign, "Q", "NO", "NO", "A"),
            "Updated connection: Q --[NO]--> A (was NO -> B)");
  EXPECT_EQ(connections("Q"), (Labels{{"NO", "A"}}));

  // Gone connection, gone target, or the source itself: nothing changes.
  EXPECT_FALSE(update_connection(campaign, "Q", "YES", "NO", "C"));
  EXPECT_FALSE(update_connection(campaign, "Q", "NO", "YES", "Gone"));
  // A target equal to the source is refused, as in set_connection.
  EXPECT_FALSE(update_connection(campaign, "Q", "NO", "YES", "Q"));
  EXPECT_EQ(connections("Q"), (Labels{{"NO", "A"}}));
}

TEST_F(FlowEditTest, DeletingConnectionsGivesOneLinePerConnectionStillThere) {
  step("A", 100, "Q");
  step("B", 300);
  condition("Q", 500, "A", "B");
  // The list mixes a node reference, YES twice and a connection from an absent node.
  const std::vector<FlowItemRef> refs{FlowItemRef::connection_ref("Q", "YES"), FlowItemRef::node_ref("A"),
                                      FlowItemRef::connection_ref("Q", "NO"),
                                      FlowItemRef::connection_ref("Q", "YES"),
                                      FlowItemRef::connection_ref("Gone", "next")};
  // Lines come in list order. The second YES finds that connection already deleted and adds no
  // line.
  EXPECT_EQ(
      delete_connections(campaign, refs),
      (std::vector<std::string>{"Deleted connection: Q --[YES]--> A", "Deleted connection: Q --[NO]--> B"}));
  EXPECT_EQ(connections("Q"), Labels{});
  EXPECT_EQ(connections("A"), (Labels{{"next", "Q"}})) << "a node reference deletes nothing";
  // The referenced node itself also survives.
  EXPECT_TRUE(has_node(campaign, "A"));
}

}  // namespace
}  // namespace quorvel
