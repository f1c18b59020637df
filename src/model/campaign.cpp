/*
 * Holds the out-of-line parts of a campaign's stored state: replacing the contact list,
 * per-address tracking entries, and a StepSet that moves to the heap. Lookups by message id or
 * tracking id get a row from a SentIndex built on first use, then confirm the match by scanning
 * that row's steps.
 */
#include "model/campaign.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "model/address.h"
#include "model/tracking_entry.h"

namespace quorvel {

Json new_tracking_entry() {
  Json e = Json::object();
  e[tracking_key::opened] = false;
  e[tracking_key::replied] = false;
  e[tracking_key::bounced] = false;
  e[tracking_key::steps] = Json::object();
  return e;
}

void ContactList::assign(const std::vector<Json>& contacts) {
  std::vector<PackedJson> rows;
  rows.reserve(contacts.size());
  for (const Json& c : contacts) rows.emplace_back(c);
  rows_ = std::make_shared<std::vector<PackedJson>>(std::move(rows));
  // Lets go of the slab kept by hold() after a load, because the new rows are built from
  // `contacts` rather than added to it.
  slab_.reset();
}

std::string contact_address(PackedView contact) {
  return normalize_email(contact.find("email").str());
}

PackedJson& TrackingTable::slot_for(const std::string& email) {
  auto it = entries_.find(email);
  // A missing address gets a fresh entry that is not opened, not replied and not bounced, and has
  // no steps.
  if (it == entries_.end()) it = entries_.emplace(email, PackedJson(new_tracking_entry())).first;
  return it.value();
}

const SentIndex& TrackingTable::index() const {
  // Built on the first call from the entries in table order, so a row number is an entry's
  // position in entries_.
  if (!index_) {
    index_ = std::make_unique<SentIndex>();
    index_->reserve(entries_.size());
    uint32_t row = 0;
    for (const auto& [email, entry] : entries_) index_->add(row++, entry.view());
  }
  return *index_;
}

std::optional<TrackingTable::SentStep> TrackingTable::find_sent_message(std::string_view message_id) const {
  const std::string_view key = message_id_key(message_id);
  if (key.empty()) return std::nullopt;
  const std::optional<uint32_t> at = index().row_of_message(key);
  if (!at || *at >= entries_.size()) return std::nullopt;
  const Row found = row(*at);
  for (const auto& [node_id, record] : TrackingEntryView(found.entry).steps())
    if (message_id_key(record.message_id()) == key) return SentStep{found.email, std::string(node_id)};
  return std::nullopt;
}

std::optional<TrackingTable::SentStep> TrackingTable::find_sent_tracking(std::string_view tracking_id) const {
  if (tracking_id.empty()) return std::nullopt;
  const std::optional<uint32_t> at = index().row_of_tracking_id(tracking_id);
  if (!at || *at >= entries_.size()) return std::nullopt;
  const Row found = row(*at);
  const TrackingEntryView entry(found.entry);
  for (const auto& [node_id, record] : entry.steps())
    if (record.tracking_id() == tracking_id) return SentStep{found.email, std::string(node_id)};
  // A match on the entry's own tracking id rather than on a step's returns an empty node id.
  if (entry.tracking_id() == tracking_id) return SentStep{found.email, {}};
  return std::nullopt;
}

Json TrackingTable::at(std::string_view email) const {
  const auto it = entries_.find(email);
  if (it == entries_.end()) throw std::out_of_range("no tracking entry for " + std::string(email));
  return it->second.to_json();
}

char* StepSet::grow_on_heap(size_t n) {
  const size_t before = size_;
  const size_t now = before + n;
  // From 20 inline bytes, adding 15 gives 35, so a 64-byte block is allocated and the 20 bytes are
  // copied into it; adding 25 more gives 60, which still fits in 64, so the same block is kept.
  const size_t capacity = std::bit_ceil(now);
  if (!on_heap() || capacity > std::bit_ceil(before)) {
    char* block = new char[capacity];
    std::memcpy(block, data(), before);
    release();
    // heap() reads the block's address back from the inline bytes. release() runs before size_
    // changes, so it still sees the old layout.
    std::memcpy(small_, &block, sizeof block);
  }
  size_ = static_cast<uint32_t>(now);
  return heap() + before;
}

Campaign::Campaign(std::string name, TimePoint now) : name_(std::move(name)), data_(now) {}

}  // namespace quorvel
