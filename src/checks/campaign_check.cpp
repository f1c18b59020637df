/*
 * Scans every enabled inbox for one campaign's responses and reports which inboxes were read and
 * which were not. It then asks opens_ to fetch pixel opens on its own thread, so the campaign
 * thread never waits on the tracking service. All state is read in one locked block before any
 * scan. The campaign's _inbox_check_logged flag is set there, so the announcing log line appears
 * once per campaign. The evaluate_condition overloads reduce a tracking entry, or two flags, to
 * YES or NO for a flow condition.
 */
#include "checks/campaign_check.h"

#include <QString>
#include <vector>

#include "base/activity_log.h"
#include "checks/inbox_scanner.h"
#include "checks/tracking_client.h"
#include "model/app_state.h"
#include "model/json_fields.h"
#include "model/tracking_entry.h"

namespace quorvel {

CampaignCheck::CampaignCheck(AppState& state, InboxScanner& scanner, TrackingClient& tracking,
                             ActivityLog& log)
    : state_(state),
      scanner_(scanner),
      tracking_(tracking),
      log_(log),
      opens_(
          [this] {
            try {
              const int opened = tracking_.check_tracking_pixel_opens();
              if (opened > 0) log_.log("📬 Found " + std::to_string(opened) + " new pixel open(s)");
            } catch (...) {
              // The tracking service is optional; its failures never reach the campaign.
            }
          },
          "Pixel opens fetch") {}

// With no accounts configured, both lists stay empty. With no start time, every enabled account is
// listed as unreadable and nothing is scanned or fetched. A scan that throws is logged and counted
// as unreadable. A scan that returns false is also unreadable but still counts as scanned.
InboxReads CampaignCheck::_perform_auto_check_for_campaign(const std::shared_ptr<Campaign>& campaign) {
  InboxReads reads;
  std::vector<Json> accounts;
  bool no_accounts = false;
  bool has_start = false;
  bool announce = false;
  {
    auto s = state_.lock();
    accounts = s->enabled_sender_accounts();
    no_accounts = s->sender_accounts.empty();
    has_start = campaign->view(s).campaign_start_time.has_value();
    if (!no_accounts && has_start && !campaign->view(s)._inbox_check_logged) {
      campaign->edit(s)._inbox_check_logged = true;
      announce = true;
    }
  }
  if (no_accounts) {
    log_.log("⚠️ No sender accounts configured for auto-check");
    return reads;
  }
  if (!has_start) {
    log_.log("⚠️ Campaign '" + campaign->name() + "' has no start time, skipping check");
    for (const Json& account : accounts) reads.unreadable.push_back(json_string(account, "email"));
    return reads;
  }
  if (announce) log_.log("📧 Checking inbox for '" + campaign->name() + "'...");

  int scanned = 0;
  for (const Json& account : accounts) {
    const std::string email = json_string(account, "email");
    bool read = false;
    try {
      read = scanner_.check_inbox_for_responses(account, campaign);
      ++scanned;
    } catch (const std::exception& e) {
      log_.log("⚠️ Error checking " + email + ": " + e.what());
    }
    (read ? reads.read : reads.unreadable).push_back(email);
  }
  if (scanned > 0) {
    // These are totals over all of the campaign's entries, not just what this scan changed; each
    // bool adds 0 or 1. Example: three entries, two opened and one replied, log 1 replies, 2
    // opens, 0 bounces.
    int replies = 0, opens = 0, bounces = 0;
    {
      auto s = state_.lock();
      for (const auto& [address, entry] : campaign->view(s).email_tracking) {
        const TrackingEntryView view(entry);
        replies += view.replied();
        opens += view.opened();
        bounces += view.bounced();
      }
    }
    if (replies > 0 || opens > 0 || bounces > 0)
      log_.log("✅ Found: " + std::to_string(replies) + " replies, " + std::to_string(opens) + " opens, " +
               std::to_string(bounces) + " bounces");
  }
  // The fetch is requested whenever scanning was attempted, even when every inbox failed.
  opens_.request();
  return reads;
}

std::string CampaignCheck::evaluate_condition_for_campaign(const CampaignData& campaign,
                                                           const std::string& contact_email,
                                                           const std::string& condition_type) {
  return evaluate_condition(campaign.email_tracking.find(contact_email), condition_type);
}

std::string CampaignCheck::evaluate_condition(PackedView entry, const std::string& condition_type) {
  const TrackingEntryView view(entry);
  return evaluate_condition(view.replied(), view.opened(), condition_type);
}

// The type is trimmed with Qt and compared case-sensitively. Any other text, including empty text,
// gives YES exactly when there is no reply. Example: " If opened " trims to "If opened" and
// follows the opened flag.
std::string CampaignCheck::evaluate_condition(bool replied, bool opened, const std::string& condition_type) {
  const std::string type = QString::fromStdString(condition_type).trimmed().toStdString();
  if (type == "If replied") return replied ? "YES" : "NO";
  if (type == "If opened") return opened ? "YES" : "NO";
  return replied ? "NO" : "YES";
}

}  // namespace quorvel
