// libFuzzer target: arbitrary bytes as an incoming message, in both views the scanner builds,
// through every classifier and the bounce attribution. Never a crash, a hang or a leak;
// attribution never invents an address that is neither a contact nor named by the rules; and a
// verdict names only contacts, a bounce only contacts that were mailed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "mail/bounce_attribution.h"
#include "mail/inbox_verdict.h"
#include "mail/mail_classifiers.h"
#include "mail/mail_view.h"

namespace {

using namespace quorvel;

std::string_view header_block(std::string_view bytes) {
  if (bytes.substr(0, 1) == "\n") return bytes.substr(0, 1);
  if (bytes.substr(0, 2) == "\r\n") return bytes.substr(0, 2);
  const std::size_t crlf = bytes.find("\r\n\r\n");
  const std::size_t lf = bytes.find("\n\n");
  if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf))
    return bytes.substr(0, crlf + 4);
  if (lf != std::string_view::npos) return bytes.substr(0, lf + 2);
  return bytes;
}

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void classify(const MailView& view) {
  const std::vector<std::string> from = from_addresses(view);
  const std::string sender = from.empty() ? std::string() : from.front();
  const std::string subject = view.header_value("Subject");
  const std::string content_type = view.header_value("Content-Type");
  (void)parse_email_date_utc(view.header_value("Date"));
  (void)is_return_receipt(view, subject, content_type);
  (void)is_bounce_message(view, sender, subject, content_type);
  (void)_is_automatic_reply(view);
  (void)attribution_needs_body(view);
  (void)is_delivery_report(view);
  const std::set<std::string> named = extract_bounced_emails(view);

  // Contacts: the senders and every address-like run of the text, so the fallback has work.
  std::set<std::string> contacts(from.begin(), from.end());
  for (const std::string& run : find_address_runs(view.text())) contacts.insert(run);
  for (const std::set<std::string>& candidates :
       {attribute_bounce(view, contacts), attribute_bounce(view, {})}) {
    for (const std::string& address : candidates)
      check(named.count(address) != 0 || contacts.count(address) != 0);
  }
  // A verdict only ever names contacts, a bounce only mailed ones, and a contact's own message
  // is never a bounce. The sent index takes some Message-IDs for ours, of this campaign or
  // another, for a contact or an address that is none.
  std::set<std::string> others = contacts;
  others.erase(sender);
  for (const std::set<std::string>* list : {&contacts, &others}) {
    InboxContext ctx;
    ctx.contacts = *list;
    ctx.mailed = *list;
    if (!ctx.mailed.empty()) ctx.mailed.erase(ctx.mailed.begin());
    for (const std::string& contact : *list) ctx.subjects_sent[contact] = {view.header_value("Subject")};
    // Our messages went to mailed contacts only.
    const std::vector<std::string> known(ctx.mailed.begin(), ctx.mailed.end());
    ctx.find_sent = [&known](std::string_view id) -> std::optional<SentMessage> {
      if (id.size() % 3 == 0) return std::nullopt;
      const std::string contact =
          known.empty() || id.size() % 5 == 0 ? "stranger@example.net" : known[id.size() % known.size()];
      return SentMessage{contact, std::string(id), id.size() % 2 == 0};
    };
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) ctx.find_sent = nullptr;  // nothing known: nothing is ours
      const InboxVerdict verdict = judge_inbox_message(view, ctx);
      for (const std::string& address : verdict.contacts) check(list->count(address) != 0);
      if (verdict.kind == InboxVerdict::Kind::bounce)
        for (const std::string& address : verdict.contacts) check(ctx.mailed.count(address) != 0);
      if (list->count(sender) != 0) check(verdict.kind != InboxVerdict::Kind::bounce);
    }
  }
  (void)returned_message_id(view);
  (void)delivery_outcome(view);
  (void)is_forwarded_message(view);
  (void)is_feedback_report(view);
  for (const std::string& id : message_id_tokens(view.header_value("References"))) check(!id.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const MailView whole = MailView::from_message(bytes);
  classify(whole);
  classify(MailView::from_headers(header_block(bytes), whole.part_types(), whole.is_multipart()));
  (void)parse_email_date_utc(bytes.substr(0, bytes.find('\n')));
  for (const std::string& run : find_address_runs(bytes)) check(run.find('@') != std::string::npos);
  return 0;
}
