#pragma once
// Run bookkeeping of one campaign (batch breaks, hourly caps, interruption times).
// Guarded by campaign_lock with its campaign.
#include <optional>
#include <string>
#include <utility>

#include "model/json.h"
#include "base/time_utils.h"

namespace quorvel {

class CampaignProgress {
 public:
  // `created` becomes last_hour_check.
  explicit CampaignProgress(TimePoint created);

  int current_contact_index = 0;
  int current_step_index = 0;
  int contacts_processed_in_break = 0;
  Json hourly_usage = Json::object();  // sender address -> {count, reset_time}
  double last_hour_check = 0;          // seconds since the epoch
  int total_emails_sent = 0;
  OptTime paused_at;
  std::optional<std::string> pause_reason;
  OptTime campaign_reference_start;
  OptTime step_due_at;
  OptTime cutoff_at;
  OptTime resume_at;
  bool in_delay_period = false;
  std::optional<int> waiting_for_step_index;

  // Missing keys take their defaults; a missing last_hour_check is `now`.
  // Throws std::invalid_argument on an unreadable timestamp.
  static CampaignProgress from_dict(const Json& d, TimePoint now);
  Json to_dict() const;

  void set_cutoff(TimePoint now) { cutoff_at = now; }
  void set_resume(TimePoint now) { resume_at = now; }
  // (seconds until step_due_at, true), or (0, false) when nothing is pending.
  std::pair<double, bool> calculate_remaining_delay(TimePoint now) const;
  void clear_delay_state();
};

}  // namespace quorvel
