#pragma once
// A contact's tracking entry and its step records, read and changed through typed views and
// edits over the stored map: the key names live here alone, and so does the rule of what counts
// as a sent step. Unknown keys and key order survive every edit. campaign_lock held by callers
// of anything that reaches a campaign's table; the values themselves are plain.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/json.h"
#include "model/packed_json.h"

namespace quorvel {

namespace tracking_key {
inline constexpr const char* opened = "opened";
inline constexpr const char* replied = "replied";
inline constexpr const char* bounced = "bounced";
inline constexpr const char* steps = "steps";
inline constexpr const char* tracking_id = "tracking_id";
inline constexpr const char* opened_at = "opened_at";
inline constexpr const char* open_source = "open_source";
inline constexpr const char* replied_at = "replied_at";
inline constexpr const char* bounced_at = "bounced_at";
// A delivery's marker, written before it starts and removed after it.
inline constexpr const char* send_in_progress = "send_in_progress";
}  // namespace tracking_key

namespace step_key {
inline constexpr const char* sent_at = "sent_at";
inline constexpr const char* status = "status";
inline constexpr const char* message_id = "message_id";
inline constexpr const char* tracking_id = "tracking_id";
inline constexpr const char* template_id = "template_id";
inline constexpr const char* template_name = "template";
inline constexpr const char* sent_from = "sent_from";
inline constexpr const char* subject = "subject";
inline constexpr const char* in_reply_to = "in_reply_to";
inline constexpr const char* unconfirmed = "unconfirmed";
}  // namespace step_key

// Where an open came from (`open_source`).
namespace open_source {
inline constexpr const char* return_receipt = "return_receipt";
inline constexpr const char* reply = "reply";
inline constexpr const char* tracking_pixel = "tracking_pixel";
}  // namespace open_source

// One delivered step, as its record keeps it. Fields left empty are not written.
struct StepSend {
  std::string sent_at;        // timestamp text
  std::string message_id;     // "<unique@sender-domain>"
  std::string tracking_id;    // what the open-tracking service knows the message by
  std::string template_id;    // the template's stable id
  std::string template_name;  // its name when sent
  std::string sent_from;      // the sender account's address
  std::string subject;        // as sent, personalised
  std::string in_reply_to;    // the message it answered when sent in the same thread
  bool unconfirmed = false;   // recovered after the process ended during the delivery
};

// What a send is known by (every field of `send` but its time and `unconfirmed`), written into
// `record` where not empty: a step record, or the marker of a delivery about to start.
void put_send_fields(Json& record, const StepSend& send);
// The same fields read back; sent_at and unconfirmed are left empty.
StepSend send_fields(PackedView record);

// A step record. Records written before a field existed read it as "".
class StepRecordView {
 public:
  StepRecordView() = default;
  explicit StepRecordView(PackedView record) : r_(record) {}

  bool present() const { return r_.is_object(); }
  // The one rule of a sent step: status "sent" or "done", or a send time.
  bool was_sent() const;
  std::string_view sent_at() const { return r_.find(step_key::sent_at).str(); }
  std::string_view message_id() const { return r_.find(step_key::message_id).str(); }
  std::string_view tracking_id() const { return r_.find(step_key::tracking_id).str(); }
  std::string_view template_id() const { return r_.find(step_key::template_id).str(); }
  std::string_view template_name() const { return r_.find(step_key::template_name).str(); }
  std::string_view sent_from() const { return r_.find(step_key::sent_from).str(); }
  std::string_view subject() const { return r_.find(step_key::subject).str(); }
  std::string_view in_reply_to() const { return r_.find(step_key::in_reply_to).str(); }

 private:
  PackedView r_;
};

class TrackingEntryView {
 public:
  TrackingEntryView() = default;
  // A missing entry reads as a new one: no flags, no steps.
  explicit TrackingEntryView(PackedView entry) : e_(entry) {}

  bool present() const { return e_.is_object(); }
  bool opened() const { return json_bool(e_, tracking_key::opened, false); }
  bool replied() const { return json_bool(e_, tracking_key::replied, false); }
  bool bounced() const { return json_bool(e_, tracking_key::bounced, false); }
  std::string_view tracking_id() const { return e_.find(tracking_key::tracking_id).str(); }
  std::string_view opened_at() const { return e_.find(tracking_key::opened_at).str(); }
  std::string_view open_source() const { return e_.find(tracking_key::open_source).str(); }
  std::string_view replied_at() const { return e_.find(tracking_key::replied_at).str(); }

  // Every step record, sent or not, in stored order: {node id, record}.
  class Steps {
   public:
    class iterator {
     public:
      explicit iterator(PackedMembers::iterator at) : at_(at) {}
      std::pair<std::string_view, StepRecordView> operator*() const {
        const PackedMember m = *at_;
        return {m.key, StepRecordView(m.value)};
      }
      iterator& operator++() {
        ++at_;
        return *this;
      }
      bool operator==(const iterator& o) const { return at_ == o.at_; }

     private:
      PackedMembers::iterator at_;
    };
    explicit Steps(PackedView steps) : members_(steps.is_object() ? steps.members() : PackedMembers()) {}
    iterator begin() const { return iterator(members_.begin()); }
    iterator end() const { return iterator(members_.end()); }

   private:
    PackedMembers members_;
  };
  Steps steps() const { return Steps(e_.find(tracking_key::steps)); }
  StepRecordView step(std::string_view node_id) const {
    return StepRecordView(e_.find(tracking_key::steps).find(node_id));
  }
  size_t sent_count() const;
  // A delivery has started and not been confirmed either way.
  bool send_pending() const { return e_.find(tracking_key::send_in_progress).present(); }
  // The sent step with the latest send time (the first of equals); none when nothing was sent.
  std::optional<std::pair<std::string_view, StepRecordView>> latest_sent() const;

  PackedView packed() const { return e_; }

 private:
  PackedView e_;
};

// The thread `parent` belongs to: the ids of the messages it answered, oldest first, followed back
// through the contact's step records (a chain that leaves them ends there).
std::vector<std::string> thread_references(const TrackingEntryView& entry, const StepRecordView& parent);

// Changes to one entry held as an object (TrackingTable::update hands one out). Each mark_
// returns false and changes nothing when the flag was already set: a flag, once set, keeps the
// time it was first set.
class TrackingEntryEdit {
 public:
  explicit TrackingEntryEdit(Json& entry) : e_(entry) {}

  bool opened() const;
  bool replied() const;
  bool bounced() const;

  bool mark_opened(const char* source, const std::string& at);
  // A reply opens the message too, at the reply's time, whatever opened it before.
  bool mark_replied(const std::string& at);
  bool mark_bounced(const std::string& at);
  // The replied list's manager takes a reply back.
  void clear_replied();
  void record_step(const std::string& node_id, const StepSend& send);
  // The open-tracking id of the latest message sent to the contact.
  void set_latest_tracking_id(const std::string& id);

 private:
  Json& e_;
};

}  // namespace quorvel
