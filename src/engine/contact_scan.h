#pragma once
// One pass of a campaign thread sorts the contacts into ready, waiting and completed ones.
// Pure: it reads a campaign's data at one moment and says what to do; the thread applies it.
// Scanned in slices, so that campaign_lock is never held for the whole list.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/time_utils.h"
#include "model/json.h"
#include "model/packed_json.h"

namespace quorvel {

struct CampaignData;

struct ReadyContact {
  PackedJson contact;
  std::string email;  // normal form
  std::string node_id;
  bool is_step = false;
  bool has_sent = false;  // a step has already gone to the contact
  // A step: its due moment. A condition: the contact's reference time (its last send), since
  // when an answer may have come.
  TimePoint due;
};

struct WaitingContact {
  std::string email;
  double remaining = 0;  // seconds
  TimePoint due;
};

// A contact to move before anything else: a stored condition result, or a node that is gone.
struct ContactMove {
  std::string email;
  std::optional<std::string> to;  // unset: leaves the flow
  std::string log_line;           // empty: nothing to log
};

struct ContactScan {
  std::vector<ReadyContact> ready;
  std::optional<WaitingContact> next_due;  // the nearest of the waiting ones
  size_t waiting = 0;
  size_t completed = 0;
  size_t non_excluded = 0;  // rows with an address that is neither unsubscribed nor bounced
  size_t rows = 0;
  bool any_ready_has_sent = false;
  std::vector<std::string> moved_lines;
};

// Adds rows [begin, end) of `data` to `scan`, as seen at `now`; returns the moves the slice
// found, which the caller applies under the same hold. `busy_run`: a send marker with this run
// id belongs to a delivery still under way in this process, so its contact waits.
std::vector<ContactMove> scan_contacts(const CampaignData& data, size_t begin, size_t end, TimePoint now,
                                       const std::set<std::string>& unsubscribed, const std::string& busy_run,
                                       ContactScan& scan);

}  // namespace quorvel
