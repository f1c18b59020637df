/*
 * Turns a FlowFile that was read into changes to a campaign's flow and to the template library.
 * Loading is split in two. flow_snapshot copies what a load needs, and plan_flow_load or
 * plan_package_flow builds a FlowChange of new nodes from it without touching the campaign.
 * apply_flow_change then installs that change in one step. The template helpers compare the file's
 * names with the library's, choose which package records to take after the conflict answer, and
 * write them into the library.
 */
#include "engine/flow_import.h"

#include <algorithm>
#include <unordered_map>

#include "engine/flow_file.h"
#include "model/campaign.h"
#include "model/json_fields.h"

namespace quorvel {
namespace {

// The names of `names` that `pick` accepts, each once, in order.
template <class Pick>
std::vector<std::string> distinct(const std::vector<std::string>& names, Pick pick) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& n : names)
    if (pick(n) && seen.insert(n).second) out.push_back(n);
  return out;
}

std::vector<std::string> package_names(const FlowFile& package) {
  std::vector<std::string> out;
  out.reserve(package.templates.size());
  for (const Json& t : package.templates) out.push_back(json_string(t, "name"));
  return out;
}

}  // namespace

FlowSnapshot flow_snapshot(const CampaignData& campaign) {
  FlowSnapshot s;
  s.start_node_id = campaign.start_node_id;
  for (const auto& [id, node] : campaign.flow_nodes) {
    // The first node sets right_edge outright, so a flow lying wholly left of 0 still gets its
    // true edge; an empty flow keeps 0. Nodes at x 0 and 300, each 200 wide, give 500.
    s.right_edge = s.ids.empty() ? node->x + node->width : std::max(s.right_edge, node->x + node->width);
    s.ids.insert(id);
  }
  return s;
}

FlowChange plan_flow_load(const FlowFile& file, const FlowSnapshot& campaign, FlowLoadMode mode) {
  FlowChange change;
  // Merging into an empty flow is treated as replacing, so the file's nodes keep their positions
  // and ids.
  const bool merge = mode == FlowLoadMode::merge && !campaign.ids.empty();
  change.replace = !merge;
  // With right_edge 500, a file node at x 40 lands at 640.
  const double offset_x = merge ? campaign.right_edge + 100 : 0;

  // Holds the campaign's ids when merging so renamed ids avoid them, and grows with each file node
  // so no two nodes end on one id.
  std::unordered_set<std::string> used = merge ? campaign.ids : std::unordered_set<std::string>{};
  std::unordered_map<std::string, std::string> new_id;  // file id -> id in the campaign
  change.nodes.reserve(file.nodes.size());
  for (const FlowNodeRecord& r : file.nodes) {
    std::string id = r.id;
    // If n1 and n1_1 are taken, the file's n1 becomes n1_2.
    for (int k = 1; used.contains(id); ++k) id = r.id + "_" + std::to_string(k);
    used.insert(id);
    new_id.emplace(r.id, id);
    const double x = r.x.value_or(100) + offset_x;
    const double y = r.y.value_or(100);
    if (r.node_type == "condition") {
      change.nodes.push_back(
          std::make_unique<ConditionNode>(id, x, y, r.condition_type.value_or("If no reply")));
    } else if (r.node_type == "step") {
      std::vector<std::string> names;
      // A non-empty templates list wins over the single template; a step with neither has no
      // templates.
      if (r.templates && !r.templates->empty())
        names = *r.templates;
      else if (r.template_name)
        names = {*r.template_name};
      double wait = r.wait_hours.value_or(24);
      // The negated test also catches NaN, so zero, negatives and NaN all become 0.1 hours.
      if (!(wait > 0)) wait = 0.1;
      auto step = std::make_unique<StepNode>(id, x, y, names, wait);
      step->reply_in_thread = r.reply_in_thread;
      change.nodes.push_back(std::move(step));
    } else {
      // An unknown type becomes a step with no template and a 24-hour wait rather than being
      // dropped, which keeps one node per record.
      change.nodes.push_back(std::make_unique<StepNode>(id, x, y, std::string(), 24.0));
    }
  }

  // `used` now holds every id of the resulting flow.
  for (size_t i = 0; i < file.nodes.size(); ++i) {
    // change.nodes[i] is the node built from file.nodes[i]; this holds because every branch above
    // pushes exactly one node.
    for (const auto& [label, target] : file.nodes[i].connections) {
      if (!target) continue;
      const auto it = new_id.find(*target);
      // A target not among the file's ids is used as written, so when merging it can link to an
      // existing campaign node; when replacing it matches nothing and is dropped.
      const std::string& to = it == new_id.end() ? *target : it->second;
      if (used.contains(to)) change.nodes[i]->connections[label] = to;
    }
  }

  // The file's start applies when replacing, or when the campaign's start is unset or empty, and
  // only if the file has a node of that id, which is then mapped to its new id.
  if (merge) change.start_node_id = campaign.start_node_id;
  const bool has_start = merge && campaign.start_node_id && !campaign.start_node_id->empty();
  if (!has_start && file.start_node_id)
    if (const auto it = new_id.find(*file.start_node_id); it != new_id.end())
      change.start_node_id = it->second;
  return change;
}

FlowChange plan_package_flow(const FlowFile& package) {
  FlowChange change;
  // Taken as stored, even if no node has that id.
  change.start_node_id = package.start_node_id;
  for (const FlowNodeRecord& r : package.nodes) {
    const double x = r.x.value_or(100);
    const double y = r.y.value_or(100);
    std::unique_ptr<FlowNode> node;
    if (r.node_type == "step") {
      auto step = std::make_unique<StepNode>(r.id, x, y, r.template_name.value_or(""),
                                             std::max(0.01, r.wait_hours.value_or(24)));
      step->reply_in_thread = r.reply_in_thread;
      node = std::move(step);
    } else if (r.node_type == "condition") {
      node = std::make_unique<ConditionNode>(r.id, x, y, r.condition_type.value_or("If no reply"));
    } else {
      // Unlike plan_flow_load, unknown types are left out, and connections naming them stay as
      // written.
      continue;
    }
    for (const auto& [label, target] : r.connections)
      node->connections[label] = target ? Json(*target) : Json(nullptr);
    change.nodes.push_back(std::move(node));
  }
  return change;
}

size_t apply_flow_change(FlowChange change, CampaignData& campaign) {
  // insert_or_assign lets a node replace one of the same id; after plan_flow_load's renaming, a
  // merge never meets one. The start node is then set from the change even when it is nullopt.
  if (change.replace) campaign.flow_nodes.clear();
  for (auto& node : change.nodes) {
    std::string id = node->node_id;
    campaign.flow_nodes.insert_or_assign(std::move(id), std::move(node));
  }
  campaign.start_node_id = std::move(change.start_node_id);
  return campaign.flow_nodes.size();
}

std::vector<std::string> missing_templates(const FlowFile& file, const std::vector<std::string>& library) {
  const std::unordered_set<std::string> have(library.begin(), library.end());
  return distinct(file.templates_used, [&](const std::string& n) { return !have.contains(n); });
}

std::vector<std::string> template_conflicts(const FlowFile& package,
                                            const std::vector<std::string>& library) {
  const std::unordered_set<std::string> have(library.begin(), library.end());
  return distinct(package_names(package), [&](const std::string& n) { return have.contains(n); });
}

std::optional<std::vector<Json>> templates_to_import(const FlowFile& package,
                                                     const std::vector<std::string>& conflicts,
                                                     YesNoCancel answer) {
  // No conflicts means no question was asked, so the answer is not consulted.
  if (conflicts.empty() || answer == YesNoCancel::yes) return package.templates;
  if (answer == YesNoCancel::no) return std::vector<Json>{};
  return std::nullopt;
}

std::vector<std::string> import_templates(const std::vector<Json>& records, std::vector<Json>& library) {
  std::vector<std::string> lines;
  for (const Json& record : records) {
    const std::string name = json_string(record, "name");
    // Matches the first library entry of that exact name; if two records share a name, the later
    // one replaces what the earlier one wrote.
    const auto same = std::find_if(library.begin(), library.end(),
                                   [&](const Json& t) { return json_string(t, "name") == name; });
    if (same != library.end()) {
      *same = record;
      lines.push_back("📝 Updated template: " + name);
    } else {
      library.push_back(record);
      lines.push_back("📝 Added template: " + name);
    }
  }
  return lines;
}

std::vector<std::string> template_names(const std::vector<Json>& library) {
  std::vector<std::string> out;
  out.reserve(library.size());
  for (const Json& t : library) out.push_back(json_string(t, "name"));
  return out;
}

}  // namespace quorvel
