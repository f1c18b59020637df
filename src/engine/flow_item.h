#pragma once
// What the flowchart's pointer can point at, and what can be selected: nodes and connections,
// named by ids and labels so that a reference outlives the flow it was taken from (one that
// names nothing any more matches nothing).
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct FlowItemRef {
  std::string node;                  // the node, or the connection's source node
  std::optional<std::string> label;  // set for a connection
  bool is_connection() const { return label.has_value(); }
  bool operator==(const FlowItemRef&) const = default;

  static FlowItemRef node_ref(std::string id) { return {std::move(id), std::nullopt}; }
  static FlowItemRef connection_ref(std::string source, std::string label) {
    return {std::move(source), std::move(label)};
  }
};

// Nothing, one item, or an ordered list built with Shift-clicks. A list of one is still a list:
// only a single item is drawn as selected.
struct FlowSelection {
  std::vector<FlowItemRef> items;
  bool is_list = false;

  static FlowSelection none() { return {}; }
  static FlowSelection single_item(FlowItemRef item) { return {{std::move(item)}, false}; }

  bool empty() const { return items.empty(); }
  // The single selected item, not a list member.
  const FlowItemRef* single() const { return !is_list && items.size() == 1 ? &items.front() : nullptr; }
  // What one-item commands (edit, properties) act on: the single item or a list of one.
  const FlowItemRef* only() const { return items.size() == 1 ? &items.front() : nullptr; }
  std::vector<std::string> node_ids() const {
    std::vector<std::string> ids;
    for (const FlowItemRef& item : items)
      if (!item.is_connection()) ids.push_back(item.node);
    return ids;
  }
  std::vector<FlowItemRef> connections() const {
    std::vector<FlowItemRef> refs;
    for (const FlowItemRef& item : items)
      if (item.is_connection()) refs.push_back(item);
    return refs;
  }
  bool operator==(const FlowSelection&) const = default;
};

}  // namespace quorvel
