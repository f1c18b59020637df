#pragma once
// The check a campaign thread runs before sending follow-ups (every enabled inbox, then the
// tracking service), and the evaluation of flow conditions.
#include <memory>
#include <string>

namespace quorvel {

class ActivityLog;
class AppState;
class Campaign;
class InboxScanner;
class TrackingClient;
struct CampaignData;

class CampaignCheck {
 public:
  CampaignCheck(AppState& state, InboxScanner& scanner, TrackingClient& tracking, ActivityLog& log);

  // Blocks for all scans; never fails towards the caller. campaign_lock not held.
  void _perform_auto_check_for_campaign(const std::shared_ptr<Campaign>& campaign);

  // "YES" or "NO". REQUIRES: campaign_lock held (the data comes from a StateLock).
  static std::string evaluate_condition_for_campaign(const CampaignData& campaign, const std::string& contact_email,
                                                     const std::string& condition_type);

 private:
  AppState& state_;
  InboxScanner& scanner_;
  TrackingClient& tracking_;
  ActivityLog& log_;
};

}  // namespace quorvel
