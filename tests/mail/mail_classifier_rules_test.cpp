// The incoming-mail rules one by one, as tables: dates, automatic replies, receipts, bounces,
// the address pattern and the sender addresses.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "mail/bounce_attribution.h"
#include "mail/mail_classifiers.h"

namespace quorvel {
namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : " ") + item;
  return out;
}

std::string joined(const std::set<std::string>& items) {
  return joined(std::vector<std::string>(items.begin(), items.end()));
}

TEST(MailClassifierRules, ParseEmailDateUtc) {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const OptTime parsed = parse_email_date_utc(c.text);
    if (c.utc == nullptr) {
      EXPECT_FALSE(parsed.has_value()) << isoformat_utc(*parsed);
    } else {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(isoformat_utc(*parsed), c.utc);
    }
  }
}

// A header block plus a body type, as the header form sees it.
MailView headers_view(const std::string& block, std::vector<std::string> parts = {"text/plain"}) {
  const bool multipart = parts.front().rfind("multipart/", 0) == 0;
  return MailView::from_headers(block + "\r\n", std::move(parts), multipart);
}

TEST(MailClassifierRules, AutomaticReplyRulesInOrder) {
  const struct {
    const char* what;
    const char* headers;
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
      {"X-Auto-Response-Suppress", "X-Auto-Response-Suppress: OOF, AutoReply\r\n", {"text/plain"}, true},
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
      {"multipart with an MDN part",
       "Subject: x\r\n",
       {"multipart/report", "message/disposition-notification"},
       true},
      {"a report that is not multipart", "Subject: x\r\n", {"message/delivery-status"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(_is_automatic_reply(headers_view(c.headers, c.parts)), c.automatic);
  }
}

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
      {"Disposition-Notification-To",
       "Subject: x\r\nDisposition-Notification-To: a@example.org\r\n",
       {"text/plain"},
       true},
      {"empty Disposition-Notification-To",
       "Subject: x\r\nDisposition-Notification-To: \r\n",
       {"text/plain"},
       false},
      {"Return-Receipt-To", "Subject: x\r\nReturn-Receipt-To: a@example.org\r\n", {"text/plain"}, true},
      {"an MDN part", "Subject: x\r\n", {"multipart/mixed", "message/disposition-notification"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MailView view = headers_view(c.headers, c.parts);
    EXPECT_EQ(is_return_receipt(view, view.header_value("Subject"), view.header_value("Content-Type")),
              c.receipt);
  }
}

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
      {"a global delivery-status part only",
       "x@example.org",
       "Subject: x\r\n",
       {"multipart/mixed", "message/global-delivery-status"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MailView view = headers_view(c.headers, c.parts);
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
    EXPECT_EQ(joined(find_address_runs(c.text)), c.found);
  }
}

TEST(MailClassifierRules, ExtractBouncedEmailsReadsTopLevelFieldsAndDeliveryStatusParts) {
  const struct {
    const char* what;
    const char* headers;
    const char* found;
  } cases[] = {
      {"X-Failed-Recipients list, lower-cased", "X-Failed-Recipients: A@Example.org, b@example.org\r\n",
       "a@example.org b@example.org"},
      {"top-level Final-Recipient", "Final-Recipient: rfc822; c@example.org\r\n", "c@example.org"},
      {"top-level Original-Recipient", "Original-Recipient: rfc822;d@example.org\r\n", "d@example.org"},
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
  ASSERT_EQ(view.delivery_status_texts().size(), 1u);
  // Case-insensitive field and type, no angle brackets, Unicode letters; the text part is not read.
  EXPECT_EQ(joined(extract_bounced_emails(view)), "café@example.org k@example.org");
}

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
    const std::string report =
        "From: MAILER-DAEMON@example.org\r\n"
        "Content-Type: multipart/report; report-type=delivery-status; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: message/delivery-status\r\n\r\n" +
        std::string(c.status) + "\r\n--b--\r\n";
    EXPECT_EQ(reports_no_failure(MailView::from_message(report)), c.no_failure);
  }
}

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
    EXPECT_EQ(joined(from_addresses(headers_view(c.headers))), c.found);
  }
}

}  // namespace
}  // namespace quorvel
