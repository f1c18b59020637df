/*
 * Maps a contact's tracking entry to the grid's status word, testing in a fixed order, so a
 * contact that both bounced and replied shows "❌ Bounced".
 */
#include "engine/contact_status.h"

#include "engine/send_backoff.h"
#include "model/tracking_entry.h"
#include "model/address.h"
#include "model/campaign.h"
#include "model/json_fields.h"

namespace quorvel {

std::string _get_contact_status(const CampaignData& campaign, const std::string& email, bool unsubscribed) {
  const std::string address = normalize_email(email);
  if (address.empty()) return "Ready";
  if (unsubscribed) return "🚫 Unsubscribed";
  const PackedView entry = campaign.email_tracking.find(address);
  // A contact without a tracking object is "Ready"; this comes after the unsubscribed test, so an
  // unsubscribed contact still shows as such.
  if (!entry.is_object()) return "Ready";
  const TrackingEntryView view(entry);
  if (view.bounced()) return "❌ Bounced";
  if (view.replied()) return "✅ Replied";
  if (send_failed(entry)) return "⚠️ Send failed";
  if (view.opened()) return "📬 Opened";
  const size_t sent = view.sent_count();
  return sent > 0 ? "📧 Sent (" + std::to_string(sent) + ")" : "Ready";
}

}  // namespace quorvel
