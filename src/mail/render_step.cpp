/*
 * Turns a sender, a contact and a template record into one OutgoingMessage. render_step reads the
 * contact's address and the template's fields, personalises subject and body (or derives a reply
 * subject from the parent), then hands everything to outgoing_message, which checks the sender's
 * address and mints the Message-ID and tracking id. The thread headers are added last.
 * new_message_id reduces the sender's domain to text a Message-ID header can carry.
 */
#include "mail/render_step.h"

#include <QUrl>
#include <QUuid>
#include <stdexcept>

#include "base/ascii.h"
#include "mail/personalize.h"
#include "model/json_fields.h"
#include "model/template_library.h"

namespace quorvel {
namespace {

std::string new_uuid() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

std::string required_text(const Json& record, const char* key, const char* what) {
  if (!record.is_object()) throw std::invalid_argument(std::string(what) + " is not a record");
  const auto it = record.find(key);
  // A missing key, a non-string value and an empty string all give the same error, e.g. "sender
  // account has no 'email'".
  if (it == record.end() || !it->is_string() || it->get<std::string>().empty()) {
    throw std::invalid_argument(std::string(what) + " has no '" + key + "'");
  }
  return it->get<std::string>();
}

// RFC 5322 §3.6.4: the id's right side is a dot-atom; a host name's letters, digits, hyphens
// and dots are all a domain needs, and nothing else may reach the header.
bool dot_atom_domain(const std::string& domain) {
  // Only lower-case letters are accepted because new_message_id lower-cases first; runs of dots
  // such as "a..b" are refused too.
  if (domain.empty() || domain.front() == '.' || domain.back() == '.') return false;
  char previous = 0;
  for (const char c : domain) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok || (c == '.' && previous == '.')) return false;
    previous = c;
  }
  return true;
}

}  // namespace

std::string new_message_id(const std::string& sender_email) {
  const std::size_t at = sender_email.rfind('@');
  std::string domain = at == std::string::npos ? std::string() : sender_email.substr(at + 1);
  while (!domain.empty() && (domain.back() == ' ' || domain.back() == '\t' || domain.back() == '>'))
    domain.pop_back();
  // A domain in another script goes out in its ASCII (IDNA) form.
  domain = ascii_lower(QUrl::toAce(QString::fromStdString(domain)).toStdString());
  if (!dot_atom_domain(domain)) domain = "invalid";
  return "<" + new_uuid() + "@" + domain + ">";
}

std::string reply_subject(const std::string& subject) {
  std::size_t i = 0;
  while (i < subject.size() && (subject[i] == ' ' || subject[i] == '\t')) ++i;
  // The size check keeps i + 2 in range; "  RE: Hi" comes back unchanged, while "Re Hi" (no colon)
  // becomes "Re: Re Hi".
  if (subject.size() - i >= 3 && ascii_lower(subject[i]) == 'r' && ascii_lower(subject[i + 1]) == 'e' &&
      subject[i + 2] == ':')
    return subject;
  return "Re: " + subject;
}

std::vector<std::string> template_attachments(const Json& email_template) {
  std::vector<std::string> paths;
  // A template that is not an object, or whose `attachments` is not an array, yields no paths.
  const auto it = email_template.is_object() ? email_template.find("attachments") : email_template.end();
  if (it != email_template.end() && it->is_array())
    for (const Json& path : *it)
      if (path.is_string()) paths.push_back(path.get<std::string>());
  return paths;
}

OutgoingMessage outgoing_message(const Json& sender, const std::string& to, const std::string& subject,
                                 const std::string& body, std::vector<std::string> attachments, bool is_html,
                                 const MessageOptions& options) {
  OutgoingMessage m;
  m.from_email = required_text(sender, "email", "sender account");
  const auto name = sender.find("name");
  // A non-string name becomes text through contact_value_text (null gives ""); without a `name`
  // key the display name stays empty.
  if (name != sender.end()) m.display_name = contact_value_text(*name);
  m.to = to;
  m.subject = subject;
  m.body = body;
  m.is_html = is_html;
  m.attachments = std::move(attachments);
  m.message_id = new_message_id(m.from_email);
  m.tracking_id = new_uuid();
  m.options = options;
  return m;
}

OutgoingMessage render_step(const Json& sender, const Json& contact, const Json& email_template,
                            const MessageOptions& options, const ThreadParent* parent) {
  const std::string to = json_string(contact, "email");
  // With a parent, the template's own subject is not read at all.
  const std::string subject = parent ? reply_subject(parent->subject)
                                     : personalize_content(json_string(email_template, "subject"), contact);
  const std::string body = personalize_content(json_string(email_template, "body"), contact);
  OutgoingMessage m = outgoing_message(sender, to, subject, body, template_attachments(email_template),
                                       is_html_document(body), options);
  if (parent) {
    m.in_reply_to = parent->message_id;
    m.references = parent->references;
    // A parent with references [<a>] and id <b> gives [<a>, <b>]; an empty parent id is not
    // appended and leaves In-Reply-To empty.
    if (!parent->message_id.empty()) m.references.push_back(parent->message_id);
  }
  return m;
}

}  // namespace quorvel
