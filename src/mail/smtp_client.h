#pragma once
// Delivery of one composed message to one envelope recipient over SMTP (libcurl).
// Port 465 is implicit TLS; any other port requires STARTTLS before AUTH. The server's
// certificate chain and host name are always verified. Any thread; each send() uses its
// own connection, so campaign threads may send at the same time through one client.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel {

// The account a message is sent from. `email` is both the login and the envelope sender.
struct SmtpAccount {
  std::string host;
  int port = 0;
  std::string email;
  std::string password;  // never logged, never part of a result
};

// Which step of the dialogue failed.
enum class SmtpFailure {
  none,       // delivered
  connect,    // name resolution, refused connection, time-out or refusal before the greeting
  tls,        // handshake, certificate or host-name check
  auth,       // login refused or no usable mechanism
  sender,     // MAIL FROM refused
  address,    // the recipient is not an address at all (refused here, before connecting)
  recipient,  // RCPT TO refused
  data,       // DATA refused, before or after the message
  other,      // anything else (EHLO refused, a dropped connection, a time-out mid-dialogue)
  starttls,   // STARTTLS refused or not offered: the server's answer, not the encryption
};

std::string_view to_string(SmtpFailure kind);

struct SmtpResult {
  bool ok = false;
  SmtpFailure kind = SmtpFailure::none;
  int reply_code = 0;      // the refusing reply's code (>= 400); 0 when no reply refused
  std::string reply_text;  // that reply's text without its code, continuation lines joined by " "
  // For the log: "{code} {text}"; a refused recipient is prefixed "{address}: "; without a
  // refusing reply, libcurl's description of the failure. Empty on success.
  std::string error;
};

// What a failed delivery says about whom.
enum class DeliveryFailure {
  none,     // delivered
  bounce,   // the contact's address is dead
  sender,   // the account, its server, the network or a policy: never the contact's fault
  message,  // the server refused this message for another lasting reason; worth a later try
};

// A bounce: a permanent (5xx) refusal of RCPT other than a policy one (enhanced status 5.7.x);
// a 5xx refusal of DATA whose enhanced status is 5.1.x or 5.2.x, or that has none and whose
// reply text (not the address) holds a bounce marker; a recipient that is not an address.
// Connect, TLS, login and MAIL FROM failures, every 4xx and every 5.7.x are the sender's.
DeliveryFailure classify_delivery_failure(const SmtpResult& result);
inline bool is_permanent_bounce(const SmtpResult& result) {
  return classify_delivery_failure(result) == DeliveryFailure::bounce;
}

struct SmtpTimeouts {
  std::chrono::milliseconds connect{30000};  // TCP connect and the TLS handshake
  std::chrono::seconds reply{30};            // each wait for a server reply; also the idle limit
};

class SmtpClient {
 public:
  // `ca_file`: PEM bundle of the CAs to trust; empty means the system's trust store.
  // `implicit_tls_port`: the port that speaks TLS from the start (tests move it to a free port).
  explicit SmtpClient(std::filesystem::path ca_file = {}, SmtpTimeouts timeouts = {},
                      int implicit_tls_port = 465);

  // Blocks until the dialogue ends: EHLO, STARTTLS + EHLO (port != 465), AUTH, MAIL FROM,
  // RCPT TO, DATA, QUIT. `message` is the whole message with CRLF line ends.
  SmtpResult send(const SmtpAccount& account, const std::string& to, const std::string& message) const;

  // Whether the account can log in, sending no mail: EHLO, STARTTLS + EHLO (port != the
  // implicit-TLS port), AUTH, NOOP, QUIT. A refusal says which step failed, as for send().
  SmtpResult check_login(const SmtpAccount& account) const;

 private:
  std::filesystem::path ca_file_;
  SmtpTimeouts timeouts_;
  int implicit_tls_port_;
};

}  // namespace quorvel
