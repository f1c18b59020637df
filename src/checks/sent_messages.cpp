/*
 * Builds the inbox scan's view of one campaign. Under one brief campaign_lock it collects every
 * contact address, the ones sent to or with a delivery pending, the non-empty subjects per
 * address, and the addresses that have a sent step without a Message-ID. The returned lookup takes
 * the lock again on each call and searches every campaign's sent Message-IDs.
 */
#include "checks/sent_messages.h"

#include "model/app_state.h"
#include "model/campaign.h"
#include "model/tracking_entry.h"

namespace quorvel {

InboxContext inbox_context(AppState& state, const std::shared_ptr<Campaign>& campaign) {
  InboxContext ctx;
  {
    auto s = state.lock();
    const CampaignData& d = campaign->view(s);
    for (const PackedView contact : d.contacts) {
      std::string address = contact_address(contact);
      if (address.empty()) continue;
      const TrackingEntryView entry(d.email_tracking.find(address));
      // A delivery under way counts: its bounce can arrive before it is confirmed.
      if (entry.sent_count() > 0 || entry.send_pending()) ctx.mailed.insert(address);
      for (const auto& [node_id, record] : entry.steps()) {
        if (!record.subject().empty()) ctx.subjects_sent[address].emplace_back(record.subject());
        if (record.was_sent() && record.message_id().empty()) ctx.mailed_without_id.insert(address);
      }
      ctx.contacts.insert(std::move(address));
    }
  }
  ctx.find_sent = [&state,
                   scanned = campaign.get()](std::string_view message_id) -> std::optional<SentMessage> {
    auto s = state.lock();
    for (const auto& [name, c] : s->campaigns) {
      const auto& tracking = c->view(s).email_tracking;
      const auto sent = tracking.find_sent_message(message_id);
      if (!sent) continue;
      const TrackingEntryView entry(tracking.find(sent->email));
      // The first campaign whose tracking holds the ID answers; the flag compares that campaign's
      // pointer with the scanned one.
      return SentMessage{sent->email, std::string(entry.step(sent->node_id).subject()), c.get() == scanned};
    }
    return std::nullopt;
  };
  return ctx;
}

}  // namespace quorvel
