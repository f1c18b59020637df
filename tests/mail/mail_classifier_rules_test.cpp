// The incoming-mail rules one by one, as tables: dates, automatic replies, receipts, bounces,
// what a report says and which original it returns, the address pattern and the sender
// addresses.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "mail/bounce_attribution.h"
#include "mail/mail_classifiers.h"
#include "mail/mail_view.h"

namespace quorvel {
namespace {

// Joins the items with single spaces, so a whole list compares as one string and a failing
// EXPECT_EQ prints every item. An empty list gives "", which the tables use for "nothing found".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  // The separator depends on whether out is still empty, not on the item's position. An empty
  // first item therefore adds nothing, and the next item gets no leading space.
  for (const auto& item : items) out += (out.empty() ? "" : " ") + item;
  return out;
}

// A std::set iterates in byte order, so this overload gives sorted, duplicate-free output whatever
// order the items were inserted in. For example, an address starting "café" comes before one
// starting "k" because 'c' precedes 'k'.
std::string joined(const std::set<std::string>& items) {
  return joined(std::vector<std::string>(items.begin(), items.end()));
}

// Each row gives a Date value and its expected UTC instant. A numeric offset is subtracted from
// the local time, so "14:02:11 +0100" becomes 13:02:11 and "13:00 +0530" becomes 07:30:00, with
// missing seconds taken as zero. Known zone names shift the same way: EST by five hours, PDT by
// seven, GMT, UT and Z by none. A one-letter military zone, an unknown name and a missing zone all
// read as UTC. Results may cross a day, month or year end, as "23:59:59 -1200" becomes 11:59:59 on
// the next day.
TEST(MailClassifierRules, ParseEmailDateUtc) {
  // The rows form an anonymous const struct array, so each case is one brace list. The expected
  // value is compared as text after isoformat_utc, which writes a full date and time with a
  // trailing Z.
  const struct {
    const char* text;
    const char* utc;  // nullptr: unparsable
  } cases[] = {
      {"Tue, 10 Mar 2026 14:02:11 +0100", "2026-03-10T13:02:11Z"},
      {"Tue, 10 Mar 2026 14:02:11 +0100 (CET)", "2026-03-10T13:02:11Z"},
      {"10 Mar 2026 13:25:00 -0000", "2026-03-10T13:25:00Z"},
      {"Tue,10 Mar 2026 13:25:00 +0000", "2026-03-10T13:25:00Z"},
      {"Tue, 10 Mar 2026 08:33:48 EST", "2026-03-10T13:33:48Z"},
      {"Tue, 10 Mar 2026 06:23:51 PDT", "2026-03-10T13:23:51Z"},
      {"Tue, 10 Mar 2026 13:00:00 GMT", "2026-03-10T13:00:00Z"},
      {"Tue, 10 Mar 2026 13:00:00 UT", "2026-03-10T13:00:00Z"},
      {"Tue, 10 Mar 2026 13:00:00 Z", "2026-03-10T13:00:00Z"},
      {"Tue, 10 Mar 2026 13:00:00 A", "2026-03-10T13:00:00Z"},     // military: unknown
      {"Tue, 10 Mar 2026 13:00:00 CEST", "2026-03-10T13:00:00Z"},  // unknown name
      {"Tue, 10 Mar 2026 13:00:00", "2026-03-10T13:00:00Z"},       // no zone
      {"Tue, 10 Mar 2026 13:00 +0530", "2026-03-10T07:30:00Z"},    // no seconds
      {"Wed, 11 Mar 2026 00:30:00 +0200", "2026-03-10T22:30:00Z"},
      {"Sun, 1 Mar 2026 00:30:00 +0100", "2026-02-28T23:30:00Z"},
      {"Thu, 31 Dec 2026 23:59:59 -1200", "2027-01-01T11:59:59Z"},
      {"Tue, 10 Mar 26 13:00:00 +0000", "2026-03-10T13:00:00Z"},  // two-digit year
      {"Wed, 10 Mar 99 13:00:00 +0000", "1999-03-10T13:00:00Z"},
      {"Tuesday, 10-Mar-26 13:00:00 GMT", "2026-03-10T13:00:00Z"},  // RFC 850
      {"Tue Mar 10 13:00:00 2026", "2026-03-10T13:00:00Z"},         // asctime
      {"Tue, 10 March 2026 13:00:00 +0000", "2026-03-10T13:00:00Z"},
      {"  Tue,\r\n 10 Mar 2026 13:00:00 +0000  ", "2026-03-10T13:00:00Z"},
      {"Tue, 10 Mar 2026 13:00:00 GMT+0100", "2026-03-10T12:00:00Z"},
      {"Thu, 29 Feb 2024 12:00:00 +0000", "2024-02-29T12:00:00Z"},
      {"Tue, 29 Feb 2000 12:00:00 +0000", "2000-02-29T12:00:00Z"},  // every 400 years a leap year
      {"", nullptr},
      {"   ", nullptr},
      {"yesterday", nullptr},
      {"2026-03-10T13:00:00Z", nullptr},
      {"Tue, 10 Foo 2026 13:00:00 +0000", nullptr},
      {"Tue, 32 Mar 2026 13:00:00 +0000", nullptr},
      {"Sat, 29 Feb 2025 12:00:00 +0000", nullptr},
      {"Thu, 29 Feb 1900 12:00:00 +0000", nullptr},  // a century, not a leap year
      {"Tue, 10 Mar 2026 24:00:00 +0000", nullptr},
      {"Tue, 10 Mar 2026 13:61:00 +0000", nullptr},
      {"Tue, 10 Mar 2026 +0000", nullptr},
      {"Tue, 10 Mar 2026 13:00:00 +9900", nullptr},
      {"Tue, 10 Mar 2026 13:00:00 +01", nullptr},
  };
  // The rows that must fail include blank input, prose, an ISO 8601 timestamp, an unknown month,
  // day 32, 29 February outside a leap year (including a century year), hour 24, minute 61, a
  // missing time, the offset +9900 and the short offset +01. The two-digit years 26 and 99 are
  // expanded into different centuries.
  for (const auto& c : cases) {
    // SCOPED_TRACE attaches the input text to every failure inside this iteration, so a failing
    // row names itself.
    SCOPED_TRACE(c.text);
    const OptTime parsed = parse_email_date_utc(c.text);
    if (c.utc == nullptr) {
      // gtest evaluates the streamed message only when the expectation fails. So *parsed is
      // dereferenced only when a value is present, and the failure then shows the time that should
      // not have been parsed.
      EXPECT_FALSE(parsed.has_value()) << isoformat_utc(*parsed);
    } else {
      // ASSERT_TRUE returns from the test body on failure. This skips the remaining rows, but it
      // keeps the next line from dereferencing an empty OptTime.
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(isoformat_utc(*parsed), c.utc);
    }
  }
}

// A header block plus a body type, as the header form sees it.
MailView headers_view(const std::string& block, std::vector<std::string> parts = {"text/plain"}) {
  // parts must hold at least one type, and front() is the top-level one. rfind at position 0 is a
  // starts-with test, so any "multipart/" type sets the multipart flag.
  const bool multipart = parts.front().rfind("multipart/", 0) == 0;
  // Each table's header text already ends its last field with CRLF, and the extra CRLF adds the
  // empty line that closes a header block. The flag is computed before parts is moved, because
  // reading front() afterwards would see a moved-from vector.
  return MailView::from_headers(block + "\r\n", std::move(parts), multipart);
}

// Auto-Submitted counts when present with any value, even empty or with parameters. The exception
// is "no", in any case, with surrounding blanks or a trailing comment. Only the first such field
// is read, and "no" does not stop the later subject, From and X-Mailer rules. Subject phrases
// match in any case, inside words and across a fold, but not through an encoded word.
// Delivery-status and disposition-notification parts count only among the message's own parts of a
// multipart type, not inside a forwarded message/rfc822.
TEST(MailClassifierRules, AutomaticReplyRulesInOrder) {
  const struct {
    const char* what;
    const char* headers;
    // The MIME types as headers_view passes them to MailView::from_headers, with the top-level
    // type first.
    std::vector<std::string> parts;
    bool automatic;
  } cases[] = {
      {"plain human mail", "From: Ann <ann@example.org>\r\nSubject: Re: prices\r\n", {"text/plain"}, false},
      {"Auto-Submitted auto-replied",
       "Auto-Submitted: auto-replied\r\nSubject: Re: prices\r\n",
       {"text/plain"},
       true},
      {"Auto-Submitted with an empty value is present",
       "Auto-Submitted:\r\nSubject: Re: prices\r\n",
       {"text/plain"},
       true},
      {"Auto-Submitted with parameters",
       "Auto-Submitted: auto-replied; owner-email=a@b.org\r\n",
       {"text/plain"},
       true},
      {"Auto-Submitted no with a comment", "Auto-Submitted: no (human)\r\n", {"text/plain"}, false},
      {"Auto-Submitted no: later rules find nothing",
       "Auto-Submitted: no\r\nSubject: Re: prices\r\n",
       {"text/plain"},
       false},
      {"Auto-Submitted NO in capitals is no",
       "Auto-Submitted: NO \r\nSubject: Re: prices\r\n",
       {"text/plain"},
       false},
      {"Auto-Submitted no: the subject rule still applies",
       "Auto-Submitted: no\r\nSubject: Out of Office\r\n",
       {"text/plain"},
       true},
      {"Auto-Submitted no: the From rule still applies",
       "Auto-Submitted: no\r\nFrom: alerts@example.org\r\nSubject: x\r\n",
       {"text/plain"},
       true},
      {"the first Auto-Submitted counts",
       "Auto-Submitted: no\r\nAuto-Submitted: auto-generated\r\nSubject: x\r\n",
       {"text/plain"},
       false},
      // Exchange puts it on ordinary mail: it asks others not to reply automatically.
      {"X-Auto-Response-Suppress", "X-Auto-Response-Suppress: OOF, AutoReply\r\n", {"text/plain"}, false},
      {"X-Auto-Response-Suppress empty", "X-Auto-Response-Suppress:\r\n", {"text/plain"}, false},
      {"X-Autoreply yes", "X-Autoreply: YES\r\n", {"text/plain"}, true},
      {"X-Autoreply other", "X-Autoreply: true\r\n", {"text/plain"}, false},
      {"X-Autorespond", "X-Autorespond: 1\r\n", {"text/plain"}, true},
      {"Precedence bulk", "Precedence: Bulk\r\n", {"text/plain"}, true},
      {"Precedence list", "Precedence: list\r\n", {"text/plain"}, true},
      {"Precedence first-class", "Precedence: first-class\r\n", {"text/plain"}, false},
      {"X-Precedence auto_reply", "X-Precedence: auto_reply\r\n", {"text/plain"}, true},
      {"X-Precedence list is not automatic", "X-Precedence: list\r\n", {"text/plain"}, false},
      {"subject phrase in any case", "Subject: RE: I'M AWAY until Monday\r\n", {"text/plain"}, true},
      {"subject phrase inside a word", "Subject: Re: our absences list\r\n", {"text/plain"}, true},
      {"subject with Abwesend", "Subject: Abwesend\r\n", {"text/plain"}, true},
      {"subject phrase split by a fold", "Subject: Thank you for your\r\n message\r\n", {"text/plain"}, true},
      {"subject phrase only when decoded", "Subject: =?utf-8?q?Out_of_office?=\r\n", {"text/plain"}, false},
      {"near miss in the subject", "Subject: Re: out-of-the-box offices\r\n", {"text/plain"}, false},
      {"From with display name", "From: \"No Reply\" <noreply@example.com>\r\n", {"text/plain"}, true},
      {"From system@", "From: system@example.com\r\n", {"text/plain"}, true},
      {"From with a near miss", "From: Sys Tem <systems@example.com>\r\n", {"text/plain"}, false},
      {"X-Mailer vacation", "X-Mailer: Vacation/1.2.7\r\n", {"text/plain"}, true},
      {"X-Mailer of a mail client", "X-Mailer: Microsoft Outlook 16.0\r\n", {"text/plain"}, false},
      {"multipart with a delivery-status part",
       "Subject: x\r\n",
       {"multipart/report", "text/plain", "message/delivery-status"},
       true},
      {"a forwarded report's parts are not the message's own",
       "Subject: x\r\n",
       {"multipart/mixed", "text/plain", "message/rfc822", "multipart/report", "message/delivery-status"},
       false},
      {"multipart with an MDN part",
       "Subject: x\r\n",
       {"multipart/report", "message/disposition-notification"},
       true},
      {"a report that is not multipart", "Subject: x\r\n", {"message/delivery-status"}, false},
  };
  // EXPECT_EQ does not leave the loop, so every row runs and reports its own result even after an
  // earlier row fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The underscore form takes only the view, with no ReplyClues. Each row's parts replace
    // headers_view's default single text/plain part.
    EXPECT_EQ(_is_automatic_reply(headers_view(c.headers, c.parts)), c.automatic);
  }
}

// The same rules with what we sent: a phrase of our own subject, or any phrase in a reply to
// our message, is no evidence; headers that ordinary people's mail carries are none either.
TEST(MailClassifierRules, AutomaticReplyRulesWithWhatWasSent) {
  // One subject we sent. The rows that pass it show that a classifier phrase held by this subject
  // is no evidence when a reply echoes it, in any case.
  const std::vector<std::string> sent = {"Get away from spreadsheets"};
  // Another phrase beside ours still counts. In a reply to our message, subject and From phrases
  // are dropped only when the subject carries a reply prefix, even after a tag like [EXT], and an
  // RFC 3834 Auto-Submitted value still counts. Precedence: list is ignored from a contact or in
  // an answer to ours but counts from a stranger, while bulk counts even from a contact.
  // Auto-forwarded counts only from a stranger; auto-replied counts from anyone.
  const struct {
    const char* what;
    const char* headers;
    // ReplyClues is filled positionally: three flags, then the sent subjects. The first flag is
    // set in the rows titled as coming from a contact, the second in those answering our message,
    // and the third only in the forwarded-subject row.
    ReplyClues clues;
    bool automatic;
  } cases[] = {
      {"our subject's phrase",
       "Subject: Re: Get away from spreadsheets\r\n",
       {false, false, false, sent},
       false},
      {"our subject's phrase, case aside",
       "Subject: RE: GET AWAY FROM SPREADSHEETS\r\n",
       {false, false, false, sent},
       false},
      {"another phrase beside ours",
       "Subject: Out of office: Get away from spreadsheets\r\n",
       {false, false, false, sent},
       true},
      {"a phrase not in what we sent",
       "Subject: Re: Thank you for your email\r\n",
       {true, false, false, sent},
       true},
      {"any phrase in a reply to our message",
       "Subject: Re: Thank you for your email\r\n",
       {false, true, false, {}},
       false},
      {"a reply prefix after a tag",
       "Subject: [EXT] AW: Out of office hours\r\n",
       {false, true, false, {}},
       false},
      {"an answer that does not call itself a reply",
       "Subject: Automatic reply: spring order\r\n",
       {false, true, false, {}},
       true},
      {"a reply to ours with an RFC 3834 header",
       "Auto-Submitted: auto-replied\r\nSubject: Re: spring order\r\n",
       {true, true, false, {}},
       true},
      {"From phrase in a reply to ours",
       "From: alerts@example.org\r\nSubject: Re: spring order\r\n",
       {false, true, false, {}},
       false},
      {"X-Mailer phrase of our subject",
       "X-Mailer: AutoDesk Mail 2\r\nSubject: x\r\n",
       {false, false, false, {"Automation for buyers"}},
       false},
      {"Precedence list from a contact",
       "Precedence: list\r\nSubject: [buyers] volumes\r\n",
       {true, false, false, {}},
       false},
      {"Precedence list answering ours",
       "Precedence: list\r\nSubject: [buyers] volumes\r\n",
       {false, true, false, {}},
       false},
      {"Precedence list from a stranger",
       "Precedence: list\r\nSubject: [buyers] volumes\r\n",
       {false, false, false, {}},
       true},
      {"Precedence bulk from a contact",
       "Precedence: bulk\r\nSubject: x\r\n",
       {true, false, false, {}},
       true},
      {"auto-forwarded from a contact",
       "Auto-Submitted: auto-forwarded\r\nSubject: x\r\n",
       {true, false, false, {}},
       false},
      {"auto-forwarded from a stranger",
       "Auto-Submitted: auto-forwarded\r\nSubject: x\r\n",
       {false, false, false, {}},
       true},
      {"auto-replied from a contact",
       "Auto-Submitted: auto-replied\r\nSubject: x\r\n",
       {true, false, false, {}},
       true},
      {"a forwarded message's subject",
       "Subject: Fwd: Undeliverable: spring order\r\n",
       {true, false, true, {}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // headers_view keeps its default single text/plain part here, since no row in this table
    // depends on part types.
    EXPECT_EQ(is_automatic_reply(headers_view(c.headers), c.clues), c.automatic);
  }
}

// is_reply_subject reads the raw subject. A reply prefix such as Re, AW, SV or Antw counts with an
// optional bracketed or parenthesised count and an optional blank before the colon, and it may
// follow any number of closed [tag] groups. Forward, read and automatic-reply prefixes do not
// count, nor do words that merely begin with "Re", such as "Read" and "Regarding", nor an unclosed
// bracket or an empty subject.
TEST(MailClassifierRules, ReplySubjects) {
  const struct {
    const char* subject;
    bool reply;
  } cases[] = {
      {"Re: spring order", true},
      {"RE:spring order", true},
      {"AW: Angebot", true},
      {"SV: tilbud", true},
      {"Re[2]: spring order", true},
      {"RE (3): x", true},
      {"Re : x", true},
      {"[EXT] Re: x", true},
      {"[a] [b] Antw: x", true},
      {"Fwd: x", false},
      {"Automatic reply: x", false},
      {"Out of Office: x", false},
      {"Read: x", false},
      {"Regarding: x", false},
      {"", false},
      {"[unclosed Re: x", false},
      {"Thank you for your email", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(is_reply_subject(c.subject), c.reply);
  }
}

// message_id_tokens keeps only the text between '<' and '>', trimming inner blanks and ignoring
// comments and prose around the ids. A '<' reopened before '>' restarts the token, so "<a
// <b1@quorvel>" yields only b1@quorvel. Empty brackets, bare ids and an unclosed bracket yield
// nothing.
TEST(MailClassifierRules, MessageIdTokens) {
  const struct {
    const char* value;
    const char* tokens;
  } cases[] = {
      {"<a1@quorvel>", "a1@quorvel"},
      {"  <a1@quorvel>\t<b2@quorvel> <c3@example.org>", "a1@quorvel b2@quorvel c3@example.org"},
      {"<a1@quorvel> (Dana's message of Tuesday)", "a1@quorvel"},
      {"Your message of Tue, 10 Mar <a1@quorvel>", "a1@quorvel"},
      {"< a1@quorvel >", "a1@quorvel"},
      {"<a <b1@quorvel>", "b1@quorvel"},
      {"<>, <c@d>", "c@d"},
      {"a1@quorvel", ""},
      {"<unclosed@quorvel", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(joined(message_id_tokens(c.value)), c.tokens);
  }
}

// A feedback report is recognised by a message/feedback-report part, by aggregate-report or DMARC
// wording in the subject, or by a compressed attachment. A zip that comes back inside the returned
// message/rfc822 of a delivery report does not count, and a plain delivery report is not feedback.
TEST(MailClassifierRules, FeedbackReports) {
  const struct {
    const char* what;
    const char* headers;
    std::vector<std::string> parts;
    bool feedback;
  } cases[] = {
      {"ARF failure report",
       "Subject: x\r\nContent-Type: multipart/report; report-type=feedback-report\r\n",
       {"multipart/report", "text/plain", "message/feedback-report", "text/rfc822-headers"},
       true},
      {"aggregate report subject",
       "Subject: Report domain: quorvel.test Submitter: example.net\r\n",
       {"application/zip"},
       true},
      {"DMARC in the subject", "Subject: DMARC Failure Report for quorvel.test\r\n", {"text/plain"}, true},
      {"a gzip attachment", "Subject: x\r\n", {"multipart/mixed", "text/plain", "application/gzip"}, true},
      {"a bounce returning our zip attachment",
       "Subject: Undelivered Mail Returned to Sender\r\n",
       {"multipart/report", "text/plain", "message/delivery-status", "message/rfc822", "multipart/mixed",
        "application/zip"},
       false},
      {"a delivery report",
       "Subject: Undelivered Mail Returned to Sender\r\n",
       {"multipart/report", "text/plain", "message/delivery-status"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_feedback_report(headers_view(c.headers, c.parts)), c.feedback);
  }
}

// A receipt is recognised by a "Read:" or "Delivered:" subject, by disposition-notification in the
// Content-Type, or by a message/disposition-notification part even under multipart/mixed. Subject
// and content type are read as one text joined by a blank: "Return" and "receipt/x" become "Return
// receipt/x", which the phrase rule matches though neither field does alone. Headers that ask for
// a receipt, filled or empty, make none.
TEST(MailClassifierRules, ReturnReceiptRules) {
  const struct {
    const char* what;
    const char* headers;
    std::vector<std::string> parts;
    bool receipt;
  } cases[] = {
      {"plain reply", "Subject: Re: prices\r\nContent-Type: text/plain\r\n", {"text/plain"}, false},
      {"Read: subject", "Subject: Read: prices\r\n", {"text/plain"}, true},
      {"Delivered: subject", "Subject: Delivered: prices\r\n", {"text/plain"}, true},
      {"subject and content type joined by a blank",
       "Subject: Return\r\nContent-Type: receipt/x\r\n",
       {"text/plain"},
       true},
      {"phrase in the content type",
       "Subject: x\r\nContent-Type: multipart/report; report-type=disposition-notification\r\n",
       {"multipart/report"},
       true},
      // Asking for a receipt is no receipt: a reply may ask for one.
      {"Disposition-Notification-To",
       "Subject: x\r\nDisposition-Notification-To: a@example.org\r\n",
       {"text/plain"},
       false},
      {"empty Disposition-Notification-To",
       "Subject: x\r\nDisposition-Notification-To: \r\n",
       {"text/plain"},
       false},
      {"Return-Receipt-To", "Subject: x\r\nReturn-Receipt-To: a@example.org\r\n", {"text/plain"}, false},
      {"an MDN part", "Subject: x\r\n", {"multipart/mixed", "message/disposition-notification"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MailView view = headers_view(c.headers, c.parts);
    // The caller passes Subject and Content-Type in as raw header values, separately from the
    // view. The test reads them with header_value, which gives "" for a field the message lacks.
    EXPECT_EQ(is_return_receipt(view, view.header_value("Subject"), view.header_value("Content-Type")),
              c.receipt);
  }
}

// A receipt phrase that our own subject holds came back in a reply; a receipt by its form stays one.
TEST(MailClassifierRules, ReceiptPhraseOfOurSubjectIsNoReceipt) {
  // "Must-read: spring prices" holds a receipt phrase inside "Must-read:". The second row shows
  // this: with no sent subjects, the same reply is judged a receipt. Listing the subject as sent
  // turns that off, while an MDN part or a disposition-notification report type still counts
  // whatever the subject says.
  const std::vector<std::string> sent = {"Must-read: spring prices"};
  const struct {
    const char* what;
    const char* headers;
    std::vector<std::string> parts;
    // Each row carries its own sent list, so the same subject can be tested with and without
    // knowledge of what we sent.
    std::vector<std::string> sent;
    bool receipt;
  } cases[] = {
      {"our phrase in a reply", "Subject: Re: Must-read: spring prices\r\n", {"text/plain"}, sent, false},
      {"the same reply, nothing sent known",
       "Subject: Re: Must-read: spring prices\r\n",
       {"text/plain"},
       {},
       true},
      {"a receipt phrase we did not send",
       "Subject: Read receipt: spring prices\r\n",
       {"text/plain"},
       sent,
       true},
      {"an MDN whatever its subject",
       "Subject: Re: Must-read: spring prices\r\n",
       {"multipart/report", "text/plain", "message/disposition-notification"},
       sent,
       true},
      {"report-type in the Content-Type",
       "Subject: Read: x\r\nContent-Type: multipart/report; report-type=disposition-notification\r\n",
       {"multipart/report"},
       {"Read: x"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MailView view = headers_view(c.headers, c.parts);
    // The fourth argument is the row's sent subjects, the only thing that differs from the call in
    // the previous test.
    EXPECT_EQ(
        is_return_receipt(view, view.header_value("Subject"), view.header_value("Content-Type"), c.sent),
        c.receipt);
  }
}

// The sender address is passed separately from the headers. A mailer-daemon or postmaster local
// part, in any case, marks a bounce. So do bounce wording in the subject, even inside a word such
// as "bounced", delivery-status in the Content-Type, or a message/delivery-status part. "Delivery
// Status Notification" alone does not, nor does a global delivery-status part here. With an empty
// sender, a From of "<>" with an undelivered subject counts; no From with a neutral subject does
// not.
TEST(MailClassifierRules, BounceRules) {
  const struct {
    const char* what;
    const char* from;
    const char* headers;
    std::vector<std::string> parts;
    bool bounce;
  } cases[] = {
      {"human reply", "ann@example.org", "Subject: Re: prices\r\n", {"text/plain"}, false},
      {"mailer-daemon sender", "mailer-daemon@example.org", "Subject: x\r\n", {"text/plain"}, true},
      {"postmaster sender in capitals", "POSTMASTER@example.org", "Subject: x\r\n", {"text/plain"}, true},
      {"undeliverable subject", "x@example.org", "Subject: Undeliverable: prices\r\n", {"text/plain"}, true},
      {"bounce inside a word", "x@example.org", "Subject: Re: our bounced cheque\r\n", {"text/plain"}, true},
      {"does not exist", "x@example.org", "Subject: Address does not exist\r\n", {"text/plain"}, true},
      {"delivery status is not a bounce phrase",
       "x@example.org",
       "Subject: Delivery Status Notification\r\n",
       {"text/plain"},
       false},
      {"delivery-status in Content-Type",
       "x@example.org",
       "Subject: x\r\nContent-Type: multipart/report; report-type=delivery-status\r\n",
       {"multipart/report"},
       true},
      {"a delivery-status part",
       "x@example.org",
       "Subject: x\r\n",
       {"multipart/mixed", "message/delivery-status"},
       true},
      {"From without an address",
       "",
       "From: <>\r\nSubject: Undelivered Mail Returned to Sender\r\n",
       {"text/plain"},
       true},
      {"no From at all", "", "Subject: x\r\n", {"text/plain"}, false},
      {"a global delivery-status part only",
       "x@example.org",
       "Subject: x\r\n",
       {"multipart/mixed", "message/global-delivery-status"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MailView view = headers_view(c.headers, c.parts);
    // Subject and Content-Type come from the view, but the sender comes from the row, which is ""
    // in the two rows without an address.
    EXPECT_EQ(
        is_bounce_message(view, c.from, view.header_value("Subject"), view.header_value("Content-Type")),
        c.bounce);
  }
}

TEST(MailClassifierRules, AddressPatternMatchesLikeARegularExpressionSearch) {
  const struct {
    const char* text;
    const char* found;
  } cases[] = {
      {"a@b.com", "a@b.com"},
      {"<Jane.Doe@Example.COM>, x_y-z@sub.example.org", "Jane.Doe@Example.COM x_y-z@sub.example.org"},
      {"bob+spring@example.com", "spring@example.com"},
      {"a@b", ""},
      {"a@b.", ""},
      {"a@.com", ""},
      {"a@b.c-d", "a@b.c"},
      {"a@b.c.d-", "a@b.c.d"},
      {"user@host.co.uk.", "user@host.co.uk"},
      {"a@b@c.com", "b@c.com"},
      {"x@y.com.z@w.org", "x@y.com.z"},
      {"josé.álvarez@exämple.org", "josé.álvarez@exämple.org"},
      {"пользователь@пример.рф", "пользователь@пример.рф"},
      {"u\xd9\xa3@example.com", "u\xd9\xa3@example.com"},  // Arabic-Indic digit three
      {"a\xe2\x80\x8b"
       "b@c.org",
       "b@c.org"},  // zero-width space breaks a run
      {"ab\xff"
       "cd@e.org",
       "cd@e.org"},  // stray byte breaks a run
      {"rfc822;a@b.org;c@d.org", "a@b.org c@d.org"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // joined gives "" when nothing matched, which is how the rows spell no match.
    EXPECT_EQ(joined(find_address_runs(c.text)), c.found);
  }
}

// At the top level, only the first X-Failed-Recipients field is read, split on commas, unfolded
// and lower-cased, together with Final-Recipient. Original-Recipient, To and Delivered-To are
// ignored. Inside a report, only message/delivery-status parts are read, so the Final-Recipient
// line in the text/plain part is never taken.
TEST(MailClassifierRules, ExtractBouncedEmailsReadsTopLevelFieldsAndDeliveryStatusParts) {
  const struct {
    const char* what;
    const char* headers;
    const char* found;
  } cases[] = {
      {"X-Failed-Recipients list, lower-cased", "X-Failed-Recipients: A@Example.org, b@example.org\r\n",
       "a@example.org b@example.org"},
      {"top-level Final-Recipient", "Final-Recipient: rfc822; c@example.org\r\n", "c@example.org"},
      // Receiving servers add it to every message they deliver.
      {"top-level Original-Recipient is not read", "Original-Recipient: rfc822;d@example.org\r\n", ""},
      {"only the first X-Failed-Recipients",
       "X-Failed-Recipients: e@example.org\r\nX-Failed-Recipients: f@example.org\r\n", "e@example.org"},
      {"a folded value", "X-Failed-Recipients: g@example.org,\r\n h@example.org\r\n",
       "g@example.org h@example.org"},
      {"other fields are not read", "To: i@example.org\r\nDelivered-To: j@example.org\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(joined(extract_bounced_emails(headers_view(c.headers))), c.found);
  }

  // The delivery-status part is base64 encoded, so its addresses appear only after the view
  // decodes it. Its decoded text is written in the comment inside this expression.
  const std::string report =
      "From: MAILER-DAEMON@example.org\r\n"
      "Content-Type: multipart/report; report-type=delivery-status; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nFinal-Recipient: rfc822; text@example.org\r\n"
      "--b\r\nContent-Type: message/delivery-status\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      std::string(
          // "Reporting-MTA: dns; x\n\nFINAL-RECIPIENT:RFC822;K@Example.org\nFinal-Recipient: "
          // "rfc822; <angle@example.org>\nFinal-Recipient: rfc822; caf\xc3\xa9@example.org\xff\n"
          "UmVwb3J0aW5nLU1UQTogZG5zOyB4CgpGSU5BTC1SRUNJUElFTlQ6UkZDODIyO0tARXhhbXBsZS5vcmcK"
          "RmluYWwtUmVjaXBpZW50OiByZmM4MjI7IDxhbmdsZUBleGFtcGxlLm9yZz4KRmluYWwtUmVjaXBpZW50"
          "OiByZmM4MjI7IGNhZsOpQGV4YW1wbGUub3Jn/wo=\r\n") +
      "--b--\r\n";
  const MailView view = MailView::from_message(report);
  // Exactly one decoded delivery-status text must exist. In the expected result the upper-case
  // field name and address are lower-cased, the address in angle brackets is absent, and the
  // address followed by a stray byte is still taken. The "café" address comes first, the reverse
  // of its order in the part.
  ASSERT_EQ(view.delivery_status_texts().size(), 1u);
  // Case-insensitive field and type, no angle brackets, Unicode letters; the text part is not read.
  EXPECT_EQ(joined(extract_bounced_emails(view)), "café@example.org k@example.org");
}

// reports_no_failure is true only when at least one recipient is named and every recipient block
// has an Action of delayed, relayed or delivered, in any case and with trailing text. A failed
// action, a block with no action, or a report naming nobody gives false. Blocks split at empty
// lines, including lines of spaces only, and the action may come before the recipient within its
// block.
TEST(MailClassifierRules, ReportsWithoutAFailedRecipient) {
  const struct {
    const char* what;
    const char* status;  // the delivery-status part's text
    bool no_failure;
  } cases[] = {
      {"delayed", "Reporting-MTA: dns; x\n\nFinal-Recipient: rfc822; a@example.org\nAction: delayed\n", true},
      {"failed", "Reporting-MTA: dns; x\n\nFinal-Recipient: rfc822; a@example.org\nAction: failed\n", false},
      {"relayed and delivered, CRLF and capitals",
       "Reporting-MTA: dns; x\r\n\r\nFinal-Recipient: rfc822; a@example.org\r\nAction: Relayed\r\n\r\n"
       "Final-Recipient: rfc822; b@example.org\r\nAction: delivered (to mailbox)\r\n",
       true},
      {"one delayed, one failed",
       "Reporting-MTA: dns; x\n\nFinal-Recipient: rfc822; a@example.org\nAction: delayed\n\n"
       "Final-Recipient: rfc822; b@example.org\nAction: failed\n",
       false},
      {"a recipient without an action",
       "Reporting-MTA: dns; x\n\nFinal-Recipient: rfc822; a@example.org\nStatus: 4.4.1\n", false},
      {"the action before the recipient, blank lines with spaces",
       "Reporting-MTA: dns; x\n  \nAction: delayed\nFinal-Recipient: rfc822;a@example.org\n", true},
      {"no recipient at all", "Reporting-MTA: dns; x\nArrival-Date: Tue, 10 Mar 2026 14:03:40 +0100\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each status text becomes the only part of a multipart/report from a mailer daemon. The CRLF
    // before the closing delimiter keeps the last status line intact.
    const std::string report =
        "From: MAILER-DAEMON@example.org\r\n"
        "Content-Type: multipart/report; report-type=delivery-status; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: message/delivery-status\r\n\r\n" +
        std::string(c.status) + "\r\n--b--\r\n";
    EXPECT_EQ(reports_no_failure(MailView::from_message(report)), c.no_failure);
  }
}

// An Action decides first, failed or not, whatever the text says. Without an action, the Status
// class decides: 5 means failed, 4 means not failed. Without either, the words of the subject and
// report text decide. There, delay wording outweighs failure wording, permanent wording outweighs
// delay wording, and enhanced 5.x.x codes and 55x reply codes mean failure. A price like "$550" or
// a span like "5.5 days" is not read as a code.
TEST(MailClassifierRules, DeliveryOutcomeOfAReport) {
  using Outcome = DeliveryOutcome;
  const struct {
    const char* what;
    const char* subject;
    const char* status;  // a delivery-status part's text, or nullptr
    const char* text;    // the text part
    Outcome outcome;
  } cases[] = {
      {"failed action", "x", "Reporting-MTA: dns; x\n\nFinal-Recipient: rfc822; a@b.org\nAction: failed\n",
       "Delivery delayed", Outcome::failed},
      {"delayed action, whatever the text says", "x",
       "Reporting-MTA: dns; x\n\nFinal-Recipient: rfc822; a@b.org\nAction: delayed\nStatus: 4.4.1\n",
       "This is a permanent error.", Outcome::not_failed},
      {"no action, a 5.x.x status", "x",
       "Reporting-MTA: dns; x\n\nFinal-Recipient: rfc822; a@b.org\nStatus: 5.1.1\n", "", Outcome::failed},
      {"no action, a 4.x.x status", "x",
       "Reporting-MTA: dns; x\n\nFinal-Recipient: rfc822; a@b.org\nStatus: 4.4.1\n", "", Outcome::not_failed},
      {"a recipient without action or status: the words decide", "Undelivered Mail Returned to Sender",
       "Reporting-MTA: dns; x\n\nFinal-Recipient: rfc822; a@b.org\n", "", Outcome::failed},
      {"text: user unknown with a 5.x.x code", "failure notice", nullptr,
       "<a@b.org>:\nSorry, no mailbox here by that name. (#5.1.1)\n", Outcome::failed},
      {"text: a delay warning", "Warning: could not send message for past 4 hours", nullptr,
       "Your message has not yet been delivered. The mail system will retry.\n", Outcome::not_failed},
      {"text: delay wording outweighs failure wording", "Delayed Mail (still being retried)", nullptr,
       "Your message could not be delivered for 4.0 hours.\nIt will be retried until it is 5.0 days old.\n",
       Outcome::not_failed},
      {"text: permanent outweighs a delay word", "Mail delivery failed", nullptr,
       "The message was delayed, then given up: this is a permanent error.\n", Outcome::failed},
      {"text: a 55x reply code", "Returned mail", nullptr, "RCPT TO:<a@b.org>: 554 no thanks\n",
       Outcome::failed},
      {"text: our own message quoted after its header does not count", "Note", nullptr,
       "Sorry, we could not deliver it.\n\nReceived: from mail.quorvel.test\nMessage-ID: <a@quorvel>\n\n"
       "I will retry the call tomorrow.\n",
       Outcome::failed},
      {"text: nothing either way", "Re: prices", nullptr, "Our team is away until Monday.\n",
       Outcome::unknown},
      {"text: a price is no reply code", "Prices", nullptr, "The set costs $550 and ships in 5.5 days.\n",
       Outcome::unknown},
  };
  // In the quoted-message row, the lines after the blank line that begins a header block
  // ("Received:", "Message-ID:") are the quoted original. Its "retry" wording is skipped, so the
  // earlier "could not deliver" decides failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every message has a mailer-daemon sender and the row's subject. What follows depends on
    // whether the row has a status text.
    std::string message = "From: MAILER-DAEMON@example.org\r\nSubject: " + std::string(c.subject) + "\r\n";
    // With a status, the text part comes first and the delivery-status part second, the usual
    // order inside a multipart/report.
    if (c.status != nullptr) {
      message +=
          "Content-Type: multipart/report; report-type=delivery-status; boundary=b\r\n\r\n"
          "--b\r\nContent-Type: text/plain\r\n\r\n" +
          std::string(c.text) + "\r\n--b\r\nContent-Type: message/delivery-status\r\n\r\n" + c.status +
          "\r\n--b--\r\n";
    } else {
      // Without a status, the row's text becomes the whole body after the blank line, so only the
      // word rules can decide.
      message += "\r\n" + std::string(c.text);
    }
    EXPECT_EQ(delivery_outcome(MailView::from_message(message)), c.outcome);
  }
  // A top-level X-Failed-Recipients is only written on failures.
  EXPECT_EQ(delivery_outcome(headers_view("Subject: x\r\nX-Failed-Recipients: a@b.org\r\n")),
            Outcome::failed);
  // Without the text only the subject speaks.
  const MailView note =
      MailView::from_message("From: a@b.org\r\nSubject: Prices\r\n\r\nThe address does not exist.\n");
  // With false the body is not read. The subject "Prices" holds no delivery wording, so the
  // outcome is unknown.
  EXPECT_EQ(delivery_outcome(note, false), Outcome::unknown);
  // By default the body is read, and its "does not exist" decides failed even though the sender is
  // an ordinary address.
  EXPECT_EQ(delivery_outcome(note), Outcome::failed);
}

// returned_message_id looks for the original's Message-ID in a returned text/rfc822-headers part,
// in a quoted "> Message-Id:" line, or HTML-escaped with &lt; and &gt;, matching the field name in
// any case. An Original-Message-ID field does not count, and mail from a person's address gives
// nothing.
TEST(MailClassifierRules, ReturnedMessageId) {
  const struct {
    const char* what;
    const char* message;
    const char* id;
  } cases[] = {
      {"a returned header block",
       "From: MAILER-DAEMON@x.org\r\nContent-Type: multipart/report; report-type=delivery-status; "
       "boundary=b\r\n\r\n"
       "--b\r\nContent-Type: text/rfc822-headers\r\n\r\nTo: a@b.org\r\nMessage-ID: <m1@quorvel>\r\n--b--\r\n",
       "m1@quorvel"},
      {"a header quoted in a text bounce",
       "From: MAILER-DAEMON@x.org\r\nSubject: failure notice\r\n\r\nCopy:\r\n> To: a@b.org\r\n"
       "> Message-Id: <m2@quorvel>\r\n",
       "m2@quorvel"},
      {"escaped in an HTML bounce",
       "From: MAILER-DAEMON@x.org\r\nContent-Type: text/html\r\n\r\n<pre>Subject: x<br>Message-Id: "
       "&lt;m3@quorvel&gt;</pre>\r\n",
       "m3@quorvel"},
      {"an Original-Message-ID is not the original's header",
       "From: MAILER-DAEMON@x.org\r\n\r\nOriginal-Message-ID: <m4@quorvel>\r\n", ""},
      {"a person's text is no report", "From: a@b.org\r\n\r\nMessage-ID: <m5@quorvel>\r\n", ""},
      {"none", "From: MAILER-DAEMON@x.org\r\n\r\nUser unknown\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The id comes back without angle brackets, and "" when none is found.
    EXPECT_EQ(returned_message_id(MailView::from_message(c.message)), c.id);
  }
}

// from_addresses reads every From field and lower-cases each address. It skips display names,
// including quoted ones holding commas and encoded words, and expands group syntax to its members.
// "<>" or a missing From gives nothing.
TEST(MailClassifierRules, FromAddressesTakeEveryFromField) {
  const struct {
    const char* headers;
    const char* found;
  } cases[] = {
      {"From: Ann Porter <Ann.Porter@Example.org>\r\n", "ann.porter@example.org"},
      {"From: \"Porter, Ann\" <ann@example.org>, bob@example.org\r\n", "ann@example.org bob@example.org"},
      {"From: ann@example.org\r\nFrom: =?utf-8?q?B=C3=B6b?= <bob@example.org>\r\n",
       "ann@example.org bob@example.org"},
      {"From: Team: ann@example.org, bob@example.org;\r\n", "ann@example.org bob@example.org"},
      {"From: MAILER-DAEMON <>\r\n", ""},
      {"Subject: no sender\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    // joined keeps the order the vector holds, so the rows also fix the order of fields and of
    // addresses within a field.
    EXPECT_EQ(joined(from_addresses(headers_view(c.headers))), c.found);
  }
}

}  // namespace
}  // namespace quorvel
