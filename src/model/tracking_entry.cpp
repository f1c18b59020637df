/*
 * Writes and reads a contact's tracking entry: step records keyed by node id, the opened, replied
 * and bounced flags with their times, and the send fields shared by step records and in-progress
 * markers. Reads go through PackedView-backed views that yield "" for missing keys; changes go
 * through TrackingEntryEdit, which assigns single keys on the Json object so other keys stay.
 * was_sent is the one test behind sent_count and latest_sent.
 */
#include "model/tracking_entry.h"

#include "base/time_utils.h"
#include "model/json_fields.h"

namespace quorvel {

void put_send_fields(Json& record, const StepSend& send) {
  // Empty values are skipped, so a record gains only the keys the send actually has, and an
  // existing key is never overwritten with "".
  const auto put = [&](const char* key, const std::string& value) {
    if (!value.empty()) record[key] = value;
  };
  put(step_key::template_name, send.template_name);
  put(step_key::template_id, send.template_id);
  put(step_key::sent_from, send.sent_from);
  put(step_key::message_id, send.message_id);
  put(step_key::tracking_id, send.tracking_id);
  put(step_key::subject, send.subject);
  put(step_key::in_reply_to, send.in_reply_to);
}

StepSend send_fields(PackedView record) {
  const StepRecordView fields(record);
  StepSend send;
  send.template_name = std::string(fields.template_name());
  send.template_id = std::string(fields.template_id());
  send.sent_from = std::string(fields.sent_from());
  send.message_id = std::string(fields.message_id());
  send.tracking_id = std::string(fields.tracking_id());
  send.subject = std::string(fields.subject());
  send.in_reply_to = std::string(fields.in_reply_to());
  return send;
}

bool StepRecordView::was_sent() const {
  if (!present()) return false;
  const std::string_view status = r_.find(step_key::status).str();
  // A record with any non-empty sent_at counts even when its status says otherwise.
  return status == "sent" || status == "done" || !sent_at().empty();
}

size_t TrackingEntryView::sent_count() const {
  size_t n = 0;
  for (const auto& [id, record] : steps()) n += record.was_sent();
  return n;
}

std::optional<std::pair<std::string_view, StepRecordView>> TrackingEntryView::latest_sent() const {
  std::optional<std::pair<std::string_view, StepRecordView>> latest;
  OptTime latest_at;
  for (const auto& [id, record] : steps()) {
    if (!record.was_sent()) continue;
    const OptTime at = parse_iso_utc(record.sent_at());
    // A record whose time does not parse is taken only while nothing is chosen, and any later
    // parsable time replaces it; the strict > keeps the first of equal times. Example: A
    // (unparsable), B 10:00, C 10:00 in that order gives B.
    if (!latest || (at && (!latest_at || *at > *latest_at))) {
      latest.emplace(id, record);
      latest_at = at;
    }
  }
  return latest;
}

std::vector<std::string> thread_references(const TrackingEntryView& entry, const StepRecordView& parent) {
  std::vector<std::string> chain;
  std::string_view answered = parent.in_reply_to();
  // Each record answers at most one earlier one; the bound only guards against a loop.
  for (size_t hops = 0; !answered.empty() && hops < 64; ++hops) {
    chain.emplace_back(answered);
    std::string_view next;
    for (const auto& [id, record] : entry.steps())
      if (record.message_id() == answered) {
        next = record.in_reply_to();
        break;
      }
    answered = next;
  }
  // Example: parent answers m2, the step with message_id m2 answers m1, and no step has message_id
  // m1: the chain [m2, m1] stops there and is returned as [m1, m2].
  return {chain.rbegin(), chain.rend()};
}

bool TrackingEntryEdit::opened() const {
  return json_bool(e_, tracking_key::opened, false);
}
bool TrackingEntryEdit::replied() const {
  return json_bool(e_, tracking_key::replied, false);
}
bool TrackingEntryEdit::bounced() const {
  return json_bool(e_, tracking_key::bounced, false);
}

bool TrackingEntryEdit::mark_opened(const char* source, const std::string& at) {
  if (opened()) return false;
  e_[tracking_key::opened] = true;
  e_[tracking_key::opened_at] = at;
  e_[tracking_key::open_source] = source;
  return true;
}

bool TrackingEntryEdit::mark_replied(const std::string& at) {
  if (replied()) return false;
  e_[tracking_key::replied] = true;
  e_[tracking_key::replied_at] = at;
  e_[tracking_key::opened] = true;
  e_[tracking_key::opened_at] = at;
  e_[tracking_key::open_source] = open_source::reply;
  return true;
}

bool TrackingEntryEdit::mark_bounced(const std::string& at) {
  if (bounced()) return false;
  e_[tracking_key::bounced] = true;
  e_[tracking_key::bounced_at] = at;
  return true;
}

void TrackingEntryEdit::clear_replied() {
  // Only the replied flag and its time are undone; the open that mark_replied set stays.
  e_[tracking_key::replied] = false;
  e_.erase(tracking_key::replied_at);
}

void TrackingEntryEdit::record_step(const std::string& node_id, const StepSend& send) {
  // The whole record for node_id is replaced, so fields of an earlier send of that step do not
  // carry over.
  Json record = Json::object();
  record[step_key::sent_at] = send.sent_at;
  record[step_key::status] = "sent";
  put_send_fields(record, send);
  // Written only when true, so confirmed records carry no such key.
  if (send.unconfirmed) record[step_key::unconfirmed] = true;
  Json& steps = e_[tracking_key::steps];
  // A missing or non-object steps value is replaced by an empty object before the record goes in.
  if (!steps.is_object()) steps = Json::object();
  steps[node_id] = std::move(record);
}

void TrackingEntryEdit::set_latest_tracking_id(const std::string& id) {
  e_[tracking_key::tracking_id] = id;
}

}  // namespace quorvel
