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

// A delivery report by its form rather than its wording: it has a delivery-status part or a
// returned original (message/rfc822, text/rfc822-headers and their RFC 6532 forms), or a From
// field naming a mailer daemon or the postmaster. Either form of the view.
bool is_delivery_report(const MailView& msg);

// Whether the whole message can name other bounced contacts than `header_form` does: it has a
// delivery-status part, or it is a delivery report with a text part or a returned original.
bool attribution_needs_body(const MailView& header_form);

// Whether the delivery-status parts report recipients and none of them as failed: each
// recipient's Action is "delayed" (a warning; delivery is still being tried), "delivered",
// "relayed" or "expanded" (RFC 3464 §2.3.3). Such a report is no bounce. False without such a
// part or for a recipient without an Action. Whole-message form (the header form has no text).
bool reports_no_failure(const MailView& msg);

// REQUIRES: `bounce` classified as a bounce and not sent from a contact's own address (that is
// a reply); `contact_addresses` normalised. The steps, first that gives a contact wins:
//  1. extract_bounced_emails, returned whole when it names at least one contact;
//  and for a delivery report (is_delivery_report) only:
//  2. contacts in the recipient fields of delivery-status parts (Final-, Original-,
//     X-Actual-Recipient, any address type) and of the top-level X-Failed-Recipients,
//     Final-Recipient and Original-Recipient fields read as address lists;
//  3. contacts among the recipients (To, Cc, Delivered-To, X-Original-To, Envelope-To, ...) of
//     a returned original (message/rfc822, text/rfc822-headers);
//  4. contacts in recipient lines of original headers quoted in the text;
//  5. contacts anywhere in the text or the delivery-status parts.
// Otherwise the result of step 1 (possibly empty). Steps 2 to 5 need the whole message; see
// attribution_needs_body.
std::set<std::string> attribute_bounce(const MailView& bounce,
                                       const std::set<std::string>& contact_addresses);

}  // namespace quorvel
