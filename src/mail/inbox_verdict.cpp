#include "mail/inbox_verdict.h"

#include <algorithm>

#include "base/ascii.h"
#include "mail/bounce_attribution.h"
#include "mail/mail_classifiers.h"
#include "mail/mail_text.h"

namespace quorvel {

namespace {

using Kind = InboxVerdict::Kind;

// A hostile References field may name thousands of messages; a real thread is answered by its
// last few.
constexpr std::size_t kMaxThreadLookups = 32;

// How the thread headers relate the message to our mail.
struct Thread {
  bool answers_ours = false;        // names a message of ours, any campaign
  std::optional<SentMessage> here;  // the first named message of this campaign
};

std::optional<SentMessage> find_sent(const InboxContext& ctx, const std::string& message_id) {
  if (!ctx.find_sent || message_id.empty()) return std::nullopt;
  return ctx.find_sent(message_id);
}

// In-Reply-To first, then References from the newest (last) message back.
Thread thread_of(const MailView& msg, const InboxContext& ctx) {
  std::vector<std::string> ids = message_id_tokens(msg.header_value("In-Reply-To"));
  std::vector<std::string> references = message_id_tokens(msg.header_value("References"));
  ids.insert(ids.end(), references.rbegin(), references.rend());
  Thread thread;
  std::size_t looked_up = 0;
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    if (!seen.insert(id).second) continue;
    if (++looked_up > kMaxThreadLookups) break;
    std::optional<SentMessage> sent = find_sent(ctx, id);
    if (!sent) continue;
    thread.answers_ours = true;
    if (sent->this_campaign && ctx.contacts.count(sent->contact) != 0) {
      thread.here = std::move(sent);
      break;
    }
  }
  return thread;
}

void add_unique(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// The Original-Message-ID of a read receipt's disposition-notification parts (RFC 8098 §3.2.5).
std::string original_message_id(const MailView& msg) {
  for (const std::string& text : msg.disposition_notification_texts())
    for (const MailHeader& field : parse_header_fields(text))
      if (iequals(field.name, "Original-Message-ID"))
        if (const auto tokens = message_id_tokens(field.value); !tokens.empty()) return tokens.front();
  return {};
}

bool has_mdn_part(const MailView& msg) {
  const auto& types = msg.part_types();
  return std::any_of(types.begin(), types.end(), [](const std::string& type) {
    return type.find("disposition-notification") != std::string::npos;
  });
}

bool is_postmaster_vacation(const MailView& msg) {
  if (!msg.has_header("Auto-Submitted")) return false;
  const std::string value = lower_text(trim_blanks(msg.header_value("Auto-Submitted")));
  if (value.rfind("auto-replied", 0) != 0) return false;
  const auto& types = msg.part_types();
  return std::none_of(types.begin(), types.end(), [](const std::string& type) {
    return type.find("delivery-status") != std::string::npos || type == "message/rfc822" ||
           type == "message/global" || type == "text/rfc822-headers" || type == "message/global-headers";
  });
}

// The contacts a failure is about.
std::vector<std::string> bounced_contacts(const MailView& msg, const InboxContext& ctx) {
  std::vector<std::string> found;
  const std::string original = returned_message_id(msg);
  if (!original.empty()) {
    // The returned original decides: a report about mail we did not send, or sent for another
    // campaign, marks nobody here, whatever addresses it names.
    const std::optional<SentMessage> sent = find_sent(ctx, original);
    if (sent) {
      if (sent->this_campaign && ctx.contacts.count(sent->contact) != 0) found.push_back(sent->contact);
      return found;
    }
    // Unknown to us: only a contact mailed before sends were remembered can be its recipient.
    for (const std::string& address : attribute_bounce(msg, ctx.mailed_without_id))
      if (ctx.contacts.count(address) != 0 && ctx.mailed_without_id.count(address) != 0)
        found.push_back(address);
    return found;
  }
  // A contact never mailed cannot bounce.
  for (const std::string& address : attribute_bounce(msg, ctx.mailed))
    if (ctx.contacts.count(address) != 0 && ctx.mailed.count(address) != 0) found.push_back(address);
  return found;
}

}  // namespace

InboxVerdict judge_inbox_message(const MailView& msg, const InboxContext& ctx) {
  const std::vector<std::string> from = from_addresses(msg);
  const std::string sender = from.empty() ? std::string() : from.front();
  const bool from_contact = ctx.contacts.count(sender) != 0;
  const std::string subject = msg.header_value("Subject");
  const std::string content_type = msg.header_value("Content-Type");
  const Thread thread = thread_of(msg, ctx);

  // What we sent the contact the message may come from: its own address and the thread's.
  std::vector<std::string> subjects;
  for (const std::string* contact : {&sender, thread.here ? &thread.here->contact : nullptr}) {
    if (contact == nullptr) continue;
    const auto it = ctx.subjects_sent.find(*contact);
    if (it != ctx.subjects_sent.end()) subjects.insert(subjects.end(), it->second.begin(), it->second.end());
  }
  if (thread.here && !thread.here->subject.empty()) subjects.push_back(thread.here->subject);

  InboxVerdict verdict;
  if (is_return_receipt(msg, subject, content_type, subjects)) {
    verdict.kind = Kind::receipt;
    for (const std::string& a : from)
      if (ctx.contacts.count(a) != 0) add_unique(verdict.contacts, a);
    if (verdict.contacts.empty() && thread.here) verdict.contacts.push_back(thread.here->contact);
    if (verdict.contacts.empty() && has_mdn_part(msg)) {
      if (!msg.has_body()) return {Kind::needs_body, {}};
      if (const std::optional<SentMessage> sent = find_sent(ctx, original_message_id(msg)))
        if (sent->this_campaign && ctx.contacts.count(sent->contact) != 0)
          verdict.contacts.push_back(sent->contact);
    }
    return verdict;
  }

  const bool forwarded = is_forwarded_message(msg);
  const bool report = is_delivery_report(msg);
  // A person's message in one of our threads is a reply, whatever its subject says; a report
  // (Exim threads its bounces too) is judged as one.
  const bool person_in_thread = thread.answers_ours && !report;
  if (!from_contact && !forwarded && !person_in_thread &&
      is_bounce_message(msg, sender, subject, content_type)) {
    if (is_feedback_report(msg)) return {Kind::automatic, {}};
    if (!msg.has_body() && attribution_needs_body(msg)) return {Kind::needs_body, {}};
    // Mail that only reads like a bounce is judged by its header, as its header form must be.
    const DeliveryOutcome outcome = delivery_outcome(msg, report);
    if (outcome == DeliveryOutcome::failed) return {Kind::bounce, bounced_contacts(msg, ctx)};
    if (report && outcome == DeliveryOutcome::unknown && is_postmaster_vacation(msg))
      return {Kind::automatic, {}};
    if (report) return {Kind::notice, {}};
  }

  ReplyClues clues;
  clues.from_contact = from_contact;
  clues.answers_ours = thread.answers_ours;
  clues.forwarded = forwarded;
  clues.subjects_sent = std::move(subjects);
  if (is_automatic_reply(msg, clues)) return {Kind::automatic, {}};

  if (thread.here && !report) verdict.contacts.push_back(thread.here->contact);
  if (from_contact) add_unique(verdict.contacts, sender);
  if (!verdict.contacts.empty()) verdict.kind = Kind::reply;
  return verdict;
}

}  // namespace quorvel
