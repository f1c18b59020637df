// libFuzzer target: arbitrary bytes as a flow file and as a package. Never a crash, a hang or a
// leak; a file that reads without an error loads into a campaign (both ways), every connection
// a load keeps names a node of the flow, and the flow saved again loads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/flow_export.h"
#include "engine/flow_file.h"
#include "engine/flow_import.h"
#include "model/campaign.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

const quorvel::TimePoint kEpoch{};

void check_targets(const quorvel::CampaignData& c) {
  for (const auto& [id, node] : c.flow_nodes) {
    check(node->node_id == id);
    for (const auto& [label, target] : node->connections.items())
      check(target.is_string() && c.flow_nodes.contains(target.get<std::string>()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  FlowFile package;
  if (parse_flow_file(text, FlowFileKind::package, package) && package.is_package) {
    CampaignData c(kEpoch);
    apply_flow_change(plan_package_flow(package), c);
    std::vector<Json> library{Json{{"name", "Intro"}}};
    import_templates(package.templates, library);
  }

  FlowFile file;
  if (!parse_flow_file(text, FlowFileKind::flow, file)) return 0;

  CampaignData merged(kEpoch);
  merged.flow_nodes.insert_or_assign("Step1", std::make_unique<StepNode>("Step1", 100, 100));
  merged.flow_nodes.insert_or_assign("Step1_1", std::make_unique<ConditionNode>("Step1_1", 300, 100));
  apply_flow_change(plan_flow_load(file, flow_snapshot(merged), FlowLoadMode::merge), merged);
  check(merged.flow_nodes.size() == file.nodes.size() + 2);
  check_targets(merged);

  CampaignData loaded(kEpoch);
  apply_flow_change(plan_flow_load(file, flow_snapshot(loaded), FlowLoadMode::replace), loaded);
  check(loaded.flow_nodes.size() == file.nodes.size());
  check_targets(loaded);
  const Json saved = flow_file_document("C", loaded, kEpoch).document;

  FlowFile again;
  check(static_cast<bool>(parse_flow_file(flow_file_text(saved), FlowFileKind::flow, again)));
  CampaignData reloaded(kEpoch);
  apply_flow_change(plan_flow_load(again, flow_snapshot(reloaded), FlowLoadMode::replace), reloaded);
  check(flow_file_document("C", reloaded, kEpoch).document == saved);
  return 0;
}
