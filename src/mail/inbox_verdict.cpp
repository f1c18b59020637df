#include "mail/inbox_verdict.h"

#include "mail/bounce_attribution.h"
#include "mail/mail_classifiers.h"

namespace quorvel {

InboxVerdict judge_inbox_message(const MailView& msg, const std::set<std::string>& contacts) {
  using Kind = InboxVerdict::Kind;
  const std::vector<std::string> from = from_addresses(msg);
  const std::string sender = from.empty() ? std::string() : from.front();
  const bool from_contact = contacts.count(sender) != 0;
  const std::string subject = msg.header_value("Subject");
  const std::string content_type = msg.header_value("Content-Type");

  InboxVerdict verdict;
  if (is_return_receipt(msg, subject, content_type)) {
    verdict.kind = Kind::receipt;
    for (const std::string& a : from)
      if (contacts.count(a) != 0) verdict.contacts.push_back(a);
    return verdict;
  }
  if (!from_contact && is_bounce_message(msg, sender, subject, content_type)) {
    if (!msg.has_body() && attribution_needs_body(msg)) return {Kind::needs_body, {}};
    if (reports_no_failure(msg)) return {Kind::notice, {}};
    verdict.kind = Kind::bounce;
    for (const std::string& a : attribute_bounce(msg, contacts))
      if (contacts.count(a) != 0) verdict.contacts.push_back(a);
    return verdict;
  }
  if (_is_automatic_reply(msg)) return {Kind::automatic, {}};
  if (from_contact) return {Kind::reply, {sender}};
  return verdict;
}

}  // namespace quorvel
