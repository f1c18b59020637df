#include "engine/step_sender.h"

#include <climits>

#include "base/activity_log.h"
#include "base/clock.h"
#include "engine/campaign_threads.h"
#include "engine/contact_state.h"
#include "mail/personalize.h"
#include "mail/smtp_client.h"
#include "model/address.h"
#include "model/app_state.h"
#include "model/campaign.h"
#include "model/data_store.h"
#include "model/json_fields.h"
#include "model/suppression_lists.h"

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
  bool bounced;
  {
    auto s = s_.state.lock();
    const CampaignData& d = campaign->view(s);
    bounced = is_bounced(d, email);
    if (const auto* step = dynamic_cast<const StepNode*>(find_node(d, node_id))) {
      names = step->templates;
      if (names.empty() && !step->template_name.empty()) names.push_back(step->template_name);
    }
    // How often each template of the step went out so far, counted once per thread.
    if (names.size() > 1 && !template_use.contains(node_id)) {
      OrderedMap<int> counts;
      for (const auto& [address, entry] : d.email_tracking) {
        const std::string_view used = entry.find("steps").find(node_id).find("template").str();
        if (!used.empty()) ++counts[std::string(used)];
      }
      template_use.emplace(node_id, std::move(counts));
    }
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
      const auto it = counts.find(name);
      const int used = it == counts.end() ? 0 : it->second;
      if (used < best) {
        best = used;
        chosen = name;
      }
    }
  }

  Json tmpl;
  MessageOptions options;
  {
    auto s = s_.state.lock();
    for (const Json& t : s->templates)
      if (json_string(t, "name") == chosen) {
        tmpl = t;
        break;
      }
    options.read_receipt = s->read_receipt_enabled;
    options.include_unsubscribe = s->include_unsubscribe_enabled;
  }
  if (tmpl.is_null()) {
    s_.log.log("[ERROR] Template '" + chosen + "' not found");
    return {};
  }
  const std::string subject = personalize_content(json_string(tmpl, "subject"), contact);
  const std::string body = personalize_content(json_string(tmpl, "body"), contact);
  std::vector<std::string> attachments;
  if (const auto it = tmpl.find("attachments"); it != tmpl.end() && it->is_array())
    for (const Json& a : *it)
      if (a.is_string()) attachments.push_back(a.get<std::string>());

  // The marker names this process: a later thread of the same process knows the delivery is
  // under way, not a crash's leftover.
  const Json marker{
      {"node", node_id}, {"started_at", isoformat_utc(s_.clock.now())}, {"run", process_run_id()}};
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

  const SendResult result = s_.deliver(sender, raw_email, subject, body, attachments, options);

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
      if (result.ok) {
        entry["tracking_id"] = result.tracking_id;
      } else if (bounce && !superseded) {
        entry["bounced"] = true;
        entry["bounced_at"] = isoformat_utc(s_.clock.now());
      }
      return true;
    });
    if (own) {
      const FlowNode* node = result.ok ? find_node(d, node_id) : nullptr;
      if (node && current_node(d, email) == node_id)
        record_sent(d, email, *node, isoformat_utc(s_.clock.now()),
                    Json{{"template", chosen}, {"sent_from", json_string(sender, "email")}});
      record = s_.store.journal_contact(s, *campaign, email);
    }
  }
  // On disk before anything else happens, so a crash now cannot send this step again; a
  // failure is reported by the store, and the step is not sent again, as the marker says.
  s_.store.commit(record);
  s_.store.request_save();
  if (result.ok) {
    if (names.size() > 1) ++template_use[node_id][chosen];
    return {true, superseded, chosen, result.smtp, {}};
  }
  s_.log.log("SMTP error: " + result.error);
  if (bounce && !superseded) s_.log.log("  ❌ Marked " + email + " as BOUNCED (SMTP error)");
  return {false, superseded, {}, result.smtp, {}};
}

}  // namespace quorvel
