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
// mark anyone bounced.
#include <set>
#include <string>
#include <string_view>

#include "mail/mail_view.h"

namespace quorvel {

// REQUIRES: `bounce` classified as a bounce; `contact_addresses` and `sender_address`
// normalised. The steps, first that gives an address wins:
//  1. extract_bounced_emails, returned whole when it names at least one contact;
//  2. when it names nothing at all: the sender address if it is a contact;
//  3. contacts in the recipient fields of delivery-status parts (Final-, Original-,
//     X-Actual-Recipient, any address type) and of the top-level X-Failed-Recipients,
//     Final-Recipient and Original-Recipient fields read as address lists;
//  4. contacts among the recipients (To, Cc, Delivered-To, X-Original-To, Envelope-To, ...) of
//     a returned original (message/rfc822, text/rfc822-headers);
//  5. contacts in recipient lines of original headers quoted in the text;
//  6. contacts anywhere in the text or the delivery-status parts.
// Otherwise the result of step 1 (possibly empty). Steps 3 to 6 need the whole message; see
// MailView::needs_body_for_bounce.
std::set<std::string> attribute_bounce(const MailView& bounce, const std::set<std::string>& contact_addresses,
                                       std::string_view sender_address = {});

}  // namespace quorvel
