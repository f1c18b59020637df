#include "mail/mail_sender.h"

#include <iostream>

#include "base/activity_log.h"
#include "model/tracking_credentials.h"

namespace quorvel {
namespace {

// A port stored as a number or as numeric text; 587 when left empty.
int smtp_port(const Json& sender) {
  const auto it = sender.find("smtp_port");
  if (it == sender.end() || it->is_null()) return 587;
  if (it->is_number_integer()) return it->get<int>();
  if (it->is_string()) {
    const std::string& s = it->get_ref<const std::string&>();
    if (s.empty()) return 587;
    size_t used = 0;
    const int port = std::stoi(s, &used);
    if (used != s.size()) throw std::invalid_argument("invalid literal for int() with base 10: '" + s + "'");
    return port;
  }
  throw std::invalid_argument("smtp_port is not a number");
}

std::string text(const Json& sender, const char* key) {
  const auto it = sender.find(key);
  if (it == sender.end() || !it->is_string()) throw std::invalid_argument(std::string("'") + key + "'");
  return it->get<std::string>();
}

bool protocol_failure(SmtpFailure kind) {
  return kind == SmtpFailure::auth || kind == SmtpFailure::sender || kind == SmtpFailure::address ||
         kind == SmtpFailure::recipient || kind == SmtpFailure::data || kind == SmtpFailure::other;
}

}  // namespace

MailSender::MailSender(const MessageComposer& composer, const SmtpClient& smtp, TrackingCredentials& tracking,
                       ActivityLog& log)
    : composer_(composer), smtp_(smtp), tracking_(tracking), log_(log) {}

SendResult MailSender::send_email_real(const Json& sender, const std::string& to_email,
                                       const std::string& subject, const std::string& body,
                                       const std::vector<std::string>& attachments,
                                       const MessageOptions& options, bool is_html) const {
  SendResult result;
  try {
    SmtpAccount account;
    account.host = text(sender, "smtp_server");
    account.port = smtp_port(sender);
    account.email = text(sender, "email");
    account.password = text(sender, "password");
    const ComposedMessage message = composer_.compose(sender, to_email, subject, body, attachments, is_html,
                                                      options, tracking_.identity());
    result.smtp = smtp_.send(account, to_email, message.data);
    if (result.smtp.ok) {
      result.ok = true;
      result.message_id = message.message_id;
      result.tracking_id = message.tracking_id;
      return result;
    }
    result.error = result.smtp.error;
    if (protocol_failure(result.smtp.kind))
      log_.log("❌ SMTP error: " + result.error);
    else
      std::cerr << "send_email_real: " << to_string(result.smtp.kind) << " failure: " << result.error
                << std::endl;
  } catch (const std::exception& e) {
    result.ok = false;
    result.error = e.what();
    std::cerr << "send_email_real: " << e.what() << std::endl;
  }
  return result;
}

}  // namespace quorvel
