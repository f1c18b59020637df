#include "model/campaign.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "model/address.h"

namespace quorvel {

Json new_tracking_entry() {
  Json e = Json::object();
  e["opened"] = false;
  e["replied"] = false;
  e["bounced"] = false;
  e["steps"] = Json::object();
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
