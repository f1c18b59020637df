/*
 * Sorts failed deliveries by whose fault they were and keeps a contact's retry pause in its
 * tracking entry. record_send_failure raises the failure count and sets the next retry time or
 * gives up; clear_send_failures removes all four keys after a delivery; send_retry_after and
 * send_failed read the entry back for the scheduler.
 */
#include "engine/send_backoff.h"

#include <algorithm>

#include "mail/smtp_client.h"
#include "model/json_fields.h"
#include "model/packed_json.h"

namespace quorvel {

FailureOwner failure_owner(const SmtpResult& result) {
  if (result.ok) return FailureOwner::none;
  switch (result.kind) {
    case SmtpFailure::none:
      return FailureOwner::none;
    case SmtpFailure::connect:
    case SmtpFailure::tls:
    case SmtpFailure::starttls:
    case SmtpFailure::auth:
    case SmtpFailure::sender:
      return FailureOwner::account;
    default:
      // Any other failure belongs to the contact, unless classify_delivery_failure calls it a
      // bounce, which is handled elsewhere.
      return classify_delivery_failure(result) == DeliveryFailure::bounce ? FailureOwner::none
                                                                          : FailureOwner::contact;
  }
}

SendFailure record_send_failure(Json& entry, TimePoint now) {
  SendFailure f;
  // A negative or missing stored count is treated as 0 before adding this failure.
  f.failures = std::max(0, json_int(entry, "send_failures", 0)) + 1;
  OptTime first = parse_iso_utc(json_string(entry, "first_failure_at"));
  // A missing, unreadable or future first_failure_at restarts the three-day window at now.
  if (!first || *first > now) {
    first = now;
    entry["first_failure_at"] = isoformat_utc(now);
  }
  entry["send_failures"] = f.failures;
  const TimePoint give_up_at = *first + kGiveUpAfter;
  if (now >= give_up_at) {
    f.gave_up = true;
    entry.erase("retry_after");
    entry["send_failed"] = true;
    return f;
  }
  std::chrono::microseconds delay = kFirstRetryDelay;
  // Example: failure 1 waits 15 minutes, 2 waits 30 and 7 waits 960; failure 8 would double to
  // 1920 and is capped at 1440. The loop stops doubling once the cap is reached, so a large count
  // cannot overflow.
  for (int i = 1; i < f.failures && delay < kLongestRetryDelay; ++i) delay *= 2;
  delay = std::min<std::chrono::microseconds>(delay, kLongestRetryDelay);
  // The retry is clamped so it never falls after the moment of giving up.
  f.retry_at = std::min(now + delay, give_up_at);
  entry["retry_after"] = isoformat_utc(f.retry_at);
  return f;
}

void clear_send_failures(Json& entry) {
  if (!entry.is_object()) return;
  for (const char* key : {"send_failures", "first_failure_at", "retry_after", "send_failed"})
    entry.erase(key);
}

OptTime send_retry_after(PackedView entry) {
  const PackedView at = entry.find("retry_after");
  if (!at.is_string()) return std::nullopt;
  return parse_iso_utc(at.str());
}

bool send_failed(PackedView entry) {
  return json_bool(entry, "send_failed", false);
}

}  // namespace quorvel
