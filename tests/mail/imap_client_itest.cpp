// ImapClient against the loopback Dovecot (tests/servers): real TLS, real LOGIN, real mailboxes.
// Each test logs in as a user of its own, added to the stack's passwd-file, so tests that run
// at the same time never see each other's messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mail/imap_client.h"
#include "support/mail_env.h"
#include "support/mailbox_fixture.h"
#include "support/net_support.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using testing::LoopbackSocket;
using testing::MailEnv;
using namespace std::string_literals;
namespace fs = std::filesystem;

using testing::MailUser;
using testing::own;
using testing::unique_name;

// Standard base64 with '=' padding, three input bytes to four characters. For the single byte "M"
// (0x4D), n is 0x4D0000, the 6-bit groups 19 and 16 give "TQ", and both missing bytes give "=", so
// the result is "TQ==".
std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to unsigned char stops bytes of 0x80 and above from sign-extending into the high
    // bits of n; the random payload holds many such bytes.
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

// Lines of 76 characters joined by CRLF, without a final CRLF (RFC 2045 §6.8).
std::string wrap76(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 76) {
    // There is no separator before the first line and none after the last: 160 characters become
    // lines of 76, 76 and 8, joined by two CRLFs.
    if (i) out += "\r\n";
    out += text.substr(i, 76);
  }
  return out;
}

// Returns noon UTC of the given day as a time_t, so an arrival time planted with it stays on that
// calendar date in any zone within twelve hours of UTC.
std::time_t utc(std::chrono::sys_days day) {
  return static_cast<std::time_t>(
      std::chrono::duration_cast<std::chrono::seconds>((day + std::chrono::hours(12)).time_since_epoch())
          .count());
}

// Base fixture for every test here. SetUp loads the hosts, ports and files of the running mail
// stack, and the helpers build endpoints, client options and fresh users from it. Each helper
// dereferences env_, so it can only be used once SetUp's assertion has passed.
class ImapClientITest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = MailEnv::from_environment();
    ASSERT_TRUE(env_) << "QUORVEL_MAIL_ENV is not set: start tests/servers/mailstack.sh or run through CTest";
  }

  const MailEnv& env() const { return *env_; }

  ImapEndpoint endpoint(ImapSecurity security, const std::string& host_key = "MAIL_HOST") const {
    // Implicit TLS goes to the IMAPS port and STARTTLS to the plain port it upgrades; host_key
    // lets a test connect by name (MAIL_HOST) or by address (MAIL_IP).
    const int port = env().port(security == ImapSecurity::implicit_tls ? "IMAPS_PORT" : "IMAP_STARTTLS_PORT");
    // The empty last field is verify_name, which leaves the certificate to be checked against the
    // host connected to.
    return {env()[host_key], static_cast<std::uint16_t>(port), security, ""};
  }

  ImapClientOptions options(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    ImapClientOptions o;
    // TEST_CA makes the client trust the stack's own CA; the untrusted_ca case clears it.
    o.ca_file = env()["TEST_CA"];
    o.timeout = timeout;
    return o;
  }

  // Each call adds a new user, so tests never share a mailbox. Creating the user already logs in
  // once over implicit TLS, and the connect test counts that login among Dovecot's log lines.
  MailUser make_user(const std::string& password) const { return testing::make_mail_user(env(), password, "imap"); }

  static void plant(const MailUser& user, const std::string& name, const std::string& message, std::time_t arrived) {
    testing::plant_message(user, name, message, arrived);
  }

  // Every "Login:" line Dovecot logged for `address`.
  std::vector<std::string> login_log_lines(const std::string& address) const {
    // The log is read again from the start on every call, so polling with wait_until sees the
    // lines Dovecot appends in between.
    std::ifstream in{fs::path(env()["MAIL_RUN"]) / "dovecot" / "dovecot.log"};
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      if (line.find("Login: user=<" + address + ">") != std::string::npos) out.push_back(line);
    return out;
  }

  // Empty until SetUp has read the environment.
  std::optional<MailEnv> env_;
};

// ---- connecting and logging in -----------------------------------------------------------------

struct ConnectCase {
  const char* name;
  ImapSecurity security;
  // The MailEnv key for the host to connect to: MAIL_HOST for the name, MAIL_IP for the address.
  const char* host_key;
};

// Lets GoogleTest print a parameter by its name alone.
void PrintTo(const ConnectCase& c, std::ostream* os) {
  *os << c.name;
}

class ImapConnectITest : public ImapClientITest, public ::testing::WithParamInterface<ConnectCase> {};

// Runs one full session per way of connecting: connect, check the capabilities, log in, EXAMINE
// the empty INBOX and log out. Dovecot's log must then show that both logins of this user ran over
// TLS.
TEST_P(ImapConnectITest, LogsInOverTlsAndExaminesReadOnly) {
  const ConnectCase& c = GetParam();
  const MailUser user = make_user("Plain-pass-1");
  ImapClient client(options());

  const ImapStatus connected = client.connect(endpoint(c.security, c.host_key));
  ASSERT_TRUE(connected.ok()) << connected.message;
  EXPECT_TRUE(client.has_capability("IMAP4rev1"));
  // After STARTTLS the capability list is the one announced over TLS, which has no STARTTLS.
  EXPECT_FALSE(client.has_capability("STARTTLS"));
  const ImapStatus login = client.login(user.address, user.password);
  ASSERT_TRUE(login.ok()) << login.message;
  const auto box = client.examine("INBOX");
  ASSERT_TRUE(box.ok()) << box.status.message;
  // A fresh user's INBOX holds nothing; EXAMINE opens it read-only and still reports a
  // UIDVALIDITY.
  EXPECT_EQ(box.value.exists, 0u);
  EXPECT_TRUE(box.value.read_only);
  EXPECT_TRUE(box.value.uid_validity.has_value());
  EXPECT_TRUE(client.logout().ok());
  // logout ends the session, so connected() turns false.
  EXPECT_FALSE(client.connected());

  // Dovecot logs each login with ", TLS" when it was secured: the probe of make_user (implicit
  // TLS) and this test's login. The log is written by another process: wait for both lines.
  std::vector<std::string> lines;
  testing::wait_until([&] { return (lines = login_log_lines(user.address)).size() >= 2; },
                      std::chrono::seconds(10), std::chrono::milliseconds(20));
  // Exactly two lines: a third would be a login the test did not make.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines)
    EXPECT_NE(line.find(", TLS"), std::string::npos) << "clear-text login: " << line;
}

INSTANTIATE_TEST_SUITE_P(
    Dovecot, ImapConnectITest,
    ::testing::Values(ConnectCase{"implicit_tls", ImapSecurity::implicit_tls, "MAIL_HOST"},
                      ConnectCase{"implicit_tls_by_address", ImapSecurity::implicit_tls, "MAIL_IP"},
                      ConnectCase{"starttls", ImapSecurity::starttls, "MAIL_HOST"}),
    [](const auto& info) { return std::string(info.param.name); });

// password is a std::string because the cases hold raw UTF-8 bytes, quotes and backslashes.
struct PasswordCase {
  const char* name;
  std::string password;
};

void PrintTo(const PasswordCase& c, std::ostream* os) {
  *os << c.name;
}

class ImapPasswordITest : public ImapClientITest, public ::testing::WithParamInterface<PasswordCase> {};

// Quoted strings with escapes and literals both reach the server intact: over either kind of TLS.
TEST_P(ImapPasswordITest, UnusualPasswordLogsIn) {
  const MailUser user = make_user(GetParam().password);
  // The same user logs in once over each kind of TLS, each time on a new client.
  for (ImapSecurity security : {ImapSecurity::implicit_tls, ImapSecurity::starttls}) {
    ImapClient client(options());
    ASSERT_TRUE(client.connect(endpoint(security)).ok());
    const ImapStatus login = client.login(user.address, user.password);
    EXPECT_TRUE(login.ok()) << login.message;
    EXPECT_TRUE(client.logout().ok());
  }
}

// The first password needs only quoted-string escapes for its quote and backslash. The second
// holds the UTF-8 bytes of two umlauts, which the client sends as a literal.
INSTANTIATE_TEST_SUITE_P(Dovecot, ImapPasswordITest,
                         ::testing::Values(PasswordCase{"quote_and_backslash", "q\"uo\\te d"},
                                           PasswordCase{"eight_bit_needs_a_literal",
                                                        "p\xc3\xa4\"ss w\xc3\xb6rd"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Four wrong passwords are tried on one session, each sent in a different form: plain quoted,
// escaped, a literal for the CRLF and a literal for the 8-bit bytes. Each must be refused as a
// login failure whose message is built from the server's text and never contains what was tried.
TEST_F(ImapClientITest, WrongPasswordsAreRefusedWithTheServerTextAndNeverEchoed) {
  const MailUser user = make_user("Right-pass-\xc3\xa9");
  ImapClient client(options());
  ASSERT_TRUE(client.connect(endpoint(ImapSecurity::implicit_tls)).ok());
  for (const std::string& wrong :
       {"Wrong-pass"s, "with \"quotes\" and \\ slash"s, "line\r\nbreak"s, "n\xc3\xb6n-ascii"s}) {
    const ImapStatus s = client.login(user.address, wrong);
    EXPECT_EQ(s.kind, ImapFailure::login) << s.message;
    EXPECT_EQ(s.response_code, "AUTHENTICATIONFAILED");
    // For each refusal the message is "LOGIN failed: ", then the response code in brackets, then
    // the server's own text.
    EXPECT_EQ(s.message, "LOGIN failed: [AUTHENTICATIONFAILED] " + s.server_text);
    EXPECT_EQ(s.message.find(wrong), std::string::npos);
  }
  // The session is still in step after every refusal: the right password works on it.
  const ImapStatus right = client.login(user.address, user.password);
  EXPECT_TRUE(right.ok()) << right.message;
  EXPECT_TRUE(client.logout().ok());
}

// ---- TLS and connection failures ---------------------------------------------------------------

struct TlsFailureCase {
  const char* name;
  ImapSecurity security;
  const char* verify_name_key;  // nullptr: verify the name connected to
  bool trust_test_ca;
};

void PrintTo(const TlsFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class ImapTlsFailureITest : public ImapClientITest, public ::testing::WithParamInterface<TlsFailureCase> {};

// Each case connects by MAIL_IP and must fail in the TLS handshake, either because the certificate
// is checked against the WRONG_HOST name or because its CA is not trusted; no login may follow.
TEST_P(ImapTlsFailureITest, HandshakeFailsBeforeAnyLogin) {
  const TlsFailureCase& c = GetParam();
  ImapClientOptions o = options();
  if (!c.trust_test_ca) o.ca_file.clear();  // the system's trust store knows no test CA
  ImapEndpoint e = endpoint(c.security, "MAIL_IP");
  // A key sets verify_name to that value, so the certificate is checked against it instead of the
  // address.
  if (c.verify_name_key) e.verify_name = env()[c.verify_name_key];
  ImapClient client(o);

  const ImapStatus s = client.connect(e);

  EXPECT_EQ(s.kind, ImapFailure::tls) << s.message;
  EXPECT_FALSE(client.connected());
  // The failed handshake leaves no session, so even these credentials fail at once as a protocol
  // error.
  EXPECT_EQ(client.login(env()["SENDER1_USER"], env()["SENDER1_PASSWORD"]).kind, ImapFailure::protocol);
}

INSTANTIATE_TEST_SUITE_P(
    Dovecot, ImapTlsFailureITest,
    ::testing::Values(TlsFailureCase{"wrong_host_implicit_tls", ImapSecurity::implicit_tls, "WRONG_HOST",
                                     true},
                      TlsFailureCase{"wrong_host_starttls", ImapSecurity::starttls, "WRONG_HOST", true},
                      TlsFailureCase{"untrusted_ca", ImapSecurity::implicit_tls, nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct DeadPortCase {
  const char* name;
  bool listening;  // accepts connections but never answers
  ImapSecurity security;
  ImapFailure kind;
};

void PrintTo(const DeadPortCase& c, std::ostream* os) {
  *os << c.name;
}

class ImapDeadPortITest : public ImapClientITest, public ::testing::WithParamInterface<DeadPortCase> {};

TEST_P(ImapDeadPortITest, FailsWithTheRightKind) {
  const DeadPortCase& c = GetParam();
  // Opens a loopback port that either refuses connections or accepts them and stays silent, as
  // c.listening says.
  LoopbackSocket port(c.listening);
  // 300 ms keeps the two silent cases short; a time-out is what they expect.
  ImapClient client(options(std::chrono::milliseconds(300)));
  const ImapStatus s =
      client.connect({env()["MAIL_IP"], static_cast<std::uint16_t>(port.port()), c.security, ""});
  EXPECT_EQ(s.kind, c.kind) << s.message;
  // Every failure message names the port that was tried.
  EXPECT_NE(s.message.find(std::to_string(port.port())), std::string::npos) << s.message;
  EXPECT_FALSE(client.connected());
}

// A closed port fails at connect. A silent listener times out: in the TLS handshake for implicit
// TLS, and while waiting for the greeting for STARTTLS, which reads the greeting in plain text
// first.
INSTANTIATE_TEST_SUITE_P(
    Loopback, ImapDeadPortITest,
    ::testing::Values(DeadPortCase{"closed_port", false, ImapSecurity::implicit_tls, ImapFailure::connect},
                      DeadPortCase{"silent_tls_handshake", true, ImapSecurity::implicit_tls,
                                   ImapFailure::timeout},
                      DeadPortCase{"silent_greeting", true, ImapSecurity::starttls, ImapFailure::timeout}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- reading a mailbox -------------------------------------------------------------------------

const std::string old_message =
    "Date: Fri, 05 Jan 2024 09:00:00 +0000\r\nFrom: Old Contact <old@example.test>\r\nSubject: Old news\r\n"
    "Message-ID: <old-1@example.test>\r\n\r\nLong ago.\r\n";

// Builds a delivery report of three parts. The third, a message/rfc822, holds its own single-part
// message, and the structure numbers that inner text 3.1.
std::string bounce_message() {
  return "Date: Tue, 10 Jun 2025 12:05:00 +0000\r\n"
         "From: Mail Delivery System <MAILER-DAEMON@mx.quorvel.test>\r\n"
         "Subject: Undelivered Mail Returned to Sender\r\n"
         "Message-ID: <bounce-1@mx.quorvel.test>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/report; report-type=delivery-status;\r\n\tboundary=\"REPORT\"\r\n\r\n"
         "--REPORT\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
         "Your message could not be delivered.\r\n\r\n"
         "--REPORT\r\nContent-Type: message/delivery-status\r\n\r\n"
         "Reporting-MTA: dns; mx.quorvel.test\r\n\r\nFinal-Recipient: rfc822; nobody@example.test\r\n"
         "Action: failed\r\nStatus: 5.1.1\r\n\r\n"
         "--REPORT\r\nContent-Type: message/rfc822\r\n\r\n"
         "From: sender@quorvel.test\r\nTo: nobody@example.test\r\nSubject: Hello\r\n\r\nHi there.\r\n\r\n"
         "--REPORT--\r\n";
}

// header is the exact header block, ending in its blank line, as BODY[HEADER] returns it; whole is
// the full message as planted.
struct BigMessage {
  std::string header;
  std::string attachment_body;  // the base64 text of part 2, as BODY[2] returns it
  std::string whole;
};

// A reply with 8-bit text and an attachment of 1.5 MB of random bytes (2 MB as base64).
BigMessage big_message() {
  // With a fixed seed, the payload, and so the expected attachment text, is the same on every run.
  std::mt19937 random(20260310);
  // 1536 × 1024 = 1,572,864 bytes, a multiple of three, so base64 gives 2,097,152 characters with
  // no padding. Wrapped at 76, that is 27,595 lines and 27,594 CRLFs, so attachment_body holds
  // 2,152,340 bytes.
  std::string payload(1536 * 1024, '\0');
  for (char& c : payload) c = static_cast<char>(random() & 0xff);
  BigMessage m;
  m.header =
      "Date: Wed, 11 Jun 2025 08:30:00 +0000\r\nFrom: Contact One <contact1@example.test>\r\n"
      "Subject: Re: Hello, with the file\r\nMessage-ID: <big-1@example.test>\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"MIXED\"\r\n\r\n";
  m.attachment_body = wrap76(base64(payload));
  // UTF-8 text and two control bytes, followed below by every byte from 0x80 to 0xFF. The literal
  // is split because \x9f written together with the following e would be read as one hex escape.
  std::string eight_bit =
      "Gr\xc3\xbc\xc3\x9f"
      "e \x01\x7f";
  for (int b = 0x80; b <= 0xff; ++b) eight_bit += static_cast<char>(b);
  m.whole =
      m.header +
      "--MIXED\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
      eight_bit +
      "\r\n--MIXED\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
      "Content-Disposition: attachment; filename=\"big.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      m.attachment_body + "\r\n--MIXED--\r\n";
  return m;
}

// Keys each message by its Subject header section, which keeps the header's trailing blank line;
// messages without that section are left out.
std::map<std::string, ImapMessage> by_subject(const std::vector<ImapMessage>& messages) {
  std::map<std::string, ImapMessage> out;
  for (const auto& m : messages) {
    const std::string* header = m.section("HEADER.FIELDS (SUBJECT)");
    if (header) out[*header] = m;
  }
  return out;
}

// Plants three messages with set arrival dates, then reads them through EXAMINE, SEARCH and FETCH.
// No \Seen flag may appear: not in this session, not in a new one, and not in the Maildir file
// names.
TEST_F(ImapClientITest, ReadsAMailboxWithoutChangingIt) {
  using namespace std::chrono;
  const MailUser user = make_user("Scan-pass-1");
  const BigMessage big = big_message();
  plant(user, "1700000001.old.quorvel", old_message, utc(sys_days(year(2024) / 1 / 5)));
  plant(user, "1700000002.bounce.quorvel", bounce_message(), utc(sys_days(year(2025) / 6 / 10)));
  plant(user, "1700000003.big.quorvel", big.whole, utc(sys_days(year(2025) / 6 / 11)));

  ImapClient client(options());
  ASSERT_TRUE(client.connect(endpoint(ImapSecurity::implicit_tls)).ok());
  ASSERT_TRUE(client.login(user.address, user.password).ok());
  const auto box = client.examine();
  ASSERT_TRUE(box.ok()) << box.status.message;
  EXPECT_EQ(box.value.exists, 3u);
  EXPECT_TRUE(box.value.read_only);

  ImapFetchRequest overview;
  overview.flags = true;
  overview.uid = true;
  overview.sections = {"HEADER.FIELDS (SUBJECT)"};
  const auto before = client.fetch("1:*", overview);
  ASSERT_TRUE(before.ok()) << before.status.message;
  ASSERT_EQ(before.value.size(), 3u);
  auto subjects = by_subject(before.value);
  // operator[] yields an empty message for a missing subject, so the UID check below catches it.
  const ImapMessage& old_one = subjects["Subject: Old news\r\n\r\n"];
  const ImapMessage& bounce = subjects["Subject: Undelivered Mail Returned to Sender\r\n\r\n"];
  const ImapMessage& reply = subjects["Subject: Re: Hello, with the file\r\n\r\n"];
  ASSERT_TRUE(old_one.uid && bounce.uid && reply.uid) << "a subject was not found";
  for (const auto& m : before.value) EXPECT_FALSE(m.has_flag("\\Seen")) << m.sequence;

  // SEARCH SINCE compares the arrival date (the Maildir file's time), day by day.
  const auto since = client.search("SINCE " + format_imap_date(year(2025) / 6 / 1));
  ASSERT_TRUE(since.ok()) << since.status.message;
  // The January 2024 message falls before 1 June 2025; the bounce (10 June) and the reply (11
  // June) do not.
  EXPECT_EQ(since.value, (std::vector<std::uint32_t>{bounce.sequence, reply.sequence}));
  const auto since_uids = client.uid_search("SINCE " + format_imap_date(year(2025) / 6 / 11));
  ASSERT_TRUE(since_uids.ok());
  EXPECT_EQ(since_uids.value, std::vector<std::uint32_t>{*reply.uid});
  const auto all = client.search("ALL");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.value.size(), 3u);

  ImapFetchRequest full;
  // One UID FETCH of the reply asks for size, arrival date and structure, plus three sections: the
  // header, the whole message (the empty section) and part 2.
  full.size = full.internal_date = full.body_structure = true;
  full.sections = {"HEADER", "", "2"};
  const auto fetched = client.uid_fetch(std::to_string(*reply.uid), full);
  ASSERT_TRUE(fetched.ok()) << fetched.status.message;
  ASSERT_EQ(fetched.value.size(), 1u);
  const ImapMessage& m = fetched.value[0];
  EXPECT_EQ(m.uid, reply.uid);
  EXPECT_EQ(m.size, big.whole.size());
  // INTERNALDATE starts with the planted arrival day in IMAP's dd-Mon-yyyy form.
  EXPECT_EQ(m.internal_date.substr(0, 11), "11-Jun-2025");
  ASSERT_NE(m.section(""), nullptr);
  // Compared with == so that a mismatch prints the size, not two strings of over 2 MB.
  EXPECT_TRUE(*m.section("") == big.whole) << "whole message differs: " << m.section("")->size() << " bytes";
  ASSERT_NE(m.section("HEADER"), nullptr);
  EXPECT_EQ(*m.section("HEADER"), big.header);
  ASSERT_NE(m.section("2"), nullptr);
  EXPECT_TRUE(*m.section("2") == big.attachment_body) << "attachment part differs";
  ASSERT_TRUE(m.body_structure) << m.body_structure_error;
  const std::vector<ImapPartInfo> parts = m.body_structure->parts();
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].part_number, "1");
  EXPECT_EQ(parts[0].content_type, "text/plain");
  // The size of part 2 is its encoded length: the base64 text with its CRLFs.
  EXPECT_EQ(parts[1], (ImapPartInfo{"2", "application/octet-stream", big.attachment_body.size(), "attachment",
                                    "big.bin"}));

  ImapFetchRequest structure;
  structure.body_structure = true;
  const auto report = client.uid_fetch(std::to_string(*bounce.uid), structure);
  ASSERT_TRUE(report.ok()) << report.status.message;
  ASSERT_EQ(report.value.size(), 1u);
  ASSERT_TRUE(report.value[0].body_structure) << report.value[0].body_structure_error;
  const ImapBodyPart& root = *report.value[0].body_structure;
  EXPECT_EQ(root.content_type(), "multipart/report");
  EXPECT_EQ(root.param("report-type"), "delivery-status");
  std::vector<std::string> numbered;
  // Part numbers flatten the tree: the rfc822 part 3 adds its own body as 3.1.
  for (const auto& p : root.parts()) numbered.push_back(p.part_number + " " + p.content_type);
  EXPECT_EQ(numbered, (std::vector<std::string>{"1 text/plain", "2 message/delivery-status",
                                                "3 message/rfc822", "3.1 text/plain"}));

  // The sections were fetched by peeking, so the flags read again still lack \Seen.
  const auto after = client.fetch("1:*", overview);
  ASSERT_TRUE(after.ok());
  for (const auto& msg : after.value) EXPECT_FALSE(msg.has_flag("\\Seen")) << msg.sequence;
  EXPECT_TRUE(client.logout().ok());

  // A new session sees the same flags: nothing was stored.
  ImapClient again(options());
  // The second session comes in through STARTTLS.
  ASSERT_TRUE(again.connect(endpoint(ImapSecurity::starttls)).ok());
  ASSERT_TRUE(again.login(user.address, user.password).ok());
  ASSERT_TRUE(again.examine().ok());
  const auto later = again.fetch("1:*", overview);
  ASSERT_TRUE(later.ok());
  ASSERT_EQ(later.value.size(), 3u);
  for (const auto& msg : later.value) EXPECT_FALSE(msg.has_flag("\\Seen")) << msg.sequence;
  EXPECT_TRUE(again.logout().ok());
  // Maildir keeps a message's flags in its file name after ":2,", with S for seen; no file may
  // have gained it.
  for (const auto& entry : fs::directory_iterator(user.maildir / "cur")) {
    const std::string name = entry.path().filename().string();
    const auto info = name.find(":2,");
    if (info != std::string::npos) {
      EXPECT_EQ(name.find('S', info), std::string::npos) << name;
    }
  }
}

// ---- threads -----------------------------------------------------------------------------------

TEST_F(ImapClientITest, SessionsRunOnPlainStdThreads) {
  // Four clients on four threads read the same planted message at once, alternating implicit TLS
  // and STARTTLS. Each thread writes only its own Outcome slot, so the vector needs no lock.
  const MailUser user = make_user("Thread-pass-1");
  const std::string message = "From: a@example.test\r\nSubject: threads\r\n\r\nbody\r\n";
  plant(user, "1700000001.thread.quorvel", message,
        utc(std::chrono::sys_days(std::chrono::year(2025) / 6 / 1)));

  struct Outcome {
    std::string error;
    std::string body;
  };
  std::vector<Outcome> outcomes(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const ImapEndpoint e = endpoint(i % 2 ? ImapSecurity::starttls : ImapSecurity::implicit_tls);
    // e and i are copied into each thread. outcomes and user are shared by reference and outlive
    // the threads, which are joined below.
    threads.emplace_back([&, e, i] {
      Outcome& out = outcomes[i];
      ImapClient client(options());  // made, used and destroyed on this thread
      ImapStatus s = client.connect(e);
      if (s.ok()) s = client.login(user.address, user.password);
      if (s.ok()) s = client.examine().status;
      ImapFetchRequest whole;
      whole.sections = {""};
      if (s.ok()) {
        auto fetched = client.fetch("1", whole);
        s = fetched.status;
        if (s.ok() && fetched.value.size() == 1 && fetched.value[0].section(""))
          out.body = *fetched.value[0].section("");
      }
      if (s.ok()) s = client.logout();
      // The error stays empty only when every step from connect to logout succeeded.
      out.error = s.message;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& out : outcomes) {
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.body, message);
  }
}

}  // namespace
}  // namespace quorvel
