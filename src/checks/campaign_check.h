#pragma once
// The check a campaign thread runs before sending follow-ups (every enabled inbox; the tracking
// service is asked on a thread of its own), and the evaluation of flow conditions.
#include <memory>
#include <string>
#include <vector>

#include "base/coalescing_worker.h"
#include "model/json.h"

namespace quorvel {

class PackedView;

class ActivityLog;
class AppState;
class Campaign;
class InboxScanner;
class TrackingClient;
struct CampaignData;

// Which enabled inboxes one check read in full, and which it could not read. Addresses as the
// account records hold them.
struct InboxReads {
  std::vector<std::string> read;
  std::vector<std::string> unreadable;
};

class CampaignCheck {
 public:
  CampaignCheck(AppState& state, InboxScanner& scanner, TrackingClient& tracking, ActivityLog& log);

  // Blocks for all scans; never fails towards the caller, but says which inboxes it could not
  // read. The opens are fetched after it returns, off the calling thread. campaign_lock not held.
  InboxReads _perform_auto_check_for_campaign(const std::shared_ptr<Campaign>& campaign);
  // Until the opens fetch the checks asked for has ended.
  void wait_for_opens_fetch() { opens_.flush(); }

  // "YES" or "NO". REQUIRES: campaign_lock held (the data comes from a StateLock).
  static std::string evaluate_condition_for_campaign(const CampaignData& campaign,
                                                     const std::string& contact_email,
                                                     const std::string& condition_type);
  // The same for one tracking entry (null: all flags false).
  static std::string evaluate_condition(PackedView entry, const std::string& condition_type);
  static std::string evaluate_condition(bool replied, bool opened, const std::string& condition_type);

 private:
  AppState& state_;
  InboxScanner& scanner_;
  TrackingClient& tracking_;
  ActivityLog& log_;
  // The pixel opens, fetched on a thread of their own: a slow or hanging tracking service never
  // holds up a campaign thread. Last: its thread uses the members above.
  CoalescingWorker opens_;
};

}  // namespace quorvel
