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
  slab_.reset();
}

std::string contact_address(PackedView contact) { return normalize_email(contact.find("email").str()); }

PackedJson& TrackingTable::slot_for(const std::string& email) {
  auto it = entries_.find(email);
  if (it == entries_.end()) it = entries_.emplace(email, PackedJson(new_tracking_entry())).first;
  return it.value();
}

const SentIndex& TrackingTable::index() const {
  if (!index_) {
    index_ = std::make_unique<SentIndex>();
    for (const auto& [email, entry] : entries_) index_->add(email, entry.view());
  }
  return *index_;
}

std::optional<TrackingTable::SentStep> TrackingTable::find_sent_message(std::string_view message_id) const {
  const std::string_view key = message_id_key(message_id);
  if (key.empty()) return std::nullopt;
  const SentIndex::Ref* ref = index().by_message_id(key);
  if (!ref) return std::nullopt;
  const TrackingEntryView entry(find(ref->email));
  if (message_id_key(entry.step(ref->node_id).message_id()) != key) return std::nullopt;
  return SentStep{ref->email, ref->node_id};
}

std::optional<TrackingTable::SentStep> TrackingTable::find_sent_tracking(std::string_view tracking_id) const {
  if (tracking_id.empty()) return std::nullopt;
  const SentIndex::Ref* ref = index().by_tracking_id(tracking_id);
  if (!ref) return std::nullopt;
  const TrackingEntryView entry(find(ref->email));
  const std::string_view held = ref->node_id.empty() ? entry.tracking_id() : entry.step(ref->node_id).tracking_id();
  if (held != tracking_id) return std::nullopt;
  return SentStep{ref->email, ref->node_id};
}

Json TrackingTable::at(std::string_view email) const {
  const auto it = entries_.find(email);
  if (it == entries_.end()) throw std::out_of_range("no tracking entry for " + std::string(email));
  return it->second.to_json();
}

char* StepSet::grow_on_heap(size_t n) {
  const size_t before = size_;
  const size_t now = before + n;
  const size_t capacity = std::bit_ceil(now);
  if (!on_heap() || capacity > std::bit_ceil(before)) {
    char* block = new char[capacity];
    std::memcpy(block, data(), before);
    release();
    std::memcpy(small_, &block, sizeof block);
  }
  size_ = static_cast<uint32_t>(now);
  return heap() + before;
}

Campaign::Campaign(std::string name, TimePoint now) : name_(std::move(name)), data_(now) {}

}  // namespace quorvel
