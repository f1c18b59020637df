#pragma once
// The rules that sort incoming mail into read receipts, bounces, automatic replies and the
// rest. Pure functions over a MailView; any thread. Header values are raw (encoded words are
// not decoded), the first occurrence of a field counts, and phrase tests are substring tests
// on lower-cased text.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_view.h"
#include "base/time_utils.h"

namespace quorvel {

// An RFC 5322 date (obsolete forms included: two-digit years, named zones such as "GMT" or
// "EST", RFC 850 "dd-Mon-yy") as a UTC instant. No zone, an unknown zone name, a military
// letter or "-0000" mean UTC. Empty or unparsable text gives nullopt.
OptTime parse_email_date_utc(std::string_view date_str);

// `subject` and `content_type` are the raw Subject and Content-Type values of `msg`.
bool is_return_receipt(const MailView& msg, std::string_view subject, std::string_view content_type);

// `from_addr` is the sender address: the first of from_addresses(msg), or "".
bool is_bounce_message(const MailView& msg, std::string_view from_addr, std::string_view subject,
                       std::string_view content_type);

// Addresses named by X-Failed-Recipients, Final-Recipient and Original-Recipient at the top
// level, and by "Final-Recipient: rfc822;" lines of message/delivery-status parts; lower-cased.
std::set<std::string> extract_bounced_emails(const MailView& msg);

bool _is_automatic_reply(const MailView& msg);

// Every address of every From field, display names dropped, normalised; empty ones dropped.
std::vector<std::string> from_addresses(const MailView& msg);

// Every run of `text` matching [\w.-]+@[\w.-]+\.\w+ (\w: letters and digits of any script and
// the underscore), leftmost first and not overlapping, as in a regular-expression search over
// the whole text. Bytes that are not UTF-8 match nothing. Not lower-cased.
std::vector<std::string> find_address_runs(std::string_view text);

}  // namespace quorvel
