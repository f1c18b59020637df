#include "engine/contact_state.h"

#include <QUuid>

#include "engine/send_backoff.h"
#include "model/campaign.h"

namespace quorvel {

const std::string& process_run_id() {
  static const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  return id;
}

Json send_marker(const std::string& node_id, const StepSend& send) {
  Json marker{{"node", node_id}, {"started_at", send.sent_at}, {"run", process_run_id()}};
  const auto put = [&](const char* key, const std::string& value) {
    if (!value.empty()) marker[key] = value;
  };
  put(step_key::template_name, send.template_name);
  put(step_key::template_id, send.template_id);
  put(step_key::sent_from, send.sent_from);
  put(step_key::message_id, send.message_id);
  put(step_key::tracking_id, send.tracking_id);
  put(step_key::subject, send.subject);
  put(step_key::in_reply_to, send.in_reply_to);
  return marker;
}

StepSend marker_send(PackedView marker) {
  const StepRecordView fields(marker);
  StepSend send;
  send.sent_at = std::string(marker.find("started_at").str());
  send.template_name = std::string(fields.template_name());
  send.template_id = std::string(fields.template_id());
  send.sent_from = std::string(fields.sent_from());
  send.message_id = std::string(fields.message_id());
  send.tracking_id = std::string(fields.tracking_id());
  send.subject = std::string(fields.subject());
  send.in_reply_to = std::string(fields.in_reply_to());
  return send;
}

bool is_bounced(const CampaignData& d, const std::string& email) {
  return TrackingEntryView(d.email_tracking.find(email)).bounced();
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

void record_sent(CampaignData& d, const std::string& email, const FlowNode& node, const StepSend& send) {
  d.email_tracking.update(email, [&](Json& entry) {
    clear_send_failures(entry);
    TrackingEntryEdit edit(entry);
    edit.record_step(node.node_id, send);
    if (!send.tracking_id.empty()) edit.set_latest_tracking_id(send.tracking_id);
  });
  ContactTimeline& timeline = d.contact_timelines[email];
  timeline.last_step_completed_at = parse_iso_utc(send.sent_at);
  timeline.steps_sent.insert(node.node_id);
  set_current_node(d, email, exit_target(node, "next"));
}

}  // namespace quorvel
