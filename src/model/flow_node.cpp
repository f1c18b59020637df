/*
 * Constructors give each node kind its type string and default size; StepNode also cleans its
 * template list and clamps its wait. FlowNode::target reads the connections object.
 */
#include "model/flow_node.h"

#include <utility>

namespace quorvel {

FlowNode::FlowNode(std::string id, double x_, double y_, std::string type, int w, int h)
    : node_id(std::move(id)), x(x_), y(y_), node_type(std::move(type)), width(w), height(h) {}

std::string FlowNode::target(const std::string& exit) const {
  const auto it = connections.find(exit);
  // A non-string value such as null or a number ends the flow, just like a missing exit.
  if (it == connections.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

StepNode::StepNode(std::string id, double x_, double y_, const std::string& template_name_,
                   double wait)
    : StepNode(std::move(id), x_, y_, std::vector<std::string>{template_name_}, wait) {}

StepNode::StepNode(std::string id, double x_, double y_,
                   const std::vector<std::string>& template_names, double wait)
    : FlowNode(std::move(id), x_, y_, "step", 140, 100) {
  // With {"", "A", "B"}, templates is {A, B}, template_name is A and shuffle is on. With {""}, the
  // list is empty and template_name is "".
  for (const auto& name : template_names)
    if (!name.empty()) templates.push_back(name);
  template_name = templates.empty() ? std::string() : templates.front();
  shuffle_templates = templates.size() > 1;
  wait_hours = normalized_wait_hours(wait);
}

double StepNode::normalized_wait_hours(double hours) {
  // !(hours > 0) catches NaN as well as zero and negatives. For example, -5 gives 24, 0.001 gives
  // 0.01 and 3 stays 3.
  if (!(hours > 0)) return 24;
  if (hours < 0.01) return 0.01;
  return hours;
}

ConditionNode::ConditionNode(std::string id, double x_, double y_, std::string type)
    : FlowNode(std::move(id), x_, y_, "condition", 120, 80), condition_type(std::move(type)) {}

}  // namespace quorvel
