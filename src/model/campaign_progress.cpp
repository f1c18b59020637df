/*
 * Converts one campaign's run bookkeeping to and from a JSON object, and answers questions about
 * its pending step delay. from_dict starts from a progress stamped with `now` and overwrites each
 * field the object holds, while to_dict writes every key, using null for unset times, reason and
 * waiting step. calculate_remaining_delay reads step_due_at. clear_delay_state drops it along with
 * the cutoff, resume and waiting-step fields, and ends the delay period.
 */
#include "model/campaign_progress.h"

#include "model/json_fields.h"

namespace quorvel {

CampaignProgress::CampaignProgress(TimePoint created) : last_hour_check(to_epoch_seconds(created)) {}

CampaignProgress CampaignProgress::from_dict(const Json& d, TimePoint now) {
  CampaignProgress p(now);
  p.current_contact_index = json_int(d, "current_contact_index", 0);
  p.current_step_index = json_int(d, "current_step_index", 0);
  p.contacts_processed_in_break = json_int(d, "contacts_processed_in_break", 0);
  // hourly_usage is kept only when it is stored as an object; any other value leaves the empty
  // default.
  if (auto it = d.find("hourly_usage"); it != d.end() && it->is_object()) p.hourly_usage = *it;
  p.last_hour_check = json_double(d, "last_hour_check", to_epoch_seconds(now));
  p.total_emails_sent = json_int(d, "total_emails_sent", 0);
  p.paused_at = json_time(d, "paused_at");
  p.pause_reason = json_opt_string(d, "pause_reason");
  p.campaign_reference_start = json_time(d, "campaign_reference_start");
  p.step_due_at = json_time(d, "step_due_at");
  p.cutoff_at = json_time(d, "cutoff_at");
  p.resume_at = json_time(d, "resume_at");
  p.in_delay_period = json_bool(d, "in_delay_period", false);
  // A value that is not a number, such as the null that to_dict writes for an unset step, leaves
  // waiting_for_step_index unset.
  if (auto it = d.find("waiting_for_step_index"); it != d.end() && it->is_number())
    p.waiting_for_step_index = it->get<int>();
  return p;
}

Json CampaignProgress::to_dict() const {
  // An unset time is written as null rather than left out, so the stored object always has every
  // key.
  auto time_or_null = [](const OptTime& t) { return t ? Json(isoformat_utc(*t)) : Json(nullptr); };
  Json d = Json::object();
  d["current_contact_index"] = current_contact_index;
  d["current_step_index"] = current_step_index;
  d["contacts_processed_in_break"] = contacts_processed_in_break;
  d["hourly_usage"] = hourly_usage;
  d["last_hour_check"] = last_hour_check;
  d["total_emails_sent"] = total_emails_sent;
  d["paused_at"] = time_or_null(paused_at);
  d["pause_reason"] = pause_reason ? Json(*pause_reason) : Json(nullptr);
  d["campaign_reference_start"] = time_or_null(campaign_reference_start);
  d["step_due_at"] = time_or_null(step_due_at);
  d["cutoff_at"] = time_or_null(cutoff_at);
  d["resume_at"] = time_or_null(resume_at);
  d["in_delay_period"] = in_delay_period;
  d["waiting_for_step_index"] = waiting_for_step_index ? Json(*waiting_for_step_index) : Json(nullptr);
  return d;
}

std::pair<double, bool> CampaignProgress::calculate_remaining_delay(TimePoint now) const {
  // A due time at or before now counts as no delay: due 10 s ago gives (0, false), due in 90 s
  // gives (90.0, true).
  if (!step_due_at || *step_due_at <= now) return {0.0, false};
  return {std::chrono::duration<double>(*step_due_at - now).count(), true};
}

void CampaignProgress::clear_delay_state() {
  step_due_at.reset();
  cutoff_at.reset();
  resume_at.reset();
  // The waiting step goes with the timers, so a cleared progress waits for nothing.
  waiting_for_step_index.reset();
  in_delay_period = false;
}

}  // namespace quorvel
