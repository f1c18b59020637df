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
  const PackedView entry = campaign.email_tracking.find(address);
  if (!entry.is_object()) return "Ready";
  if (json_bool(entry, "bounced", false)) return "❌ Bounced";
  if (json_bool(entry, "replied", false)) return "✅ Replied";
  if (send_failed(entry)) return "⚠️ Send failed";
  if (json_bool(entry, "opened", false)) return "📬 Opened";
  int sent = 0;
  for (const auto& [node_id, record] : entry.find("steps").members()) sent += !record.find("sent_at").str().empty();
  return sent > 0 ? "📧 Sent (" + std::to_string(sent) + ")" : "Ready";
}

}  // namespace quorvel
