#pragma once
// The rules that sort incoming mail into read receipts, bounces, automatic replies and the
// rest. Pure functions over a MailView; any thread. Header values are raw (encoded words are
// not decoded), the first occurrence of a field counts, and phrase tests are substring tests
// on lower-cased text.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/time_utils.h"
#include "mail/mail_view.h"

namespace quorvel {

// An RFC 5322 date (obsolete forms included: two-digit years, named zones such as "GMT" or
// "EST", RFC 850 "dd-Mon-yy") as a UTC instant. No zone, an unknown zone name, a military
// letter or "-0000" mean UTC. Empty or unparsable text gives nullopt.
OptTime parse_email_date_utc(std::string_view date_str);

// A read receipt (RFC 8098): a disposition-notification part, "disposition-notification" in the
// Content-Type, or a receipt phrase ("Read:", "Return Receipt", ...) in the subject. A phrase
// that is also in one of `subjects_sent` (what we sent the sender) is no evidence: our own
// subject came back in a reply. A request for a receipt (Disposition-Notification-To,
// Return-Receipt-To) is no receipt. `subject` and `content_type` are the raw Subject and
// Content-Type values of `msg`.
bool is_return_receipt(const MailView& msg, std::string_view subject, std::string_view content_type,
                       const std::vector<std::string>& subjects_sent = {});

// `from_addr` is the sender address: the first of from_addresses(msg), or "". A From field
// without an address ("From: <>", "MAILER-DAEMON <>") is a mailer's, as an empty return path.
bool is_bounce_message(const MailView& msg, std::string_view from_addr, std::string_view subject,
                       std::string_view content_type);

// Addresses named by X-Failed-Recipients and Final-Recipient at the top level, and by
// "Final-Recipient: rfc822;" lines of message/delivery-status parts; lower-cased. A top-level
// Original-Recipient is not read: receiving servers add it to every message they deliver.
std::set<std::string> extract_bounced_emails(const MailView& msg);

// What is known of a message from the mail we sent, for the automatic-reply rules.
struct ReplyClues {
  bool from_contact = false;               // sent from a campaign contact's own address
  bool answers_ours = false;               // In-Reply-To or References names one of our messages
  bool forwarded = false;                  // a person's message with another message attached
  std::vector<std::string> subjects_sent;  // what we sent the contact it comes from or answers
};

// RFC 3834 and its older kin: Auto-Submitted (any value but "no"), X-Autoreply: yes,
// X-Autorespond, Precedence bulk/junk/auto_reply/list, X-Precedence bulk/junk/auto_reply. For a
// message from a contact or one that `answers_ours`, "Precedence: list" (a list relaying a
// person's post) and "Auto-Submitted: auto-forwarded" (a person's mail sent on) are not.
// X-Auto-Response-Suppress is no evidence: Exchange puts it on ordinary mail.
bool has_automatic_reply_header(const MailView& msg, bool from_contact_or_answer);

// The headers above, then the subject, From and X-Mailer phrase lists, then a report part of
// the message's own (a delivery-status or disposition-notification part). A phrase is no
// evidence when it is in one of `subjects_sent`; no phrase is when the message answers ours,
// calls itself a reply ("Re: ...") and has no automatic-reply header (our subject came back with
// its words; "Automatic reply: ..." does not call itself a reply). A forwarded message's subject
// phrases describe what it forwards.
bool is_automatic_reply(const MailView& msg, const ReplyClues& clues);

// is_automatic_reply with nothing known of what was sent.
bool _is_automatic_reply(const MailView& msg);

// A DMARC or abuse report (RFC 7489 aggregate, RFC 6591 failure, RFC 5965 ARF): report-type
// feedback-report, a feedback-report part, "Report domain:" or "DMARC" in the subject, or a
// zip, gzip or xml attachment without a delivery-status part.
bool is_feedback_report(const MailView& msg);

// Part types of the message outside the first enclosed message: the part types up to and
// including the first message/rfc822 or message/global. Either form of the view.
std::vector<std::string> own_part_types(const MailView& msg);

// Whether `subject` calls itself a reply: "Re:", "AW:", "SV:", ... after any "[tag]".
bool is_reply_subject(std::string_view subject);

// Every address of every From field, display names dropped, normalised; empty ones dropped.
std::vector<std::string> from_addresses(const MailView& msg);

// Every run of `text` matching [\w.-]+@[\w.-]+\.\w+ (\w: letters and digits of any script and
// the underscore), leftmost first and not overlapping, as in a regular-expression search over
// the whole text. Bytes that are not UTF-8 match nothing. Not lower-cased.
std::vector<std::string> find_address_runs(std::string_view text);

}  // namespace quorvel
