#pragma once
// Builds one outgoing campaign message: the MIME tree, the root headers, the unsubscribe
// footers and the open-tracking pixel, as the bytes an SMTP DATA command carries.
// Any thread; one composer may be used by several threads at once (each call builds its own
// MIME objects). Callers hold no lock: the options and the tracking identity come in as copies.
#include <string>
#include <vector>

#include "mail/outgoing_message.h"
#include "model/json.h"
#include "model/tracking_credentials.h"

namespace quorvel {

class ActivityLog;
class Clock;

// What the old entry points return: the bytes and the two ids they made.
struct ComposedMessage {
  std::string data;         // the whole message, CRLF line ends
  std::string message_id;   // "<{uuid}@{sender domain}>"
  std::string tracking_id;  // "{uuid}", what the open-tracking service sees
};

class MessageComposer {
 public:
  // `log` receives the attachment lines; `clock` dates the message. Both outlive the composer.
  MessageComposer(const Clock& clock, ActivityLog& log);

  // The campaign layout of `message`, as the bytes DATA carries: inside multipart/mixed one
  // multipart/alternative (text/plain, text/html with footers and, when `tracking` is configured,
  // the pixel), then each attachment (a missing or unreadable one is logged and skipped). From is
  // "display name <from_email>" (the address as the name when there is none), In-Reply-To and
  // References are written when set. Throws std::invalid_argument without from_email, to or
  // message_id.
  std::string compose(const OutgoingMessage& message, const TrackingIdentity& tracking) const;

  // A test message in its own layout: From the bare sender address, To, Subject, Date,
  // Message-ID, "X-Quorvel-Test: true" and, with the read receipt option, Disposition-Notification-To
  // and Return-Receipt-To; inside multipart/mixed one multipart/alternative holding only the body
  // as text/plain, then each attachment with a MIME type guessed from its name. No footer, pixel,
  // List-Unsubscribe or thread headers. Throws as compose does.
  std::string compose_test(const OutgoingMessage& message) const;

  // The older entry points, over outgoing_message / render_step and compose: `sender` is a
  // SenderAccount record, texts are already personalised (compose) or come from the template
  // (compose_for_contact). Throw std::invalid_argument when an address is missing.
  ComposedMessage compose(const Json& sender, const std::string& to_email, const std::string& subject,
                          const std::string& body, const std::vector<std::string>& attachments, bool is_html,
                          const MessageOptions& options, const TrackingIdentity& tracking) const;
  ComposedMessage compose_for_contact(const Json& sender, const Json& contact, const Json& email_template,
                                      bool is_html, const MessageOptions& options,
                                      const TrackingIdentity& tracking) const;

  // The footers, empty when the unsubscribe option is off.
  static std::string plain_footer(const MessageOptions& options);
  static std::string html_footer(const MessageOptions& options);
  // The pixel <img> element, empty when `tracking` is not configured.
  static std::string tracking_pixel(const TrackingIdentity& tracking, const std::string& tracking_id,
                                    const std::string& to_email);

 private:
  const Clock& clock_;
  ActivityLog& log_;
};

}  // namespace quorvel
