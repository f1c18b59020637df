#include "engine/contact_status.h"

#include "engine/send_backoff.h"
#include "model/address.h"
#include "model/campaign.h"
#include "model/json_fields.h"

namespace quorvel {

std::string _get_contact_status(const CampaignData& campaign, const std::string& email, bool unsubscribed) {
  const std::string address = normalize_email(email);
  if (address.empty()) return "Ready";
  if (unsubscribed) return "🚫 Unsubscribed";
  const auto it = campaign.email_tracking.find(address);
  if (it == campaign.email_tracking.end() || !it->second.is_object()) return "Ready";
  const Json& entry = it->second;
  if (json_bool(entry, "bounced", false)) return "❌ Bounced";
  if (json_bool(entry, "replied", false)) return "✅ Replied";
  if (send_failed(entry)) return "⚠️ Send failed";
  if (json_bool(entry, "opened", false)) return "📬 Opened";
  int sent = 0;
  const auto steps = entry.find("steps");
  if (steps != entry.end() && steps->is_object())
    for (const auto& [node_id, record] : steps->items()) sent += !json_string(record, "sent_at").empty();
  return sent > 0 ? "📧 Sent (" + std::to_string(sent) + ")" : "Ready";
}

}  // namespace quorvel
