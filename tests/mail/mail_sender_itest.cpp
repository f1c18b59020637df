// The whole send path against the loopback servers: a composed message delivered over implicit
// TLS and over STARTTLS arrives in the recipient's mailbox exactly as composed, and reads back
// with an independent parser.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>

#include "base/ascii.h"
#include "mail/mail_sender.h"
#include "mail/render_step.h"
#include "model/json_reader.h"
#include "model/tracking_credentials.h"
#include "support/mail_env.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

// Parameterised by a transport name: in SetUp "smtps" selects the sender account's implicit TLS
// port and any other value selects the submission port, so each TEST_P runs once per transport.
class MailSenderTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The loopback server settings come from the environment. A fatal assertion here stops SetUp
    // before any member that needs them is emplaced, and gtest then skips the test body.
    auto found = testing::MailEnv::from_environment();
    ASSERT_TRUE(found)
        << "QUORVEL_MAIL_ENV is not set: start tests/servers/mailstack.sh or run through CTest";
    mail.emplace(*found);
    // The client gets the test CA, default timeouts and the implicit TLS port whatever the
    // parameter is; the port the sender actually uses is the account record's smtp_port.
    smtp.emplace((*mail)["TEST_CA"], SmtpTimeouts{}, mail->port("SMTPS_PORT"));
    // These values reappear in the delivered tracking URL, which the first test checks for
    // a=app-1.
    tracking.set_identity({"app-1", "sec", "https://track.example.org"});
    // The port is stored as the string from the environment; the port test reads it back with
    // get<std::string> to build a padded copy.
    sender = Json{{"email", (*mail)["SENDER1_USER"]},
                  {"password", (*mail)["SENDER1_PASSWORD"]},
                  {"smtp_server", "localhost"},
                  {"smtp_port",
                   std::string(GetParam()) == "smtps" ? (*mail)["SMTPS_PORT"] : (*mail)["SUBMISSION_PORT"]},
                  {"name", "Sender One"}};
  }

  // The delivered file holding `needle`, waiting a bounded time for delivery.
  std::string delivered(const std::string& maildir, const std::string& needle) {
    // Stays empty when no file matches in time; every caller asserts on that.
    std::string found;
    // Polls the predicate with a five-second limit and a 50 ms step, so delivery that takes a
    // moment on the local server does not fail the test at once.
    testing::wait_until(
        [&] {
          // new holds freshly delivered maildir files and cur holds those already seen, so both
          // are searched.
          for (const char* sub : {"new", "cur"}) {
            // The error_code overload turns a missing subfolder into an empty listing instead of
            // an exception, so polling continues.
            std::error_code ec;
            for (const auto& e :
                 std::filesystem::directory_iterator(std::filesystem::path(maildir) / sub, ec)) {
              // Every file is read whole. The needle is a per-message Message-ID, so files from
              // earlier deliveries into the same maildir do not match.
              if (testing::read_file(e.path()).find(needle) == std::string::npos) continue;
              found = e.path();
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(50));
    return found;
  }

  // The message file as the independent parser reads it; null when it fails.
  Json parsed(const std::string& file) {
    // Written inside the fixture's temp dir and overwritten by each call.
    const auto json_path = dir / "parsed.json";
    // The parser script's JSON goes to a file by shell redirection; the paths are single-quoted so
    // that spaces in them survive.
    const std::string cmd = "/usr/bin/python3 '" + std::string(QUORVEL_SOURCE_DIR) +
                            "/tests/mail/parse_mime.py' '" + file + "' > '" + json_path.string() + "'";
    // Any nonzero exit status gives null, and every caller asserts against null before reading the
    // tree.
    if (std::system(cmd.c_str()) != 0) return nullptr;
    return parse_json_file(json_path);
  }

  // Optional because it exists only once SetUp has found the environment.
  std::optional<testing::MailEnv> mail;
  testing::TempDir dir;
  testing::TestEnv env;
  testing::MemorySecretStore secrets;
  std::ostringstream out;
  // Built from dir, secrets and out, which are declared above it and so are initialised first;
  // reordering the members would hand it unconstructed objects.
  TrackingCredentials tracking{secrets, out, dir.path(), dir / "config"};
  // Shares env's clock and log, so the log lines written while sending are the ones env.logged
  // sees.
  MessageComposer composer{env.clock, env.log};
  // Needs the CA and the port from the environment, so it is emplaced in SetUp.
  std::optional<SmtpClient> smtp;
  // The sender account record; tests edit its keys before they build a MailSender.
  Json sender;
};

// Sends through the full path with an attachment whose name has non-ASCII bytes and a subject
// carrying CRLF plus a Bcc line. It then checks the delivered tree, the tracking URL, the log line
// and that no Bcc header appeared.
TEST_P(MailSenderTest, DeliveredMessageReadsBackWithTheComposedTree) {
  testing::write_file(dir / "Preisliste \xc3\xa4.txt", "prices\n");
  MailSender mailer(composer, *smtp, tracking, env.log);
  // The subject literal is split after the last hex escape so that the following e is not read as
  // another hex digit of that escape.
  const SendResult r = mailer.send_email_real(sender, (*mail)["RCPT1_USER"],
                                              "Gr\xc3\xbc\xc3\x9f"
                                              "e \r\nBcc: x@example.test",
                                              "Hello Ann,\nthe list is attached.",
                                              {(dir / "Preisliste \xc3\xa4.txt").string()}, MessageOptions{});
  ASSERT_TRUE(r.ok) << r.error;
  // Found by the Message-ID the send reported, which is unique to this message.
  const std::string file = delivered((*mail)["RCPT1_MAILDIR"], r.message_id);
  ASSERT_FALSE(file.empty());

  const Json tree = parsed(file);
  ASSERT_FALSE(tree.is_null());
  const std::string dump = tree.dump();
  EXPECT_NE(dump.find("multipart/mixed"), std::string::npos);
  EXPECT_NE(dump.find("multipart/alternative"), std::string::npos);
  EXPECT_NE(dump.find("Preisliste \xc3\xa4.txt"), std::string::npos);
  // The pixel query carries the app id set in SetUp and this message's tracking id.
  EXPECT_NE(dump.find("quorvel=track&a=app-1&id=" + r.tracking_id), std::string::npos);
  // The log line shows only the first eight characters of the tracking id, followed by an
  // ellipsis.
  EXPECT_TRUE(env.logged("📧 Sent Text email to " + (*mail)["RCPT1_USER"] +
                         " (tracking: " + r.tracking_id.substr(0, 8) + "...)"));
  // The header injection attempt stays inside the subject.
  const std::string raw = testing::read_file(file);
  // The whole file is searched, body included, for a line starting with the injected header name
  // in either case.
  EXPECT_EQ(raw.find("\nBcc:"), std::string::npos);
  EXPECT_EQ(raw.find("\nbcc:"), std::string::npos);
}

// A rendered step as the server delivered it: Message-ID of the sender's own domain, the
// account's name in From (encoded when not ASCII, the address plain) and, for a reply, the
// thread it continues.
TEST_P(MailSenderTest, DeliveredStepCarriesTheSendersDomainNameAndThread) {
  const std::string from = (*mail)["SENDER1_USER"];
  // Everything after the last @, so a quoted local part that holds an @ still yields the domain.
  const std::string domain = from.substr(from.rfind('@') + 1);
  // A reply parent in the same domain, with one earlier id in its chain.
  const ThreadParent parent{"<p1@" + domain + ">", "Spring offer", {"<p0@" + domain + ">"}};
  const struct {
    const char* what;
    Json name;  // null: the account has none
    const ThreadParent* parent;
    std::string display_name;
    bool encoded_name;
  } cases[] = {
      {"new thread, ASCII name", "Sender One", nullptr, "Sender One", false},
      {"reply, name in another script", "J\xc3\xb6rg M\xc3\xbcller", &parent, "J\xc3\xb6rg M\xc3\xbcller",
       true},
      {"no name: the address", nullptr, nullptr, from, false},
  };
  // One mailer serves all three cases, so consecutive deliveries reuse the same MailSender.
  MailSender mailer(composer, *smtp, tracking, env.log);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Erasing first lets the third case send with no name key at all, rather than with a null one.
    sender.erase("name");
    if (!c.name.is_null()) sender["name"] = c.name;
    const Json contact = {{"name", "Ann Lee"}, {"email", (*mail)["RCPT1_USER"]}};
    const Json step_template = {{"subject", "Spring offer"}, {"body", "Hello {first_name}"}};
    // render_step fills the subject and the placeholder body from the contact, and adds the reply
    // headers when c.parent is set.
    const OutgoingMessage message = render_step(sender, contact, step_template, MessageOptions{}, c.parent);
    // deliver sends an already rendered message, so the ids it reports must be the ones rendered.
    const SendResult r = mailer.deliver(sender, message);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.message_id, message.message_id);
    EXPECT_EQ(r.tracking_id, message.tracking_id);
    const std::string file = delivered((*mail)["RCPT1_MAILDIR"], message.message_id);
    ASSERT_FALSE(file.empty());
    const Json read = parsed(file);
    ASSERT_FALSE(read.is_null());
    std::map<std::string, std::string> headers;
    // A repeated header name keeps its last value.
    for (const Json& h : read["headers"])
      headers[h["name"].get<std::string>()] = h["value"].get<std::string>();

    const std::string id = headers["Message-ID"];
    EXPECT_EQ(id, message.message_id);
    // Guards the substr below: without it, a short id would make size minus domain minus two wrap
    // around. For a domain of example.test (12 characters), the id must end with the 14 characters
    // @example.test>.
    ASSERT_GT(id.size(), domain.size() + 2);
    EXPECT_EQ(id.substr(id.size() - domain.size() - 2), "@" + domain + ">");
    EXPECT_EQ(read["from"]["display_name"], c.display_name);
    EXPECT_EQ(read["from"]["addr_spec"], from);
    const std::string raw = testing::read_file(file);
    const std::size_t from_at = raw.find("\nFrom:");
    ASSERT_NE(from_at, std::string::npos);
    // Runs from the newline before From: up to the next newline, so only the first physical line
    // of a folded From is checked.
    const std::string from_line = raw.substr(from_at, raw.find('\n', from_at + 1) - from_at);
    // Lowercased so that the encoded-word marker matches whatever case the writer used for the
    // charset and encoding letters.
    EXPECT_EQ(ascii_lower(from_line).find("=?utf-8?b?") != std::string::npos, c.encoded_name) << from_line;
    EXPECT_NE(from_line.find("<" + from + ">"), std::string::npos) << from_line;
    if (c.parent) {
      EXPECT_EQ(headers["Subject"], "Re: Spring offer");
      EXPECT_EQ(headers["In-Reply-To"], parent.message_id);
      // The parent's own references followed by the parent's Message-ID, joined by a space.
      EXPECT_EQ(headers["References"], "<p0@" + domain + "> " + parent.message_id);
    } else {
      EXPECT_EQ(headers["Subject"], "Spring offer");
      EXPECT_FALSE(headers.contains("In-Reply-To"));
      EXPECT_FALSE(headers.contains("References"));
    }
    EXPECT_TRUE(env.logged("📧 Sent Text email to " + (*mail)["RCPT1_USER"] +
                           " (tracking: " + message.tracking_id.substr(0, 8) + "...)"));
  }
}

// A body that is a whole HTML document goes out as that document, not wrapped as text.
TEST_P(MailSenderTest, HtmlDocumentBodyIsSentAsHtml) {
  MailSender mailer(composer, *smtp, tracking, env.log);
  const std::string body =
      "<!DOCTYPE html>\n<html><body><h1>Spring offer</h1><p>Ten percent off</p></body></html>";
  const SendResult r =
      mailer.send_email_real(sender, (*mail)["RCPT1_USER"], "Offer", body, {}, MessageOptions{});
  ASSERT_TRUE(r.ok) << r.error;
  const std::string file = delivered((*mail)["RCPT1_MAILDIR"], r.message_id);
  ASSERT_FALSE(file.empty());
  const Json message = parsed(file);
  ASSERT_FALSE(message.is_null());
  std::string html, plain;
  // A std::function lets the lambda call itself for nested multiparts; when several parts share a
  // type, the last one visited wins.
  const std::function<void(const Json&)> walk = [&](const Json& part) {
    if (part.value("content_type", "") == "text/html") html = part.value("text", "");
    if (part.value("content_type", "") == "text/plain") plain = part.value("text", "");
    for (const Json& child : part.value("children", Json::array())) walk(child);
  };
  walk(message["tree"]);
  // rfind with position 0 is a prefix test: the HTML part must start with the document as given,
  // whatever is inserted later in it.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>\n<html><body><h1>Spring offer</h1>", 0), 0u) << html;
  // No angle bracket survives in the plain alternative, yet the heading text does.
  EXPECT_EQ(plain.find('<'), std::string::npos) << plain;
  EXPECT_NE(plain.find("Spring offer"), std::string::npos);
  // The log names the mode: HTML here, Text in the plain-body tests.
  EXPECT_TRUE(env.logged("📧 Sent HTML email to " + (*mail)["RCPT1_USER"] +
                         " (tracking: " + r.tracking_id.substr(0, 8) + "...)"));
}

// An unknown recipient refused with a 550 reply counts as a permanent bounce and is logged with
// the SMTP error prefix.
TEST_P(MailSenderTest, RefusedRecipientIsLoggedAndIsAPermanentBounce) {
  MailSender mailer(composer, *smtp, tracking, env.log);
  const SendResult r =
      mailer.send_email_real(sender, (*mail)["UNKNOWN_RCPT"], "Hi", "Body", {}, MessageOptions{});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(is_permanent_bounce(r.smtp));
  EXPECT_NE(r.error.find("550"), std::string::npos);
  // The logged text is exactly the returned error.
  EXPECT_TRUE(env.logged("❌ SMTP error: " + r.error));
}

TEST_P(MailSenderTest, WrongPasswordIsNotABounce) {
  // A rejected login is classified as an authentication failure, which is not a bounce, and the
  // password never reaches the log.
  sender["password"] = "wrong-password";
  MailSender mailer(composer, *smtp, tracking, env.log);
  const SendResult r =
      mailer.send_email_real(sender, (*mail)["RCPT1_USER"], "Hi", "Body", {}, MessageOptions{});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.smtp.kind, SmtpFailure::auth);
  EXPECT_FALSE(is_permanent_bounce(r.smtp));
  // Every log line is scanned, not only the error line.
  for (const auto& line : env.log_lines()) EXPECT_EQ(line.find("wrong-password"), std::string::npos);
}

// A port with blanks around it is the port; a missing, empty or wrong one is a failure that
// names the account and the field, found before anything connects (so no SMTP error line).
TEST_P(MailSenderTest, PortIsReadStrictlyAndNamedWhenWrong) {
  // The string port from SetUp, which the padded case wraps in blanks.
  const Json good = sender["smtp_port"];
  struct Case {
    Json port;
    std::string error;  // empty: delivered
  };
  // Each expected error starts with the account address and the field name.
  const std::string who = "account " + (*mail)["SENDER1_USER"] + ": smtp_port ";
  // The cases in order: a padded valid port delivers; null removes the key (missing); an empty
  // string; a trailing letter makes the value not a number; 70000, a JSON number above the largest
  // 16-bit port 65535, is not a port.
  for (const Case& c : {Case{" " + good.get<std::string>() + " ", ""}, Case{Json(), who + "is missing"},
                        Case{"", who + "is empty"}, Case{"58x", who + "'58x' is not a number"},
                        Case{70000, who + "70000 is not a port"}}) {
    SCOPED_TRACE(c.port.dump());
    // A null case removes the key rather than storing null, so the missing message is exercised.
    if (c.port.is_null())
      sender.erase("smtp_port");
    else
      sender["smtp_port"] = c.port;
    // A fresh mailer for each case, sharing the one client, composer and log.
    MailSender mailer(composer, *smtp, tracking, env.log);
    const SendResult r =
        mailer.send_email_real(sender, (*mail)["RCPT1_USER"], "Hi", "Body", {}, MessageOptions{});
    EXPECT_EQ(r.ok, c.error.empty()) << r.error;
    // Exact equality also requires an empty error on success.
    EXPECT_EQ(r.error, c.error);
  }
  // None of the cases, the successful one included, may log an SMTP error: the bad ports fail
  // before any connection is made.
  for (const auto& line : env.log_lines()) EXPECT_EQ(line.find("❌ SMTP error"), std::string::npos) << line;
}

// Over the submission transport, a server that never offers STARTTLS makes the send fail with the
// starttls failure kind and an SMTP error log line.
TEST_P(MailSenderTest, ServerWithoutStarttlsIsAnSmtpError) {
  if (std::string(GetParam()) == "smtps") GTEST_SKIP() << "implicit TLS never asks for STARTTLS";
  // The environment's port for a server without STARTTLS.
  sender["smtp_port"] = (*mail)["SMTP_NOTLS_PORT"];
  MailSender mailer(composer, *smtp, tracking, env.log);
  const SendResult r =
      mailer.send_email_real(sender, (*mail)["RCPT1_USER"], "Hi", "Body", {}, MessageOptions{});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.smtp.kind, SmtpFailure::starttls);
  EXPECT_TRUE(env.logged("❌ SMTP error: " + r.error)) << r.error;
}

// Each TEST_P above runs twice, once for each transport value.
INSTANTIATE_TEST_SUITE_P(Ports, MailSenderTest, ::testing::Values("smtps", "submission"));

}  // namespace
}  // namespace quorvel
