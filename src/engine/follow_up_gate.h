#pragma once
// Holds back what an inbox that was not read could change: a follow-up (any step to a contact
// who has already been sent one) and a condition whose result an unseen reply or receipt could
// still turn. Such a contact goes ahead only once every enabled inbox that could hold its
// answer (the accounts that sent to it; every enabled one when a send record does not say) has
// been read in full since it became due. One campaign thread owns an instance.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/time_utils.h"
#include "model/json.h"

namespace quorvel {

struct CampaignData;
struct InboxReads;
struct ReadyContact;
class FlowNode;

class FollowUpGate {
 public:
  // A check that began at `started` read `reads`.
  void record(const InboxReads& reads, TimePoint started);
  // The accounts whose inboxes count, taken once per pass (StateData::enabled_sender_accounts).
  void set_enabled(const std::vector<Json>& accounts);

  // The accounts (as their records write them) whose inboxes hold `entry`, standing on `node`,
  // back; empty when it may go ahead. REQUIRES: campaign_lock held (`d` comes from a StateLock).
  std::vector<std::string> holding_back(const CampaignData& d, const ReadyContact& entry,
                                        const FlowNode& node) const;
  // Whether the latest check could not read `account`.
  bool unreadable(const std::string& account) const;

 private:
  std::map<std::string, TimePoint> read_at_;    // normal form -> start of its latest full read
  std::set<std::string> unreadable_;            // normal form, at the latest check
  std::map<std::string, std::string> enabled_;  // normal form -> as written
};

}  // namespace quorvel
