#pragma once
// Reading and moving one contact of a campaign: its tracking entry, its node and the record of a
// delivered step. campaign_lock held by the caller.
#include <optional>
#include <string>
#include <string_view>

#include "base/time_utils.h"
#include "model/json.h"

namespace quorvel {

struct CampaignData;
class FlowNode;

// Written before a delivery and removed after it: a marker of another process found at the
// next start means that process ended during the delivery.
inline constexpr const char* kSendInProgress = "send_in_progress";

// This process's id in send markers: a marker with it belongs to a delivery still under way.
const std::string& process_run_id();

bool is_bounced(const CampaignData& d, const std::string& email);
const FlowNode* find_node(const CampaignData& d, const std::string& id);
// The target of `exit`; unset when the exit is empty (the contact leaves the flow).
std::optional<std::string> exit_target(const FlowNode& node, const std::string& exit);
std::string target_text(const std::optional<std::string>& target);
void set_current_node(CampaignData& d, const std::string& email, std::optional<std::string> node);
std::optional<std::string> current_node(const CampaignData& d, const std::string& email);
// A delivered step: the send record, the timeline and the move to the `next` exit; any pause
// after failed sends ends.
void record_sent(CampaignData& d, const std::string& email, const FlowNode& node, const std::string& sent_at,
                 Json extra);

}  // namespace quorvel
