// Writing flow files and packages: the exact layout, and which templates go in.
#include "engine/flow_export.h"

#include <gtest/gtest.h>

#include "model/campaign.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

// Checks the JSON that flow_file_document and flow_package_document build from a campaign, and the
// text flow_file_text writes from it. Nodes go straight into flow_nodes through the add helper.
// The tests then compare the exact indented text, the key order, the templates_used list, and the
// template records a package copies from a library.
class FlowExportTest : public ::testing::Test {
 protected:
  // The id is copied first because the same call moves the node, and the order in which the two
  // arguments are evaluated is not fixed.
  void add(std::unique_ptr<FlowNode> node) {
    std::string id = node->node_id;
    campaign.flow_nodes.insert_or_assign(std::move(id), std::move(node));
  }

  CampaignData campaign{testing::test_epoch()};
};

TEST_F(FlowExportTest, FlowFileLayoutIsExact) {
  // A non-ASCII id and a fractional y check that both are written as they are.
  auto step = std::make_unique<StepNode>("Étape 1", 100, 100.5, "Bienvenue", 24);
  step->connections["next"] = "Cond";
  add(std::move(step));
  auto cond = std::make_unique<ConditionNode>("Cond", 100, 300, "If replied");
  // A null target is kept and written as null.
  cond->connections["YES"] = nullptr;
  add(std::move(cond));
  campaign.start_node_id = "Étape 1";

  const FlowExport out = flow_file_document("Printemps", campaign, testing::test_epoch());
  // Keys keep insertion order and nodes appear in the order added. Whole numbers are written
  // without a decimal point, and a step with one template gets both template and templates.
  EXPECT_EQ(flow_file_text(out.document), R"({
  "version": "1.0",
  "exported_from": "Printemps",
  "export_date": "2026-03-10T12:00:00Z",
  "start_node_id": "Étape 1",
  "nodes": {
    "Étape 1": {
      "node_id": "Étape 1",
      "node_type": "step",
      "x": 100,
      "y": 100.5,
      "connections": {
        "next": "Cond"
      },
      "template": "Bienvenue",
      "templates": [
        "Bienvenue"
      ],
      "wait_hours": 24
    },
    "Cond": {
      "node_id": "Cond",
      "node_type": "condition",
      "x": 100,
      "y": 300,
      "connections": {
        "YES": null
      },
      "condition_type": "If replied"
    }
  },
  "templates_used": [
    "Bienvenue"
  ]
})");
  EXPECT_EQ(out.nodes, 2u);
}

TEST_F(FlowExportTest, OnlyFirstTemplatesAreUsedAndPackagedInLibraryOrder) {
  // S1 uses C first and B second, so only C counts. S3 repeats C and S4 has no template, which
  // leaves C then A.
  add(std::make_unique<StepNode>("S1", 0, 0, std::vector<std::string>{"C", "B"}, 1));
  add(std::make_unique<StepNode>("S2", 0, 0, std::vector<std::string>{"A"}, 1));
  add(std::make_unique<StepNode>("S3", 0, 0, std::vector<std::string>{"C"}, 1));
  // An empty template name gives an empty templates list.
  add(std::make_unique<StepNode>("S4", 0, 0, "", 1));
  add(std::make_unique<ConditionNode>("K", 0, 0));
  campaign.start_node_id.reset();
  const std::vector<Json> library{
      {{"name", "A"}, {"subject", "Sa"}, {"body", "Ba"}, {"attachments", {"/x/a.pdf"}}, {"extra", true}},
      {{"name", "B"}, {"subject", "Sb"}, {"body", "Bb"}},
      {{"name", "Z"}, {"subject", "Sz"}, {"body", "Bz"}},
      {{"name", "C"}, {"subject", "Sc"}, {"body", "Bc"}, {"alignment", "right"}},
  };

  const FlowExport file = flow_file_document("X", campaign, testing::test_epoch());
  EXPECT_EQ(file.templates_used, (std::vector<std::string>{"C", "A"}));
  EXPECT_EQ(file.document["templates_used"], (Json{"C", "A"}));
  EXPECT_EQ(file.document["start_node_id"], nullptr);
  EXPECT_EQ(file.document["nodes"]["S4"]["templates"], Json::array());

  // The package drops templates_used, adds type, and carries full template records.
  const FlowExport package = flow_package_document("X", campaign, library, testing::test_epoch());
  const Json& doc = package.document;
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "type", "exported_from", "export_date",
                                            "start_node_id", "nodes", "templates"}));
  EXPECT_EQ(doc["type"], "complete_flow");
  // Records follow the library order, A before C, and hold only name, subject, body, attachments
  // and alignment. Absent attachments become an empty list and absent alignment becomes left. B
  // and Z are left out because no step uses them first.
  EXPECT_EQ(doc["templates"], (Json{{{"name", "A"},
                                     {"subject", "Sa"},
                                     {"body", "Ba"},
                                     {"attachments", {"/x/a.pdf"}},
                                     {"alignment", "left"}},
                                    {{"name", "C"},
                                     {"subject", "Sc"},
                                     {"body", "Bc"},
                                     {"attachments", Json::array()},
                                     {"alignment", "right"}}}));
  EXPECT_EQ(package.templates_included, 2u);
}

}  // namespace
}  // namespace quorvel
