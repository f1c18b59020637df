#include "model/sent_index.h"

#include "model/tracking_entry.h"

namespace quorvel {

std::string_view message_id_key(std::string_view id) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!id.empty() && blank(id.front())) id.remove_prefix(1);
  while (!id.empty() && blank(id.back())) id.remove_suffix(1);
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return id;
}

void SentIndex::add(const std::string& email, PackedView entry) {
  const TrackingEntryView view(entry);
  for (const auto& [node_id, record] : view.steps()) {
    if (const std::string_view id = message_id_key(record.message_id()); !id.empty())
      by_message_id_.insert_or_assign(std::string(id), Ref{email, std::string(node_id)});
    if (const std::string_view id = record.tracking_id(); !id.empty())
      by_tracking_id_.insert_or_assign(std::string(id), Ref{email, std::string(node_id)});
  }
  // Entries from before step records kept their ids: the latest tracking id alone.
  if (const std::string_view id = view.tracking_id(); !id.empty() && !by_tracking_id_.contains(id))
    by_tracking_id_.emplace(std::string(id), Ref{email, {}});
}

const SentIndex::Ref* SentIndex::by_message_id(std::string_view message_id) const {
  const auto it = by_message_id_.find(message_id_key(message_id));
  return it == by_message_id_.end() ? nullptr : &it->second;
}

const SentIndex::Ref* SentIndex::by_tracking_id(std::string_view tracking_id) const {
  const auto it = by_tracking_id_.find(tracking_id);
  return it == by_tracking_id_.end() ? nullptr : &it->second;
}

}  // namespace quorvel
