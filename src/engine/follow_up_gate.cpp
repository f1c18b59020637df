#include "engine/follow_up_gate.h"

#include "checks/campaign_check.h"
#include "engine/contact_scan.h"
#include "model/tracking_entry.h"
#include "model/address.h"
#include "model/campaign.h"
#include "model/flow_node.h"
#include "model/json_fields.h"
#include "model/packed_json.h"

namespace quorvel {

void FollowUpGate::record(const InboxReads& reads, TimePoint started) {
  unreadable_.clear();
  for (const auto& account : reads.read) read_at_[normalize_email(account)] = started;
  for (const auto& account : reads.unreadable) unreadable_.insert(normalize_email(account));
}

void FollowUpGate::set_enabled(const std::vector<Json>& accounts) {
  enabled_.clear();
  for (const Json& account : accounts) {
    const std::string email = json_string(account, "email");
    enabled_.emplace(normalize_email(email), email);
  }
}

bool FollowUpGate::unreadable(const std::string& account) const {
  return unreadable_.contains(normalize_email(account));
}

std::vector<std::string> FollowUpGate::holding_back(const CampaignData& d, const ReadyContact& entry,
                                                    const FlowNode& node) const {
  // Nothing went to the contact: there is no answer to wait for.
  if (!entry.has_sent) return {};
  const PackedView tracking = d.email_tracking.find(entry.email);
  if (const auto* condition = dynamic_cast<const ConditionNode*>(&node)) {
    // A read only ever sets `replied` and `opened`: when setting them cannot change the
    // result, no read can.
    if (CampaignCheck::evaluate_condition(tracking, condition->condition_type) ==
        CampaignCheck::evaluate_condition(true, true, condition->condition_type))
      return {};
  }

  // The accounts that sent to the contact; a record that does not say could be any of them.
  std::set<std::string> senders;
  bool any_account = false;
  for (const auto& [node_id, record] : TrackingEntryView(tracking).steps()) {
    const std::string from(record.sent_from());
    if (from.empty())
      any_account = true;
    else
      senders.insert(normalize_email(from));
  }
  if (senders.empty()) any_account = true;

  std::vector<std::string> held;
  for (const auto& [account, written] : enabled_) {
    if (!any_account && !senders.contains(account)) continue;
    const auto read = read_at_.find(account);
    if (read == read_at_.end() || read->second < entry.due) held.push_back(written);
  }
  return held;
}

}  // namespace quorvel
