#pragma once
// Builds one outgoing campaign message: the MIME tree, the root headers, the unsubscribe
// footers and the open-tracking pixel, as the bytes an SMTP DATA command carries.
// Any thread; one composer may be used by several threads at once (each call builds its own
// MIME objects). Callers hold no lock: the options and the tracking identity come in as copies.
#include <string>
#include <vector>

#include "model/json.h"
#include "model/tracking_credentials.h"

namespace quorvel {

class ActivityLog;
class Clock;

// The two application options read at the moment a message is composed.
struct MessageOptions {
  bool read_receipt = true;         // Disposition-Notification-To
  bool include_unsubscribe = true;  // List-Unsubscribe headers and both footers
};

struct ComposedMessage {
  std::string data;         // the whole message, CRLF line ends
  std::string message_id;   // "<{uuid}@quorvel>"
  std::string tracking_id;  // "{uuid}", what the open-tracking service sees
};

class MessageComposer {
 public:
  // `log` receives the attachment lines; `clock` dates the message. Both outlive the composer.
  MessageComposer(const Clock& clock, ActivityLog& log);

  // `sender` is a SenderAccount object (`email`, optional `name`); `subject` and `body` are
  // already personalised; `attachments` are file paths, each read whole (a missing or
  // unreadable one is logged and skipped). `is_html` says `body` is an HTML document.
  // Throws std::invalid_argument when `sender` has no `email` text.
  ComposedMessage compose(const Json& sender, const std::string& to_email,
                          const std::string& subject, const std::string& body,
                          const std::vector<std::string>& attachments, bool is_html,
                          const MessageOptions& options, const TrackingIdentity& tracking) const;

  // A Template (`subject`, `body`, `attachments`) personalised for `contact` and addressed
  // to the contact's `email` as stored. Throws std::invalid_argument when either address is
  // missing.
  ComposedMessage compose_for_contact(const Json& sender, const Json& contact,
                                      const Json& email_template, bool is_html,
                                      const MessageOptions& options,
                                      const TrackingIdentity& tracking) const;

  // A test message in its own layout: From the bare sender address, To, Subject, Date,
  // Message-ID "<{uuid}@quorvel-test>", "X-Quorvel-Test: true" and, with `read_receipt`,
  // Disposition-Notification-To and Return-Receipt-To; inside multipart/mixed one
  // multipart/alternative holding only a text/plain part, then each attachment with a MIME type
  // guessed from its name. No footer, pixel or List-Unsubscribe.
  ComposedMessage compose_test(const std::string& sender_email, const std::string& to_email,
                               const std::string& subject, const std::string& body,
                               const std::vector<std::string>& attachments, bool read_receipt) const;

  // The footers, empty when the unsubscribe option is off.
  static std::string plain_footer(const MessageOptions& options);
  static std::string html_footer(const MessageOptions& options);
  // The pixel <img> element, empty when `tracking` is not configured.
  static std::string tracking_pixel(const TrackingIdentity& tracking,
                                    const std::string& tracking_id, const std::string& to_email);

 private:
  const Clock& clock_;
  ActivityLog& log_;
};

}  // namespace quorvel
