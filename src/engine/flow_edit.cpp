/*
 * Applies the flowchart tab's edits to a CampaignData's nodes, connections and start node, and
 * builds the matching log and box texts. Lookups go through node_of, which gives nullptr for an
 * unknown id; the functions returning optional check this first and return nullopt without
 * changing anything. Each node's connections are a JSON object from label to target id, and
 * delete_nodes strips entries pointing at doomed nodes before erasing them. assign_templates sets
 * a step's templates and wait for both adding and updating.
 */
#include "engine/flow_edit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <set>
#include <unordered_set>

#include "engine/flow_node_input.h"
#include "model/campaign.h"
#include "model/flow_node.h"

namespace quorvel {
namespace {

FlowNode* node_of(CampaignData& c, const std::string& id) {
  const auto it = c.flow_nodes.find(id);
  return it == c.flow_nodes.end() ? nullptr : it->second.get();
}

const FlowNode* node_of(const CampaignData& c, const std::string& id) {
  const auto it = c.flow_nodes.find(id);
  return it == c.flow_nodes.end() ? nullptr : it->second.get();
}

// A stored target as text: a loaded file may hold null for "ends here".
std::string target_text(const Json& target) {
  // Any non-string target gives "", which connection_target then returns as a present, empty
  // target.
  return target.is_string() ? target.get<std::string>() : std::string();
}

std::string arrow(const std::string& source, const std::string& label, const std::string& target) {
  return source + " --[" + label + "]--> " + target;
}

// Whole numbers as the properties box shows them (halves to even).
std::string whole(double value) {
  // nearbyint follows the current rounding mode, by default to nearest even, e.g. 2.5 gives 2 and
  // 3.5 gives 4.
  return std::to_string(static_cast<long long>(std::nearbyint(value)));
}

// Empty names are dropped, the first remaining name becomes template_name, and shuffle is on with
// more than one, e.g. {"A", "", "B"} gives templates A, B, template_name A and shuffle true.
void assign_templates(StepNode& step, const std::vector<std::string>& names, double entered_wait_hours) {
  step.templates.clear();
  for (const auto& name : names)
    if (!name.empty()) step.templates.push_back(name);
  step.template_name = step.templates.empty() ? std::string() : step.templates.front();
  step.shuffle_templates = step.templates.size() > 1;
  step.wait_hours = stored_wait_hours(entered_wait_hours);
}

// "with template 'T'" / "with 3 templates (shuffle mode)" and the like.
std::string templates_text(const StepNode& step, const char* one_prefix, const char* one_suffix,
                           const char* many_suffix) {
  // Zero templates also take the single form, with an empty template_name between prefix and
  // suffix.
  if (step.templates.size() > 1) return std::to_string(step.templates.size()) + many_suffix;
  return one_prefix + step.template_name + one_suffix;
}

bool new_id_ok(const CampaignData& c, const std::string& id) {
  return !id.empty() && !has_node(c, id);
}

}  // namespace

std::string suggest_node_id(const CampaignData& c, FlowNodeKind kind) {
  // Counts nodes of both kinds, e.g. Step1..Step3 with Step2 deleted leaves 2 nodes and suggests
  // "Step3", which already exists.
  return (kind == FlowNodeKind::step ? "Step" : "Cond") + std::to_string(c.flow_nodes.size() + 1);
}

std::pair<double, double> default_node_position(const CampaignData& c) {
  if (c.flow_nodes.empty()) return {100, 100};
  // Starting from a real node's bottom rather than 0 keeps the maximum right even when every node
  // sits at a negative y.
  double bottom = c.flow_nodes.begin()->second->y + c.flow_nodes.begin()->second->height;
  for (const auto& [id, node] : c.flow_nodes) bottom = std::max(bottom, node->y + node->height);
  return {100, bottom + 100};
}

std::vector<std::string> sorted_node_ids(const CampaignData& c, const std::string& except) {
  std::vector<std::string> ids;
  ids.reserve(c.flow_nodes.size());
  for (const auto& [id, node] : c.flow_nodes)
    if (id != except) ids.push_back(id);
  // Plain string order, so "Step10" sorts before "Step2".
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool has_node(const CampaignData& c, const std::string& id) {
  return c.flow_nodes.contains(id);
}

bool is_condition(const CampaignData& c, const std::string& id) {
  // A dynamic_cast of nullptr is nullptr, so an unknown id is not a condition.
  return dynamic_cast<const ConditionNode*>(node_of(c, id)) != nullptr;
}

std::optional<std::string> add_step_node(CampaignData& c, const std::string& id,
                                         std::vector<std::string> templates, double entered_wait_hours) {
  if (!new_id_ok(c, id)) return std::nullopt;
  const auto [x, y] = default_node_position(c);
  auto step = std::make_unique<StepNode>(id, x, y, std::string());
  assign_templates(*step, templates, entered_wait_hours);
  // The log line shows the wait as entered, not the stored value, and it is built before step is
  // moved into the map.
  std::string line = "✅ Added step '" + id + "' with " +
                     templates_text(*step, "template '", "'", " templates (shuffle mode)") +
                     ", Wait=" + hours_text(entered_wait_hours) + "h";
  c.flow_nodes.emplace(id, std::move(step));
  return line;
}

std::optional<std::string> add_condition_node(CampaignData& c, const std::string& campaign_name,
                                              const std::string& id, const std::string& type) {
  if (!new_id_ok(c, id)) return std::nullopt;
  const auto [x, y] = default_node_position(c);
  c.flow_nodes.emplace(id, std::make_unique<ConditionNode>(id, x, y, type));
  return "Added condition node '" + id + "' (" + type + ") to " + campaign_name;
}

std::optional<std::string> update_step_node(CampaignData& c, const std::string& id,
                                            std::vector<std::string> templates, double entered_wait_hours) {
  // The cast fails for a condition id as well as an unknown one, so both return nullopt.
  auto* step = dynamic_cast<StepNode*>(node_of(c, id));
  if (!step) return std::nullopt;
  assign_templates(*step, templates, entered_wait_hours);
  return "✏️ Updated step '" + id +
         "': " + templates_text(*step, "Template='", "'", " templates (shuffle)") +
         ", Wait=" + hours_text(entered_wait_hours) + "h";
}

std::optional<std::string> update_condition_node(CampaignData& c, const std::string& id,
                                                 const std::string& type) {
  auto* condition = dynamic_cast<ConditionNode*>(node_of(c, id));
  if (!condition) return std::nullopt;
  condition->condition_type = type;
  return "✏️ Updated condition '" + id + "': " + type;
}

std::optional<std::string> set_start_node(CampaignData& c, const std::string& campaign_name,
                                          const std::string& id) {
  if (!has_node(c, id)) return std::nullopt;
  c.start_node_id = id;
  return "Set start node to '" + id + "' for campaign '" + campaign_name + "'";
}

std::string clear_flow(CampaignData& c, const std::string& campaign_name) {
  // Only nodes and the start id go; contact_current_nodes is left untouched.
  c.flow_nodes.clear();
  c.start_node_id.reset();
  return "Flowchart cleared for campaign: " + campaign_name;
}

std::string delete_nodes(CampaignData& c, const std::string& campaign_name,
                         const std::vector<std::string>& ids) {
  const std::unordered_set<std::string> doomed(ids.begin(), ids.end());
  for (auto& [id, node] : c.flow_nodes) {
    Json& connections = node->connections;
    if (!connections.is_object()) continue;
    std::vector<std::string> labels;
    // Labels are collected first and erased afterwards, so the items() loop never runs over an
    // object it is changing.
    for (const auto& [label, target] : connections.items())
      if (target.is_string() && doomed.contains(target.get<std::string>())) labels.push_back(label);
    for (const auto& label : labels) connections.erase(label);
  }
  // Erasing an unknown id does nothing, yet it still counts in the returned total.
  for (const auto& id : ids) c.flow_nodes.erase(id);
  if (c.start_node_id && doomed.contains(*c.start_node_id)) c.start_node_id.reset();
  return "Deleted " + std::to_string(ids.size()) + " node(s) from " + campaign_name;
}

std::string flow_updated_line(const std::string& campaign_name) {
  return "✅ Campaign flow updated for '" + campaign_name + "'";
}

std::string flow_update_summary(const CampaignData& c, const std::string& campaign_name) {
  size_t connections = 0;
  std::set<std::string> templates;
  for (const auto& [id, node] : c.flow_nodes) {
    // Entries with null targets count as connections; only each step's template_name, its first
    // template, counts, and each name counts once.
    if (node->connections.is_object()) connections += node->connections.size();
    if (const auto* step = dynamic_cast<const StepNode*>(node.get()); step && !step->template_name.empty())
      templates.insert(step->template_name);
  }
  // A start id that is set but empty also shows "Not set".
  const std::string start = c.start_node_id && !c.start_node_id->empty() ? *c.start_node_id : "Not set";
  return "Campaign flow saved successfully!\n\nCampaign: " + campaign_name +
         "\nNodes: " + std::to_string(c.flow_nodes.size()) + "\nConnections: " + std::to_string(connections) +
         "\nTemplates used: " + std::to_string(templates.size()) + "\nStart node: " + start;
}

std::optional<PropertiesBox> item_properties(const CampaignData& c, const FlowItemRef& item) {
  const FlowNode* node = node_of(c, item.node);
  if (!node) return std::nullopt;
  if (item.is_connection()) {
    const std::optional<std::string> target = connection_target(c, item.node, *item.label);
    if (!target) return std::nullopt;
    // A stored empty target finds no node, so the box shows "Unknown (Node Deleted)".
    const FlowNode* to = node_of(c, *target);
    return PropertiesBox{"Connection Properties",
                         "Connection: " + arrow(item.node, *item.label, *target) + "\n" +
                             "Source Type: " + node->node_type + "\n" +
                             "Target Type: " + (to ? to->node_type : "Unknown (Node Deleted)")};
  }
  std::string text = "Node ID: " + node->node_id + "\nType: " + node->node_type + "\nPosition: (" +
                     whole(node->x) + ", " + whole(node->y) + ")\n";
  if (const auto* step = dynamic_cast<const StepNode*>(node))
    text += "Template: " + (step->template_name.empty() ? std::string("None") : step->template_name) +
            "\nWait: " + hours_text(step->wait_hours) + "h";
  else if (const auto* condition = dynamic_cast<const ConditionNode*>(node))
    text += "Condition: " + condition->condition_type;
  // Connections that are not a JSON object count as zero.
  const size_t outgoing = node->connections.is_object() ? node->connections.size() : 0;
  text += "\nOutgoing Connections: " + std::to_string(outgoing);
  return PropertiesBox{"Node Properties", std::move(text)};
}

std::optional<std::string> connection_target(const CampaignData& c, const std::string& source,
                                             const std::string& label) {
  const FlowNode* node = node_of(c, source);
  if (!node || !node->connections.is_object()) return std::nullopt;
  const auto it = node->connections.find(label);
  if (it == node->connections.end()) return std::nullopt;
  return target_text(*it);
}

std::optional<std::string> set_connection(CampaignData& c, const std::string& source,
                                          const std::string& label, const std::string& target) {
  FlowNode* node = node_of(c, source);
  // A self-connection or a missing target is refused; non-object connections such as null are
  // replaced by an empty object before the label is written.
  if (!node || source == target || !has_node(c, target)) return std::nullopt;
  if (!node->connections.is_object()) node->connections = Json::object();
  node->connections[label] = target;
  return "Connected: " + arrow(source, label, target);
}

std::string connection_editor_label(bool condition_source, const std::string& label) {
  // A condition opens on the other branch: "NO" gives "YES", and anything else, including "YES",
  // gives "NO".
  if (condition_source) return label == "NO" ? "YES" : "NO";
  return label.empty() ? "next" : label;
}

std::string connection_label_to_store(bool condition_source, const std::string& text) {
  // isspace receives unsigned char, so bytes above 127 are passed as valid values.
  const auto blank = [](unsigned char ch) { return std::isspace(ch) != 0; };
  const auto first = std::find_if_not(text.begin(), text.end(), blank);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
  // For all-blank text, first is end and last is begin, so the label is empty, e.g. "  " is stored
  // as "next" for a step.
  std::string label = first < last ? std::string(first, last) : std::string();
  if (label.empty()) return condition_source ? "YES" : "next";
  return label;
}

std::optional<std::string> update_connection(CampaignData& c, const std::string& source,
                                             const std::string& old_label, const std::string& new_label,
                                             const std::string& target) {
  const std::optional<std::string> old_target = connection_target(c, source, old_label);
  // A found old target means the source node exists and has an object of connections, so node_of
  // below finds it.
  if (!old_target || source == target || !has_node(c, target)) return std::nullopt;
  Json& connections = node_of(c, source)->connections;
  // With an unchanged label only the target changes; otherwise the old entry goes and any entry
  // already under the new label is overwritten.
  if (new_label != old_label) connections.erase(old_label);
  connections[new_label] = target;
  return "Updated connection: " + arrow(source, new_label, target) + " (was " + old_label + " -> " +
         *old_target + ")";
}

std::vector<std::string> delete_connections(CampaignData& c, const std::vector<FlowItemRef>& refs) {
  std::vector<std::string> lines;
  for (const FlowItemRef& ref : refs) {
    if (!ref.is_connection()) continue;
    // A connection referenced twice is removed and logged once, since the second lookup finds
    // nothing.
    const std::optional<std::string> target = connection_target(c, ref.node, *ref.label);
    if (!target) continue;
    node_of(c, ref.node)->connections.erase(*ref.label);
    lines.push_back("Deleted connection: " + arrow(ref.node, *ref.label, *target));
  }
  return lines;
}

}  // namespace quorvel
