#pragma once
// Which contact and step of a campaign each of its sent messages belongs to, by Message-ID and
// by open-tracking id. Held by the campaign's TrackingTable, built from the entries on first use
// and fed by every later write of an entry, so it never misses a send; an id whose record was
// replaced since (a reset, a resend) is still listed, so callers check the entry (see
// TrackingTable::find_sent). campaign_lock held, like the table.
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/packed_json.h"

namespace quorvel {

// A Message-ID as compared: without the angle brackets and the blanks around it.
std::string_view message_id_key(std::string_view message_id);

class SentIndex {
 public:
  struct Ref {
    std::string email;    // normal-form address
    std::string node_id;  // the step; "" for an entry's latest tracking id from before step ids
  };

  // Every id of `entry`'s step records, and its latest tracking id.
  void add(const std::string& email, PackedView entry);
  const Ref* by_message_id(std::string_view message_id) const;
  const Ref* by_tracking_id(std::string_view tracking_id) const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, Ref, Hash, std::equal_to<>>;
  Map by_message_id_;
  Map by_tracking_id_;
};

}  // namespace quorvel
