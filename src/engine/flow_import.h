#pragma once
// What a flow file or package that was read does to a campaign's flow and to the template
// library. Pure: the flow is planned outside campaign_lock from a snapshot of the campaign's
// flow and put in place in one hold (apply_flow_change), so a running campaign sees the old flow
// or the new one, never a mixture. UI thread (the only writer of flows).
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/user_prompts.h"
#include "model/json.h"

namespace quorvel {

class FlowNode;
struct CampaignData;
struct FlowFile;

enum class FlowLoadMode { replace, merge };

// What a load needs to know of the campaign's flow. Taken under campaign_lock.
struct FlowSnapshot {
  std::unordered_set<std::string> ids;
  double right_edge = 0;  // the largest x + width
  std::optional<std::string> start_node_id;
};
FlowSnapshot flow_snapshot(const CampaignData& campaign);

struct FlowChange {
  bool replace = true;                           // the campaign's nodes are removed first
  std::vector<std::unique_ptr<FlowNode>> nodes;  // then these are added, in order, under their ids
  std::optional<std::string> start_node_id;      // the start node afterwards
};

// A flow file loaded into the campaign. Merging (into a flow that has nodes) keeps the campaign's
// nodes, moves the file's right of them, gives a node whose id is taken "{id}_{k}" (smallest
// k from 1) and points the file's connections at the new ids; a connection is kept only when its
// target is a node of the resulting flow. The file's start node becomes the start when replacing
// or when the campaign has none. A step's wait of 0 or less becomes 0.1 hours.
FlowChange plan_flow_load(const FlowFile& file, const FlowSnapshot& campaign, FlowLoadMode mode);

// A package's flow: it replaces the campaign's, its start node is taken as it stands, a step has
// the record's first template and a wait of at least 0.01 hours, other node types are left out
// and connections are kept without looking at their targets.
FlowChange plan_package_flow(const FlowFile& package);

// Puts the change in place; returns the number of nodes in the flow afterwards.
// REQUIRES: campaign_lock held (the caller passes campaign->edit(lock)).
size_t apply_flow_change(FlowChange change, CampaignData& campaign);

// The names in the file's templates_used that no template of `library` has, each once.
std::vector<std::string> missing_templates(const FlowFile& file, const std::vector<std::string>& library);

// The package's template names that `library` has too (case-sensitive), each once.
std::vector<std::string> template_conflicts(const FlowFile& package, const std::vector<std::string>& library);

// The package's templates to import after the conflict question: all when there are no
// conflicts (no question was asked) or on yes, none on no; nullopt on cancel, which ends the
// import.
std::optional<std::vector<Json>> templates_to_import(const FlowFile& package,
                                                     const std::vector<std::string>& conflicts,
                                                     YesNoCancel answer);

// Puts the records into the library, each in place of the template of its name or at the end;
// returns their log lines ("📝 Updated template: …", "📝 Added template: …").
// REQUIRES: campaign_lock held (`library` is StateData::templates).
std::vector<std::string> import_templates(const std::vector<Json>& records, std::vector<Json>& library);

// The template names of a library, in order.
std::vector<std::string> template_names(const std::vector<Json>& library);

}  // namespace quorvel
