#pragma once
// A flow step made into the one message a contact receives: personalised texts, the HTML
// decision, attachments, the sender's name, fresh ids and the thread headers. Pure apart from
// the random ids; any thread. Callers hold no lock: records come in as copies.
#include <string>
#include <vector>

#include "mail/outgoing_message.h"
#include "model/json.h"

namespace quorvel {

// `sender` is a SenderAccount record (`email`, optional `name`); `contact` a Contact (`email`
// and the placeholder values); `email_template` a Template (`subject`, `body`, `attachments`).
// Subject and body are personalised for the contact; a body that is a whole HTML document goes
// out as HTML. With `parent`, the message answers it: In-Reply-To is the parent's id, References
// the parent's references and then its id, and the subject is reply_subject(parent->subject).
// `to` is the contact's `email` as stored ("" when it has none: composing refuses that).
// Throws std::invalid_argument when the sender has no `email` text.
OutgoingMessage render_step(const Json& sender, const Json& contact, const Json& email_template,
                            const MessageOptions& options, const ThreadParent* parent = nullptr);

// A message of texts that are already personalised, with fresh ids and no thread: the part of
// render_step that does not read a template. Throws std::invalid_argument as render_step does.
OutgoingMessage outgoing_message(const Json& sender, const std::string& to, const std::string& subject,
                                 const std::string& body, std::vector<std::string> attachments, bool is_html,
                                 const MessageOptions& options);

// "Re: " + `subject`, unless it already starts (after blanks) with "Re:" in any letter case.
std::string reply_subject(const std::string& subject);

// "<{fresh v4 uuid}@{the address's domain}>", the domain lower-cased and in its ASCII form;
// "invalid" stands in for a domain that cannot be one.
std::string new_message_id(const std::string& sender_email);

// A template's `attachments` paths; anything else in the list is skipped.
std::vector<std::string> template_attachments(const Json& email_template);

}  // namespace quorvel
