#pragma once
// Nodes of a campaign's follow-up flowchart. Held in Campaign::flow_nodes; guarded by
// campaign_lock like the rest of the campaign.
#include <string>
#include <vector>

#include "model/json.h"

namespace quorvel {

class FlowNode {
 public:
  virtual ~FlowNode() = default;

  std::string node_id;
  double x = 0;
  double y = 0;
  std::string node_type;  // "step" or "condition"
  // Exit label -> target node id; a missing key, null or "" ends the flow.
  Json connections = Json::object();
  int width = 0;
  int height = 0;

  // The target of `exit`, or "" when the exit ends the flow.
  std::string target(const std::string& exit) const;

 protected:
  FlowNode(std::string id, double x, double y, std::string type, int w, int h);
};

class StepNode final : public FlowNode {
 public:
  // One template name ("" for none).
  StepNode(std::string id, double x, double y, const std::string& template_name = "", double wait_hours = 24);
  // Several template names; empty names are dropped.
  StepNode(std::string id, double x, double y, const std::vector<std::string>& template_names,
           double wait_hours = 24);

  std::vector<std::string> templates;
  std::string template_name;  // the first of `templates`, or ""
  bool shuffle_templates = false;
  double wait_hours = 24;
  // "Send as a reply in the same thread": the step answers the contact's previous message.
  // Stored as `reply_in_thread`, only when true.
  bool reply_in_thread = false;

  // <= 0 becomes 24, a positive value below 0.01 becomes 0.01.
  static double normalized_wait_hours(double hours);
};

class ConditionNode final : public FlowNode {
 public:
  ConditionNode(std::string id, double x, double y, std::string condition_type = "If no reply");

  std::string condition_type;  // "If replied", "If opened" or the legacy "If no reply"
};

}  // namespace quorvel
