#pragma once
// Which tracking entry of a campaign holds each of its sent messages, by Message-ID and by
// open-tracking id. Held by the campaign's TrackingTable, built from the entries on first use
// and fed by every later write of an entry, so it never misses a send. It keeps a hash of each
// id and the entry's row (entries keep their rows: the table only appends or replaces), so a
// campaign's index costs a few dozen bytes a message; the caller checks the entry itself, which
// settles an id replaced since (a reset, a resend) or a hash two ids share. campaign_lock held,
// like the table.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "model/packed_json.h"

namespace quorvel {

// A Message-ID as compared: without the angle brackets and the blanks around it.
std::string_view message_id_key(std::string_view message_id);

class SentIndex {
 public:
  // Every id of the step records of the entry at `row`, and its latest tracking id.
  void add(uint32_t row, PackedView entry);
  std::optional<uint32_t> row_of_message(std::string_view message_id) const;
  std::optional<uint32_t> row_of_tracking_id(std::string_view tracking_id) const;
  void reserve(size_t messages);

 private:
  static uint64_t hash(std::string_view id);
  std::unordered_map<uint64_t, uint32_t> by_message_id_;
  std::unordered_map<uint64_t, uint32_t> by_tracking_id_;
};

}  // namespace quorvel
