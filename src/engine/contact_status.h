#pragma once
// The status word of one contact as the contacts grid shows it, from the campaign's tracking
// data. Pure; the caller holds campaign_lock (the data comes from a StateLock).
#include <string>

namespace quorvel {

struct CampaignData;

// The first rule that holds: no address "Ready"; `unsubscribed` "🚫 Unsubscribed"; bounced
// "❌ Bounced"; replied "✅ Replied"; given up after days of failed sends "⚠️ Send failed";
// opened "📬 Opened"; n >= 1 steps sent "📧 Sent ({n})"; else "Ready". `email` in any form.
std::string _get_contact_status(const CampaignData& campaign, const std::string& email, bool unsubscribed);

}  // namespace quorvel
