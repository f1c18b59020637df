#pragma once
// A contact whose delivery failed without a bounce is tried again after a growing pause: 15
// minutes, doubling, at most 24 hours; after three days of failures it leaves the flow. The
// pause lives in the contact's tracking entry ("send_failures", "first_failure_at",
// "retry_after"; "send_failed" once given up), so it outlasts a restart. A delivery clears it.
// Callers hold campaign_lock (the entries come from a StateLock).
#include <chrono>

#include "base/time_utils.h"
#include "model/json.h"

namespace quorvel {

class PackedView;

struct SmtpResult;

inline constexpr std::chrono::minutes kFirstRetryDelay{15};
inline constexpr std::chrono::hours kLongestRetryDelay{24};
inline constexpr std::chrono::hours kGiveUpAfter{72};

// Whose failure a delivery's end was. `account`: the sender's server would not take it at all
// (connection, TLS, login, MAIL FROM), which says nothing about the contact. `none`: delivered,
// a bounce (handled as such), or no server was reached (a local fault).
enum class FailureOwner { none, contact, account };
FailureOwner failure_owner(const SmtpResult& result);

struct SendFailure {
  int failures = 0;
  bool gave_up = false;  // three days of failures: the contact leaves the flow
  TimePoint retry_at;    // when not given up
};

// One more failed delivery to the contact of `entry`, at `now`. The last retry falls at the
// end of the three days, so the contact never waits past them.
SendFailure record_send_failure(Json& entry, TimePoint now);
// A delivery: no pause any more.
void clear_send_failures(Json& entry);
// The moment before which the contact is not tried again; unset when nothing holds it.
OptTime send_retry_after(PackedView entry);
// Given up after three days of failures.
bool send_failed(PackedView entry);

}  // namespace quorvel
