/*
 * Builds the JSON document that exports a campaign's flow, either as a plain flow file or as a
 * package that also carries the template records its steps name. Both entry points start from
 * common_document, which writes the header fields and one record per node. While doing so it
 * collects each step's template name once, in the order first met. The flow file then lists those
 * names under templates_used, while the package looks them up in the library and copies the
 * matching records. Turning the document into text and writing it are separate calls.
 */
#include "engine/flow_export.h"

#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "model/campaign.h"
#include "model/file_system.h"
#include "model/json_fields.h"

namespace quorvel {
namespace {

// A whole number as an integer, as the data file writes it.
Json natural(double v) {
  // Whole values under 9e15 in magnitude become integers (120.0 → 120), since every integer below
  // 2^53 ≈ 9.007e15 is exact in a double and the int64 cast loses nothing; 120.5, NaN and
  // infinities stay doubles.
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9e15) return static_cast<int64_t>(v);
  return v;
}

// Every node gets id, type, position and connections; step or condition fields are then chosen by
// the node's dynamic type, and other node types get only the common fields.
Json node_record(const std::string& id, const FlowNode& node) {
  Json r = Json::object();
  r["node_id"] = id;
  r["node_type"] = node.node_type;
  r["x"] = natural(node.x);
  r["y"] = natural(node.y);
  Json connections = Json::object();
  // A connection target that is not a string is written as null, so a reader sees only a target id
  // or null.
  for (const auto& [label, target] : node.connections.items())
    connections[label] = target.is_string() ? target : Json(nullptr);
  r["connections"] = std::move(connections);
  if (const auto* step = dynamic_cast<const StepNode*>(&node)) {
    r["template"] = step->template_name;
    r["templates"] = step->templates;
    r["wait_hours"] = natural(step->wait_hours);
    // Written only when set, so files of flows without the option stay as they were.
    if (step->reply_in_thread) r["reply_in_thread"] = true;
  } else if (const auto* condition = dynamic_cast<const ConditionNode*>(&node)) {
    r["condition_type"] = condition->condition_type;
  }
  return r;
}

// The header and nodes both kinds share; `package` adds "type" after "version".
FlowExport common_document(const std::string& campaign_name, const CampaignData& campaign, TimePoint now,
                           bool package) {
  FlowExport out;
  Json& doc = out.document;
  doc = Json::object();
  doc["version"] = "1.0";
  if (package) doc["type"] = "complete_flow";
  doc["exported_from"] = campaign_name;
  doc["export_date"] = isoformat_utc(now);
  // An unset start node is written as null rather than left out, so the key is always present.
  doc["start_node_id"] = campaign.start_node_id ? Json(*campaign.start_node_id) : Json(nullptr);
  Json nodes = Json::object();
  // Keeps templates_used free of repeats in first-seen order; a step with an empty template name
  // adds nothing.
  std::unordered_set<std::string> seen;
  for (const auto& [id, node] : campaign.flow_nodes) {
    nodes[id] = node_record(id, *node);
    if (const auto* step = dynamic_cast<const StepNode*>(node.get()))
      if (!step->template_name.empty() && seen.insert(step->template_name).second)
        out.templates_used.push_back(step->template_name);
  }
  doc["nodes"] = std::move(nodes);
  out.nodes = campaign.flow_nodes.size();
  return out;
}

}  // namespace

FlowExport flow_file_document(const std::string& campaign_name, const CampaignData& campaign, TimePoint now) {
  FlowExport out = common_document(campaign_name, campaign, now, false);
  out.document["templates_used"] = out.templates_used;
  return out;
}

FlowExport flow_package_document(const std::string& campaign_name, const CampaignData& campaign,
                                 const std::vector<Json>& library, TimePoint now) {
  FlowExport out = common_document(campaign_name, campaign, now, true);
  // Lookup is by exact name: library entries no step names, and names the library lacks, are both
  // skipped, so templates_included can be smaller than templates_used.
  const std::unordered_set<std::string> used(out.templates_used.begin(), out.templates_used.end());
  Json templates = Json::array();
  for (const Json& t : library) {
    const std::string name = json_string(t, "name");
    if (!used.contains(name)) continue;
    const auto attachments = t.find("attachments");
    // Each record is rebuilt with exactly five fields; attachments that are missing or not an
    // array become an empty list, and a missing alignment becomes "left".
    templates.push_back(Json{
        {"name", name},
        {"subject", json_string(t, "subject")},
        {"body", json_string(t, "body")},
        {"attachments", attachments != t.end() && attachments->is_array() ? *attachments : Json::array()},
        {"alignment", json_string(t, "alignment", "left")}});
  }
  out.templates_included = templates.size();
  out.document["templates"] = std::move(templates);
  return out;
}

std::string flow_file_text(const Json& document) {
  // Text that is not UTF-8 cannot come from the model's readers; replacing it beats a throw.
  return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

Status write_flow_file(FileSystem& fs, const std::filesystem::path& path, const Json& document) {
  const std::string text = flow_file_text(document);
  return write_file_atomically(fs, path, {text});
}

}  // namespace quorvel
