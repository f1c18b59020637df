/*
 * Records where a replying contact left its flow and undoes that when the contact is re-enabled.
 * end_flow_for_reply saves the current node in the tracking entry and takes the contact out;
 * reenable_contact clears the reply, stamps a clearance time that replies_cleared reads back for
 * the inbox scan, and may restore the saved node.
 */
#include "checks/reply_flow.h"

#include "model/tracking_entry.h"
#include "model/address.h"
#include "model/app_state.h"
#include "model/campaign.h"
#include "model/json_fields.h"
#include "model/suppression_lists.h"

namespace quorvel {

void end_flow_for_reply(CampaignData& d, const std::string& email) {
  auto current = d.contact_current_nodes.find(email);
  // A contact with no current node saves "", which reenable_contact later reads as having finished
  // before it replied.
  const std::string node = current != d.contact_current_nodes.end() && current->second ? *current->second : "";
  // Only an already tracked address gets the node recorded; the contact leaves the flow below
  // either way.
  if (d.email_tracking.contains(email))
    d.email_tracking.update(email, [&](Json& entry) { entry[kReplyEndedAtNode] = node; });
  d.contact_current_nodes.insert_or_assign(email, std::nullopt);
}

std::map<std::string, TimePoint> replies_cleared(const CampaignData& d) {
  std::map<std::string, TimePoint> cleared;
  for (const auto row : d.email_tracking) {
    const PackedView at = row.entry.find(kRepliesClearedAt);
    // A missing or non-string time is skipped, so that contact's replies all count.
    if (!at.is_string()) continue;
    try {
      if (const OptTime t = parse_iso_utc(at.str())) cleared.emplace(row.email, *t);
    } catch (const std::exception&) {
      // A damaged time clears nothing: the replies count as they would without it.
    }
  }
  return cleared;
}

ContactReenabled reenable_contact(Campaign& campaign, const StateLock& lock, const std::string& email,
                                  TimePoint now) {
  ContactReenabled result;
  if (!campaign.view(lock).email_tracking.contains(email)) return result;
  CampaignData& d = campaign.edit(lock);
  result.tracked = true;
  bool bounced = false;
  const std::optional<std::string> ended_at = d.email_tracking.update(email, [&](Json& entry) {
    TrackingEntryEdit edit(entry);
    edit.clear_replied();
    // Later scans ignore replies dated at or before this: cleared at 12:00, a reply dated 10:00 is
    // dropped and one dated 13:00 counts again.
    entry[kRepliesClearedAt] = isoformat_utc(now);
    bounced = edit.bounced();
    const auto ended = entry.find(kReplyEndedAtNode);
    std::optional<std::string> node;
    if (ended != entry.end() && ended->is_string()) node = ended->get<std::string>();
    // Consumed, so a second re-enable without a new reply cannot restore the node again.
    entry.erase(kReplyEndedAtNode);
    return node;
  });

  // Only a contact that is out of the flow goes back: one still in it (an 'If replied' path,
  // a reset) is where it should be, and one never placed gets the start node when it starts.
  const auto current = d.contact_current_nodes.find(email);
  // A contact absent from the map or still holding a node is left where it is.
  if (current == d.contact_current_nodes.end() || current->second) return result;
  if (bounced) return result;
  if (ended_at && ended_at->empty()) return result;  // it had finished before it replied
  // No saved node, or one since removed from the flow, leaves the contact out of the flow and
  // reports it as left at the end.
  if (!ended_at || !d.flow_nodes.contains(*ended_at)) {
    result.left_at_end = true;
    return result;
  }
  d.contact_current_nodes.insert_or_assign(email, *ended_at);
  result.back_in_flow = true;
  result.node = *ended_at;
  return result;
}

ReenableReport reenable_replied_contacts(AppState& state, SuppressionLists& lists,
                                         const std::vector<std::string>& emails, TimePoint now) {
  ReenableReport report;
  // Counts the emails passed in, tracked or not.
  report.count = static_cast<int>(emails.size());
  lists.remove_replied_emails(emails);
  std::vector<std::string> normal;
  for (const auto& e : emails) normal.push_back(normalize_email(e));

  auto s = state.lock();
  for (const auto& [name, campaign] : s->campaigns) {
    bool changed = false;
    for (const auto& email : normal) {
      const ContactReenabled r = reenable_contact(*campaign, s, email, now);
      // A campaign counts as changed whenever a contact was tracked there, even if it stays out of
      // the flow.
      changed = changed || r.tracked;
      if (r.back_in_flow) report.back_in_flow.push_back(email + " → " + r.node + " in '" + name + "'");
      if (r.left_at_end) report.left_at_end.push_back(email + " in '" + name + "'");
    }
    if (changed) report.changed.push_back(campaign);
  }
  return report;
}

}  // namespace quorvel
