/*
 * Maps Message-IDs and tracking ids to entry rows through hashes of the ids, so the maps store no
 * id text. Message-IDs pass through message_id_key both when they are added and when they are
 * looked up, so "<a@b>" and "a@b" meet.
 */
#include "model/sent_index.h"

#include <functional>

#include "model/tracking_entry.h"

namespace quorvel {

std::string_view message_id_key(std::string_view id) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!id.empty() && blank(id.front())) id.remove_prefix(1);
  while (!id.empty() && blank(id.back())) id.remove_suffix(1);
  // Brackets are taken off only as a matching pair: " <a@b> " gives "a@b", while "<a@b" stays as
  // it is.
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return id;
}

uint64_t SentIndex::hash(std::string_view id) {
  return std::hash<std::string_view>{}(id);
}

void SentIndex::add(uint32_t row, PackedView entry) {
  const TrackingEntryView view(entry);
  for (const auto& [node_id, record] : view.steps()) {
    if (const std::string_view id = message_id_key(record.message_id()); !id.empty())
      by_message_id_.insert_or_assign(hash(id), row);
    if (const std::string_view id = record.tracking_id(); !id.empty())
      by_tracking_id_.insert_or_assign(hash(id), row);
  }
  // Entries from before step records kept their ids: the latest tracking id alone.
  if (const std::string_view id = view.tracking_id(); !id.empty())
    by_tracking_id_.insert_or_assign(hash(id), row);
}

std::optional<uint32_t> SentIndex::row_of_message(std::string_view message_id) const {
  const auto it = by_message_id_.find(hash(message_id_key(message_id)));
  if (it == by_message_id_.end()) return std::nullopt;
  return it->second;
}

std::optional<uint32_t> SentIndex::row_of_tracking_id(std::string_view tracking_id) const {
  // Tracking ids are hashed exactly as given, with no trimming.
  const auto it = by_tracking_id_.find(hash(tracking_id));
  if (it == by_tracking_id_.end()) return std::nullopt;
  return it->second;
}

void SentIndex::reserve(size_t messages) {
  by_message_id_.reserve(messages);
  by_tracking_id_.reserve(messages);
}

}  // namespace quorvel
