#pragma once
// What one inbox message means for a campaign's contacts: the reply scan's decision for a
// message dated inside its window, over either form of MailView. Pure; any thread.
#include <set>
#include <string>
#include <vector>

#include "mail/mail_view.h"

namespace quorvel {

struct InboxVerdict {
  enum class Kind {
    needs_body,  // header form only: a bounce whose whole message can name other contacts
    receipt,     // a read receipt; `contacts`: the contacts among its From addresses
    bounce,      // a delivery failure; `contacts`: the contacts it is about (may be none)
    notice,      // a delivery report without a failure (delay warning, relay notice): nothing to do
    automatic,   // an automatic reply: nothing to do
    reply,       // a contact's own message; `contacts`: its sender
    other,       // mail from someone who is no contact
  };
  Kind kind = Kind::other;
  std::vector<std::string> contacts;
};

// The rules in order: read receipt, bounce, automatic reply, reply. A message from a contact's
// own address is never a bounce: a reply whose subject says "bounce" is still a reply. A
// delivery report whose recipients are all delayed (or relayed, delivered) is no bounce: the
// message may still arrive.
// `contacts` are normalised addresses.
InboxVerdict judge_inbox_message(const MailView& msg, const std::set<std::string>& contacts);

}  // namespace quorvel
