#pragma once
// The changes the flowchart tab makes to a campaign's flow (nodes, connections, start node),
// with their log lines and box texts. Inputs come already checked by the dialogs; a reference
// to a node or connection that no longer exists changes nothing.
// Functions taking `CampaignData&` REQUIRE campaign_lock held (the caller passes
// campaign->edit(lock)) and make their whole change in that one hold: campaign threads read the
// flow only under the lock, so they see it before or after an edit, never half done. Nothing
// here logs, saves or shows a box. UI thread (the only writer of flows).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/flow_item.h"

namespace quorvel {

struct CampaignData;

enum class FlowNodeKind { step, condition };

// What the condition dialogs offer; the first is the default.
inline constexpr const char* kConditionTypes[] = {"If replied", "If opened"};

// "Step{N}" or "Cond{N}", N = the number of nodes of any kind + 1; after deletions it may name
// an existing node (the dialog then refuses it).
std::string suggest_node_id(const CampaignData& c, FlowNodeKind kind);

// x = 100, y = 100 below the lowest node's bottom edge; (100, 100) in an empty flow.
std::pair<double, double> default_node_position(const CampaignData& c);

// The node ids in ascending text order, without `except` (the set-start and connection-target
// choices).
std::vector<std::string> sorted_node_ids(const CampaignData& c, const std::string& except = "");

// Case-sensitive.
bool has_node(const CampaignData& c, const std::string& id);
bool is_condition(const CampaignData& c, const std::string& id);

// A new step at the default position: `templates` (non-empty, in template-list order) and the
// wait as entered (above 0; stored as at least 0.01 hours). Returns "✅ Added step …"; nullopt,
// changing nothing, when the id is empty or taken.
std::optional<std::string> add_step_node(CampaignData& c, const std::string& id,
                                         std::vector<std::string> templates, double entered_wait_hours);
// A new condition at the default position. Returns "Added condition node '{id}' ({type}) to
// {campaign}"; nullopt when the id is empty or taken.
std::optional<std::string> add_condition_node(CampaignData& c, const std::string& campaign_name,
                                              const std::string& id, const std::string& type);

// The step's templates and wait (as for adding). Returns "✏️ Updated step …"; nullopt when
// there is no step of that id.
std::optional<std::string> update_step_node(CampaignData& c, const std::string& id,
                                            std::vector<std::string> templates, double entered_wait_hours);
// Returns "✏️ Updated condition '{id}': {type}"; nullopt when there is no condition of that id.
std::optional<std::string> update_condition_node(CampaignData& c, const std::string& id,
                                                 const std::string& type);

// Returns "Set start node to '{id}' for campaign '{campaign}'"; nullopt for an unknown id.
std::optional<std::string> set_start_node(CampaignData& c, const std::string& campaign_name,
                                          const std::string& id);

// Removes every node and the start node id. Returns "Flowchart cleared for campaign: {campaign}".
std::string clear_flow(CampaignData& c, const std::string& campaign_name);

// Removes every connection (of any node) whose target is one of `ids`, then those nodes; a
// removed start node leaves the start node id empty. Contacts standing on a removed node keep
// that id; the run loop takes them out of the flow. Returns "Deleted {n} node(s) from
// {campaign}", n = ids.size() (the references the user chose).
std::string delete_nodes(CampaignData& c, const std::string& campaign_name,
                         const std::vector<std::string>& ids);

// "✅ Update": the log line and the "Flow Updated" box text.
std::string flow_updated_line(const std::string& campaign_name);
std::string flow_update_summary(const CampaignData& c, const std::string& campaign_name);

// The "Node Properties" / "Connection Properties" box; nullopt when the item no longer exists.
struct PropertiesBox {
  std::string title;
  std::string text;
};
std::optional<PropertiesBox> item_properties(const CampaignData& c, const FlowItemRef& item);

// The stored target of the source's connection with that label ("" when stored empty or
// unset); nullopt when there is no such entry.
std::optional<std::string> connection_target(const CampaignData& c, const std::string& source,
                                             const std::string& label);

// Sets the source's connection for `label` to `target`, replacing an earlier one. Returns
// "Connected: {source} --[{label}]--> {target}"; nullopt, changing nothing, when either node
// is missing or they are the same node.
std::optional<std::string> set_connection(CampaignData& c, const std::string& source,
                                          const std::string& label, const std::string& target);

// The connection editor's label entry at opening: for a condition the other branch ("YES" for
// "NO", "NO" for anything else); for a step the label, "next" when it is empty.
std::string connection_editor_label(bool condition_source, const std::string& label);
// The label the editor stores from its entry: trimmed; empty becomes "next" for a step source
// and "YES" for a condition source.
std::string connection_label_to_store(bool condition_source, const std::string& text);

// Moves the source's connection `old_label` to `new_label` -> `target` (an entry already under
// `new_label` is replaced). Returns "Updated connection: {source} --[{new}]--> {target} (was
// {old} -> {old target})"; nullopt, changing nothing, when the connection or the target is
// gone or the target is the source.
std::optional<std::string> update_connection(CampaignData& c, const std::string& source,
                                             const std::string& old_label, const std::string& new_label,
                                             const std::string& target);

// Removes each referenced connection that still exists (node references are ignored); one
// "Deleted connection: {source} --[{label}]--> {target}" per removed connection, in order.
std::vector<std::string> delete_connections(CampaignData& c, const std::vector<FlowItemRef>& refs);

}  // namespace quorvel
