#include "engine/step_sender.h"

#include <algorithm>
#include <climits>

#include "base/activity_log.h"
#include "base/clock.h"
#include "engine/campaign_threads.h"
#include "engine/contact_state.h"
#include "mail/render_step.h"
#include "mail/smtp_client.h"
#include "model/address.h"
#include "model/app_state.h"
#include "model/campaign.h"
#include "model/data_store.h"
#include "model/json_fields.h"
#include "model/suppression_lists.h"
#include "model/template_library.h"

namespace quorvel {
namespace {

// The marker this thread wrote is still there: nothing (a reset, another run) replaced it.
bool own_marker(const Json& entry, const Json& marker) {
  if (!entry.is_object()) return false;
  const auto it = entry.find(kSendInProgress);
  return it != entry.end() && *it == marker;
}

}  // namespace

StepSender::StepSender(Services services) : s_(std::move(services)) {}

StepSender::Outcome StepSender::_send_email(const std::shared_ptr<Campaign>& campaign, const Json& contact,
                                            const std::string& node_id, const Json& sender,
                                            TemplateUse& template_use, uint64_t generation) {
  const std::string raw_email = json_string(contact, "email");
  const std::string email = normalize_email(raw_email);
  if (email.empty()) {
    s_.log.log("[ERROR] Contact missing email field");
    return {};
  }
  std::vector<std::string> names;
  std::vector<Json> templates;  // the step's templates that exist, as named by `names`
  bool bounced;
  bool in_thread = false;
  std::optional<ThreadParent> parent;
  MessageOptions options;
  {
    auto s = s_.state.lock();
    const CampaignData& d = campaign->view(s);
    bounced = is_bounced(d, email);
    if (const auto* step = dynamic_cast<const StepNode*>(find_node(d, node_id))) {
      names = step->templates;
      if (names.empty() && !step->template_name.empty()) names.push_back(step->template_name);
      in_thread = step->reply_in_thread;
    }
    for (const std::string& name : names)
      for (Json& t : s->templates)
        if (json_string(t, "name") == name) {
          ensure_template_id(t);  // its history begins
          templates.push_back(t);
          break;
        }
    // How often each template of the step went out so far, counted once per thread. Records
    // from before template ids count under the id their template has now.
    if (names.size() > 1 && !template_use.contains(node_id)) {
      OrderedMap<int> counts;
      for (const auto& [address, entry] : d.email_tracking) {
        const StepRecordView record = TrackingEntryView(entry).step(node_id);
        std::string key(record.template_id());
        if (key.empty()) {
          key = std::string(record.template_name());
          for (const Json& t : templates)
            if (json_string(t, "name") == key && !template_id(t).empty()) key = template_id(t);
        }
        if (!key.empty()) ++counts[key];
      }
      template_use.emplace(node_id, std::move(counts));
    }
    // A reply in the thread of the contact's latest message, when that message's id is known.
    if (in_thread) {
      const TrackingEntryView entry(d.email_tracking.find(email));
      const auto latest = entry.latest_sent();
      if (latest && !latest->second.message_id().empty() && !latest->second.subject().empty()) {
        const StepRecordView& record = latest->second;
        parent = ThreadParent{std::string(record.message_id()), std::string(record.subject()),
                              thread_references(entry, record)};
      }
    }
    options.read_receipt = s->read_receipt_enabled;
    options.include_unsubscribe = s->include_unsubscribe_enabled;
  }
  if (bounced) {
    s_.log.log("⏭️ Skipping bounced contact: " + email);
    return {};
  }
  if (s_.lists.is_unsubscribed(email)) {
    s_.log.log("⏭️ Skipping unsubscribed contact: " + email);
    return {};
  }
  if (names.empty()) {
    s_.log.log("[ERROR] No templates configured for node '" + node_id + "'");
    return {};
  }
  // The least used template of the step, so that each is used about equally often.
  std::string chosen = names.front();
  if (names.size() > 1) {
    auto& counts = template_use[node_id];
    int best = INT_MAX;
    for (const auto& name : names) {
      const auto t = std::find_if(templates.begin(), templates.end(),
                                  [&](const Json& t) { return json_string(t, "name") == name; });
      const std::string key = t == templates.end() || template_id(*t).empty() ? name : template_id(*t);
      const auto it = counts.find(key);
      const int used = it == counts.end() ? 0 : it->second;
      if (used < best) {
        best = used;
        chosen = name;
      }
    }
  }
  const auto tmpl = std::find_if(templates.begin(), templates.end(),
                                 [&](const Json& t) { return json_string(t, "name") == chosen; });
  if (tmpl == templates.end()) {
    s_.log.log("[ERROR] Template '" + chosen + "' not found");
    return {};
  }

  OutgoingMessage message;
  try {
    message = render_step(sender, contact, *tmpl, options, parent ? &*parent : nullptr);
  } catch (const std::exception& e) {
    s_.log.log(std::string("SMTP error: ") + e.what());
    return {};
  }
  StepSend send;
  send.sent_at = isoformat_utc(s_.clock.now());
  send.message_id = message.message_id;
  send.tracking_id = message.tracking_id;
  send.template_id = template_id(*tmpl);
  send.template_name = chosen;
  send.sent_from = json_string(sender, "email");
  send.subject = message.subject;
  send.in_reply_to = message.in_reply_to;

  // The marker names this process (a later thread of the same process knows the delivery is
  // under way, not a crash's leftover) and the message's ids.
  const Json marker = send_marker(node_id, send);
  uint64_t record;
  {
    auto s = s_.state.lock();
    // A stop, pause or newer thread that came during the preparation: nothing goes out.
    if (s_.threads.superseded(*campaign, generation) || !campaign->campaign_running ||
        campaign->campaign_paused)
      return {false, true, {}, {}, {}};
    campaign->edit(s).email_tracking.update(email, [&](Json& entry) { entry[kSendInProgress] = marker; });
    record = s_.store.journal_contact(s, *campaign, email);
  }
  // Without the marker on disk a crash during the delivery would send this step again.
  if (const Status st = s_.store.commit(record); !st) {
    auto s = s_.state.lock();
    campaign->edit(s).email_tracking.update(email, [&](Json& entry) {
      if (own_marker(entry, marker)) entry.erase(kSendInProgress);
    });
    s_.store.journal_contact(s, *campaign, email);
    Outcome outcome;
    outcome.not_recorded = st.message();
    return outcome;
  }

  const SendResult result = s_.deliver(sender, message);

  const bool bounce = !result.ok && is_permanent_bounce(result.smtp);
  bool superseded;
  {
    auto s = s_.state.lock();
    superseded = s_.threads.superseded(*campaign, generation);
    CampaignData& d = campaign->edit(s);
    // Only this delivery's own outcome for the contact, even from a superseded thread: the
    // message went out (or did not) whatever happened to the run meanwhile. A reset for resend
    // or an edit of the flow during the delivery has replaced the marker, and that state stands.
    const bool own = d.email_tracking.update(email, [&](Json& entry) {
      if (!own_marker(entry, marker)) return false;
      entry.erase(kSendInProgress);
      if (!result.ok && bounce && !superseded)
        TrackingEntryEdit(entry).mark_bounced(isoformat_utc(s_.clock.now()));
      return true;
    });
    if (own) {
      const FlowNode* node = result.ok ? find_node(d, node_id) : nullptr;
      if (node && current_node(d, email) == node_id) {
        send.sent_at = isoformat_utc(s_.clock.now());
        record_sent(d, email, *node, send);
      } else if (result.ok) {
        // The contact moved on meanwhile (a flow edit): its message is still ours to recognise.
        d.email_tracking.update(
            email, [&](Json& entry) { TrackingEntryEdit(entry).set_latest_tracking_id(send.tracking_id); });
      }
      record = s_.store.journal_contact(s, *campaign, email);
    }
  }
  // On disk before anything else happens, so a crash now cannot send this step again; a
  // failure is reported by the store, and the step is not sent again, as the marker says.
  s_.store.commit(record);
  s_.store.request_save();
  if (result.ok) {
    if (names.size() > 1) ++template_use[node_id][send.template_id.empty() ? chosen : send.template_id];
    return {true, superseded, chosen, result.smtp, {}};
  }
  s_.log.log("SMTP error: " + result.error);
  if (bounce && !superseded) s_.log.log("  ❌ Marked " + email + " as BOUNCED (SMTP error)");
  return {false, superseded, {}, result.smtp, {}};
}

}  // namespace quorvel
