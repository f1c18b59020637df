// ImapClient against scripted transports: the exact bytes the client sends and what it makes
// of each server answer, including answers no test server can be made to give.
#include "mail/imap_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::string_literals;

struct Step {
  std::string client;  // what the client must send next, byte for byte
  std::string server;  // what the server then says
};

// Shared by the test and the transport, so the test can inspect it after the client, which owns
// the transport, has run. steps_left counts the script steps not yet matched.
struct Record {
  std::vector<std::string> sent;
  std::string unexpected;  // a write that the script did not expect
  std::size_t steps_left = 0;
  bool tls_at_open = false;
  bool tls_started = false;
  bool closed = false;
};

// Plays a server from a script. Reads hand out at most 3 bytes, so every response arrives in
// pieces. When the script runs dry the server either stays silent (a time-out) or hangs up.
class ScriptedTransport final : public ImapTransport {
 public:
  ScriptedTransport(std::string greeting, std::vector<Step> steps, std::shared_ptr<Record> record)
      : greeting_(std::move(greeting)), steps_(std::move(steps)), record_(std::move(record)) {
    // steps_left starts at the full script, so a client that sends nothing leaves every step
    // unmatched.
    record_->steps_left = steps_.size();
  }

  // Set before connect. open_status and start_tls_status are returned as given and default to
  // success, which lets a case fail the socket or the handshake.
  ImapStatus open_status;
  ImapStatus start_tls_status;
  bool hang_up_when_done = false;

  ImapStatus open(const std::string&, std::uint16_t, bool tls, const std::string&, Deadline) override {
    // Records whether TLS was asked for at open; the greeting is queued only when opening
    // succeeds.
    record_->tls_at_open = tls;
    if (open_status.ok()) inbox_ = greeting_;
    return open_status;
  }
  ImapStatus start_tls(Deadline) override {
    record_->tls_started = true;
    return start_tls_status;
  }
  ImapStatus write(std::string_view bytes, Deadline) override {
    // Each write must equal the next step whole. Anything else, including a write past the end of
    // the script, is kept in unexpected and fails as a protocol error without advancing.
    if (next_ >= steps_.size() || steps_[next_].client != bytes) {
      record_->unexpected += bytes;
      return ImapStatus::failure(ImapFailure::protocol, "unexpected write");
    }
    record_->sent.emplace_back(bytes);
    // A match queues the step's server reply behind anything still unread.
    inbox_ += steps_[next_++].server;
    record_->steps_left = steps_.size() - next_;
    return ImapStatus::success();
  }
  ImapStatus read(std::string& out, Deadline) override {
    // An empty inbox means the script is exhausted: a hang-up if asked for, otherwise a time-out.
    if (inbox_.empty()) {
      if (hang_up_when_done)
        return ImapStatus::failure(ImapFailure::protocol, "connection closed by the server");
      return ImapStatus::failure(ImapFailure::timeout, "timed out");
    }
    // A read returns at most three bytes: "* OK\r\n" reaches the client as "* O" and then "K\r\n",
    // so the client must piece lines and literals together across reads.
    const std::size_t n = std::min<std::size_t>(3, inbox_.size());
    out += inbox_.substr(0, n);
    inbox_.erase(0, n);
    return ImapStatus::success();
  }
  void close() override { record_->closed = true; }

 private:
  std::string greeting_;
  std::vector<Step> steps_;
  std::shared_ptr<Record> record_;
  std::size_t next_ = 0;
  std::string inbox_;
};

// transport points at the transport the client owns. It stays valid while client lives and lets a
// test set its knobs after construction.
struct Session {
  std::shared_ptr<Record> record = std::make_shared<Record>();
  ScriptedTransport* transport = nullptr;
  std::unique_ptr<ImapClient> client;
};

Session make_session(std::string greeting, std::vector<Step> steps) {
  Session s;
  auto transport = std::make_unique<ScriptedTransport>(std::move(greeting), std::move(steps), s.record);
  s.transport = transport.get();
  ImapClientOptions options;
  // The ten seconds appear in the silent_server message "within 10 s"; the scripted transport
  // itself never waits.
  options.timeout = std::chrono::seconds(10);
  s.client = std::make_unique<ImapClient>(options, std::move(transport));
  return s;
}

// The two endpoints differ only in security and port, and the port shows up in messages such as
// "imap.test:993".
const ImapEndpoint implicit_tls{"imap.test", 993, ImapSecurity::implicit_tls, ""};
const ImapEndpoint starttls{"imap.test", 143, ImapSecurity::starttls, ""};
// The greeting already lists capabilities, so the client sends no CAPABILITY before LOGIN.
const std::string caps_greeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n";

struct LoginCase {
  const char* name;
  ImapEndpoint endpoint;
  std::string greeting;
  std::vector<Step> steps;
  std::string password;
  ImapFailure kind;     // of the first failing step, none when connect and login succeed
  std::string message;  // that status's message contains this
  // Whether start_tls must have been called.
  bool tls_started = false;
  // The {} defaults mean success for open and start_tls.
  ImapStatus open_status = {};
  ImapStatus start_tls_status = {};
  bool hang_up_when_done = false;
};

void PrintTo(const LoginCase& c, std::ostream* os) {
  *os << c.name;
}

class LoginTest : public ::testing::TestWithParam<LoginCase> {};

// Connects, logs in only if that worked, then checks the outcome. The client must have written
// exactly the whole script and nothing else.
TEST_P(LoginTest, SendsExactlyTheScriptAndReportsTheOutcome) {
  const LoginCase& c = GetParam();
  Session s = make_session(c.greeting, c.steps);
  s.transport->open_status = c.open_status;
  s.transport->start_tls_status = c.start_tls_status;
  s.transport->hang_up_when_done = c.hang_up_when_done;

  ImapStatus status = s.client->connect(c.endpoint);
  if (status.ok()) status = s.client->login("u@x", c.password);

  EXPECT_EQ(status.kind, c.kind) << status.message;
  EXPECT_NE(status.message.find(c.message), std::string::npos) << status.message;
  if (c.password.size() >= 3) {
    // Neither the message nor the kept server text may carry the password, even when the server
    // echoed it back.
    EXPECT_EQ(status.message.find(c.password), std::string::npos) << status.message;
    EXPECT_EQ(status.server_text.find(c.password), std::string::npos) << status.server_text;
  }
  EXPECT_EQ(s.record->unexpected, "") << "the client sent what the script did not expect";
  EXPECT_EQ(s.record->steps_left, 0u) << "the client stopped before the end of the script";
  // TLS is asked of open only for implicit TLS; STARTTLS opens in plain text.
  EXPECT_EQ(s.record->tls_at_open, c.endpoint.security == ImapSecurity::implicit_tls);
  EXPECT_EQ(s.record->tls_started, c.tls_started);
  // A refused login leaves the session open for another try; any other failure drops it.
  const bool open = c.kind == ImapFailure::none || c.kind == ImapFailure::login;
  EXPECT_EQ(s.client->connected(), open);
}

INSTANTIATE_TEST_SUITE_P(
    Imap, LoginTest,
    ::testing::Values(
        LoginCase{
            "quoted_with_escapes",
            implicit_tls,
            caps_greeting,
            {{"q1 LOGIN \"u@x\" \"pa\\\"ss\\\\\"\r\n", "q1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n"}},
            "pa\"ss\\",
            ImapFailure::none,
            ""},
        LoginCase{"literal_for_eight_bit",
                  implicit_tls,
                  caps_greeting,
                  {{"q1 LOGIN \"u@x\" {5}\r\n", "+ OK\r\n"}, {"p\xc3\xa4ss\r\n", "q1 OK Logged in\r\n"}},
                  "p\xc3\xa4ss",
                  ImapFailure::none,
                  ""},
        LoginCase{"literal_for_crlf_with_untagged_before_the_continuation",
                  implicit_tls,
                  caps_greeting,
                  {{"q1 LOGIN \"u@x\" {4}\r\n", "* OK still here\r\n+ go ahead\r\n"},
                   {"p\r\nw\r\n", "q1 OK yes\r\n"}},
                  "p\r\nw",
                  ImapFailure::none,
                  ""},
        LoginCase{"refused",
                  implicit_tls,
                  caps_greeting,
                  {{"q1 LOGIN \"u@x\" \"Wrong-pass\"\r\n",
                    "q1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"}},
                  "Wrong-pass",
                  ImapFailure::login,
                  "LOGIN failed: [AUTHENTICATIONFAILED] Authentication failed."},
        LoginCase{"echoed_password_is_masked",
                  implicit_tls,
                  caps_greeting,
                  {{"q1 LOGIN \"u@x\" \"Secret-9\"\r\n", "q1 BAD Bad password Secret-9 for u@x\r\n"}},
                  "Secret-9",
                  ImapFailure::login,
                  "LOGIN failed: BAD Bad password ******** for u@x"},
        LoginCase{"literal_refused_before_its_bytes",
                  implicit_tls,
                  caps_greeting,
                  {{"q1 LOGIN \"u@x\" {4}\r\n", "q1 NO [ALERT] No literals\r\n"}},
                  "p\r\nw",
                  ImapFailure::login,
                  "LOGIN failed: [ALERT] No literals"},
        LoginCase{"login_disabled",
                  implicit_tls,
                  "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] ready\r\n",
                  {},
                  "Some-pass",
                  ImapFailure::login,
                  "LOGINDISABLED"},
        LoginCase{"capabilities_asked_when_the_greeting_has_none",
                  implicit_tls,
                  "* OK ready\r\n",
                  {{"q1 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nq1 OK done\r\n"},
                   {"q2 LOGIN \"u@x\" \"Some-pass\"\r\n", "q2 OK in\r\n"}},
                  "Some-pass",
                  ImapFailure::none,
                  ""},
        LoginCase{"starttls_then_fresh_capabilities",
                  starttls,
                  "* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n",
                  {{"q1 STARTTLS\r\n", "q1 OK Begin TLS negotiation now.\r\n"},
                   {"q2 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nq2 OK done\r\n"},
                   {"q3 LOGIN \"u@x\" \"Some-pass\"\r\n", "q3 OK in\r\n"}},
                  "Some-pass",
                  ImapFailure::none,
                  "",
                  true},
        LoginCase{"starttls_not_offered",
                  starttls,
                  caps_greeting,
                  {},
                  "Some-pass",
                  ImapFailure::tls,
                  "does not offer STARTTLS"},
        LoginCase{"starttls_refused",
                  starttls,
                  "* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n",
                  {{"q1 STARTTLS\r\n", "q1 BAD Not now\r\n"}},
                  "Some-pass",
                  ImapFailure::tls,
                  "STARTTLS failed: BAD Not now"},
        LoginCase{"starttls_reply_with_injected_data",
                  starttls,
                  "* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n",
                  {{"q1 STARTTLS\r\n", "q1 OK Go\r\n* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] injected\r\n"}},
                  "Some-pass",
                  ImapFailure::tls,
                  "sent data after its STARTTLS reply"},
        LoginCase{"starttls_handshake_fails",
                  starttls,
                  "* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n",
                  {{"q1 STARTTLS\r\n", "q1 OK Go\r\n"}},
                  "Some-pass",
                  ImapFailure::tls,
                  "bad certificate",
                  true,
                  {},
                  ImapStatus::failure(ImapFailure::tls, "bad certificate")},
        LoginCase{"preauth_on_a_plain_connection",
                  starttls,
                  "* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n",
                  {},
                  "Some-pass",
                  ImapFailure::tls,
                  "PREAUTH"},
        LoginCase{"greeting_bye",
                  implicit_tls,
                  "* BYE Too many connections\r\n",
                  {},
                  "Some-pass",
                  ImapFailure::connect,
                  "refused the connection: Too many connections"},
        LoginCase{"silent_server",
                  implicit_tls,
                  "",
                  {},
                  "Some-pass",
                  ImapFailure::timeout,
                  "no answer from imap.test:993 to the greeting within 10 s"},
        LoginCase{"malformed_greeting",
                  implicit_tls,
                  "* OK [unterminated\r\n",
                  {},
                  "Some-pass",
                  ImapFailure::connect,
                  "malformed response"},
        LoginCase{"not_an_imap_server",
                  implicit_tls,
                  "220 smtp.test ESMTP\r\n",
                  {},
                  "Some-pass",
                  ImapFailure::connect,
                  ""},
        LoginCase{
            "open_fails",
            implicit_tls,
            caps_greeting,
            {},
            "Some-pass",
            ImapFailure::connect,
            "refused",
            false,
            ImapStatus::failure(ImapFailure::connect, "cannot connect to imap.test:993: Connection refused")},
        LoginCase{"hang_up_during_login",
                  implicit_tls,
                  caps_greeting,
                  {{"q1 LOGIN \"u@x\" \"Some-pass\"\r\n", "* BYE Server shutting down\r\n"}},
                  "Some-pass",
                  ImapFailure::protocol,
                  "Server shutting down",
                  false,
                  {},
                  {},
                  true},
        LoginCase{"answer_with_an_unknown_tag",
                  implicit_tls,
                  caps_greeting,
                  {{"q1 LOGIN \"u@x\" \"Some-pass\"\r\n", "q7 OK in\r\n"}},
                  "Some-pass",
                  ImapFailure::protocol,
                  "unknown command tag"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case must end connected over TLS with the same capability list.
struct StarttlsCapabilityCase {
  const char* name;
  std::string greeting;
  std::vector<Step> steps;
};

void PrintTo(const StarttlsCapabilityCase& c, std::ostream* os) {
  *os << c.name;
}

class StarttlsCapabilityTest : public ::testing::TestWithParam<StarttlsCapabilityCase> {};

// Whatever was learnt in plain text is dropped after STARTTLS (RFC 3501 §6.2.1): only the list
// announced over TLS remains, so neither STARTTLS nor LOGINDISABLED survives the upgrade.
TEST_P(StarttlsCapabilityTest, PlainTextCapabilitiesDoNotSurviveTheUpgrade) {
  const StarttlsCapabilityCase& c = GetParam();
  Session s = make_session(c.greeting, c.steps);

  const ImapStatus status = s.client->connect(starttls);

  ASSERT_TRUE(status.ok()) << status.message;
  EXPECT_TRUE(s.record->tls_started);
  EXPECT_EQ(s.record->unexpected, "");
  EXPECT_EQ(s.record->steps_left, 0u);
  // Capabilities are kept in upper case, so IMAP4rev1 is listed as IMAP4REV1, in the order
  // announced over TLS.
  EXPECT_EQ(s.client->capabilities(), (std::vector<std::string>{"IMAP4REV1", "SASL-IR", "AUTH=PLAIN"}));
  EXPECT_FALSE(s.client->has_capability("STARTTLS"));
  EXPECT_FALSE(s.client->has_capability("LOGINDISABLED"));
}

// What the server announces after the upgrade in every case below.
const std::string tls_capability = "* CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN\r\n";

// The plain-text list is learnt in three ways: from the greeting, from a CAPABILITY command, and
// untagged alongside the STARTTLS reply. Each time, the client asks again once TLS is up.
INSTANTIATE_TEST_SUITE_P(
    Imap, StarttlsCapabilityTest,
    ::testing::Values(
        StarttlsCapabilityCase{"from_the_greeting",
                               "* OK [CAPABILITY IMAP4rev1 SASL-IR STARTTLS LOGINDISABLED] ready\r\n",
                               {{"q1 STARTTLS\r\n", "q1 OK Begin TLS negotiation now.\r\n"},
                                {"q2 CAPABILITY\r\n", tls_capability + "q2 OK done\r\n"}}},
        StarttlsCapabilityCase{
            "asked_in_plain_text",
            "* OK ready\r\n",
            {{"q1 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1 SASL-IR STARTTLS LOGINDISABLED\r\nq1 OK done\r\n"},
             {"q2 STARTTLS\r\n", "q2 OK Begin TLS negotiation now.\r\n"},
             {"q3 CAPABILITY\r\n", tls_capability + "q3 OK done\r\n"}}},
        StarttlsCapabilityCase{"untagged_with_the_starttls_reply",
                               "* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n",
                               {{"q1 STARTTLS\r\n",
                                 "* CAPABILITY IMAP4rev1 SASL-IR STARTTLS LOGINDISABLED\r\nq1 OK Begin TLS "
                                 "negotiation now.\r\n"},
                                {"q2 CAPABILITY\r\n", tls_capability + "q2 OK done\r\n"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs one session through every read-only command. The replies mix in unsolicited data the client
// must sort out: an EXISTS inside SEARCH, FETCH lines split across responses, and a FETCH for
// another message.
TEST(ImapClientSession, ExamineSearchFetchLogout) {
  Session s = make_session(
      caps_greeting,
      {{"q1 LOGIN \"u@x\" \"pw-123\"\r\n", "q1 OK in\r\n"},
       {"q2 EXAMINE \"INBOX\"\r\n",
        "* FLAGS (\\Answered \\Seen)\r\n* OK [PERMANENTFLAGS ()] Read-only mailbox.\r\n* 3 EXISTS\r\n* 1 "
        "RECENT\r\n"
        "* OK [UNSEEN 2] First unseen.\r\n* OK [UIDVALIDITY 1797335698] UIDs valid\r\n* OK [UIDNEXT 12] "
        "Next\r\n"
        "q2 OK [READ-ONLY] Examine completed.\r\n"},
       {"q3 SEARCH SINCE 07-Mar-2026\r\n", "* SEARCH 2\r\n* 4 EXISTS\r\n* SEARCH 3 4\r\nq3 OK done\r\n"},
       {"q4 UID SEARCH ALL\r\n", "* SEARCH 9 10 11\r\nq4 OK done\r\n"},
       {"q5 FETCH 2:3 (FLAGS BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])\r\n",
        "* 3 FETCH (FLAGS ())\r\n* 2 FETCH (FLAGS (\\Seen) BODY[HEADER.FIELDS (FROM SUBJECT)] {9}\r\nFrom: "
        "a\r\n)\r\n"
        "* 3 FETCH (BODY[HEADER.FIELDS (FROM SUBJECT)] {9}\r\nFrom: b\r\n)\r\nq5 OK done\r\n"},
       {"q6 UID FETCH 10 (UID RFC822.SIZE BODY.PEEK[])\r\n",
        "* 1 FETCH (FLAGS (\\Deleted))\r\n* 3 FETCH (UID 10 RFC822.SIZE 4 BODY[] {4}\r\nx\0y\n)\r\nq6 OK done\r\n"s},
       {"q7 LOGOUT\r\n", "* BYE Logging out\r\n"}});
  s.transport->hang_up_when_done = true;  // the server closes right after its BYE
  ASSERT_TRUE(s.client->connect(implicit_tls).ok());
  ASSERT_TRUE(s.client->login("u@x", "pw-123").ok());

  // With no name given, examine sends "INBOX" quoted, as step q2 requires.
  const auto box = s.client->examine();
  ASSERT_TRUE(box.ok()) << box.status.message;
  EXPECT_EQ(box.value.exists, 3u);
  EXPECT_EQ(box.value.recent, 1u);
  // unseen, uid_validity and uid_next come from the untagged OK response codes, and read_only from
  // the tagged [READ-ONLY].
  EXPECT_EQ(box.value.unseen, 2u);
  EXPECT_EQ(box.value.uid_validity, 1797335698u);
  EXPECT_EQ(box.value.uid_next, 12u);
  EXPECT_EQ(box.value.flags, (std::vector<std::string>{"\\Answered", "\\Seen"}));
  EXPECT_TRUE(box.value.read_only);

  const auto since = s.client->search("SINCE " + format_imap_date(std::chrono::year(2026) / 3 / 7));
  ASSERT_TRUE(since.ok());
  // The two untagged SEARCH lines are joined in order, 2 then 3 and 4, past the EXISTS between
  // them.
  EXPECT_EQ(since.value, (std::vector<std::uint32_t>{2, 3, 4}));
  const auto uids = s.client->uid_search("ALL");
  ASSERT_TRUE(uids.ok());
  EXPECT_EQ(uids.value, (std::vector<std::uint32_t>{9, 10, 11}));

  ImapFetchRequest headers;
  headers.flags = true;
  headers.sections = {"HEADER.FIELDS (FROM SUBJECT)"};
  // The request goes out as BODY.PEEK so that fetching sets no \Seen. The two untagged lines for
  // message 3 are merged into one entry, giving two messages, not three.
  const auto fetched = s.client->fetch("2:3", headers);
  ASSERT_TRUE(fetched.ok()) << fetched.status.message;
  ASSERT_EQ(fetched.value.size(), 2u);
  EXPECT_EQ(fetched.value[0].sequence, 2u);
  EXPECT_TRUE(fetched.value[0].has_flag("\\Seen"));
  EXPECT_EQ(*fetched.value[0].section("HEADER.FIELDS (FROM SUBJECT)"), "From: a\r\n");
  EXPECT_EQ(fetched.value[1].sequence, 3u);
  EXPECT_FALSE(fetched.value[1].has_flag("\\Seen"));
  // Section names are matched without regard to case.
  EXPECT_EQ(*fetched.value[1].section("header.fields (from subject)"), "From: b\r\n");

  ImapFetchRequest whole;
  whole.size = true;
  whole.sections = {""};
  const auto by_uid = s.client->uid_fetch("10", whole);
  ASSERT_TRUE(by_uid.ok()) << by_uid.status.message;
  ASSERT_EQ(by_uid.value.size(), 1u) << "the unsolicited FETCH for message 1 has no UID and is left out";
  EXPECT_EQ(by_uid.value[0].uid, 10u);
  EXPECT_EQ(by_uid.value[0].size, 4u);
  // The literal {4} holds a NUL; the s suffix keeps it in the expected string, which a plain char
  // pointer would cut off.
  EXPECT_EQ(*by_uid.value[0].section(""), "x\0y\n"s);

  // A BYE followed by a hang-up is the normal end of LOGOUT and counts as success; the transport
  // is closed.
  EXPECT_TRUE(s.client->logout().ok());
  EXPECT_FALSE(s.client->connected());
  EXPECT_TRUE(s.record->closed);
  EXPECT_EQ(s.record->unexpected, "");
  EXPECT_EQ(s.record->steps_left, 0u);
}

// Another client expunges message 2 while a UID FETCH runs: the server reports it in between,
// so UID 12 answers as message 3 and then, with the rest of its data, as message 2. Gathered
// by UID, no message takes another's data; and a UIDVALIDITY announced later is kept.
TEST(ImapClientSession, UidFetchGathersByUidAcrossAnExpunge) {
  Session s = make_session(
      caps_greeting,
      {{"q1 EXAMINE \"INBOX\"\r\n",
        "* 3 EXISTS\r\n* OK [UIDVALIDITY 41] UIDs valid\r\nq1 OK [READ-ONLY] done\r\n"},
       {"q2 UID FETCH 10,12 (UID BODY.PEEK[HEADER])\r\n",
        "* 1 FETCH (UID 10 BODY[HEADER] {9}\r\nFrom: a\r\n)\r\n* 3 FETCH (UID 12)\r\n* 2 EXPUNGE\r\n"
        "* 2 FETCH (UID 12 BODY[HEADER] {9}\r\nFrom: c\r\n)\r\n* 1 FETCH (FLAGS (\\Seen))\r\nq2 OK done\r\n"},
       {"q3 UID SEARCH ALL\r\n", "* OK [UIDVALIDITY 42] renumbered\r\n* SEARCH 1\r\nq3 OK done\r\n"}});
  ASSERT_TRUE(s.client->connect(implicit_tls).ok());
  ASSERT_TRUE(s.client->examine().ok());
  EXPECT_EQ(s.client->uid_validity(), 41u);
  ImapFetchRequest headers;
  headers.sections = {"HEADER"};
  const auto fetched = s.client->uid_fetch("10,12", headers);
  ASSERT_TRUE(fetched.ok()) << fetched.status.message;
  ASSERT_EQ(fetched.value.size(), 2u);
  EXPECT_EQ(fetched.value[0].uid, 10u);
  EXPECT_EQ(*fetched.value[0].section("HEADER"), "From: a\r\n");
  EXPECT_EQ(fetched.value[1].uid, 12u);
  // The sequence number is the last one reported for UID 12, after the expunge.
  EXPECT_EQ(fetched.value[1].sequence, 2u);
  EXPECT_EQ(*fetched.value[1].section("HEADER"), "From: c\r\n");
  EXPECT_EQ(s.client->uid_validity(), 41u);
  ASSERT_TRUE(s.client->uid_search("ALL").ok());
  // The UIDVALIDITY in q3's untagged OK replaces 41.
  EXPECT_EQ(s.client->uid_validity(), 42u);
}

struct RefusalCase {
  const char* name;
  std::string reply;    // the tagged refusal after its tag
  std::string message;  // what follows "{COMMAND} failed: "
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Each refused operation reports its own kind, and the session stays usable.
TEST_P(RefusalTest, KindAndServerTextThenTheSessionGoesOn) {
  const RefusalCase& c = GetParam();
  Session s =
      make_session(caps_greeting, {{"q1 LOGIN \"u@x\" \"pw-123\"\r\n", "q1 OK in\r\n"},
                                   {"q2 EXAMINE \"Nope\"\r\n", "q2 " + c.reply},
                                   {"q3 SEARCH ALL\r\n", "q3 " + c.reply},
                                   {"q4 FETCH 1 (FLAGS)\r\n", "q4 " + c.reply},
                                   {"q5 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1\r\nq5 OK done\r\n"}});
  ASSERT_TRUE(s.client->connect(implicit_tls).ok());
  ASSERT_TRUE(s.client->login("u@x", "pw-123").ok());
  ImapFetchRequest flags;
  flags.flags = true;
  // A braced initialiser evaluates left to right, so the three calls send q2, q3 and q4 in script
  // order.
  const ImapStatus results[] = {s.client->examine("Nope").status, s.client->search("ALL").status,
                                s.client->fetch("1", flags).status};
  const ImapFailure kinds[] = {ImapFailure::select, ImapFailure::search, ImapFailure::fetch};
  const char* names[] = {"EXAMINE", "SEARCH", "FETCH"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i].kind, kinds[i]) << results[i].message;
    // A NO drops its keyword and keeps the code and text, while a BAD keeps the word BAD, as the
    // two cases show.
    EXPECT_EQ(results[i].message, std::string(names[i]) + " failed: " + c.message);
  }
  EXPECT_TRUE(s.client->connected());
  // q5 still gets through, so the session survived all three refusals.
  EXPECT_TRUE(s.client->capability().ok());
}

INSTANTIATE_TEST_SUITE_P(
    Imap, RefusalTest,
    ::testing::Values(RefusalCase{"no", "NO [NONEXISTENT] Mailbox doesn't exist: Nope\r\n",
                                  "[NONEXISTENT] Mailbox doesn't exist: Nope"},
                      RefusalCase{"bad", "BAD Error in IMAP command\r\n", "BAD Error in IMAP command"}),
    [](const auto& info) { return std::string(info.param.name); });

// A non-number in SEARCH fails that call with an empty result. Unlike an unparsable response, it
// keeps the connection: the second SEARCH succeeds as q2.
TEST(ImapClientSession, MalformedSearchResultIsAnErrorButTheSessionGoesOn) {
  Session s = make_session(caps_greeting, {{"q1 SEARCH ALL\r\n", "* SEARCH 1 two 3\r\nq1 OK done\r\n"},
                                           {"q2 SEARCH ALL\r\n", "* SEARCH 1\r\nq2 OK done\r\n"}});
  ASSERT_TRUE(s.client->connect(implicit_tls).ok());
  const auto bad = s.client->search("ALL");
  EXPECT_EQ(bad.status.kind, ImapFailure::protocol);
  EXPECT_TRUE(bad.value.empty());
  const auto good = s.client->search("ALL");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value, std::vector<std::uint32_t>{1});
}

TEST(ImapClientSession, UnparsableResponseDropsTheConnection) {
  // The FETCH line lacks its closing parenthesis, so the response cannot be parsed and the client
  // closes the connection.
  Session s = make_session(caps_greeting, {{"q1 FETCH 1 (FLAGS)\r\n", "* 1 FETCH (FLAGS (\\Seen)\r\n"}});
  ASSERT_TRUE(s.client->connect(implicit_tls).ok());
  ImapFetchRequest flags;
  flags.flags = true;
  const auto r = s.client->fetch("1", flags);
  EXPECT_EQ(r.status.kind, ImapFailure::protocol);
  EXPECT_NE(r.status.message.find("malformed response"), std::string::npos) << r.status.message;
  EXPECT_FALSE(s.client->connected());
  EXPECT_TRUE(s.record->closed);
  EXPECT_EQ(s.client->search("ALL").status.kind, ImapFailure::protocol);  // nothing is sent any more
  EXPECT_EQ(s.record->unexpected, "");
}

// Each request here is rejected before a byte is written, with the failure kind of its own
// command, and the session stays connected.
TEST(ImapClientSession, RequestsThatCannotBeSentFailWithoutAWord) {
  Session s = make_session(caps_greeting, {});
  ASSERT_TRUE(s.client->connect(implicit_tls).ok());
  ImapFetchRequest nothing;
  ImapFetchRequest peek;
  peek.sections = {"HEADER] FLAGS ("};
  // The s suffix keeps the NUL inside the password; a password holding a NUL is refused as a login
  // failure.
  EXPECT_EQ(s.client->login("u@x", "nul\0byte"s).kind, ImapFailure::login);
  // A mailbox name with non-ASCII bytes is refused rather than sent.
  EXPECT_EQ(s.client
                ->examine("Entw\xc3\xbc"
                          "rfe")
                .status.kind,
            ImapFailure::select);
  // A CRLF in the criteria would end the line and start a second command, so it is refused.
  EXPECT_EQ(s.client->search("ALL\r\nq9 STORE 1 +FLAGS (\\Seen)").status.kind, ImapFailure::search);
  // "1:x" is not a valid sequence set.
  EXPECT_EQ(s.client->fetch("1:x", peek).status.kind, ImapFailure::fetch);
  // A request that names no item has nothing to fetch.
  EXPECT_EQ(s.client->fetch("1", nothing).status.kind, ImapFailure::fetch);
  // A "]" in a section name would close BODY.PEEK[ early.
  EXPECT_EQ(s.client->fetch("1", peek).status.kind, ImapFailure::fetch);
  EXPECT_TRUE(s.record->sent.empty());
  EXPECT_EQ(s.record->unexpected, "");
  EXPECT_TRUE(s.client->connected());
}

// A call from a thread other than the one that connected the client fails as a protocol error
// whose message mentions threads, and nothing is sent.
TEST(ImapClientSession, UseFromAnotherThreadIsRefused) {
  Session s = make_session(caps_greeting, {});
  ASSERT_TRUE(s.client->connect(implicit_tls).ok());
  ImapResult<std::vector<std::uint32_t>> from_other_thread;
  std::thread([&] { from_other_thread = s.client->search("ALL"); }).join();
  EXPECT_EQ(from_other_thread.status.kind, ImapFailure::protocol);
  EXPECT_NE(from_other_thread.status.message.find("thread"), std::string::npos);
  EXPECT_TRUE(s.record->sent.empty());
}

// Before connect, login and examine fail as protocol errors. logout has nothing to end and
// succeeds, and nothing is written.
TEST(ImapClientSession, OperationsBeforeConnectFail) {
  Session s = make_session(caps_greeting, {});
  EXPECT_EQ(s.client->login("u@x", "pw-123").kind, ImapFailure::protocol);
  EXPECT_EQ(s.client->examine().status.kind, ImapFailure::protocol);
  EXPECT_TRUE(s.client->logout().ok());
  EXPECT_TRUE(s.record->sent.empty());
}

}  // namespace
}  // namespace quorvel
