// The inbox verdict judged against what the campaign sent: replies by their thread and by
// their sender, the automatic-reply rules with our own subjects, and which delivery reports
// mark whom. Real-format messages, some edited per case; each judged whole and in the header
// form the scanner builds first.
#include "mail/inbox_verdict.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mail/mail_view.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

// Tests judge_inbox_message by loading mail fixtures, applying header edits to them, and judging
// each against an InboxContext built from the fixed kSent list. Each Case is judged twice: once
// from a MailView of the whole message, and once from a header-only MailView that is given the
// whole message's part types. The verdict is compared as a describe string: the kind, then the
// contacts separated by spaces. The header-only answer may defer with needs_body, except where the
// verdict is reply or other. The receipt and no-index tests build their contexts by hand. kSubject
// is the subject shared by most sends, so a subject alone cannot tell those contacts apart.
constexpr const char* kSubject = "Quick question about your spring order";

std::string read_fixture(const std::string& name) {
  return testing::read_file(testing::fixture("mail/" + name));
}

// The message with its first top-level `name` field set to `value` (added at the top when
// absent), or removed when `value` is null.
std::string with_header(std::string message, const std::string& name, const char* value) {
  // The headers end at the first empty line, and only lines before it are searched, so a body line
  // starting with the same name is left untouched.
  const std::size_t end = message.find("\n\n");
  std::size_t line = 0;
  while (line < end) {
    const std::size_t next = message.find('\n', line) + 1;
    // The match is case-sensitive and needs the colon, so "Subject" does not match "Subjectx:".
    // Continuation lines start with whitespace, so they never match.
    if (message.compare(line, name.size() + 1, name + ":") == 0) {
      std::size_t stop = next;  // with its folded lines
      // Continuation lines are erased with the field. For "References: <a>\n <b>\n", both lines
      // go, so no orphan " <b>" is left attached to the previous field.
      while (stop < end && (message[stop] == ' ' || message[stop] == '\t'))
        stop = message.find('\n', stop) + 1;
      message.erase(line, stop - line);
      // The replacement goes where the old field was, so the order of the other fields is kept.
      if (value != nullptr) message.insert(line, name + ": " + value + "\n");
      return message;
    }
    line = next;
  }
  // An absent field is prepended. When the value is null and the field is absent, the message
  // comes back unchanged.
  if (value != nullptr) message.insert(0, name + ": " + value + "\n");
  return message;
}

std::string header_block(const std::string& message) {
  // The +2 keeps the empty line, so the block ends the way a header section does.
  return message.substr(0, message.find("\n\n") + 2);
}

std::string describe(const InboxVerdict& v) {
  // These names are indexed by the enum's integer value, so they are right only while they follow
  // the order of the kinds in InboxVerdict.
  static const char* kKinds[] = {"needs_body", "receipt", "bounce", "notice", "automatic", "reply", "other"};
  std::string out = kKinds[static_cast<int>(v.kind)];
  for (const std::string& contact : v.contacts) out += " " + contact;
  return out;
}

// One send of the campaign: the Message-ID without angle brackets, the contact it went to, and its
// subject.
struct Sent {
  const char* message_id;
  const char* contact;
  const char* subject;
};

// What the campaign sent: one message to each of these contacts.
const std::vector<Sent> kSent = {
    {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d@quorvel", "olivia.grant@example.net",
     "Get away from spreadsheets"},
    {"5c6d7e8f-0a1b-4c2d-8e3f-4a5b6c7d8e9f@quorvel", "purchasing@example.net", kSubject},
    {"6d7e8f9a-1b2c-4d3e-8f4a-5b6c7d8e9f0a@quorvel", "nadia.kim@example.net", kSubject},
    {"7e8f9a0b-2c3d-4e4f-9a5b-6c7d8e9f0a1b@quorvel", "lucia.ortiz@example.net", kSubject},
    {"8f9a0b1c-3d4e-4f5a-8b6c-7d8e9f0a1b2c@quorvel", "rosa.vidal@example.net", kSubject},
    {"9a0b1c2d-4e5f-4a6b-9c7d-8e9f0a1b2c3d@quorvel", "orders@example.net", kSubject},
    {"0b1c2d3e-5f6a-4b7c-8d8e-9f0a1b2c3d4e@quorvel", "henrik.sund@example.net", kSubject},
    {"a2b3c4d5-e6f7-4a8b-9c0d-1e2f3a4b5c6d@quorvel", "ivan.petrov@example.net", kSubject},
    {"b3c4d5e6-f7a8-4b9c-8d0e-2f3a4b5c6d7e@quorvel", "lea.moreau@example.net", kSubject},
    {"c4d5e6f7-a8b9-4c0d-9e1f-3a4b5c6d7e8f@quorvel", "sales@northwind.example", kSubject},
    {"d5e6f7a8-b9c0-4d1e-8f2a-4b5c6d7e8f9a@quorvel", "olga.berg@northwind.example", kSubject},
};

// Edits are applied by with_header in list order, so a later edit sees the result of an earlier
// one.
struct Edit {
  const char* name;
  const char* value;  // nullptr: removed
};

// The three trailing strings default to empty, which leaves the standard campaign unchanged.
struct Case {
  const char* what;
  const char* file;
  std::vector<Edit> edits;
  const char* verdict;              // kind, then contacts
  const char* unmailed = "";        // a contact the campaign never mailed
  const char* other_campaign = "";  // a message of ours that another campaign sent
  const char* without_id = "";      // a contact mailed before sends kept their Message-ID
};

// The campaign: the contacts it sent to, and Nadia Kim's colleague address is no contact.
InboxContext campaign(const Case& c) {
  InboxContext ctx;
  // std::less<> allows lookup with a string_view without building a std::string.
  std::map<std::string, SentMessage, std::less<>> index;
  for (const Sent& sent : kSent) {
    ctx.contacts.insert(sent.contact);
    ctx.mailed.insert(sent.contact);
    ctx.subjects_sent[sent.contact].push_back(sent.subject);
    // The third member is false only for the send whose id equals the Case's other_campaign. With
    // the default empty string, it is true for every send.
    index[sent.message_id] = {sent.contact, sent.subject, std::string(c.other_campaign) != sent.message_id};
  }
  // Erasing "" removes nothing, because no contact is empty.
  ctx.mailed.erase(c.unmailed);
  if (*c.without_id) ctx.mailed_without_id.insert(c.without_id);
  // The index is captured by value, so the returned context keeps its own copy after this function
  // ends.
  ctx.find_sent = [index](std::string_view id) -> std::optional<SentMessage> {
    const auto it = index.find(id);
    if (it == index.end()) return std::nullopt;
    return it->second;
  };
  return ctx;
}

void expect_judged(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = read_fixture(c.file);
    // Edits go onto the raw bytes before parsing, so both views below see the edited headers.
    for (const Edit& edit : c.edits) bytes = with_header(bytes, edit.name, edit.value);
    const InboxContext ctx = campaign(c);
    const MailView whole = MailView::from_message(bytes);
    EXPECT_EQ(describe(judge_inbox_message(whole, ctx)), c.verdict);

    // Thread headers are in the header block: what is no report is decided there.
    const MailView headers =
        MailView::from_headers(header_block(bytes), whole.part_types(), whole.is_multipart());
    const InboxVerdict quick = judge_inbox_message(headers, ctx);
    // Only the kind is compared here; the contacts are dropped by rebuilding a verdict with none.
    const std::string kind = describe(InboxVerdict{quick.kind, {}});
    // This is the verdict text up to its first space. A verdict without contacts, such as
    // "bounce", is kept whole, since find returns npos.
    const std::string expected_kind = std::string(c.verdict).substr(0, std::string(c.verdict).find(' '));
    if (expected_kind == "reply" || expected_kind == "other" || kind != "needs_body")
      EXPECT_EQ(describe(quick), c.verdict);
  }
}

constexpr const char* kOlivia = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d@quorvel";
// Removing both thread headers leaves the subject and sender as the only links to a send. The two
// entries are also reused one by one next to other edits.
const std::vector<Edit> kNoThread = {{"In-Reply-To", nullptr}, {"References", nullptr}};

TEST(InboxVerdict, RepliesAreJudgedByWhatTheyAnswer) {
  const char* base = "reply_quoting_campaign_subject.eml";
  expect_judged({
      // Our subject holds "away from"; a reply repeats it.
      {"our subject's phrase, in our thread", base, {}, "reply olivia.grant@example.net"},
      {"our subject's phrase, no thread headers", base, kNoThread, "reply olivia.grant@example.net"},
      // In a reply to our message an automatic-reply phrase is the person's own words.
      {"Thank you for your email",
       base,
       {{"Subject", "Re: Thank you for your email"}},
       "reply olivia.grant@example.net"},
      {"failure notice", base, {{"Subject", "Re: failure notice"}}, "reply olivia.grant@example.net"},
      {"Out of office",
       base,
       {{"Subject", "AW: Out of office hours next week?"}},
       "reply olivia.grant@example.net"},
      {"received your message",
       base,
       {{"Subject", "RE: We received your message about prices"}},
       "reply olivia.grant@example.net"},
      // The same phrases outside our thread and our subject keep their meaning.
      {"Thank you for your email, no thread",
       base,
       {{"Subject", "Re: Thank you for your email"}, {"In-Reply-To", nullptr}, {"References", nullptr}},
       "automatic"},
      {"Thank you for your email, someone else's thread",
       base,
       {{"Subject", "Re: Thank you for your email"},
        {"In-Reply-To", "<CAF8x1@mail.example.org>"},
        {"References", "<CAF8x1@mail.example.org>"}},
       "automatic"},
      {"an answer that does not call itself a reply",
       base,
       {{"Subject", "Automatic reply: Get away from spreadsheets"}},
       "automatic"},
      {"RFC 3834 auto-reply in our thread", base, {{"Auto-Submitted", "auto-replied"}}, "automatic"},
      // Another address of the same person, and a colleague: the contact our message went to.
      {"from another address, in our thread",
       base,
       {{"From", "Olivia Grant <o.grant@home.example>"}},
       "reply olivia.grant@example.net"},
      {"from another address, no thread",
       base,
       {{"From", "Olivia Grant <o.grant@home.example>"},
        {"Subject", "Re: Planning without spreadsheets"},
        kNoThread[0],
        kNoThread[1]},
       "other"},
      {"a colleague in our thread", "reply_from_colleague_in_thread.eml", {}, "reply purchasing@example.net"},
      {"a colleague in another campaign's thread",
       "reply_from_colleague_in_thread.eml",
       {},
       "other",
       "",
       "5c6d7e8f-0a1b-4c2d-8e3f-4a5b6c7d8e9f@quorvel"},
      {"a contact in another contact's thread: both",
       base,
       {{"From", "Nadia Kim <nadia.kim@example.net>"}},
       "reply olivia.grant@example.net nadia.kim@example.net"},
  });
}

// Each case is a real reply or relay carrying headers that look automatic. Only an unknown sender,
// or forwarded mail from an unknown address outside our thread, is judged automatic.
TEST(InboxVerdict, HeadersOrdinaryMailCarriesMakeNoAutomaticReply) {
  expect_judged({
      {"X-Auto-Response-Suppress on a reply",
       "outlook_reply_auto_response_suppress.eml",
       {},
       "reply nadia.kim@example.net"},
      {"X-Auto-Response-Suppress, no thread", "outlook_reply_auto_response_suppress.eml", kNoThread,
       "reply nadia.kim@example.net"},
      {"a contact's post relayed by a list",
       "mailing_list_post_from_contact.eml",
       {},
       "reply henrik.sund@example.net"},
      {"a stranger's post relayed by a list",
       "mailing_list_post_from_contact.eml",
       {{"From", "Pat Doe <pat.doe@example.org>"}},
       "automatic"},
      {"a contact's reply forwarded by a server rule",
       "auto_forwarded_reply_from_contact.eml",
       {},
       "reply lucia.ortiz@example.net"},
      {"the same from another address, in our thread",
       "auto_forwarded_reply_from_contact.eml",
       {{"From", "Lucia Ortiz <l.ortiz@old.example.net>"}},
       "reply lucia.ortiz@example.net"},
      {"auto-forwarded mail of a stranger",
       "auto_forwarded_reply_from_contact.eml",
       {{"From", "Lucia Ortiz <l.ortiz@old.example.net>"}, kNoThread[0], kNoThread[1]},
       "automatic"},
      {"a reply that asks for a read receipt",
       "reply_quoting_campaign_subject.eml",
       {{"Disposition-Notification-To", "Olivia Grant <olivia.grant@example.net>"}},
       "reply olivia.grant@example.net"},
  });
}

// Delay warnings, reports about others' recipients, DMARC mail and reports on messages not of this
// campaign all yield a verdict with no contact.
TEST(InboxVerdict, ReportsThatAreNoFailureOfOurMailMarkNobody) {
  expect_judged({
      {"a delay warning with a status part", "exim_delay_warning.eml", {}, "notice"},
      {"a delay warning in text", "sendmail_text_delay_warning.eml", {}, "notice"},
      {"an old bounce forwarded by a colleague", "colleague_forwarded_old_bounce.eml", {}, "other"},
      {"an old bounce forwarded by the contact",
       "colleague_forwarded_old_bounce.eml",
       {{"From", "Rosa Vidal <rosa.vidal@example.net>"}},
       "reply rosa.vidal@example.net"},
      {"a failure for another recipient, the contact in Cc",
       "postfix_dsn_other_recipient_contact_in_cc.eml",
       {},
       "bounce"},
      {"the same in a text bounce without a Message-ID", "text_bounce_other_recipient_cc.eml", {}, "bounce"},
      {"a postmaster's vacation notice", "postmaster_vacation_notice.eml", {}, "automatic"},
      {"a DMARC aggregate report", "dmarc_aggregate_report.eml", {}, "automatic"},
      {"a DMARC failure report returning our message", "dmarc_failure_report.eml", {}, "automatic"},
      {"a forged report about a message we never sent", "forged_dsn_message_id_not_ours.eml", {}, "bounce"},
      {"a report about another campaign's message",
       "dsn_boundary_missing.eml",
       {},
       "bounce",
       "",
       "b3c4d5e6-f7a8-4b9c-8d0e-2f3a4b5c6d7e@quorvel"},
      {"a report without the original's Message-ID, contact never mailed",
       "postfix_dsn_headers_without_message_id.eml",
       {},
       "bounce",
       "rosa.vidal@example.net"},
  });
}

// Each report here is tied to a send: by the returned Message-ID, or, where that is missing or
// unknown, by a contact that was mailed or mailed before ids were kept.
TEST(InboxVerdict, FailuresOfOurMailMarkTheContactItWentTo) {
  expect_judged({
      {"a report without the original's Message-ID, contact mailed",
       "postfix_dsn_headers_without_message_id.eml",
       {},
       "bounce rosa.vidal@example.net"},
      {"a report returning a message we cannot look up, to a contact mailed before ids were kept",
       "forged_dsn_message_id_not_ours.eml",
       {},
       "bounce olivia.grant@example.net",
       "",
       "",
       "olivia.grant@example.net"},
      {"a text bounce from an empty address",
       "text_bounce_from_empty_address.eml",
       {},
       "bounce ivan.petrov@example.net"},
      {"the same from MAILER-DAEMON <>",
       "text_bounce_from_empty_address.eml",
       {{"From", "MAILER-DAEMON <>"}},
       "bounce ivan.petrov@example.net"},
      {"a report without a boundary", "dsn_boundary_missing.eml", {}, "bounce lea.moreau@example.net"},
      {"a report whose boundary matches nothing",
       "dsn_boundary_missing.eml",
       {{"Content-Type", "multipart/report; report-type=delivery-status; boundary=\"=_dsn_0\""}},
       "bounce lea.moreau@example.net"},
      // The alias expanded to another contact's mailbox; our message went to the alias.
      {"the original's Message-ID over the report's recipient",
       "dsn_alias_forwarded_to_other_contact.eml",
       {},
       "bounce sales@northwind.example"},
  });
}

TEST(InboxVerdict, ReceiptsNameTheContactOfOurMessage) {
  // This Case has only empty strings; it serves to build the standard campaign.
  const Case from_other_address = {"", "thunderbird_mdn_displayed.eml", {}, ""};
  InboxContext ctx = campaign(from_other_address);
  ctx.contacts.insert("a.porter@example.org");
  const auto find = ctx.find_sent;
  ctx.find_sent = [find](std::string_view id) -> std::optional<SentMessage> {
    if (id == "6f1d2c0e-7a7b-4b8e-9a43-0c2f55d1e9a2@quorvel")
      return SentMessage{"a.porter@example.org", kSubject, true};
    return find(id);
  };
  const std::string bytes = read_fixture("thunderbird_mdn_displayed.eml");
  const MailView whole = MailView::from_message(bytes);
  EXPECT_EQ(describe(judge_inbox_message(whole, ctx)), "receipt a.porter@example.org");
  // Its Original-Message-ID is in the body.
  const MailView headers = MailView::from_headers(header_block(bytes), whole.part_types(), true);
  // The whole message finds a.porter through the Original-Message-ID in its body. From headers
  // alone, with a sender that is no contact, the judge defers.
  EXPECT_EQ(describe(judge_inbox_message(headers, ctx)), "needs_body");
  // The sender's own address is named as before.
  ctx.contacts.insert("ann.porter@example.org");
  EXPECT_EQ(describe(judge_inbox_message(headers, ctx)), "receipt ann.porter@example.org");
}

// Without a sent index nothing is ours: a report that returns an original with a Message-ID
// marks nobody, though its recipient is a mailed contact.
TEST(InboxVerdict, WithoutASentIndexNoReturnedOriginalIsOurs) {
  const MailView report = MailView::from_message(read_fixture("dsn_alias_forwarded_to_other_contact.eml"));
  // find_sent is left unset here, so no returned Message-ID can be looked up.
  InboxContext nothing_known;
  nothing_known.contacts = {"sales@northwind.example", "olga.berg@northwind.example"};
  // Every contact counts as mailed, so only the missing index keeps the bounce from naming one of
  // them.
  nothing_known.mailed = nothing_known.contacts;
  EXPECT_EQ(describe(judge_inbox_message(report, nothing_known)), "bounce");
}

}  // namespace
}  // namespace quorvel
