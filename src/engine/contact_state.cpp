#include "engine/contact_state.h"

#include <QUuid>

#include "engine/send_backoff.h"
#include "model/campaign.h"
#include "model/json_fields.h"

namespace quorvel {

const std::string& process_run_id() {
  static const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  return id;
}

bool is_bounced(const CampaignData& d, const std::string& email) {
  return json_bool(d.email_tracking.find(email), "bounced", false);
}

const FlowNode* find_node(const CampaignData& d, const std::string& id) {
  const auto it = d.flow_nodes.find(id);
  return it == d.flow_nodes.end() ? nullptr : it->second.get();
}

std::optional<std::string> exit_target(const FlowNode& node, const std::string& exit) {
  std::string target = node.target(exit);
  if (target.empty()) return std::nullopt;
  return target;
}

std::string target_text(const std::optional<std::string>& target) {
  return target ? *target : "END";
}

void set_current_node(CampaignData& d, const std::string& email, std::optional<std::string> node) {
  d.contact_current_nodes[email] = std::move(node);
}

std::optional<std::string> current_node(const CampaignData& d, const std::string& email) {
  const auto it = d.contact_current_nodes.find(email);
  return it == d.contact_current_nodes.end() ? std::nullopt : it->second;
}

void record_sent(CampaignData& d, const std::string& email, const FlowNode& node, const std::string& sent_at,
                 Json extra) {
  Json record = Json{{"sent_at", sent_at}, {"status", "sent"}};
  for (auto& [k, v] : extra.items()) record[k] = v;
  d.email_tracking.update(email, [&](Json& entry) {
    clear_send_failures(entry);
    if (!entry["steps"].is_object()) entry["steps"] = Json::object();
    entry["steps"][node.node_id] = std::move(record);
  });
  ContactTimeline& timeline = d.contact_timelines[email];
  timeline.last_step_completed_at = parse_iso_utc(sent_at);
  timeline.steps_sent.insert(node.node_id);
  set_current_node(d, email, exit_target(node, "next"));
}

}  // namespace quorvel
