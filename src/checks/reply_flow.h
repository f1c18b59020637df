#pragma once
// What a reply does to a contact's place in its flow, and the undoing of it when the user
// re-enables the contact. The per-campaign functions need campaign_lock held by the caller;
// reenable_replied_contacts takes the locks itself (never call it with campaign_lock held).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/time_utils.h"

namespace quorvel {

class AppState;
class Campaign;
class StateLock;
class SuppressionLists;
struct CampaignData;

// Tracking-entry keys of their own (the data file keeps them as it keeps every unknown key):
// the node a reply took the contact off ("" when it had left the flow already), and the moment
// the user re-enabled the contact, before which its replies are not counted again.
inline constexpr const char* kReplyEndedAtNode = "reply_ended_at_node";
inline constexpr const char* kRepliesClearedAt = "replies_cleared_at";

// A reply stops the contact: it leaves the flow, and the node it was on is remembered.
void end_flow_for_reply(CampaignData& d, const std::string& email);

// Contacts that were re-enabled, with the moment: a reply dated up to it was seen already.
std::map<std::string, TimePoint> replies_cleared(const CampaignData& d);

// One campaign's part of a re-enable.
struct ContactReenabled {
  bool tracked = false;       // the campaign has a tracking entry for the address
  bool back_in_flow = false;  // put back on `node`, where its reply had ended its flow
  bool left_at_end = false;   // a reply ended its flow at a node not known (or gone): it stays out
  std::string node;
};
// Clears `replied` and `replied_at`, remembers `now` as the clearing moment and, when a reply
// had taken the contact out of the flow, puts it back on the node it left (not a bounced one).
// `opened`, `opened_at` and `open_source` stay as they are. A campaign without an entry for the
// address is not touched.
ContactReenabled reenable_contact(Campaign& campaign, const StateLock& lock, const std::string& email,
                                  TimePoint now);

struct ReenableReport {
  int count = 0;                                   // addresses asked for
  std::vector<std::string> back_in_flow;           // "{address} → {node} in '{campaign}'"
  std::vector<std::string> left_at_end;            // "{address} in '{campaign}'"
  std::vector<std::shared_ptr<Campaign>> changed;  // campaigns with a tracking entry changed
};
// Removes the addresses from the replied list (as listed, or in normal form), then re-enables
// them (in normal form) in every campaign. Saving and waking the campaigns is the caller's.
ReenableReport reenable_replied_contacts(AppState& state, SuppressionLists& lists,
                                         const std::vector<std::string>& emails, TimePoint now);

}  // namespace quorvel
