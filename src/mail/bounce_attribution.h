#pragma once
// Which campaign contacts a bounce is about. Any thread; pure.
//
// extract_bounced_emails only reads X-Failed-Recipients, top-level Final-/Original-Recipient
// and "Final-Recipient: rfc822;" lines of delivery-status parts, and its address pattern stops
// at characters such as "+". Text-only and HTML bounces (qmail, Yahoo, GMX, Zoho, dma, Notes)
// name no address that way, so their contacts were never marked bounced and kept receiving
// follow-ups at a dead address. When those rules name no contact, the recipient is looked for
// where every bounce format puts it: the report's recipient fields, the returned original's
// recipient (a campaign message has exactly one), and finally the report's text. That
// fallback only ever returns contact addresses, so an unrelated address in a report cannot
// mark anyone bounced; and it runs only on messages that are delivery reports by their form,
// because the bounce test also passes on a subject alone ("Fwd: bounce-rate proposal") and
// the text of ordinary mail quotes contacts' addresses.
#include <set>
#include <string>
#include <string_view>

#include "mail/mail_view.h"

namespace quorvel {

// A From field that names a mailer daemon or the postmaster (display names count:
// "MAILER-DAEMON <>"), or that holds no address at all ("From: <>").
bool is_daemon_sender(const MailView& msg);

// A person's message with another message attached (message/rfc822 or message/global): the
// sender is no daemon, the return path is not null, there is no Auto-Submitted field, the
// message is no multipart/report, and no delivery-status part comes before the attached message. A colleague
// forwarding an old bounce sends such a message; what it attaches is no returned original. Either form of the
// view.
bool is_forwarded_message(const MailView& msg);

// A delivery report by its form rather than its wording: it has a delivery-status part or a
// returned original (message/rfc822, text/rfc822-headers and their RFC 6532 forms), or a daemon
// sender (is_daemon_sender); a forwarded message (is_forwarded_message) is none. Either form.
bool is_delivery_report(const MailView& msg);

// Whether the whole message can name other bounced contacts than `header_form` does, or tell a
// failure from a delay: it has a delivery-status part, it is a multipart/report whose status
// part the structure does not show (a broken boundary), or it is a delivery report with a text
// part or a returned original.
bool attribution_needs_body(const MailView& header_form);

// Whether the delivery-status parts report recipients and none of them as failed: each
// recipient's Action is "delayed" (a warning; delivery is still being tried), "delivered",
// "relayed" or "expanded" (RFC 3464 §2.3.3). Such a report is no bounce. False without such a
// part or for a recipient without an Action. Whole-message form (the header form has no text).
bool reports_no_failure(const MailView& msg);

enum class DeliveryOutcome {
  failed,      // a recipient failed for good
  not_failed,  // delayed and still being tried, relayed, delivered
  unknown,     // the report says neither
};

// What a delivery report says, first evidence that decides:
//  1. the delivery-status parts, when each recipient has an Action ("failed" decides at once)
//     or, without one, a Status (5.x.x failed, 2.x.x or 4.x.x not);
//  2. a top-level X-Failed-Recipients field: failed;
//  3. the wording of the subject and, with `read_text`, of the text before any copy of the
//     original: "permanent", "fatal" or a 5.x.x status: failed; else delay wording ("has not
//     yet been delivered", "will retry", "delayed", "warning", ...): not failed; else failure
//     wording ("could not be delivered", "user unknown", "does not exist", a 55x code, ...):
//     failed.
DeliveryOutcome delivery_outcome(const MailView& msg, bool read_text = true);

// The Message-ID of the original a delivery report returns, without angle brackets: the first
// returned original that has one (returned_headers), else a "Message-ID:" field in the text of
// a delivery report (a text bounce quotes the original's header; HTML escapes are read). ""
// when there is none. Whole-message form.
std::string returned_message_id(const MailView& msg);

// REQUIRES: `bounce` classified as a bounce and not sent from a contact's own address (that is
// a reply); `contact_addresses` normalised. The steps, first that gives a contact wins:
//  1. extract_bounced_emails, returned whole when it names at least one contact;
//  and for a delivery report (is_delivery_report) only:
//  2. contacts in the recipient fields of delivery-status parts (Final-, Original-,
//     X-Actual-Recipient, any address type) and of the top-level X-Failed-Recipients and
//     Final-Recipient fields read as address lists;
//  3. contacts among the recipients (To, Delivered-To, X-Original-To, Envelope-To, ...) of a
//     returned original (message/rfc822, text/rfc822-headers); not Cc: a failure for the To
//     recipient says nothing of a copy;
//  4. contacts in recipient and report lines of original headers quoted in the text;
//  5. contacts anywhere in the text or the delivery-status parts, except in quoted header lines
//     that are not recipient lines (Cc, From, Reply-To, ...).
// Otherwise the result of step 1 (possibly empty). Steps 2 to 5 need the whole message; see
// attribution_needs_body.
std::set<std::string> attribute_bounce(const MailView& bounce,
                                       const std::set<std::string>& contact_addresses);

}  // namespace quorvel
