/*
 * Turns a SenderAccount JSON record into an SmtpAccount and sends a composed message through the
 * SmtpClient, reporting the outcome as a SendResult. deliver composes the message with the current
 * tracking identity, runs the SMTP dialogue and fills the result. send_email_real builds an
 * OutgoingMessage and hands it to deliver. Errors in the record surface as std::invalid_argument
 * and are caught in both methods, so callers read result.error rather than catching. Refusals of
 * the listed protocol kinds go to the activity log; other failure kinds go only to stderr.
 */
#include "mail/mail_sender.h"

#include <charconv>
#include <cstdint>
#include <iostream>

#include "base/activity_log.h"
#include "mail/mail_text.h"
#include "mail/render_step.h"
#include "model/sender_account.h"
#include "model/template_library.h"
#include "model/tracking_credentials.h"

namespace quorvel {
namespace {

// A port stored as a number or as numeric text (blanks around it allowed). A missing or empty
// port is a mistake in the account, not a cue to guess one.
int smtp_port(const Json& sender) {
  const SenderAccount account = SenderAccount::from_record(sender);
  const auto invalid = [&](const std::string& why) {
    return std::invalid_argument("account " + (account.email.empty() ? "?" : account.email) + ": smtp_port " +
                                 why);
  };
  // The raw field is checked before the parsed text, so a missing key, a null, or a value of
  // another type (boolean, array, float) gets its own message instead of "is empty".
  const auto it = sender.find("smtp_port");
  if (it == sender.end() || it->is_null()) throw invalid("is missing");
  if (!it->is_number_integer() && !it->is_string()) throw invalid("is not a number");
  const std::string& text = account.smtp_port_text;
  if (text.empty()) throw invalid("is empty");
  if (const auto port = account.smtp_port()) return *port;
  // Text made only of signs and digits that smtp_port() still rejected reads as "70000 is not a
  // port"; anything else, such as "25a", is quoted as "'25a' is not a number".
  const bool digits = text.find_first_not_of("+-0123456789") == std::string::npos;
  throw invalid(digits ? text + " is not a port" : "'" + text + "' is not a number");
}

std::string text(const Json& sender, const char* key) {
  const auto it = sender.find(key);
  // A missing or non-string field throws with only the quoted key, for example "'password'", as
  // the message.
  if (it == sender.end() || !it->is_string()) throw std::invalid_argument(std::string("'") + key + "'");
  return it->get<std::string>();
}

// Only these kinds are written to the activity log; every other SmtpFailure kind goes to stderr
// with its name.
bool protocol_failure(SmtpFailure kind) {
  return kind == SmtpFailure::auth || kind == SmtpFailure::sender || kind == SmtpFailure::address ||
         kind == SmtpFailure::recipient || kind == SmtpFailure::data || kind == SmtpFailure::other ||
         kind == SmtpFailure::starttls;
}

}  // namespace

SmtpAccount smtp_account_of(const Json& sender) {
  SmtpAccount account;
  account.host = text(sender, "smtp_server");
  account.port = smtp_port(sender);
  account.email = text(sender, "email");
  account.password = text(sender, "password");
  return account;
}

MailSender::MailSender(const MessageComposer& composer, const SmtpClient& smtp, TrackingCredentials& tracking,
                       ActivityLog& log)
    : composer_(composer), smtp_(smtp), tracking_(tracking), log_(log) {}

SendResult MailSender::deliver(const Json& sender, const OutgoingMessage& message) const {
  SendResult result;
  try {
    // Built inside the try, so a bad record ends up as result.error and not as an exception to the
    // caller.
    const SmtpAccount account = smtp_account_of(sender);
    const std::string data = composer_.compose(message, tracking_.identity());
    result.smtp = smtp_.send(account, message.to, data);
    if (result.smtp.ok) {
      result.ok = true;
      result.message_id = message.message_id;
      result.tracking_id = message.tracking_id;
      // substr(0, 8) on a shorter or empty tracking id yields the whole id, so the log line cannot
      // throw here.
      log_.log(std::string("📧 Sent ") + (message.is_html ? "HTML" : "Text") + " email to " + message.to +
               " (tracking: " + message.tracking_id.substr(0, 8) + "...)");
      return result;
    }
    // On failure ok stays false and message_id and tracking_id stay empty; the smtp field keeps
    // the dialogue's outcome.
    result.error = result.smtp.error;
    if (protocol_failure(result.smtp.kind))
      log_.log("❌ SMTP error: " + result.error);
    else
      std::cerr << "deliver: " << to_string(result.smtp.kind) << " failure: " << result.error << std::endl;
  } catch (const std::exception& e) {
    result.ok = false;
    result.error = e.what();
    std::cerr << "deliver: " << e.what() << std::endl;
  }
  return result;
}

SendResult MailSender::send_email_real(const Json& sender, const std::string& to_email,
                                       const std::string& subject, const std::string& body,
                                       const std::vector<std::string>& attachments,
                                       const MessageOptions& options, std::optional<bool> html) const {
  try {
    // This catch only sees exceptions from outgoing_message or is_html_document, because deliver
    // catches its own.
    return deliver(sender, outgoing_message(sender, to_email, subject, body, attachments,
                                            html.value_or(is_html_document(body)), options));
  } catch (const std::exception& e) {
    SendResult result;
    result.error = e.what();
    std::cerr << "send_email_real: " << e.what() << std::endl;
    return result;
  }
}

}  // namespace quorvel
