#pragma once
// Composes one message and delivers it over SMTP: the send path of campaign steps. Any thread;
// blocks for the SMTP dialogue.
#include <optional>
#include <string>
#include <vector>

#include "mail/message_composer.h"
#include "mail/smtp_client.h"
#include "model/json.h"

namespace quorvel {

class ActivityLog;
class TrackingCredentials;

struct SendResult {
  bool ok = false;
  std::string error;  // "code text" when a server refused; empty on success
  std::string message_id;
  std::string tracking_id;
  SmtpResult smtp;  // what the dialogue ended with, for bounce classification
};

// The SMTP account of a SenderAccount record: server, port (a number or numeric text, blanks
// around it allowed), address and password. Throws std::invalid_argument for a missing field
// or a port that is none.
SmtpAccount smtp_account_of(const Json& sender);

class MailSender {
 public:
  MailSender(const MessageComposer& composer, const SmtpClient& smtp, TrackingCredentials& tracking,
             ActivityLog& log);

  // Composes `message` (with the open-tracking identity of the moment) and delivers it to
  // `message.to` through the SMTP account of `sender`, a SenderAccount record (email, password,
  // smtp_server, smtp_port). Logs the delivery or the server's refusal; never throws.
  SendResult deliver(const Json& sender, const OutgoingMessage& message) const;

  // The older entry point: texts already personalised, over outgoing_message and deliver.
  // Without `is_html`, a body that is a whole HTML document goes out as HTML, any other as text.
  SendResult send_email_real(const Json& sender, const std::string& to_email, const std::string& subject,
                             const std::string& body, const std::vector<std::string>& attachments,
                             const MessageOptions& options, std::optional<bool> is_html = std::nullopt) const;

 private:
  const MessageComposer& composer_;
  const SmtpClient& smtp_;
  TrackingCredentials& tracking_;
  ActivityLog& log_;
};

}  // namespace quorvel
