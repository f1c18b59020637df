#pragma once
// What one inbox message means for a campaign's contacts: the reply scan's decision for a
// message dated inside its window, over either form of MailView, judged against what the
// campaign sent. Pure; any thread (`find_sent` must be safe to call from the caller's thread).
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_view.h"

namespace quorvel {

// One of our messages, as the sent index knows it.
struct SentMessage {
  std::string contact;         // normalised address it went to
  std::string subject;         // the subject it carried ("" when unknown)
  bool this_campaign = false;  // sent by the campaign being judged for
};

struct InboxContext {
  std::set<std::string> contacts;  // the campaign's contacts, normalised
  // Contacts of this campaign that were sent at least one message.
  std::set<std::string> mailed;
  // Those of them with a send recorded before sends kept their Message-ID: a report returning a
  // message we cannot look up may still be about one of these.
  std::set<std::string> mailed_without_id;
  // Subjects this campaign sent each contact (normalised address -> subjects).
  std::map<std::string, std::vector<std::string>> subjects_sent;
  // Our message with this Message-ID (raw header token, with or without angle brackets), in any
  // campaign; nullopt when it is not ours. May be empty (nothing known): then nothing is ours.
  std::function<std::optional<SentMessage>(std::string_view message_id)> find_sent;
};

struct InboxVerdict {
  enum class Kind {
    needs_body,  // header form only: the whole message can change the verdict (a report)
    receipt,     // a read receipt; `contacts`: the contacts it is about
    bounce,      // a failed delivery of our mail; `contacts`: the contacts it is about (may be none)
    notice,      // a delivery report without a failure (delay warning, relay notice): nothing to do
    automatic,   // an automatic reply, a DMARC report: nothing to do
    reply,       // a person's reply; `contacts`: the contact it is attributed to first
    other,       // mail from someone who is no contact, about nothing of ours
  };
  Kind kind = Kind::other;
  std::vector<std::string> contacts;
};

// The rules in order:
//  1. Read receipt (is_return_receipt; a receipt phrase that is in a subject we sent the
//     contact is none): the contacts among its From addresses, else the contact of our message
//     that its thread headers or, whole form, its Original-Message-ID name.
//  2. Bounce, for mail not from a contact's own address, not forwarded by a person and not a
//     person's message in one of our threads (a report by its form may be): a DMARC report is
//     automatic; a report that names no failure is a notice (a postmaster's vacation
//     notice is automatic); a failure names the contact of the returned original's Message-ID
//     when it has one (ours in this campaign: its contact; another campaign's or not ours:
//     nobody), else the contacts in `mailed` that attribute_bounce finds.
//  3. Automatic reply (is_automatic_reply, with what we sent the contact).
//  4. Reply: a message whose In-Reply-To or References names our message of this campaign is
//     its contact's reply, whatever its From; one from a contact's own address is that
//     contact's. Both may apply: the thread's contact comes first.
// Header form: asks for the body (needs_body) where only the body can decide a report or name
// a receipt's contact.
InboxVerdict judge_inbox_message(const MailView& msg, const InboxContext& ctx);

}  // namespace quorvel
