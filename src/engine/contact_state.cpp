/*
 * Helpers for one contact inside a CampaignData. They build and read send markers stamped with a
 * per-process run id and look up nodes and the contact's current node. record_sent writes a
 * delivered step to the tracking entry, the timeline and the current node in one call.
 */
#include "engine/contact_state.h"

#include <QUuid>

#include "engine/send_backoff.h"
#include "model/campaign.h"

namespace quorvel {

const std::string& process_run_id() {
  // A function-local static: created once on first use as a brace-less random UUID, with
  // thread-safe initialisation, and unchanged for the life of the process.
  static const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  return id;
}

Json send_marker(const std::string& node_id, const StepSend& send) {
  // started_at carries the send's sent_at; marker_send reads it back into sent_at.
  Json marker{{"node", node_id}, {"started_at", send.sent_at}, {"run", process_run_id()}};
  put_send_fields(marker, send);
  return marker;
}

StepSend marker_send(PackedView marker) {
  StepSend send = send_fields(marker);
  send.sent_at = std::string(marker.find("started_at").str());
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
  // An empty target becomes nullopt, which target_text shows as "END".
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
  // nullopt both when the contact has no entry and when its entry holds nullopt.
  return it == d.contact_current_nodes.end() ? std::nullopt : it->second;
}

void record_sent(CampaignData& d, const std::string& email, const FlowNode& node, const StepSend& send) {
  // Tracking is updated first: failures cleared, step recorded, and the latest tracking id
  // replaced only when the send has one. The timeline then gets the parsed sent_at and the step
  // id, and the contact moves to the next exit, or out of the flow when it is empty.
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
