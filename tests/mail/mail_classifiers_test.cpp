// The incoming-mail classifiers and bounce attribution over real-format messages, the
// header-only view the scanner builds from BODY.PEEK[HEADER] and BODYSTRUCTURE, and the
// individual rules as tables.
#include "mail/mail_classifiers.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "mail/bounce_attribution.h"
#include "mail/inbox_verdict.h"
#include "mail/mail_view.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

// Splits on any whitespace by stream extraction, so runs of blanks give no empty words. The
// tables' space-separated strings become lists, and "" becomes an empty vector.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The same words as a sorted set without duplicates.
std::set<std::string> word_set(const std::string& text) {
  const auto w = words(text);
  return {w.begin(), w.end()};
}

// Joins with single spaces exactly as the rules tests do, so expected strings read the same in
// both files.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : " ") + item;
  return out;
}

std::string joined(const std::set<std::string>& items) {
  return joined(std::vector<std::string>(items.begin(), items.end()));
}

// Every fixture lives under the "mail/" directory that testing::fixture resolves.
std::string read_fixture(const std::string& name) {
  return testing::read_file(testing::fixture("mail/" + name));
}

// What BODY.PEEK[HEADER] returns: the header block with the empty line that ends it.
std::string header_block(const std::string& message) {
  // Both separators are searched because a fixture may end its lines with CRLF or with bare LF.
  std::size_t crlf = message.find("\r\n\r\n");
  std::size_t lf = message.find("\n\n");
  // The earlier blank line wins, so a blank line in the body is never taken for the end of the
  // header. Example: "A: b\r\n\r\nbody" finds CRLF at 4 and keeps the first 8 characters, blank
  // line included.
  if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) return message.substr(0, crlf + 4);
  if (lf != std::string::npos) return message.substr(0, lf + 2);
  // Input with no blank line at all is treated as header only.
  return message;
}

// Returns the first address from_addresses gives, or "" when there is none; two fixture rows
// expect "".
std::string sender_of(const MailView& view) {
  const auto from = from_addresses(view);
  return from.empty() ? std::string() : from.front();
}

// Equality is defaulted member by member. The tests compare describe() strings instead, so a
// failure prints all three flags.
struct Flags {
  bool receipt, bounce, automatic;
  bool operator==(const Flags&) const = default;
};

// Feeds the raw Subject and Content-Type values and the first From address to the three view
// classifiers, without any ReplyClues, so the flags depend on the message alone.
Flags classify(const MailView& view) {
  const std::string subject = view.header_value("Subject");
  const std::string content_type = view.header_value("Content-Type");
  return {is_return_receipt(view, subject, content_type),
          is_bounce_message(view, sender_of(view), subject, content_type), _is_automatic_reply(view)};
}

// One row per fixture file. Every string field is space-separated so words() can split it, and ""
// means nothing is expected.
struct FixtureCase {
  const char* file;
  // The first From address as sender_of returns it, lower-cased.
  const char* sender;
  const char* date;   // the Date field in UTC
  const char* parts;  // part types, depth first
  // The flags in the order receipt, bounce, automatic, the order classify fills them.
  Flags flags;
  const char* extracted;  // extract_bounced_emails
  const char* verdict;    // judge_inbox_message on the whole message: kind, then its contacts
  const char* ours;       // "message-id contact": the message of ours it concerns, or ""
};

// A function-local static, built once on first call and shared by every test; C++ runs this
// initialization only once even if threads race to it. The rows show that bounces and notices are
// also flagged automatic, and that a plus address loses its part before '+' in the extracted
// column while the verdict keeps it. Bounce wording alone in a colleague's or a contact's mail
// never yields a bounce verdict.
const std::vector<FixtureCase>& fixture_cases() {
  static const std::vector<FixtureCase> cases = {
      // Bounces.
      {"postfix_dsn_user_unknown.eml",
       "mailer-daemon@mail.quorvel.test",
       "2026-03-10T13:02:11Z",
       "multipart/report text/plain message/delivery-status message/rfc822 multipart/mixed "
       "multipart/alternative text/plain text/html",
       {false, true, true},
       "marta.keller@example.org",
       "bounce marta.keller@example.org",
       "6f1d2c0e-7a7b-4b8e-9a43-0c2f55d1e9a1@quorvel marta.keller@example.org"},
      {"exim_mail_delivery_failed.eml",
       "mailer-daemon@mx.example.com",
       "2026-03-10T13:15:40Z",
       "text/plain",
       {false, true, true},
       "jonas.berg@example.com",
       "bounce jonas.berg@example.com",
       "0b7e1c55-3f3d-4d16-9b0b-7a9c1f0e4d22@quorvel jonas.berg@example.com"},
      {"exim_dsn_plus_address.eml",
       "mailer-daemon@relay.example.org",
       "2026-03-10T13:16:02Z",
       "multipart/report text/plain message/delivery-status message/rfc822 multipart/mixed text/plain",
       {false, true, true},
       "news@example.org",
       "bounce lena+news@example.org",
       "4c2b9d1e-52a0-4a8e-8f7b-5d3e0a9b6c10@quorvel lena+news@example.org"},
      {"exchange2003_ndr_undeliverable.eml",
       "postmaster@example.com",
       "2026-03-10T13:20:33Z",
       "multipart/report text/plain message/delivery-status message/rfc822 multipart/mixed text/plain",
       {false, true, true},
       "peter.novak@example.com",
       "bounce peter.novak@example.com",
       "1e8f3a27-9c4d-4b51-a0e2-6d7c8b9a0f31@quorvel peter.novak@example.com"},
      {"exchange2016_ndr_recipient_not_found.eml",
       "postmaster@example.org",
       "2026-03-10T13:21:07Z",
       "multipart/report multipart/alternative text/plain text/html message/delivery-status "
       "message/rfc822 multipart/mixed text/plain",
       {false, true, true},
       "s.lindqvist@example.org",
       "bounce s.lindqvist@example.org",
       "9a4b2c1d-0e3f-4a5b-8c7d-6e5f4a3b2c1d@quorvel s.lindqvist@example.org"},
      {"microsoft365_ndr_headers_returned.eml",
       "microsoftexchange329e71ec88ae4615bbc36ab6ce41109e@example.com",
       "2026-03-10T13:22:45Z",
       "multipart/report multipart/alternative text/plain text/html message/delivery-status "
       "text/rfc822-headers",
       {false, true, true},
       "w.okafor@example.com",
       "bounce w.okafor@example.com",
       "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e@quorvel w.okafor@example.com"},
      {"gmail_address_not_found.eml",
       "mailer-daemon@googlemail.example.com",
       "2026-03-10T13:23:51Z",
       "multipart/report multipart/related multipart/alternative text/plain text/html image/png "
       "message/delivery-status message/rfc822 multipart/mixed text/plain",
       {false, true, true},
       "rahul.mehta@example.com",
       "bounce rahul.mehta@example.com",
       "7c8d9e0f-1a2b-4c3d-8e4f-5a6b7c8d9e0f@quorvel rahul.mehta@example.com"},
      {"qmail_failure_notice.eml",
       "mailer-daemon@mx.example.org",
       "2026-03-10T13:25:00Z",
       "text/plain",
       {false, true, true},
       "",
       "bounce tomasz.wrobel@example.org",
       "3d4e5f6a-7b8c-4d9e-a0f1-2b3c4d5e6f7a@quorvel tomasz.wrobel@example.org"},
      {"yahoo_failure_notice.eml",
       "mailer-daemon@yahoo.example.com",
       "2026-03-10T13:26:14Z",
       "text/plain",
       {false, true, true},
       "",
       "bounce giulia.romano@example.com",
       "8e9f0a1b-2c3d-4e4f-9a5b-6c7d8e9f0a1b@quorvel giulia.romano@example.com"},
      {"gmx_mail_delivery_failed.eml",
       "mailer-daemon@gmx.example.org",
       "2026-03-10T13:27:30Z",
       "multipart/mixed text/plain message/rfc822 multipart/mixed text/plain",
       {false, true, true},
       "",
       "bounce lukas.brandt@example.org",
       "4f5a6b7c-8d9e-4f0a-b1c2-d3e4f5a6b7c8@quorvel lukas.brandt@example.org"},
      {"zoho_undelivered_html_only.eml",
       "mailer-daemon@zoho.example.com",
       "2026-03-10T13:28:41Z",
       "text/html",
       {false, true, true},
       "",
       "bounce oliver.hughes@example.com",
       "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d@quorvel oliver.hughes@example.com"},
      {"sendmail_returned_mail.eml",
       "mailer-daemon@mx2.example.org",
       "2026-03-10T13:29:55Z",
       "multipart/report text/plain message/delivery-status message/rfc822 multipart/mixed text/plain",
       {false, true, true},
       "sofia.almeida@example.org",
       "bounce sofia.almeida@example.org",
       "6b7c8d9e-0f1a-4b2c-9d3e-4f5a6b7c8d9e@quorvel sofia.almeida@example.org"},
      {"amazon_ses_bounce.eml",
       "mailer-daemon@amazonses.example.com",
       "2026-03-10T13:31:02Z",
       "multipart/report text/plain message/delivery-status message/rfc822 multipart/mixed text/plain",
       {false, true, true},
       "hana.sato@example.com",
       "bounce hana.sato@example.com",
       "7c8d9e0f-1a2b-4c3d-9e4f-5a6b7c8d9e0f@quorvel hana.sato@example.com"},
      {"dma_mail_delivery_failed.eml",
       "",
       "2026-03-10T13:32:17Z",
       "text/plain",
       {false, true, true},
       "",
       "bounce felix.hartmann@example.com",
       "8d9e0f1a-2b3c-4d4e-8f5a-6b7c8d9e0f1a@quorvel felix.hartmann@example.com"},
      {"courier_delivery_status.eml",
       "",
       "2026-03-10T13:33:48Z",
       "multipart/report text/plain message/delivery-status text/rfc822-headers",
       {false, true, true},
       "aiko.tanaka@example.com",
       "bounce aiko.tanaka@example.com",
       "9e0f1a2b-3c4d-4e5f-a6b7-c8d9e0f1a2b3@quorvel aiko.tanaka@example.com"},
      {"headers_only_bounce_text_rfc822_headers.eml",
       "postmaster@relay.example.org",
       "2026-03-10T13:34:59Z",
       "multipart/mixed text/plain text/rfc822-headers",
       {false, true, true},
       "",
       "bounce carlos.mendez@example.org",
       "0f1a2b3c-4d5e-4f6a-b7c8-d9e0f1a2b3c4@quorvel carlos.mendez@example.org"},
      {"text_bounce_original_quoted.eml",
       "postmaster@gw.example.org",
       "2026-03-10T13:36:10Z",
       "text/plain",
       {false, true, true},
       "",
       "bounce noah.fischer@example.org",
       "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d@quorvel noah.fischer@example.org"},
      {"postfix_smtputf8_global_dsn.eml",
       "mailer-daemon@mail.quorvel.test",
       "2026-03-10T13:38:30Z",
       "multipart/report text/plain message/global-delivery-status message/global-headers",
       {false, true, true},
       "",
       "bounce josé.álvarez@example.org",
       "2b3c4d5e-6f7a-4b8c-8d9e-0f1a2b3c4d5e@quorvel josé.álvarez@example.org"},
      // Reports that name no failed recipient: the message may still arrive, or has.
      {"postfix_dsn_delayed.eml",
       "mailer-daemon@mail.quorvel.test",
       "2026-03-10T17:05:12Z",
       "multipart/report text/plain message/delivery-status text/rfc822-headers",
       {false, true, true},
       "nina.petrova@example.org",
       "notice",
       "0c4e7a21-5d3b-4f86-9e1a-7b2c6d8f0e43@quorvel nina.petrova@example.org"},
      {"exim_delay_warning.eml",
       "mailer-daemon@mx.example.com",
       "2026-03-10T15:10:02Z",
       "multipart/report text/plain message/delivery-status text/rfc822-headers",
       {false, true, true},
       "oskar.lund@example.com",
       "notice",
       "9a3f6c12-4e7d-4b0a-8c5e-2d1f7b9e6a30@quorvel oskar.lund@example.com"},
      {"postfix_dsn_relayed_success.eml",
       "mailer-daemon@mail.quorvel.test",
       "2026-03-10T13:12:26Z",
       "multipart/report text/plain message/delivery-status text/rfc822-headers",
       {false, true, true},
       "paula.reyes@example.com",
       "notice",
       "2e5b8d14-6c9a-4f37-b0d2-8a1e3c7f5b96@quorvel paula.reyes@example.com"},
      // Mail that passes the bounce test on its wording alone. A colleague's note about bounce
      // rates quotes a contact's address: not a delivery report and no failure in its header,
      // so nobody is marked.
      {"colleague_fwd_bounce_rate_proposal.eml",
       "martin.hale@quorvel.test",
       "2026-03-10T14:02:47Z",
       "text/plain",
       {false, true, false},
       "",
       "other",
       ""},
      // From a contact's own address a message is never a bounce: a reply, or here an
      // automatic notice.
      {"reply_subject_mentions_bounce.eml",
       "lena.vogt@example.org",
       "2026-03-10T13:53:18Z",
       "text/plain",
       {false, true, false},
       "",
       "reply lena.vogt@example.org",
       "4c2d8e6f-1a3b-4d5e-9f70-8b1c2d3e4f5a@quorvel lena.vogt@example.org"},
      {"mailbox_full_notice_from_recipient.eml",
       "priya.nair@example.com",
       "2026-03-10T13:37:21Z",
       "text/plain",
       {false, true, true},
       "",
       "automatic",
       ""},
      // Read receipts. A reply that asks for one is a reply.
      {"thunderbird_mdn_displayed.eml",
       "ann.porter@example.org",
       "2026-03-10T14:40:05Z",
       "multipart/report text/plain message/disposition-notification text/rfc822-headers",
       {true, false, true},
       "",
       "receipt ann.porter@example.org",
       "6f1d2c0e-7a7b-4b8e-9a43-0c2f55d1e9a2@quorvel ann.porter@example.org"},
      {"outlook_read_receipt.eml",
       "ben.carter@example.com",
       "2026-03-10T13:41:12Z",
       "multipart/report text/plain message/disposition-notification",
       {true, false, true},
       "",
       "receipt ben.carter@example.com",
       "0c1d2e3f-4a5b-4c6d-9e7f-8a9b0c1d2e3f@quorvel ben.carter@example.com"},
      {"reply_with_disposition_notification_to.eml",
       "karl.jensen@example.org",
       "2026-03-10T13:50:15Z",
       "text/plain",
       {false, false, false},
       "",
       "reply karl.jensen@example.org",
       "8b9c0d1e-2f3a-4b4c-d5e6-f7a8b9c0d1e3@quorvel karl.jensen@example.org"},
      // Automatic replies.
      {"exchange_ooo_auto_response_suppress.eml",
       "chloe.martin@example.com",
       "2026-03-10T13:42:00Z",
       "multipart/alternative text/plain text/html",
       {false, false, true},
       "",
       "automatic",
       "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f@quorvel chloe.martin@example.com"},
      {"exchange_online_ooo_auto_submitted.eml",
       "david.kim@example.org",
       "2026-03-10T13:43:04Z",
       "text/plain",
       {false, false, true},
       "",
       "automatic",
       "2d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f6a@quorvel david.kim@example.org"},
      {"gmail_vacation_auto_replied.eml",
       "emma.laurent@example.com",
       "2026-03-10T13:44:30Z",
       "multipart/alternative text/plain text/html",
       {false, false, true},
       "",
       "automatic",
       "3e4f5a6b-7c8d-4e9f-a0b1-2c3d4e5f6a7b@quorvel emma.laurent@example.com"},
      {"abwesend_reply_without_auto_headers.eml",
       "joerg.schneider@example.org",
       "2026-03-10T13:45:11Z",
       "text/plain",
       {false, false, true},
       "",
       "automatic",
       ""},
      // Human mail.
      {"thunderbird_reply.eml",
       "frank.weber@example.org",
       "2026-03-10T13:46:19Z",
       "text/plain",
       {false, false, false},
       "",
       "reply frank.weber@example.org",
       "4d5e6f7a-8b9c-4d0e-a1f2-3a4b5c6d7e8f@quorvel frank.weber@example.org"},
      {"outlook_reply.eml",
       "grace.liu@example.com",
       "2026-03-10T13:47:33Z",
       "multipart/alternative text/plain text/html",
       {false, false, false},
       "",
       "reply grace.liu@example.com",
       "5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b0@quorvel grace.liu@example.com"},
      {"apple_mail_reply.eml",
       "hugo.lefevre@example.com",
       "2026-03-10T13:48:50Z",
       "multipart/alternative text/plain text/html",
       {false, false, false},
       "",
       "reply hugo.lefevre@example.com",
       "6f7a8b9c-0d1e-4f2a-b3c4-d5e6f7a8b9c1@quorvel hugo.lefevre@example.com"},
      {"gmail_web_reply.eml",
       "isabel.cruz@example.com",
       "2026-03-10T13:49:02Z",
       "multipart/alternative text/plain text/html",
       {false, false, false},
       "",
       "reply isabel.cruz@example.com",
       "7a8b9c0d-1e2f-4a3b-c4d5-e6f7a8b9c0d2@quorvel isabel.cruz@example.com"},
      {"unsubscribe_request_from_stranger.eml",
       "liam.obrien@example.com",
       "2026-03-10T13:51:27Z",
       "text/plain",
       {false, false, false},
       "",
       "other",
       ""},
      // Encoded words stay encoded: "Thank you for your message" is not seen in this subject.
      {"reply_rfc2047_encoded_subject.eml",
       "maria.lopez@example.org",
       "2026-03-10T13:52:40Z",
       "text/plain",
       {false, false, false},
       "",
       "reply maria.lopez@example.org",
       "9c0d1e2f-3a4b-4c5d-e6f7-a8b9c0d1e2f4@quorvel maria.lopez@example.org"},
  };
  // The returned reference stays valid for the whole run, since the vector is static.
  return cases;
}

// The addresses the verdicts name, the senders of automatic replies and notices, the
// recipients that delivery notices name, and the contacts our messages went to.
std::set<std::string> campaign_contacts() {
  std::set<std::string> contacts;
  // The first word of every verdict is its kind, so the words after it are the contacts; an
  // "other" verdict adds none.
  for (const FixtureCase& c : fixture_cases()) {
    const std::vector<std::string> verdict = words(c.verdict);
    contacts.insert(verdict.begin() + 1, verdict.end());
    // Automatic verdicts name no contact, so their sender is added to the contacts.
    if (verdict.front() == "automatic") contacts.insert(c.sender);
    // Notice verdicts name nobody either, so the recipients in the extracted column are added
    // instead.
    if (verdict.front() == "notice")
      for (const std::string& a : words(c.extracted)) contacts.insert(a);
    const std::vector<std::string> ours = words(c.ours);
    // ours splits into exactly two words, a message id and a contact, only when the row names a
    // message of ours; "" gives none.
    if (ours.size() == 2) contacts.insert(ours[1]);
  }
  return contacts;
}

// The campaign the fixtures answer: every contact was mailed the one subject, and each
// fixture's message of ours is in the sent index.
InboxContext campaign_context() {
  // One subject for every contact and every sent message, so the subject rules see the same sent
  // text throughout.
  static const std::string kSubject = "Quick question about your spring order";
  InboxContext ctx;
  ctx.contacts = campaign_contacts();
  // Every contact counts as mailed.
  ctx.mailed = ctx.contacts;
  for (const std::string& contact : ctx.contacts) ctx.subjects_sent[contact] = {kSubject};
  // std::less<> makes the map transparent, so find accepts the string_view id without building a
  // std::string.
  std::map<std::string, SentMessage, std::less<>> sent;
  for (const FixtureCase& c : fixture_cases()) {
    const std::vector<std::string> ours = words(c.ours);
    // Keyed by message id; each entry holds the contact and the shared subject, with the last
    // field set to true for all of them.
    if (ours.size() == 2) sent[ours[0]] = SentMessage{ours[1], kSubject, true};
  }
  // The lambda captures the map by copy, so find_sent stays valid after this function returns. An
  // unknown id yields nullopt.
  ctx.find_sent = [sent](std::string_view id) -> std::optional<SentMessage> {
    const auto it = sent.find(id);
    if (it == sent.end()) return std::nullopt;
    return it->second;
  };
  return ctx;
}

std::string describe(const InboxVerdict& v) {
  // The names are indexed by the Kind's integer value, so their order must match the declaration
  // order of InboxVerdict::Kind.
  static const char* kKinds[] = {"needs_body", "receipt", "bounce", "notice", "automatic", "reply", "other"};
  const std::string kind = kKinds[static_cast<int>(v.kind)];
  // A verdict with no contacts prints only its kind, matching table entries such as "notice" and
  // "other".
  return v.contacts.empty() ? kind : kind + " " + joined(v.contacts);
}

// Spells out all three flags, so a mismatch shows which one differs.
std::string describe(const Flags& f) {
  return std::string("receipt=") + (f.receipt ? "1" : "0") + " bounce=" + (f.bounce ? "1" : "0") +
         " automatic=" + (f.automatic ? "1" : "0");
}

// Checks each fixture's sender, Date in UTC, part types depth first, three flags, extracted
// addresses and full verdict under campaign_context.
TEST(MailClassifiers, EveryFixtureIsClassifiedAsItsFormatRequires) {
  const InboxContext ctx = campaign_context();
  for (const FixtureCase& c : fixture_cases()) {
    SCOPED_TRACE(c.file);
    const MailView view = MailView::from_message(read_fixture(c.file));
    EXPECT_EQ(sender_of(view), c.sender);
    const OptTime date = parse_email_date_utc(view.header_value("Date"));
    // ASSERT stops the whole test if a Date does not parse, since the next line dereferences the
    // value.
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(isoformat_utc(*date), c.date);
    EXPECT_EQ(joined(view.part_types()), c.parts);
    EXPECT_EQ(describe(classify(view)), describe(c.flags));
    EXPECT_EQ(joined(extract_bounced_emails(view)), c.extracted);
    EXPECT_EQ(describe(judge_inbox_message(view, ctx)), c.verdict);
    // A report names our message whatever its format: returned part, quoted header or HTML.
    const std::string kind = words(c.verdict).front();
    // Only bounce and notice verdicts tied to a message of ours are checked; *c.ours != '\0' tests
    // for an empty C string. The expected id is the first word of ours.
    if ((kind == "bounce" || kind == "notice") && *c.ours != '\0')
      EXPECT_EQ(returned_message_id(view), words(c.ours).front());
  }
}

// The scanner judges from BODY.PEEK[HEADER] and BODYSTRUCTURE and downloads a bounce only when
// the body can change whom it names.
TEST(MailClassifiers, HeaderFormAgreesWithWholeMessageOrAsksForTheBody) {
  const InboxContext ctx = campaign_context();
  // Counts the fixtures the header form could not judge without the body.
  int asked = 0;
  for (const FixtureCase& c : fixture_cases()) {
    SCOPED_TRACE(c.file);
    const std::string bytes = read_fixture(c.file);
    const MailView whole = MailView::from_message(bytes);
    const std::vector<std::string> parts = words(c.parts);
    // Builds the header form from the header block with its blank line and the table's part list
    // as the structure. The multipart flag comes from the first part type's prefix.
    const MailView headers =
        MailView::from_headers(header_block(bytes), parts, parts.front().rfind("multipart/", 0) == 0);
    // A header form carries no body, so its text is empty and only headers and part types can
    // decide.
    EXPECT_FALSE(headers.has_body());
    EXPECT_TRUE(headers.text().empty());
    EXPECT_EQ(headers.is_multipart(), whole.is_multipart());
    // An equal field count shows header_block cut at the header's own blank line.
    ASSERT_EQ(headers.headers().size(), whole.headers().size());
    EXPECT_EQ(describe(classify(headers)), describe(classify(whole)));
    EXPECT_EQ(sender_of(headers), sender_of(whole));

    const InboxVerdict quick = judge_inbox_message(headers, ctx);
    // needs_body is accepted only when the whole message turns out to be a bounce or a notice.
    // Every other verdict from the header form must match the table exactly.
    if (quick.kind == InboxVerdict::Kind::needs_body) {
      ++asked;
      const InboxVerdict::Kind kind = judge_inbox_message(whole, ctx).kind;
      EXPECT_TRUE(kind == InboxVerdict::Kind::bounce || kind == InboxVerdict::Kind::notice);
    } else {
      EXPECT_EQ(describe(quick), c.verdict);
    }
  }
  // At least one fixture must take the needs_body branch, or that path goes unchecked.
  EXPECT_GT(asked, 0);
}

// attribution_needs_body says yes for the message's own delivery-status or global delivery-status
// part or text/rfc822-headers, for a null or daemon sender with text parts, for a Return-Path of
// "<>" whatever the From says, and for a bare multipart/report. It says no for a person's
// forwarded message/rfc822, even one holding a report, for ordinary text, for a daemon sending
// only images or attachments, and for a read receipt.
TEST(MailClassifiers, NeedsBodyOnlyForReportsThatCanNameARecipient) {
  const struct {
    const char* from;
    const char* parts;
    bool needs_body;
  } cases[] = {
      {"Ann <ann@example.org>", "multipart/report message/delivery-status", true},
      {"Ann <ann@example.org>", "multipart/report message/global-delivery-status", true},
      // A person attaching a message forwards it; it returns nothing.
      {"Ann <ann@example.org>", "multipart/mixed image/png message/rfc822 application/pdf", false},
      {"Ann <ann@example.org>", "multipart/mixed message/rfc822 multipart/report message/delivery-status",
       false},
      {"Ann <ann@example.org>", "multipart/mixed application/octet-stream text/rfc822-headers", true},
      {"MAILER-DAEMON <>", "text/plain", true},
      {"<>", "text/plain", true},
      {"MAILER-DAEMON <>", "multipart/mixed text/plain message/rfc822 text/plain", true},
      // A null return path is a mailer's, whatever its From says.
      {"Mail Delivery System <bounces@example.org>\r\nReturn-Path: <>",
       "multipart/mixed text/plain message/rfc822 text/plain", true},
      // A report whose boundary the server could not match: only the body can say more.
      {"Ann <ann@example.org>", "multipart/report", true},
      {"postmaster@example.org", "multipart/related text/html image/png", true},
      {"Ann <ann@example.org>", "text/plain", false},
      {"Ann <ann@example.org>", "multipart/alternative text/plain text/html", false},
      {"Mailer-Daemon@example.org", "image/png", false},
      {"Mailer-Daemon@example.org", "multipart/mixed application/pdf application/zip", false},
      {"Ann <ann@example.org>", "multipart/report message/disposition-notification", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.parts);
    const std::vector<std::string> parts = words(c.parts);
    // A lone multipart/report gets its report-type parameter, so the view knows it is a delivery
    // report though no parts are listed. Every other row uses its first part type as the
    // Content-Type.
    const std::string content_type = parts.size() == 1 && parts.front() == "multipart/report"
                                         ? "multipart/report; report-type=delivery-status"
                                         : parts.front();
    // Every row passes true for multipart, even single text/plain or image/png lists. The from
    // text may carry an extra Return-Path line after its CRLF.
    const MailView view = MailView::from_headers(
        "From: " + std::string(c.from) + "\r\nSubject: x\r\nContent-Type: " + content_type + "\r\n\r\n",
        parts, true);
    EXPECT_EQ(attribution_needs_body(view), c.needs_body);
  }
}

// Counts how many bounce verdicts extract_bounced_emails alone gets right and how many
// attribute_bounce gets right, after filtering both to campaign contacts. Only the
// attribute_bounce count must equal the number of bounces; the rules count is printed, not
// asserted.
TEST(MailClassifiers, AttributionOfEveryBounceFixtureWithAndWithoutTheFallback) {
  const std::set<std::string> contacts = campaign_contacts();
  int bounces = 0, by_rules = 0, with_fallback = 0;
  for (const FixtureCase& c : fixture_cases()) {
    const std::vector<std::string> verdict = words(c.verdict);
    if (verdict.front() != "bounce") continue;
    ++bounces;
    const MailView view = MailView::from_message(read_fixture(c.file));
    // The expected contacts are the verdict's words after "bounce".
    const std::set<std::string> expected(verdict.begin() + 1, verdict.end());
    std::set<std::string> marked;
    for (const auto& a : extract_bounced_emails(view))
      if (contacts.count(a) != 0) marked.insert(a);
    if (marked == expected) ++by_rules;
    std::set<std::string> attributed;
    for (const auto& a : attribute_bounce(view, contacts))
      if (contacts.count(a) != 0) attributed.insert(a);
    // Each miss names its file and what was attributed, so every failing fixture shows in one run.
    if (attributed == expected)
      ++with_fallback;
    else
      ADD_FAILURE() << c.file << " attributed to '" << joined(attributed) << "'";
  }
  std::printf("bounce attribution: %d of %d by the classifier rules alone, %d of %d with the fallback\n",
              by_rules, bounces, with_fallback, bounces);
  EXPECT_EQ(with_fallback, bounces);
}

TEST(MailClassifiers, FallbackNeverReturnsAnAddressThatIsNoContact) {
  for (const FixtureCase& c : fixture_cases()) {
    // Takes the fixtures flagged as bounces whose rules extracted nothing, including the
    // colleague's and the contacts' mail. With a contact list naming nobody in them,
    // attribute_bounce must return nothing at all for these messages.
    if (!c.flags.bounce || std::string(c.extracted) != "") continue;
    SCOPED_TRACE(c.file);
    const MailView view = MailView::from_message(read_fixture(c.file));
    // Only a stranger on the contact list: nothing in these bounces names her.
    EXPECT_TRUE(attribute_bounce(view, {"someone.else@example.net"}).empty());
  }
}

// The fallback reads the text of delivery reports only: the recipient line quoted in a
// colleague's note marks nobody; the same text sent by a mailer daemon marks the contact.
TEST(MailClassifiers, FallbackRunsOnlyOnDeliveryReportsByTheirForm) {
  const std::string note = read_fixture("colleague_fwd_bounce_rate_proposal.eml");
  const std::set<std::string> grace = {"grace.liu@example.com"};
  // Sent by the colleague, the note attributes nobody, although the contact's address appears in
  // its text.
  EXPECT_TRUE(attribute_bounce(MailView::from_message(note), grace).empty());
  const std::string from = "From: Martin Hale <martin.hale@quorvel.test>";
  const std::size_t at = note.find(from);
  // The ASSERT stops the test if the fixture's From line differs, since replace would otherwise
  // receive npos.
  ASSERT_NE(at, std::string::npos);
  std::string from_daemon = note;
  from_daemon.replace(at, from.size(), "From: Mail Delivery System <MAILER-DAEMON@mx.quorvel.test>");
  // Only the From line changed, to a mailer daemon, and the same text now attributes the contact.
  // The sender decides whether the fallback reads the text.
  EXPECT_EQ(joined(attribute_bounce(MailView::from_message(from_daemon), grace)), "grace.liu@example.com");
}

// The last step reads the report's prose, not the quoted original's other parties.
TEST(MailClassifiers, FallbackSkipsQuotedCcAndFromLines) {
  const MailView bounce = MailView::from_message(
      "From: Postmaster <postmaster@gw.example.net>\r\nSubject: Undeliverable mail\r\n\r\n"
      "Reason: 550 5.1.1 <jack@example.net>: User unknown\r\n\r\n"
      "> From: Dana <dana@quorvel.test>\r\n> Cc: Nadia <nadia@example.net>\r\n> Subject: notes\r\n");
  // All three addresses are contacts, yet only the one in the report's reason line comes back.
  EXPECT_EQ(joined(attribute_bounce(bounce, {"jack@example.net", "nadia@example.net", "dana@quorvel.test"})),
            "jack@example.net");
  // With only the quoted parties as contacts, nothing is attributed.
  EXPECT_TRUE(attribute_bounce(bounce, {"nadia@example.net", "dana@quorvel.test"}).empty());
}

// The plus-address bounce names "news@example.org" by the rules; when no contact is found
// elsewhere, that result stands (the scanner then marks nobody).
TEST(MailClassifiers, WithoutAContactFoundTheRulesResultStands) {
  const MailView view = MailView::from_message(read_fixture("exim_dsn_plus_address.eml"));
  // With a contact list that matches nothing, the rules result, the address without its part
  // before '+', is returned as is.
  EXPECT_EQ(joined(attribute_bounce(view, {"someone.else@example.net"})), "news@example.org");
  // When the full plus address is a contact, the fallback finds it in the text and it replaces the
  // rules result.
  EXPECT_EQ(joined(attribute_bounce(view, {"lena+news@example.org"})), "lena+news@example.org");
  // A contact named by the rules is taken from them.
  const MailView gmail = MailView::from_message(read_fixture("gmail_address_not_found.eml"));
  // Here the rules already name the contact, so attribute_bounce returns it unchanged.
  EXPECT_EQ(joined(attribute_bounce(gmail, {"rahul.mehta@example.com"})), "rahul.mehta@example.com");
}

TEST(MailClassifiers, ViewKeepsRawHeadersInMessageOrder) {
  const MailView view = MailView::from_message(read_fixture("postfix_dsn_user_unknown.eml"));
  std::vector<std::string> names;
  for (const MailHeader& h : view.headers()) names.push_back(h.name);
  // Names come in message order, exactly as the fixture writes them.
  EXPECT_EQ(joined(names),
            "Return-Path Delivered-To Received Date From Subject To Auto-Submitted MIME-Version "
            "Content-Type Content-Transfer-Encoding Message-Id");
  // The lookup ignores case. The folded value keeps the tab that began its continuation line, and
  // the line break is removed.
  EXPECT_EQ(
      view.header_value("content-type"),
      "multipart/report; report-type=delivery-status;\tboundary=\"4F2C91A0B3.1773147731/mail.quorvel.test\"");
  EXPECT_EQ(view.header_value("Received"),
            "by mail.quorvel.test (Postfix)\tid 4F2C91A0B3; Tue, 10 Mar 2026 14:02:11 +0100 (CET)");
  // has_header is false for a field the message lacks.
  EXPECT_FALSE(view.has_header("X-Failed-Recipients"));

  const MailView encoded = MailView::from_message(read_fixture("reply_rfc2047_encoded_subject.eml"));
  // The subject stays raw: its encoded words are not decoded, and they are joined by the single
  // blank left from their fold.
  EXPECT_EQ(encoded.header_value("Subject"),
            "=?UTF-8?B?UmU6IFRoYW5rIHlvdSBmb3IgeW91ciBtZXNzYWdl?= "
            "=?UTF-8?B?IOKAkyBHcsO2w59lIDQyIG5vY2ggdmVyZsO8Z2Jhcj8=?=");
}

TEST(MailClassifiers, ViewDecodesReportPartsReturnedHeadersAndText) {
  const MailView courier = MailView::from_message(read_fixture("courier_delivery_status.eml"));
  // The courier report's delivery-status part is decoded into exactly one text holding its Status
  // line.
  ASSERT_EQ(courier.delivery_status_texts().size(), 1u);
  EXPECT_NE(courier.delivery_status_texts()[0].find("Status: 5.0.0"), std::string::npos);
  ASSERT_EQ(courier.returned_headers().size(), 1u);
  std::string to;
  // Keeps the last To field of the returned header block.
  for (const MailHeader& h : courier.returned_headers()[0])
    if (h.name == "To") to = h.value;
  EXPECT_EQ(to, "aiko.tanaka@example.com");
  // The report's own text part is readable through text().
  EXPECT_NE(courier.text().find("UNDELIVERABLE MAIL"), std::string::npos);

  // Quoted-printable with a soft break inside the address.
  const MailView zoho = MailView::from_message(read_fixture("zoho_undelivered_html_only.eml"));
  // The quoted-printable soft line break inside the address is removed, so the whole address
  // stands between the HTML tags.
  EXPECT_NE(zoho.text().find(">oliver.hughes@example.com<"), std::string::npos);
  // Windows-1252 turned into UTF-8.
  const MailView outlook = MailView::from_message(read_fixture("outlook_reply.eml"));
  EXPECT_NE(outlook.text().find("interested \xe2\x80\x93 could"), std::string::npos);
  // The returned message's own text is not the report's text.
  const MailView gmx = MailView::from_message(read_fixture("gmx_mail_delivery_failed.eml"));
  // text() leaves out the returned message's body but keeps the report's own wording, converted to
  // UTF-8.
  EXPECT_EQ(gmx.text().find("spring season"), std::string::npos);
  EXPECT_NE(gmx.text().find("Empf\xc3\xa4nger"), std::string::npos);
}

// Some mailers send multipart/report without a boundary, or with one the body never uses:
// GMime then sees no part at all. The body's own delimiter lines split it again; a body
// without any is read as text.
TEST(MailClassifiers, ViewRecoversReportsWhoseBoundaryIsMissingOrWrong) {
  const std::string missing = read_fixture("dsn_boundary_missing.eml");
  const std::string type = "Content-Type: multipart/report; report-type=delivery-status";
  const std::size_t at = missing.find(type);
  ASSERT_NE(at, std::string::npos);
  std::string wrong = missing;
  // Adds a boundary parameter the body never uses, making the wrong-boundary variant from the same
  // fixture.
  wrong.insert(at + type.size(), "; boundary=\"=_dsn_1773259336_0000\"");
  // Both variants must give the same parts, status text, returned headers, id and text.
  for (const std::string& bytes : {missing, wrong}) {
    const MailView view = MailView::from_message(bytes);
    EXPECT_TRUE(view.is_multipart());
    EXPECT_EQ(joined(view.part_types()),
              "multipart/report text/plain message/delivery-status text/rfc822-headers");
    ASSERT_EQ(view.delivery_status_texts().size(), 1u);
    EXPECT_NE(view.delivery_status_texts()[0].find("Action: failed"), std::string::npos);
    ASSERT_EQ(view.returned_headers().size(), 1u);
    EXPECT_EQ(returned_message_id(view), "b3c4d5e6-f7a8-4b9c-8d0e-2f3a4b5c6d7e@quorvel");
    // text() is exactly the text/plain part; the status part and returned headers are not mixed
    // into it.
    EXPECT_EQ(view.text(), "Delivery to the following recipient failed: lea.moreau@example.net\n");
  }

  // Keeps the header block through its first blank line and replaces the body with one that holds
  // no delimiter lines.
  std::string no_delimiters = missing.substr(0, missing.find("\n\n") + 2) +
                              "Delivery to the following recipient failed permanently:\n"
                              "Final-Recipient: rfc822; lea.moreau@example.net\nAction: failed\n";
  const MailView text = MailView::from_message(no_delimiters);
  // With no delimiters, only the top-level type is listed and the whole body is read as text.
  EXPECT_EQ(joined(text.part_types()), "multipart/report");
  EXPECT_NE(text.text().find("Final-Recipient: rfc822; lea.moreau@example.net"), std::string::npos);
  // The fallback still attributes the contact from the Final-Recipient line in that text.
  EXPECT_EQ(joined(attribute_bounce(text, {"lea.moreau@example.net"})), "lea.moreau@example.net");
}

TEST(MailClassifiers, ViewKeepsTheReceiptsDispositionFields) {
  const MailView mdn = MailView::from_message(read_fixture("thunderbird_mdn_displayed.eml"));
  ASSERT_EQ(mdn.disposition_notification_texts().size(), 1u);
  // The receipt's disposition-notification part is kept as text, and it holds the
  // Original-Message-ID of our message.
  EXPECT_NE(mdn.disposition_notification_texts()[0].find(
                "Original-Message-ID: <6f1d2c0e-7a7b-4b8e-9a43-0c2f55d1e9a2@quorvel>"),
            std::string::npos);
  // A delivery report has no disposition-notification text.
  EXPECT_TRUE(MailView::from_message(read_fixture("postfix_dsn_user_unknown.eml"))
                  .disposition_notification_texts()
                  .empty());
}

TEST(MailClassifiers, ViewsBuiltOnSeveralThreadsAtOnceAgree) {
  std::vector<std::string> messages;
  for (const FixtureCase& c : fixture_cases()) messages.push_back(read_fixture(c.file));
  // Folds the flags, part types, extracted addresses and text into one string, so a single
  // comparison checks everything a view produces.
  const auto summary = [&](const std::string& bytes) {
    const MailView view = MailView::from_message(bytes);
    return describe(classify(view)) + joined(view.part_types()) + joined(extract_bounced_emails(view)) +
           view.text();
  };
  // Keep the charset modules loaded while the threads run: each unload goes through the
  // dynamic loader, where ThreadSanitizer's own locking can deadlock with a report it is
  // symbolizing.
  std::vector<iconv_t> keep_loaded;
  for (const char* charset : {"CP1252", "ISO-8859-1", "US-ASCII"})
    keep_loaded.push_back(iconv_open("UTF-8", charset));
  std::vector<std::string> expected;
  // The expected summaries are computed on this thread before any worker starts.
  for (const auto& m : messages) expected.push_back(summary(m));
  std::vector<std::thread> threads;
  // Each thread has its own counter, so no two threads write the same int; the counters are read
  // only after every thread joins.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value and the rest by reference. This holds because every thread is joined
    // before these locals leave scope.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round)
        for (std::size_t i = 0; i < messages.size(); ++i)
          if (summary(messages[(i + t) % messages.size()]) != expected[(i + t) % messages.size()])
            ++mismatches[t];
    });
  }
  // Joining first keeps the charset modules loaded until no thread is converting, and makes the
  // counters final.
  for (auto& th : threads) th.join();
  for (iconv_t cd : keep_loaded)
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0);
}

}  // namespace
}  // namespace quorvel
