// Reading flow files and packages: what is accepted, and the error each bad input gets.
#include "engine/flow_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_support.h"

namespace quorvel {
namespace {

// Tests read_flow_file_text, which loads a file's text under a size limit. Also tests
// parse_flow_file, which turns flow or package JSON into a FlowFile of node records, connections
// with optional targets, and template lists. Each parse writes into a FlowFile the caller passes
// in. It returns a FlowFileResult that tests true on success and otherwise carries an error kind
// and a message. The cases cover the two fixture files, each refused input shape, repeated keys,
// and a file too large to read.
TEST(FlowFile, ReadsTheFixtureFlowWithEveryField) {
  std::string text;
  ASSERT_TRUE(read_flow_file_text(testing::fixture("flows/follow_up.flow"), text));
  FlowFile f;
  ASSERT_TRUE(parse_flow_file(text, FlowFileKind::flow, f));
  EXPECT_EQ(f.exported_from, "Spring launch");
  EXPECT_EQ(f.start_node_id, "Step1");
  EXPECT_EQ(f.templates_used, (std::vector<std::string>{"Intro", "Nudge A"}));
  ASSERT_EQ(f.nodes.size(), 3u);
  // Nodes keep the order of the file, so the condition is the second record.
  const FlowNodeRecord& cond = f.nodes[1];
  EXPECT_EQ(cond.id, "Cond1");
  EXPECT_EQ(cond.condition_type, "If replied");
  using Conn = std::pair<std::string, std::optional<std::string>>;
  // A null target becomes nullopt instead of dropping the connection.
  EXPECT_EQ(cond.connections, (std::vector<Conn>{{"YES", std::nullopt}, {"NO", "Step2"}}));
  const FlowNodeRecord& step = f.nodes[2];
  EXPECT_EQ(step.x, 320.5);
  EXPECT_EQ(step.templates, (std::vector<std::string>{"Nudge A", "Nudge B"}));
  // A zero wait is kept as read; the parser applies no floor.
  EXPECT_EQ(step.wait_hours, 0.0);
}

TEST(FlowFile, PackageKeepsItsTemplateRecordsAndStepsReadOnlyTheirFirstTemplate) {
  std::string text;
  ASSERT_TRUE(read_flow_file_text(testing::fixture("flows/follow_up.cpkg"), text));
  FlowFile f;
  ASSERT_TRUE(parse_flow_file(text, FlowFileKind::package, f));
  EXPECT_TRUE(f.is_package);
  ASSERT_EQ(f.templates.size(), 2u);
  EXPECT_EQ(f.templates[1], (Json{{"name", "Nudge A"},
                                  {"subject", "Any thoughts?"},
                                  {"body", "Just checking in."},
                                  {"attachments", {"/home/ann/brochure.pdf"}},
                                  {"alignment", "center"}}));
  // In a package a step gets only template_name, and its templates list is left unset.
  EXPECT_EQ(f.nodes[2].template_name, "Nudge A");
  EXPECT_FALSE(f.nodes[2].templates);

  // A flow file offered to the package reader is told apart, not refused.
  ASSERT_TRUE(read_flow_file_text(testing::fixture("flows/follow_up.flow"), text));
  ASSERT_TRUE(parse_flow_file(text, FlowFileKind::package, f));
  EXPECT_FALSE(f.is_package);
}

TEST(FlowFile, BadInputGetsItsErrorAndNothingElse) {
  // Malformed JSON, including text that is not UTF-8 and nesting 5000 deep, is not_json. A flow
  // without nodes is missing_nodes, but a package without nodes is other. Template numbers in
  // messages start at 1. The limit is kMaxFlowFileBytes, 16777216, so one byte more is refused.
  struct Case {
    const char* name;
    std::string text;
    FlowFileKind kind;
    FlowFileError error;
    const char* message;  // "" when the parser's own words are fine
  } cases[] = {
      {"empty", "", FlowFileKind::flow, FlowFileError::not_json, ""},
      {"text", "Step1 -> Step2", FlowFileKind::flow, FlowFileError::not_json, ""},
      {"trailing comma", R"({"nodes": {},})", FlowFileKind::flow, FlowFileError::not_json, ""},
      {"not UTF-8", "{\"nodes\": {\"St\xffp\": {\"node_type\": \"step\"}}}", FlowFileKind::flow,
       FlowFileError::not_json, ""},
      {"no nodes", R"({"version": "1.0"})", FlowFileKind::flow, FlowFileError::missing_nodes,
       "Invalid flow file: missing 'nodes' data"},
      {"package without nodes", R"({"type": "complete_flow"})", FlowFileKind::package, FlowFileError::other,
       "The package has no 'nodes'"},
      {"a list", R"([{"nodes": {}}])", FlowFileKind::flow, FlowFileError::other,
       "The file does not hold a JSON object"},
      {"nodes null", R"({"nodes": null})", FlowFileKind::flow, FlowFileError::other,
       "'nodes' is not an object"},
      {"nodes a list", R"({"nodes": [{"node_type": "step"}]})", FlowFileKind::flow, FlowFileError::other,
       "'nodes' is not an object"},
      {"node a text", R"({"nodes": {"A": "step"}})", FlowFileKind::flow, FlowFileError::other,
       "Node 'A' is not an object"},
      {"no node_type", R"({"nodes": {"A": {"node_type": "step"}, "B": {"x": 1}}})", FlowFileKind::flow,
       FlowFileError::other, "Node 'B' has no 'node_type'"},
      {"x a text", R"({"type": "complete_flow", "nodes": {"A": {"node_type": "step", "x": "100"}}})",
       FlowFileKind::package, FlowFileError::other, "Node 'A': 'x' is not a number"},
      {"wait a text", R"({"nodes": {"A": {"node_type": "step", "wait_hours": "24"}}})", FlowFileKind::flow,
       FlowFileError::other, "Node 'A': 'wait_hours' is not a number"},
      {"target a number", R"({"nodes": {"A": {"node_type": "step", "connections": {"next": 2}}}})",
       FlowFileKind::flow, FlowFileError::other, "Node 'A': 'connections' 'next' is not text"},
      {"templates a text", R"({"nodes": {"A": {"node_type": "step", "templates": "Intro"}}})",
       FlowFileKind::flow, FlowFileError::other, "Node 'A': 'templates' is not a list of texts"},
      {"thread option a text", R"({"nodes": {"A": {"node_type": "step", "reply_in_thread": "yes"}}})",
       FlowFileKind::flow, FlowFileError::other, "Node 'A': 'reply_in_thread' is not true or false"},
      {"empty id", R"({"nodes": {"": {"node_type": "step"}}})", FlowFileKind::flow, FlowFileError::other,
       "A node has an empty id"},
      {"templates_used a map", R"({"nodes": {}, "templates_used": {"Intro": 1}})", FlowFileKind::flow,
       FlowFileError::other, "'templates_used' is not a list of texts"},
      {"start a number", R"({"nodes": {}, "start_node_id": 1})", FlowFileKind::flow, FlowFileError::other,
       "'start_node_id' is not text"},
      {"template without name", R"({"type": "complete_flow", "nodes": {}, "templates": [{"subject": "Hi"}]})",
       FlowFileKind::package, FlowFileError::other, "Template 1 has no 'name'"},
      {"template a text", R"({"type": "complete_flow", "nodes": {}, "templates": ["Intro"]})",
       FlowFileKind::package, FlowFileError::other, "Template 1 is not an object"},
      {"too large", std::string(kMaxFlowFileBytes + 1, ' '), FlowFileKind::flow, FlowFileError::other,
       "File is too large: 16777217 bytes (at most 16777216)"},
      {"deep", std::string(5000, '[') + std::string(5000, ']'), FlowFileKind::flow, FlowFileError::not_json,
       ""},
  };
  for (const Case& c : cases) {
    FlowFile f;
    f.nodes.push_back({});  // left over from an earlier read: must be gone
    const FlowFileResult r = parse_flow_file(c.text, c.kind, f);
    EXPECT_EQ(r.error, c.error) << c.name << ": " << r.message;
    // Every failure carries a message, even when its wording is not checked.
    EXPECT_FALSE(r.message.empty()) << c.name;
    // The first character tells whether an exact message was given.
    if (*c.message) {
      EXPECT_EQ(r.message, c.message) << c.name;
    }
    // On failure the node list is emptied, not left partly filled.
    EXPECT_TRUE(f.nodes.empty()) << c.name;
  }
}

TEST(FlowFile, RepeatedKeysKeepTheFirstPlaceAndTheLastValue) {
  FlowFile f;
  // A appears twice. x is repeated inside the first A, and next is repeated inside the second.
  ASSERT_TRUE(parse_flow_file(R"({"nodes": {"A": {"node_type": "step", "x": 1, "x": 2},
                                            "B": {"node_type": "condition"},
                                            "A": {"node_type": "step", "x": 3,
                                                  "connections": {"next": "B", "next": null}}}})",
                              FlowFileKind::flow, f));
  ASSERT_EQ(f.nodes.size(), 2u);
  // A keeps its first position but takes the last A's values: x 3 and a next of null.
  EXPECT_EQ(f.nodes[0].id, "A");
  EXPECT_EQ(f.nodes[0].x, 3.0);
  ASSERT_EQ(f.nodes[0].connections.size(), 1u);
  EXPECT_EQ(f.nodes[0].connections[0].second, std::nullopt);
}

TEST(FlowFile, ALargeFileIsRefusedUnread) {
  testing::TempDir dir;
  const auto path = dir / "huge.flow";
  std::ofstream(path) << "{}";
  std::filesystem::resize_file(path, 50u << 20);  // sparse: nothing is written
  std::string text = "left over";
  // The size is checked before reading: 50u << 20 is 52428800 bytes, over the 16777216 limit.
  const FlowFileResult r = read_flow_file_text(path, text);
  EXPECT_EQ(r.error, FlowFileError::other);
  EXPECT_EQ(r.message, "File is too large: 52428800 bytes (at most 16777216)");
  // The out parameter is cleared on refusal, so no leftover text survives.
  EXPECT_TRUE(text.empty());

  // A file that does not exist also gives other.
  EXPECT_EQ(read_flow_file_text(dir / "missing.flow", text).error, FlowFileError::other);
}

}  // namespace
}  // namespace quorvel
