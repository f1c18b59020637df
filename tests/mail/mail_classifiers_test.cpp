// The incoming-mail classifiers and bounce attribution over real-format messages, the
// header-only view the scanner builds from BODY.PEEK[HEADER] and BODYSTRUCTURE, and the
// individual rules as tables.
#include "mail/mail_classifiers.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "mail/bounce_attribution.h"
#include "mail/inbox_verdict.h"
#include "mail/mail_view.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::set<std::string> word_set(const std::string& text) {
  const auto w = words(text);
  return {w.begin(), w.end()};
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : " ") + item;
  return out;
}

std::string joined(const std::set<std::string>& items) {
  return joined(std::vector<std::string>(items.begin(), items.end()));
}

std::string read_fixture(const std::string& name) {
  return testing::read_file(testing::fixture("mail/" + name));
}

// What BODY.PEEK[HEADER] returns: the header block with the empty line that ends it.
std::string header_block(const std::string& message) {
  std::size_t crlf = message.find("\r\n\r\n");
  std::size_t lf = message.find("\n\n");
  if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) return message.substr(0, crlf + 4);
  if (lf != std::string::npos) return message.substr(0, lf + 2);
  return message;
}

std::string sender_of(const MailView& view) {
  const auto from = from_addresses(view);
  return from.empty() ? std::string() : from.front();
}

struct Flags {
  bool receipt, bounce, automatic;
  bool operator==(const Flags&) const = default;
};

Flags classify(const MailView& view) {
  const std::string subject = view.header_value("Subject");
  const std::string content_type = view.header_value("Content-Type");
  return {is_return_receipt(view, subject, content_type),
          is_bounce_message(view, sender_of(view), subject, content_type), _is_automatic_reply(view)};
}

struct FixtureCase {
  const char* file;
  const char* sender;
  const char* date;   // the Date field in UTC
  const char* parts;  // part types, depth first
  Flags flags;
  const char* extracted;  // extract_bounced_emails
  const char* verdict;    // judge_inbox_message on the whole message: kind, then its contacts
};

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
       "bounce marta.keller@example.org"},
      {"exim_mail_delivery_failed.eml",
       "mailer-daemon@mx.example.com",
       "2026-03-10T13:15:40Z",
       "text/plain",
       {false, true, true},
       "jonas.berg@example.com",
       "bounce jonas.berg@example.com"},
      {"exim_dsn_plus_address.eml",
       "mailer-daemon@relay.example.org",
       "2026-03-10T13:16:02Z",
       "multipart/report text/plain message/delivery-status message/rfc822 multipart/mixed text/plain",
       {false, true, true},
       "news@example.org",
       "bounce lena+news@example.org"},
      {"exchange2003_ndr_undeliverable.eml",
       "postmaster@example.com",
       "2026-03-10T13:20:33Z",
       "multipart/report text/plain message/delivery-status message/rfc822 multipart/mixed text/plain",
       {false, true, true},
       "peter.novak@example.com",
       "bounce peter.novak@example.com"},
      {"exchange2016_ndr_recipient_not_found.eml",
       "postmaster@example.org",
       "2026-03-10T13:21:07Z",
       "multipart/report multipart/alternative text/plain text/html message/delivery-status "
       "message/rfc822 multipart/mixed text/plain",
       {false, true, true},
       "s.lindqvist@example.org",
       "bounce s.lindqvist@example.org"},
      {"microsoft365_ndr_headers_returned.eml",
       "microsoftexchange329e71ec88ae4615bbc36ab6ce41109e@example.com",
       "2026-03-10T13:22:45Z",
       "multipart/report multipart/alternative text/plain text/html message/delivery-status "
       "text/rfc822-headers",
       {false, true, true},
       "w.okafor@example.com",
       "bounce w.okafor@example.com"},
      {"gmail_address_not_found.eml",
       "mailer-daemon@googlemail.example.com",
       "2026-03-10T13:23:51Z",
       "multipart/report multipart/related multipart/alternative text/plain text/html image/png "
       "message/delivery-status message/rfc822 multipart/mixed text/plain",
       {false, true, true},
       "rahul.mehta@example.com",
       "bounce rahul.mehta@example.com"},
      {"qmail_failure_notice.eml",
       "mailer-daemon@mx.example.org",
       "2026-03-10T13:25:00Z",
       "text/plain",
       {false, true, true},
       "",
       "bounce tomasz.wrobel@example.org"},
      {"yahoo_failure_notice.eml",
       "mailer-daemon@yahoo.example.com",
       "2026-03-10T13:26:14Z",
       "text/plain",
       {false, true, true},
       "",
       "bounce giulia.romano@example.com"},
      {"gmx_mail_delivery_failed.eml",
       "mailer-daemon@gmx.example.org",
       "2026-03-10T13:27:30Z",
       "multipart/mixed text/plain message/rfc822 multipart/mixed text/plain",
       {false, true, true},
       "",
       "bounce lukas.brandt@example.org"},
      {"zoho_undelivered_html_only.eml",
       "mailer-daemon@zoho.example.com",
       "2026-03-10T13:28:41Z",
       "text/html",
       {false, true, true},
       "",
       "bounce oliver.hughes@example.com"},
      {"sendmail_returned_mail.eml",
       "mailer-daemon@mx2.example.org",
       "2026-03-10T13:29:55Z",
       "multipart/report text/plain message/delivery-status message/rfc822 multipart/mixed text/plain",
       {false, true, true},
       "sofia.almeida@example.org",
       "bounce sofia.almeida@example.org"},
      {"amazon_ses_bounce.eml",
       "mailer-daemon@amazonses.example.com",
       "2026-03-10T13:31:02Z",
       "multipart/report text/plain message/delivery-status message/rfc822 multipart/mixed text/plain",
       {false, true, true},
       "hana.sato@example.com",
       "bounce hana.sato@example.com"},
      {"dma_mail_delivery_failed.eml",
       "",
       "2026-03-10T13:32:17Z",
       "text/plain",
       {false, true, true},
       "",
       "bounce felix.hartmann@example.com"},
      {"courier_delivery_status.eml",
       "",
       "2026-03-10T13:33:48Z",
       "multipart/report text/plain message/delivery-status text/rfc822-headers",
       {false, true, true},
       "aiko.tanaka@example.com",
       "bounce aiko.tanaka@example.com"},
      {"headers_only_bounce_text_rfc822_headers.eml",
       "postmaster@relay.example.org",
       "2026-03-10T13:34:59Z",
       "multipart/mixed text/plain text/rfc822-headers",
       {false, true, true},
       "",
       "bounce carlos.mendez@example.org"},
      {"text_bounce_original_quoted.eml",
       "postmaster@gw.example.org",
       "2026-03-10T13:36:10Z",
       "text/plain",
       {false, true, true},
       "",
       "bounce noah.fischer@example.org"},
      {"postfix_smtputf8_global_dsn.eml",
       "mailer-daemon@mail.quorvel.test",
       "2026-03-10T13:38:30Z",
       "multipart/report text/plain message/global-delivery-status message/global-headers",
       {false, true, true},
       "",
       "bounce josé.álvarez@example.org"},
      // Reports that name no failed recipient: the message may still arrive, or has.
      {"postfix_dsn_delayed.eml",
       "mailer-daemon@mail.quorvel.test",
       "2026-03-10T17:05:12Z",
       "multipart/report text/plain message/delivery-status text/rfc822-headers",
       {false, true, true},
       "nina.petrova@example.org",
       "notice"},
      {"exim_delay_warning.eml",
       "mailer-daemon@mx.example.com",
       "2026-03-10T15:10:02Z",
       "multipart/report text/plain message/delivery-status text/rfc822-headers",
       {false, true, true},
       "oskar.lund@example.com",
       "notice"},
      {"postfix_dsn_relayed_success.eml",
       "mailer-daemon@mail.quorvel.test",
       "2026-03-10T13:12:26Z",
       "multipart/report text/plain message/delivery-status text/rfc822-headers",
       {false, true, true},
       "paula.reyes@example.com",
       "notice"},
      // Mail that passes the bounce test on its wording alone. A colleague's note about bounce
      // rates quotes a contact's address: not a delivery report, so nobody is marked.
      {"colleague_fwd_bounce_rate_proposal.eml",
       "martin.hale@quorvel.test",
       "2026-03-10T14:02:47Z",
       "text/plain",
       {false, true, false},
       "",
       "bounce"},
      // From a contact's own address a message is never a bounce: a reply, or here an
      // automatic notice.
      {"reply_subject_mentions_bounce.eml",
       "lena.vogt@example.org",
       "2026-03-10T13:53:18Z",
       "text/plain",
       {false, true, false},
       "",
       "reply lena.vogt@example.org"},
      {"mailbox_full_notice_from_recipient.eml",
       "priya.nair@example.com",
       "2026-03-10T13:37:21Z",
       "text/plain",
       {false, true, true},
       "",
       "automatic"},
      // Read receipts.
      {"thunderbird_mdn_displayed.eml",
       "ann.porter@example.org",
       "2026-03-10T14:40:05Z",
       "multipart/report text/plain message/disposition-notification text/rfc822-headers",
       {true, false, true},
       "",
       "receipt ann.porter@example.org"},
      {"outlook_read_receipt.eml",
       "ben.carter@example.com",
       "2026-03-10T13:41:12Z",
       "multipart/report text/plain message/disposition-notification",
       {true, false, true},
       "",
       "receipt ben.carter@example.com"},
      {"reply_with_disposition_notification_to.eml",
       "karl.jensen@example.org",
       "2026-03-10T13:50:15Z",
       "text/plain",
       {true, false, false},
       "",
       "receipt karl.jensen@example.org"},
      // Automatic replies.
      {"exchange_ooo_auto_response_suppress.eml",
       "chloe.martin@example.com",
       "2026-03-10T13:42:00Z",
       "multipart/alternative text/plain text/html",
       {false, false, true},
       "",
       "automatic"},
      {"exchange_online_ooo_auto_submitted.eml",
       "david.kim@example.org",
       "2026-03-10T13:43:04Z",
       "text/plain",
       {false, false, true},
       "",
       "automatic"},
      {"gmail_vacation_auto_replied.eml",
       "emma.laurent@example.com",
       "2026-03-10T13:44:30Z",
       "multipart/alternative text/plain text/html",
       {false, false, true},
       "",
       "automatic"},
      {"abwesend_reply_without_auto_headers.eml",
       "joerg.schneider@example.org",
       "2026-03-10T13:45:11Z",
       "text/plain",
       {false, false, true},
       "",
       "automatic"},
      // Human mail.
      {"thunderbird_reply.eml",
       "frank.weber@example.org",
       "2026-03-10T13:46:19Z",
       "text/plain",
       {false, false, false},
       "",
       "reply frank.weber@example.org"},
      {"outlook_reply.eml",
       "grace.liu@example.com",
       "2026-03-10T13:47:33Z",
       "multipart/alternative text/plain text/html",
       {false, false, false},
       "",
       "reply grace.liu@example.com"},
      {"apple_mail_reply.eml",
       "hugo.lefevre@example.com",
       "2026-03-10T13:48:50Z",
       "multipart/alternative text/plain text/html",
       {false, false, false},
       "",
       "reply hugo.lefevre@example.com"},
      {"gmail_web_reply.eml",
       "isabel.cruz@example.com",
       "2026-03-10T13:49:02Z",
       "multipart/alternative text/plain text/html",
       {false, false, false},
       "",
       "reply isabel.cruz@example.com"},
      {"unsubscribe_request_from_stranger.eml",
       "liam.obrien@example.com",
       "2026-03-10T13:51:27Z",
       "text/plain",
       {false, false, false},
       "",
       "other"},
      // Encoded words stay encoded: "Thank you for your message" is not seen in this subject.
      {"reply_rfc2047_encoded_subject.eml",
       "maria.lopez@example.org",
       "2026-03-10T13:52:40Z",
       "text/plain",
       {false, false, false},
       "",
       "reply maria.lopez@example.org"},
  };
  return cases;
}

// The addresses the verdicts name, the senders of automatic replies and notices, and the
// recipients that delivery notices name.
std::set<std::string> campaign_contacts() {
  std::set<std::string> contacts;
  for (const FixtureCase& c : fixture_cases()) {
    const std::vector<std::string> verdict = words(c.verdict);
    contacts.insert(verdict.begin() + 1, verdict.end());
    if (verdict.front() == "automatic") contacts.insert(c.sender);
    if (verdict.front() == "notice")
      for (const std::string& a : words(c.extracted)) contacts.insert(a);
  }
  return contacts;
}

std::string describe(const InboxVerdict& v) {
  static const char* kKinds[] = {"needs_body", "receipt", "bounce", "notice", "automatic", "reply", "other"};
  const std::string kind = kKinds[static_cast<int>(v.kind)];
  return v.contacts.empty() ? kind : kind + " " + joined(v.contacts);
}

std::string describe(const Flags& f) {
  return std::string("receipt=") + (f.receipt ? "1" : "0") + " bounce=" + (f.bounce ? "1" : "0") +
         " automatic=" + (f.automatic ? "1" : "0");
}

TEST(MailClassifiers, EveryFixtureIsClassifiedAsItsFormatRequires) {
  const std::set<std::string> contacts = campaign_contacts();
  for (const FixtureCase& c : fixture_cases()) {
    SCOPED_TRACE(c.file);
    const MailView view = MailView::from_message(read_fixture(c.file));
    EXPECT_EQ(sender_of(view), c.sender);
    const OptTime date = parse_email_date_utc(view.header_value("Date"));
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(isoformat_utc(*date), c.date);
    EXPECT_EQ(joined(view.part_types()), c.parts);
    EXPECT_EQ(describe(classify(view)), describe(c.flags));
    EXPECT_EQ(joined(extract_bounced_emails(view)), c.extracted);
    EXPECT_EQ(describe(judge_inbox_message(view, contacts)), c.verdict);
  }
}

// The scanner judges from BODY.PEEK[HEADER] and BODYSTRUCTURE and downloads a bounce only when
// the body can change whom it names.
TEST(MailClassifiers, HeaderFormAgreesWithWholeMessageOrAsksForTheBody) {
  const std::set<std::string> contacts = campaign_contacts();
  int asked = 0;
  for (const FixtureCase& c : fixture_cases()) {
    SCOPED_TRACE(c.file);
    const std::string bytes = read_fixture(c.file);
    const MailView whole = MailView::from_message(bytes);
    const std::vector<std::string> parts = words(c.parts);
    const MailView headers =
        MailView::from_headers(header_block(bytes), parts, parts.front().rfind("multipart/", 0) == 0);
    EXPECT_FALSE(headers.has_body());
    EXPECT_TRUE(headers.text().empty());
    EXPECT_EQ(headers.is_multipart(), whole.is_multipart());
    ASSERT_EQ(headers.headers().size(), whole.headers().size());
    EXPECT_EQ(describe(classify(headers)), describe(classify(whole)));
    EXPECT_EQ(sender_of(headers), sender_of(whole));

    const InboxVerdict quick = judge_inbox_message(headers, contacts);
    if (quick.kind == InboxVerdict::Kind::needs_body) {
      ++asked;
      const InboxVerdict::Kind kind = judge_inbox_message(whole, contacts).kind;
      EXPECT_TRUE(kind == InboxVerdict::Kind::bounce || kind == InboxVerdict::Kind::notice);
    } else {
      EXPECT_EQ(describe(quick), c.verdict);
    }
  }
  EXPECT_GT(asked, 0);
}

TEST(MailClassifiers, NeedsBodyOnlyForReportsThatCanNameARecipient) {
  const struct {
    const char* from;
    const char* parts;
    bool needs_body;
  } cases[] = {
      {"Ann <ann@example.org>", "multipart/report message/delivery-status", true},
      {"Ann <ann@example.org>", "multipart/report message/global-delivery-status", true},
      {"Ann <ann@example.org>", "multipart/mixed image/png message/rfc822 application/pdf", true},
      {"Ann <ann@example.org>", "multipart/mixed application/octet-stream text/rfc822-headers", true},
      {"MAILER-DAEMON <>", "text/plain", true},
      {"postmaster@example.org", "multipart/related text/html image/png", true},
      {"Ann <ann@example.org>", "text/plain", false},
      {"Ann <ann@example.org>", "multipart/alternative text/plain text/html", false},
      {"Mailer-Daemon@example.org", "image/png", false},
      {"Mailer-Daemon@example.org", "multipart/mixed application/pdf application/zip", false},
      {"Ann <ann@example.org>", "multipart/report message/disposition-notification", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.parts);
    const MailView view = MailView::from_headers("From: " + std::string(c.from) + "\r\nSubject: x\r\n\r\n",
                                                 words(c.parts), true);
    EXPECT_EQ(attribution_needs_body(view), c.needs_body);
  }
}

TEST(MailClassifiers, AttributionOfEveryBounceFixtureWithAndWithoutTheFallback) {
  const std::set<std::string> contacts = campaign_contacts();
  int bounces = 0, by_rules = 0, with_fallback = 0;
  for (const FixtureCase& c : fixture_cases()) {
    const std::vector<std::string> verdict = words(c.verdict);
    if (verdict.front() != "bounce") continue;
    ++bounces;
    const MailView view = MailView::from_message(read_fixture(c.file));
    const std::set<std::string> expected(verdict.begin() + 1, verdict.end());
    std::set<std::string> marked;
    for (const auto& a : extract_bounced_emails(view))
      if (contacts.count(a) != 0) marked.insert(a);
    if (marked == expected) ++by_rules;
    std::set<std::string> attributed;
    for (const auto& a : attribute_bounce(view, contacts))
      if (contacts.count(a) != 0) attributed.insert(a);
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
  EXPECT_TRUE(attribute_bounce(MailView::from_message(note), grace).empty());
  const std::string from = "From: Martin Hale <martin.hale@quorvel.test>";
  const std::size_t at = note.find(from);
  ASSERT_NE(at, std::string::npos);
  std::string from_daemon = note;
  from_daemon.replace(at, from.size(), "From: Mail Delivery System <MAILER-DAEMON@mx.quorvel.test>");
  EXPECT_EQ(joined(attribute_bounce(MailView::from_message(from_daemon), grace)), "grace.liu@example.com");
}

// The plus-address bounce names "news@example.org" by the rules; when no contact is found
// elsewhere, that result stands (the scanner then marks nobody).
TEST(MailClassifiers, WithoutAContactFoundTheRulesResultStands) {
  const MailView view = MailView::from_message(read_fixture("exim_dsn_plus_address.eml"));
  EXPECT_EQ(joined(attribute_bounce(view, {"someone.else@example.net"})), "news@example.org");
  EXPECT_EQ(joined(attribute_bounce(view, {"lena+news@example.org"})), "lena+news@example.org");
  // A contact named by the rules is taken from them.
  const MailView gmail = MailView::from_message(read_fixture("gmail_address_not_found.eml"));
  EXPECT_EQ(joined(attribute_bounce(gmail, {"rahul.mehta@example.com"})), "rahul.mehta@example.com");
}

TEST(MailClassifiers, ViewKeepsRawHeadersInMessageOrder) {
  const MailView view = MailView::from_message(read_fixture("postfix_dsn_user_unknown.eml"));
  std::vector<std::string> names;
  for (const MailHeader& h : view.headers()) names.push_back(h.name);
  EXPECT_EQ(joined(names),
            "Return-Path Delivered-To Received Date From Subject To Auto-Submitted MIME-Version "
            "Content-Type Content-Transfer-Encoding Message-Id");
  EXPECT_EQ(
      view.header_value("content-type"),
      "multipart/report; report-type=delivery-status;\tboundary=\"4F2C91A0B3.1773147731/mail.quorvel.test\"");
  EXPECT_EQ(view.header_value("Received"),
            "by mail.quorvel.test (Postfix)\tid 4F2C91A0B3; Tue, 10 Mar 2026 14:02:11 +0100 (CET)");
  EXPECT_FALSE(view.has_header("X-Failed-Recipients"));

  const MailView encoded = MailView::from_message(read_fixture("reply_rfc2047_encoded_subject.eml"));
  EXPECT_EQ(encoded.header_value("Subject"),
            "=?UTF-8?B?UmU6IFRoYW5rIHlvdSBmb3IgeW91ciBtZXNzYWdl?= "
            "=?UTF-8?B?IOKAkyBHcsO2w59lIDQyIG5vY2ggdmVyZsO8Z2Jhcj8=?=");
}

TEST(MailClassifiers, ViewDecodesReportPartsReturnedHeadersAndText) {
  const MailView courier = MailView::from_message(read_fixture("courier_delivery_status.eml"));
  ASSERT_EQ(courier.delivery_status_texts().size(), 1u);
  EXPECT_NE(courier.delivery_status_texts()[0].find("Status: 5.0.0"), std::string::npos);
  ASSERT_EQ(courier.returned_headers().size(), 1u);
  std::string to;
  for (const MailHeader& h : courier.returned_headers()[0])
    if (h.name == "To") to = h.value;
  EXPECT_EQ(to, "aiko.tanaka@example.com");
  EXPECT_NE(courier.text().find("UNDELIVERABLE MAIL"), std::string::npos);

  // Quoted-printable with a soft break inside the address.
  const MailView zoho = MailView::from_message(read_fixture("zoho_undelivered_html_only.eml"));
  EXPECT_NE(zoho.text().find(">oliver.hughes@example.com<"), std::string::npos);
  // Windows-1252 turned into UTF-8.
  const MailView outlook = MailView::from_message(read_fixture("outlook_reply.eml"));
  EXPECT_NE(outlook.text().find("interested \xe2\x80\x93 could"), std::string::npos);
  // The returned message's own text is not the report's text.
  const MailView gmx = MailView::from_message(read_fixture("gmx_mail_delivery_failed.eml"));
  EXPECT_EQ(gmx.text().find("spring season"), std::string::npos);
  EXPECT_NE(gmx.text().find("Empf\xc3\xa4nger"), std::string::npos);
}

TEST(MailClassifiers, ViewsBuiltOnSeveralThreadsAtOnceAgree) {
  std::vector<std::string> messages;
  for (const FixtureCase& c : fixture_cases()) messages.push_back(read_fixture(c.file));
  const auto summary = [&](const std::string& bytes) {
    const MailView view = MailView::from_message(bytes);
    return describe(classify(view)) + joined(view.part_types()) + joined(extract_bounced_emails(view)) +
           view.text();
  };
  // Keep the charset modules loaded while the threads run: each unload goes through the
  // dynamic loader, where ThreadSanitizer's own locking can deadlock with a report it is
  // symbolizing.
  std::vector<iconv_t> keep_loaded;
  for (const char* charset : {"CP1252", "ISO-8859-1", "US-ASCII"}) keep_loaded.push_back(iconv_open("UTF-8", charset));
  std::vector<std::string> expected;
  for (const auto& m : messages) expected.push_back(summary(m));
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round)
        for (std::size_t i = 0; i < messages.size(); ++i)
          if (summary(messages[(i + t) % messages.size()]) != expected[(i + t) % messages.size()])
            ++mismatches[t];
    });
  }
  for (auto& th : threads) th.join();
  for (iconv_t cd : keep_loaded)
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0);
}

}  // namespace
}  // namespace quorvel