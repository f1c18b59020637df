#pragma once
// Reading and moving one contact of a campaign: its tracking entry, its node and the record of a
// delivered step. campaign_lock held by the caller.
#include <optional>
#include <string>
#include <string_view>

#include "base/time_utils.h"
#include "model/json.h"
#include "model/tracking_entry.h"

namespace quorvel {

struct CampaignData;
class FlowNode;

// Written before a delivery and removed after it: a marker of another process found at the
// next start means that process ended during the delivery.
inline constexpr const char* kSendInProgress = tracking_key::send_in_progress;

// This process's id in send markers: a marker with it belongs to a delivery still under way.
const std::string& process_run_id();

// The marker of a delivery about to start: the step, when, this process, and what the message
// will be known by, so that a delivery the process did not live to confirm is still recorded
// with its ids (a reply to it is then recognised).
Json send_marker(const std::string& node_id, const StepSend& send);
// The send a marker announced; sent_at is when the delivery started.
StepSend marker_send(PackedView marker);

bool is_bounced(const CampaignData& d, const std::string& email);
const FlowNode* find_node(const CampaignData& d, const std::string& id);
// The target of `exit`; unset when the exit is empty (the contact leaves the flow).
std::optional<std::string> exit_target(const FlowNode& node, const std::string& exit);
std::string target_text(const std::optional<std::string>& target);
void set_current_node(CampaignData& d, const std::string& email, std::optional<std::string> node);
std::optional<std::string> current_node(const CampaignData& d, const std::string& email);
// A delivered step: the send record, the timeline and the move to the `next` exit; any pause
// after failed sends ends. The one writer of step records.
void record_sent(CampaignData& d, const std::string& email, const FlowNode& node, const StepSend& send);

}  // namespace quorvel
