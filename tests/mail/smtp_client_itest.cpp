// SmtpClient against the loopback mail stack (tests/servers): real TLS, real AUTH, real replies.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/mail_env.h"
#include "mail/smtp_client.h"
#include "support/net_support.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using testing::LoopbackSocket;
using testing::MailEnv;
namespace fs = std::filesystem;

std::string unique_token() {
  static std::atomic<int> seq{0};
  return "tok-" + std::to_string(::getpid()) + "-" + std::to_string(seq++) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// A body line that starts with "." must arrive unchanged (RFC 5321 §4.5.2 transparency).
std::string make_message(const std::string& from, const std::string& to, const std::string& subject,
                         const std::string& token) {
  return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + " " + token + "\r\nMessage-ID: <" +
         token + "@quorvel.test>\r\n\r\nHello " + token + "\r\n.leading dot\r\n..two dots\r\n";
}

// The spool copy holding `token`, byte for byte as the server received it.
std::optional<std::string> spooled_message(const MailEnv& env, const std::string& token) {
  for (const auto& entry : fs::directory_iterator(env["SMTP_SPOOL"])) {
    if (entry.path().extension() != ".eml") continue;
    std::string text = testing::read_file(entry.path());
    if (text.find(token) != std::string::npos) return text;
  }
  return std::nullopt;
}

nlohmann::json spool_record(const MailEnv& env, const std::string& token) {
  for (const auto& entry : fs::directory_iterator(env["SMTP_SPOOL"])) {
    if (entry.path().extension() != ".eml") continue;
    if (testing::read_file(entry.path()).find(token) == std::string::npos) continue;
    fs::path meta = entry.path();
    meta.replace_extension(".json");
    return nlohmann::json::parse(testing::read_file(meta));
  }
  return nullptr;
}

// Delivered mail is in new/, or in cur/ once an IMAP session has seen it.
bool in_maildir(const std::string& maildir, const std::string& token) {
  for (const char* sub : {"new", "cur"}) {
    const fs::path dir = fs::path(maildir) / sub;
    if (!fs::exists(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir))
      if (testing::read_file(entry.path()).find(token) != std::string::npos) return true;
  }
  return false;
}

std::vector<nlohmann::json> events_since(const MailEnv& env, std::streamoff offset) {
  std::ifstream in(env["SMTP_EVENTS"]);
  in.seekg(offset);
  std::vector<nlohmann::json> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

class SmtpClientITest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = MailEnv::from_environment();
    ASSERT_TRUE(env_) << "QUORVEL_MAIL_ENV is not set: start tests/servers/mailstack.sh or run through CTest";
  }

  const MailEnv& env() const { return *env_; }
  SmtpAccount sender1(int port) const {
    return {env()["MAIL_HOST"], port, env()["SENDER1_USER"], env()["SENDER1_PASSWORD"]};
  }
  SmtpClient client_for(int implicit_tls_port, SmtpTimeouts timeouts = {}) const {
    return SmtpClient(env()["TEST_CA"], timeouts, implicit_tls_port);
  }

  std::optional<MailEnv> env_;
};

struct DeliveryCase {
  const char* name;
  const char* port_key;
  bool implicit_tls;
  const char* listener;
};

void PrintTo(const DeliveryCase& c, std::ostream* os) {
  *os << c.name;
}

class SmtpDeliveryITest : public SmtpClientITest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(SmtpDeliveryITest, MessageArrivesUnchangedInRecipientMaildir) {
  const DeliveryCase& c = GetParam();
  const int port = env().port(c.port_key);
  const SmtpClient client = client_for(c.implicit_tls ? port : 465);
  const std::string token = unique_token();
  const std::string to = env()["RCPT1_USER"];
  const std::string message = make_message(env()["SENDER1_USER"], to, "Delivery", token);

  const SmtpResult r = client.send(sender1(port), to, message);

  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.kind, SmtpFailure::none);
  EXPECT_TRUE(r.error.empty());
  EXPECT_EQ(spooled_message(env(), token), message);
  const nlohmann::json meta = spool_record(env(), token);
  ASSERT_TRUE(meta.is_object());
  EXPECT_EQ(meta["listener"], c.listener);
  EXPECT_EQ(meta["tls"], true);
  EXPECT_EQ(meta["auth_user"], env()["SENDER1_USER"]);
  EXPECT_EQ(meta["mail_from"], env()["SENDER1_USER"]);
  EXPECT_EQ(meta["rcpt_tos"], nlohmann::json::array({to}));
  EXPECT_TRUE(in_maildir(env()["RCPT1_MAILDIR"], token));
  EXPECT_FALSE(in_maildir(env()["RCPT2_MAILDIR"], token));
}

INSTANTIATE_TEST_SUITE_P(Listeners, SmtpDeliveryITest,
                         ::testing::Values(DeliveryCase{"implicit_tls", "SMTPS_PORT", true, "smtps"},
                                           DeliveryCase{"starttls", "SUBMISSION_PORT", false, "submission"}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Target { smtps, submission, notls, wronghost, closed_port, silent_port };

struct FailureCase {
  const char* name;
  Target target;
  const char* recipient;  // nullptr: RCPT1; "unknown": the address the stack refuses
  const char* subject;
  const char* password;  // nullptr: the right one
  SmtpFailure kind;
  int code;          // 0: no refusing reply
  const char* text;  // in the reply text, or in the error text when there is no reply
  bool bounce;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class SmtpFailureITest : public SmtpClientITest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SmtpFailureITest, FailsWithKindCodeAndServerText) {
  const FailureCase& c = GetParam();
  LoopbackSocket closed(false);
  LoopbackSocket silent(true);
  int port = 0;
  bool implicit_tls = false;
  SmtpTimeouts timeouts;
  switch (c.target) {
    case Target::smtps:
      port = env().port("SMTPS_PORT"), implicit_tls = true;
      break;
    case Target::submission:
      port = env().port("SUBMISSION_PORT");
      break;
    case Target::notls:
      port = env().port("SMTP_NOTLS_PORT");
      break;
    case Target::wronghost:
      port = env().port("SMTPS_WRONGHOST_PORT"), implicit_tls = true;
      break;
    case Target::closed_port:
      port = closed.port();
      break;
    case Target::silent_port:
      port = silent.port();
      timeouts = {std::chrono::milliseconds(1000), std::chrono::seconds(1)};
      break;
  }
  const SmtpClient client = client_for(implicit_tls ? port : 465, timeouts);
  SmtpAccount account = sender1(port);
  if (c.password) account.password = c.password;
  const std::string to = !c.recipient                            ? env()["RCPT1_USER"]
                         : std::string(c.recipient) == "unknown" ? env()["UNKNOWN_RCPT"]
                                                                 : std::string(c.recipient);
  const std::string token = unique_token();

  const SmtpResult r = client.send(account, to, make_message(account.email, to, c.subject, token));

  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.kind, c.kind) << to_string(r.kind) << ": " << r.error;
  EXPECT_EQ(r.reply_code, c.code) << r.error;
  if (c.code) {
    EXPECT_NE(r.reply_text.find(c.text), std::string::npos) << r.reply_text;
    const std::string code_and_text = std::to_string(c.code) + " " + r.reply_text;
    EXPECT_EQ(r.error, c.kind == SmtpFailure::recipient ? to + ": " + code_and_text : code_and_text);
  } else {
    EXPECT_TRUE(r.reply_text.empty()) << r.reply_text;
    EXPECT_NE(r.error.find(c.text), std::string::npos) << r.error;
  }
  EXPECT_EQ(is_permanent_bounce(r), c.bounce);
  EXPECT_EQ(r.error.find(env()["SENDER1_PASSWORD"]), std::string::npos);
  if (c.password) {
    EXPECT_EQ(r.error.find(c.password), std::string::npos);
  }
  EXPECT_FALSE(spooled_message(env(), token));
}

// "invalid" in the 535 text and "rejected" in the 450 text are bounce words; neither is a bounce.
INSTANTIATE_TEST_SUITE_P(
    Refusals, SmtpFailureITest,
    ::testing::Values(FailureCase{"unknown_recipient", Target::submission, "unknown", "Hello", nullptr,
                                  SmtpFailure::recipient, 550, "User unknown", true},
                      FailureCase{"wrong_password", Target::smtps, nullptr, "Hello", "Wrong-Secret-42",
                                  SmtpFailure::auth, 535, "Authentication credentials invalid", false},
                      // 5.7.1: a policy refusal of the message, not a dead address.
                      FailureCase{"data_rejected", Target::smtps, nullptr, "[reject-data]", nullptr,
                                  SmtpFailure::data, 554, "Message rejected", false},
                      FailureCase{"data_tempfail", Target::submission, nullptr, "[tempfail-data]", nullptr,
                                  SmtpFailure::data, 451, "Temporary failure", false},
                      FailureCase{"recipient_tempfail", Target::smtps, "tempfail@quorvel.test", "Hello",
                                  nullptr, SmtpFailure::recipient, 450, "Recipient address rejected", false},
                      FailureCase{"no_starttls_offered", Target::notls, nullptr, "Hello", nullptr,
                                  SmtpFailure::starttls, 0, "STARTTLS", false},
                      FailureCase{"certificate_for_other_host", Target::wronghost, nullptr, "Hello", nullptr,
                                  SmtpFailure::tls, 0, "localhost", false},
                      FailureCase{"closed_port", Target::closed_port, nullptr, "Hello", nullptr,
                                  SmtpFailure::connect, 0, "onnect", false},
                      // "timed out" or "timeout": whichever of the two limits fires first.
                      FailureCase{"server_never_greets", Target::silent_port, nullptr, "Hello", nullptr,
                                  SmtpFailure::connect, 0, "time", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmtpClientITest, ServerOutsideTheTrustedCasIsRefused) {
  const int port = env().port("SMTPS_PORT");
  const SmtpClient system_trust_only({}, {}, port);

  const SmtpResult r =
      system_trust_only.send(sender1(port), env()["RCPT1_USER"],
                             make_message(env()["SENDER1_USER"], env()["RCPT1_USER"], "Hi", unique_token()));

  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.kind, SmtpFailure::tls) << r.error;
  EXPECT_FALSE(is_permanent_bounce(r));
}

TEST_F(SmtpClientITest, NoStarttlsMeansNoLoginInClearText) {
  const int port = env().port("SMTP_NOTLS_PORT");
  const auto offset = static_cast<std::streamoff>(fs::file_size(env()["SMTP_EVENTS"]));

  const SmtpResult r =
      client_for(465).send(sender1(port), env()["RCPT1_USER"],
                           make_message(env()["SENDER1_USER"], env()["RCPT1_USER"], "Hi", unique_token()));

  ASSERT_FALSE(r.ok);
  int greetings = 0;
  for (const auto& e : events_since(env(), offset)) {
    if (e["listener"] != "notls") continue;
    EXPECT_NE(e["event"], "auth") << e.dump();
    EXPECT_NE(e["event"], "mail") << e.dump();
    if (e["event"] == "ehlo") ++greetings;
  }
  EXPECT_GE(greetings, 1) << "the client never reached the plain-text listener";
}

// A login check: the dialogue up to AUTH, a NOOP and QUIT; never a message.
struct LoginCase {
  const char* name;
  const char* port_key;
  bool implicit_tls;
  const char* password;  // nullptr: the right one
  SmtpFailure kind;
  std::vector<std::string> events;  // the listener's, "auth" with its outcome
};

void PrintTo(const LoginCase& c, std::ostream* os) {
  *os << c.name;
}

class SmtpLoginCheckITest : public SmtpClientITest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(SmtpLoginCheckITest, LogsInAndSaysGoodbyeWithoutMail) {
  const LoginCase& c = GetParam();
  const int port = env().port(c.port_key);
  const auto offset = static_cast<std::streamoff>(fs::file_size(env()["SMTP_EVENTS"]));
  SmtpAccount account = sender1(port);
  if (c.password) account.password = c.password;

  const SmtpResult r = client_for(c.implicit_tls ? port : 465).check_login(account);

  EXPECT_EQ(r.ok, c.kind == SmtpFailure::none) << r.error;
  EXPECT_EQ(r.kind, c.kind) << to_string(r.kind) << ": " << r.error;
  std::vector<std::string> events;
  for (const auto& e : events_since(env(), offset)) {
    std::string name = e["event"];
    if (name == "auth") name += e["ok"] == true ? ":ok" : ":refused";
    events.push_back(name);
  }
  EXPECT_EQ(events, c.events);
  EXPECT_EQ(r.error.find(account.password), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Listeners, SmtpLoginCheckITest,
    ::testing::Values(
        LoginCase{
            "implicit_tls", "SMTPS_PORT", true, nullptr, SmtpFailure::none, {"ehlo", "auth:ok", "quit"}},
        LoginCase{"starttls",
                  "SUBMISSION_PORT",
                  false,
                  nullptr,
                  SmtpFailure::none,
                  {"ehlo", "starttls", "ehlo", "auth:ok", "quit"}},
        LoginCase{"wrong_password",
                  "SUBMISSION_PORT",
                  false,
                  "Wrong-Secret-42",
                  SmtpFailure::auth,
                  {"ehlo", "starttls", "ehlo", "auth:refused"}},
        // No STARTTLS offered: the password is not sent in clear text.
        LoginCase{"no_starttls_offered", "SMTP_NOTLS_PORT", false, nullptr, SmtpFailure::starttls, {"ehlo"}},
        LoginCase{"certificate_for_other_host", "SMTPS_WRONGHOST_PORT", true, nullptr, SmtpFailure::tls, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmtpClientITest, ConcurrentSendsEachArrive) {
  const int port = env().port("SUBMISSION_PORT");
  const SmtpClient client = client_for(465);
  const std::vector<std::string> recipients = {env()["RCPT1_USER"], env()["RCPT2_USER"], env()["RCPT3_USER"],
                                               env()["RCPT1_USER"]};
  std::vector<std::string> tokens(recipients.size());
  std::vector<SmtpResult> results(recipients.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < recipients.size(); ++i) {
    tokens[i] = unique_token();
    threads.emplace_back([&, i] {
      results[i] = client.send(sender1(port), recipients[i],
                               make_message(env()["SENDER1_USER"], recipients[i], "Concurrent", tokens[i]));
    });
  }
  for (auto& t : threads) t.join();

  const char* maildirs[] = {"RCPT1_MAILDIR", "RCPT2_MAILDIR", "RCPT3_MAILDIR", "RCPT1_MAILDIR"};
  for (size_t i = 0; i < recipients.size(); ++i) {
    EXPECT_TRUE(results[i].ok) << results[i].error;
    EXPECT_TRUE(in_maildir(env()[maildirs[i]], tokens[i])) << recipients[i];
  }
}

}  // namespace
}  // namespace quorvel
