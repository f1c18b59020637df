// Loading a flow file or package into a campaign: merging with renamed ids, the start node,
// waits, templates and the round trip through a saved file.
#include "engine/flow_import.h"

#include <gtest/gtest.h>

#include "engine/flow_export.h"
#include "engine/flow_file.h"
#include "model/campaign.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

// Tests how a parsed FlowFile becomes nodes in a campaign. plan_flow_load plans a merge or a
// replace against a snapshot of the campaign's flow, plan_package_flow plans a package's flow, and
// apply_flow_change writes either plan into the campaign. A merge renames taken ids, points the
// file's connections at the new names, and shifts loaded nodes right of the existing flow. Loaded
// waits are raised to a floor, and the start node follows per-mode rules. Template helpers decide
// which package templates come in and which used names are missing, and the last test saves a flow
// and loads it back unchanged.
FlowFile read_fixture(const std::string& name, FlowFileKind kind) {
  std::string text;
  FlowFile f;
  // EXPECT is used rather than ASSERT, since an ASSERT cannot return from a function that returns
  // a value.
  EXPECT_TRUE(read_flow_file_text(testing::fixture("flows/" + name), text));
  const FlowFileResult r = parse_flow_file(text, kind, f);
  EXPECT_TRUE(r) << r.message;
  return f;
}

FlowFile parse(const std::string& text) {
  FlowFile f;
  const FlowFileResult r = parse_flow_file(text, FlowFileKind::flow, f);
  EXPECT_TRUE(r) << r.message;
  return f;
}

class FlowImportTest : public ::testing::Test {
 protected:
  void add_step(const std::string& id, double x, const std::string& next = "") {
    // Steps sit at y 100 with the Intro template and a 24-hour wait. Only x varies, so the merge
    // shift can be checked.
    auto node = std::make_unique<StepNode>(id, x, 100, "Intro", 24);
    if (!next.empty()) node->connections["next"] = next;
    campaign.flow_nodes.insert_or_assign(id, std::move(node));
  }
  const FlowNode& node(const std::string& id) const { return *campaign.flow_nodes.at(id); }
  const StepNode& step(const std::string& id) const { return dynamic_cast<const StepNode&>(node(id)); }
  // Returns ids in the order flow_nodes keeps, which the merge tests compare as insertion order.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& [id, n] : campaign.flow_nodes) out.push_back(id);
    return out;
  }
  void load(const FlowFile& f, FlowLoadMode mode) {
    // Planning works on a snapshot and changes nothing; the campaign changes only when the plan is
    // applied.
    apply_flow_change(plan_flow_load(f, flow_snapshot(campaign), mode), campaign);
  }

  CampaignData campaign{testing::test_epoch()};
};

TEST_F(FlowImportTest, MergeRenamesATakenIdAndPointsConnectionsAtTheNewId) {
  // Step1 and Step1_1 are both taken, so the file's Step1 must become Step1_2.
  add_step("Step1", 100, "Step1_1");
  add_step("Step1_1", 400);
  campaign.start_node_id = "Step1";
  load(read_fixture("follow_up.flow", FlowFileKind::flow), FlowLoadMode::merge);

  EXPECT_EQ(ids(), (std::vector<std::string>{"Step1", "Step1_1", "Step1_2", "Cond1", "Step2"}));
  EXPECT_EQ(node("Step1_2").node_id, "Step1_2");
  EXPECT_EQ(node("Step2").target("next"), "Step1_2");  // was Step1 in the file
  EXPECT_EQ(node("Step1_2").target("next"), "Cond1");
  EXPECT_EQ(node("Step1").target("next"), "Step1_1");             // the campaign's own nodes are untouched
  EXPECT_EQ(node("Cond1").connections, (Json{{"NO", "Step2"}}));  // YES had no target
  // Shifted by the right-most edge (Step1_1 at 400, 140 wide) plus 100 units.
  EXPECT_EQ(node("Step1_2").x, 740);
  // Each loaded x moves by 400 + 140 + 100 = 640, so 100 becomes 740 and 320.5 becomes 960.5. y
  // keeps the file's value.
  EXPECT_EQ(node("Step2").x, 960.5);
  EXPECT_EQ(node("Step2").y, 335);
  // A merge keeps the campaign's start node.
  EXPECT_EQ(campaign.start_node_id, "Step1");
}

TEST_F(FlowImportTest, MergeRenamesPastIdsTheLoadItselfTook) {
  add_step("A", 0);
  // The file's A collides with the campaign and becomes A_1. That name belongs to the file's own
  // A_1, which therefore moves on to A_1_1.
  load(parse(R"({"nodes": {"A": {"node_type": "step", "connections": {"next": "A_1"}},
                           "A_1": {"node_type": "step", "connections": {"next": "A"}},
                           "B": {"node_type": "step", "connections": {"next": "Elsewhere", "skip": "A"}}}})"),
       FlowLoadMode::merge);
  EXPECT_EQ(ids(), (std::vector<std::string>{"A", "A_1", "A_1_1", "B"}));
  // The file's A pointed at A_1, which is now A_1_1, and the file's A_1 pointed at A, which is now
  // A_1.
  EXPECT_EQ(node("A_1").target("next"), "A_1_1");
  EXPECT_EQ(node("A_1_1").target("next"), "A_1");
  // A target the file does not hold keeps its text, and is stored only when the flow has it.
  EXPECT_EQ(node("B").connections, (Json{{"skip", "A_1"}}));
}

TEST_F(FlowImportTest, StartNodeRulesInBothModes) {
  // Each row sets the campaign's start and the file's start_node_id, loads a file holding Old and
  // B, and checks the start left afterwards.
  struct Case {
    const char* name;
    FlowLoadMode mode;
    std::optional<std::string> campaign_start;
    const char* file_start;  // JSON
    std::optional<std::string> expected;
  } cases[] = {
      {"replace takes the file's", FlowLoadMode::replace, "Old", R"("B")", "B"},
      {"replace, file start not in the file", FlowLoadMode::replace, "Old", R"("Nowhere")", std::nullopt},
      {"replace, file without start", FlowLoadMode::replace, "Old", "null", std::nullopt},
      {"merge keeps the campaign's", FlowLoadMode::merge, "Old", R"("B")", "Old"},
      {"merge without a start takes the file's, renamed", FlowLoadMode::merge, std::nullopt, R"("Old")",
       "Old_1"},
      {"merge, an empty start counts as none", FlowLoadMode::merge, "", R"("B")", "B"},
      {"merge without a start, file start missing", FlowLoadMode::merge, std::nullopt, R"("Nowhere")",
       std::nullopt},
  };
  for (const Case& c : cases) {
    campaign.flow_nodes.clear();
    // Old is added again each round, so every merge meets a taken id.
    add_step("Old", 100);
    campaign.start_node_id = c.campaign_start;
    load(parse(std::string(R"({"nodes": {"Old": {"node_type": "step"}, "B": {"node_type": "condition"}},
                               "start_node_id": )") +
               c.file_start + "}"),
         c.mode);
    // In replace mode the file's start is taken only if the file holds that node. In merge mode a
    // non-empty campaign start wins. Otherwise the file's start is taken under its new name, Old
    // becoming Old_1.
    EXPECT_EQ(campaign.start_node_id, c.expected) << c.name;
  }
}

TEST_F(FlowImportTest, WaitsAndTemplatesOfLoadedSteps) {
  // Each row is one step record, with the wait and templates the loaded step ends with.
  struct Case {
    const char* record;
    double wait;
    std::vector<std::string> templates;
  } cases[] = {
      {R"({"node_type": "step", "wait_hours": 0, "template": "A"})", 0.1, {"A"}},
      {R"({"node_type": "step", "wait_hours": -5, "templates": ["A", "", "B"]})", 0.1, {"A", "B"}},
      {R"({"node_type": "step", "wait_hours": 0.001, "templates": [], "template": "C"})", 0.01, {"C"}},
      {R"({"node_type": "step"})", 24, {}},
      {R"({"node_type": "step", "wait_hours": 2.5})", 2.5, {}},
      {R"({"node_type": "note", "wait_hours": 3, "template": "A"})", 24, {}},
  };
  // Waits of zero or below become 0.1, and positive waits under 0.01 become 0.01; an absent wait
  // is 24. Empty template names are dropped, and an empty templates list falls back to template. A
  // record of type note comes in as a step with the default wait and no template.
  for (const auto& c : cases) {
    // Replace mode removes the previous row's S before loading.
    load(parse(std::string(R"({"nodes": {"S": )") + c.record + "}}"), FlowLoadMode::replace);
    EXPECT_EQ(step("S").wait_hours, c.wait) << c.record;
    EXPECT_EQ(step("S").templates, c.templates) << c.record;
    // Whatever the record's type, the loaded node is a step.
    EXPECT_EQ(step("S").node_type, "step") << c.record;
  }
}

TEST_F(FlowImportTest, PackageReplacesTheFlowWithWaitsOfAtLeastAHundredthOfAnHour) {
  add_step("Mine", 100);
  campaign.start_node_id = "Mine";
  // A package plan needs no snapshot: the package's nodes replace the campaign's, so Mine goes.
  apply_flow_change(plan_package_flow(read_fixture("follow_up.cpkg", FlowFileKind::package)), campaign);

  EXPECT_EQ(ids(), (std::vector<std::string>{"Step1", "Cond1", "Step2"}));  // the note is left out
  // Step2's wait ends at the 0.01 floor.
  EXPECT_EQ(step("Step2").wait_hours, 0.01);
  EXPECT_EQ(step("Step2").templates, std::vector<std::string>{"Nudge A"});  // the record's list is not used
  EXPECT_EQ(dynamic_cast<const ConditionNode&>(node("Cond1")).condition_type, "If opened");
  // Kept though the package has no such node; the canvas does not draw it.
  EXPECT_EQ(node("Cond1").connections, (Json{{"YES", "Gone"}, {"NO", "Step2"}}));
  // The start comes from the package.
  EXPECT_EQ(campaign.start_node_id, "Step1");

  // An empty node map empties the flow.
  apply_flow_change(plan_package_flow(parse(R"({"nodes": {}, "start_node_id": "Nowhere"})")), campaign);
  EXPECT_TRUE(campaign.flow_nodes.empty());
  EXPECT_EQ(campaign.start_node_id, "Nowhere");  // taken as it stands
}

// The thread option goes into a package and comes back; a file from before it reads as unset.
TEST_F(FlowImportTest, ThreadOptionSurvivesAPackageAndIsUnsetWhereAbsent) {
  // Only Reply has the option set, so First checks that false stays false.
  add_step("First", 100, "Reply");
  add_step("Reply", 300);
  dynamic_cast<StepNode&>(*campaign.flow_nodes.at("Reply")).reply_in_thread = true;
  const std::vector<Json> library{{{"name", "Intro"}, {"subject", "S"}, {"body", "B"}}};
  // A package text is written and parsed back, as a real file would be.
  const std::string text =
      flow_file_text(flow_package_document("C", campaign, library, testing::test_epoch()).document);
  FlowFile package;
  ASSERT_TRUE(parse_flow_file(text, FlowFileKind::package, package));
  CampaignData other{testing::test_epoch()};
  // Loading into a fresh campaign means no existing node can collide.
  apply_flow_change(plan_package_flow(package), other);
  EXPECT_FALSE(dynamic_cast<const StepNode&>(*other.flow_nodes.at("First")).reply_in_thread);
  EXPECT_TRUE(dynamic_cast<const StepNode&>(*other.flow_nodes.at("Reply")).reply_in_thread);

  // Neither fixture sets the option, so every step reads false.
  load(read_fixture("follow_up.flow", FlowFileKind::flow), FlowLoadMode::replace);
  for (const auto& [id, n] : campaign.flow_nodes)
    if (const auto* s = dynamic_cast<const StepNode*>(n.get())) EXPECT_FALSE(s->reply_in_thread) << id;
  apply_flow_change(plan_package_flow(read_fixture("follow_up.cpkg", FlowFileKind::package)), campaign);
  for (const auto& [id, n] : campaign.flow_nodes)
    if (const auto* s = dynamic_cast<const StepNode*>(n.get())) EXPECT_FALSE(s->reply_in_thread) << id;
}

TEST(FlowTemplates, ConflictAnswersDecideWhatIsImported) {
  const FlowFile package = read_fixture("follow_up.cpkg", FlowFileKind::package);
  const std::vector<Json> library{
      {{"name", "Intro"}, {"subject", "Mine"}, {"body", "My intro"}, {"extra", 1}},
      {{"name", "nudge a"}, {"subject", "Other case"}}};
  // Intro is in both the package and the library. nudge a differs in case from Nudge A, so it is
  // no conflict.
  const std::vector<std::string> conflicts = template_conflicts(package, template_names(library));
  EXPECT_EQ(conflicts, std::vector<std::string>{"Intro"});  // names match case-sensitively

  // yes brings in both package templates, no brings in none, and cancel gives nullopt to stop the
  // import.
  struct Case {
    YesNoCancel answer;
    std::optional<size_t> imported;
  } cases[] = {{YesNoCancel::yes, 2}, {YesNoCancel::no, 0}, {YesNoCancel::cancel, std::nullopt}};
  for (const Case& c : cases) {
    const auto records = templates_to_import(package, conflicts, c.answer);
    // Compares the count, or nullopt when the import was cancelled.
    EXPECT_EQ(records ? std::optional<size_t>(records->size()) : std::nullopt, c.imported);
  }
  // Without conflicts nothing was asked: everything comes in.
  EXPECT_EQ(templates_to_import(package, {}, YesNoCancel::cancel)->size(), 2u);

  std::vector<Json> lib = library;
  // A record whose name is already in the library replaces it at the same index and gives an
  // Updated line. A new name is appended and gives an Added line.
  const auto lines = import_templates(package.templates, lib);
  EXPECT_EQ(lines, (std::vector<std::string>{"📝 Updated template: Intro", "📝 Added template: Nudge A"}));
  ASSERT_EQ(lib.size(), 3u);
  EXPECT_EQ(lib[0], package.templates[0]);  // replaced in its place
  EXPECT_EQ(lib[1], library[1]);
  EXPECT_EQ(lib[2], package.templates[1]);
}

TEST(FlowTemplates, MissingTemplatesAreTheUnknownNamesOfTemplatesUsed) {
  const FlowFile f = parse(R"({"nodes": {}, "templates_used": ["Intro", "Nudge A", "Intro", "Gone"]})");
  // Names keep the order of templates_used and are listed once each, so the repeated Intro is
  // reported once.
  EXPECT_EQ(missing_templates(f, {"Nudge A"}), (std::vector<std::string>{"Intro", "Gone"}));
  // When every used name is known, the result is empty.
  EXPECT_TRUE(missing_templates(f, {"Intro", "Nudge A", "Gone"}).empty());
}

TEST_F(FlowImportTest, SavedFlowLoadsBackTheSame) {
  // The nodes cover what the file must carry: a non-ASCII id, fractional positions, two templates,
  // the thread option, an empty template and the 0.01 wait.
  auto welcome = std::make_unique<StepNode>("Welcome", 100, 100, "Intro", 24);
  welcome->connections["next"] = "Check";
  auto check = std::make_unique<ConditionNode>("Check", 120.25, 262.5, "If opened");
  check->connections["YES"] = "Thanks ✉";
  check->connections["NO"] = "Welcome";
  auto thanks =
      std::make_unique<StepNode>("Thanks ✉", 380, 260, std::vector<std::string>{"Merci à vous", "B"}, 0.5);
  thanks->reply_in_thread = true;
  auto bare = std::make_unique<StepNode>("Bare", 640, 100, "", 0.01);
  campaign.flow_nodes.insert_or_assign("Welcome", std::move(welcome));
  campaign.flow_nodes.insert_or_assign("Check", std::move(check));
  campaign.flow_nodes.insert_or_assign("Thanks ✉", std::move(thanks));
  campaign.flow_nodes.insert_or_assign("Bare", std::move(bare));
  campaign.start_node_id = "Check";
  const Json saved = flow_file_document("C", campaign, testing::test_epoch()).document;
  EXPECT_EQ(saved["nodes"]["Thanks ✉"]["reply_in_thread"], true);
  EXPECT_FALSE(saved["nodes"]["Welcome"].contains("reply_in_thread"));  // written only when set

  CampaignData other{testing::test_epoch()};
  // other starts with a node of its own, to show that replace removes it.
  other.flow_nodes.insert_or_assign("Old", std::make_unique<ConditionNode>("Old", 0, 0));
  FlowFile file;
  ASSERT_TRUE(parse_flow_file(flow_file_text(saved), FlowFileKind::flow, file));
  apply_flow_change(plan_flow_load(file, flow_snapshot(other), FlowLoadMode::replace), other);
  // Comparing whole documents checks ids, positions, connections, templates, waits, the thread
  // option and the start node at once. Old would break the equality if it survived.
  EXPECT_EQ(flow_file_document("C", other, testing::test_epoch()).document, saved);
}

}  // namespace
}  // namespace quorvel
