// The inbox scan against the loopback Dovecot, with real-format messages placed in a private
// mailbox: flags, current nodes, log lines, the replied and unsubscribe lists, and the same
// findings whether messages are read headers-first or downloaded whole.
#include <gtest/gtest.h>

#include <map>

#include "checks/inbox_scanner.h"
#include "checks/reply_flow.h"
#include "mail/imap_client.h"
#include "mail/imap_socket_transport.h"
#include "model/address.h"
#include "model/tracking_entry.h"
#include "support/cutting_proxy.h"
#include "support/mailbox_fixture.h"
#include "support/tapped_transport.h"
#include "support/workspace.h"

namespace quorvel {
namespace {

const char* kFixtures[] = {
    "thunderbird_reply.eml",
    "outlook_reply.eml",
    "outlook_read_receipt.eml",
    "reply_with_disposition_notification_to.eml",
    "gmail_vacation_auto_replied.eml",
    "exchange_ooo_auto_response_suppress.eml",
    "abwesend_reply_without_auto_headers.eml",
    "postfix_dsn_user_unknown.eml",
    "qmail_failure_notice.eml",
    "unsubscribe_request_from_stranger.eml",
    "exim_mail_delivery_failed.eml",
    "exchange2016_ndr_recipient_not_found.eml",
    "gmail_address_not_found.eml",
    "colleague_fwd_bounce_rate_proposal.eml",
    "reply_subject_mentions_bounce.eml",
    "postfix_dsn_delayed.eml",
    "exim_delay_warning.eml",
};

const char* kContacts[] = {
    "Frank.Weber@example.org",     "grace.liu@example.com",    "ben.carter@example.com",
    "karl.jensen@example.org",     "emma.laurent@example.com", "chloe.martin@example.com",
    "joerg.schneider@example.org", "marta.keller@example.org", "tomasz.wrobel@example.org",
    "jonas.berg@example.com",      "s.lindqvist@example.org",  "rahul.mehta@example.com",
    "lena.vogt@example.org",       "nina.petrova@example.org", "oskar.lund@example.com"};

// The first step went to every contact; the bounce fixtures return these messages of ours.
const std::map<std::string, std::string> kReturnedIds = {
    {"marta.keller@example.org", "<6f1d2c0e-7a7b-4b8e-9a43-0c2f55d1e9a1@quorvel>"},
    {"tomasz.wrobel@example.org", "<3d4e5f6a-7b8c-4d9e-a0f1-2b3c4d5e6f7a@quorvel>"},
    {"jonas.berg@example.com", "<0b7e1c55-3f3d-4d16-9b0b-7a9c1f0e4d22@quorvel>"},
    {"s.lindqvist@example.org", "<9a4b2c1d-0e3f-4a5b-8c7d-6e5f4a3b2c1d@quorvel>"},
    {"rahul.mehta@example.com", "<7c8d9e0f-1a2b-4c3d-8e4f-5a6b7c8d9e0f@quorvel>"}};

// A fixture with one header line replaced, for variants of a real message.
std::string variant(const char* fixture, const std::string& header, const std::string& line) {
  std::string text = testing::read_file(testing::fixture(std::string("mail/") + fixture));
  const size_t at = text.find("\n" + header + ":");
  const size_t end = text.find('\n', at + 1);
  return text.substr(0, at + 1) + line + text.substr(end);
}

// Every BODYSTRUCTURE list in `lines` replaced by NIL, as a server whose answers cannot be read;
// `count` grows by the number replaced.
std::string without_body_structures(std::string lines, int& count) {
  static const std::string kItem = "BODYSTRUCTURE (";
  for (size_t at = lines.find(kItem); at != std::string::npos; at = lines.find(kItem, at)) {
    const size_t open = at + kItem.size() - 1;
    int depth = 0;
    bool quoted = false;
    size_t close = open;
    for (; close < lines.size(); ++close) {
      const char c = lines[close];
      if (quoted) {
        if (c == '\\')
          ++close;
        else if (c == '"')
          quoted = false;
      } else if (c == '"') {
        quoted = true;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        break;
      }
    }
    if (close >= lines.size()) break;
    lines.replace(open, close + 1 - open, "NIL");
    ++count;
    at = open;
  }
  return lines;
}

// A workspace with one campaign and the settings of a scanner reading `user`'s inbox.
struct ScanWorkspace : testing::Workspace {
  explicit ScanWorkspace(const testing::MailEnv& mail, std::string start = "2026-03-10T12:00:00Z") {
    seed(start);
    imap.ca_file = mail["TEST_CA"];
    seeded = tracking();
  }
  void seed(const std::string& start) {
    auto s = state.lock();
    auto c = std::make_shared<Campaign>("C", clock.now());
    auto& d = c->edit(s);
    auto s1 = std::make_unique<StepNode>("s1", 0, 0, "T");
    s1->connections["next"] = "c1";
    auto s2 = std::make_unique<StepNode>("s2", 0, 0, "T");
    s2->connections["next"] = "s3";
    d.flow_nodes.insert({"s1", std::move(s1)});
    d.flow_nodes.insert({"s2", std::move(s2)});
    d.flow_nodes.insert({"s3", std::make_unique<StepNode>("s3", 0, 0, "T")});
    d.flow_nodes.insert({"c1", std::make_unique<ConditionNode>("c1", 0, 0, "If replied")});
    for (const char* a : kContacts) {
      const std::string email = normalize(a);
      d.contacts.push_back(Json{{"name", a}, {"email", a}});
      d.contact_current_nodes.insert({email, std::string("s2")});
      const auto returned = kReturnedIds.find(email);
      StepSend first;
      first.sent_at = "2026-03-10T11:00:00Z";
      first.message_id = returned != kReturnedIds.end() ? returned->second : "<s1." + email + "@quorvel.test>";
      first.subject = "Quick question";
      d.email_tracking.update(email, [&](Json& e) { TrackingEntryEdit(e).record_step("s1", first); });
    }
    d.contact_current_nodes["frank.weber@example.org"] = "s1";  // next is "If replied": keeps going
    d.campaign_start_time = parse_iso_utc(start);
    s->campaigns.insert({"C", c});
    campaign = c;
  }
  static std::string normalize(const char* a) { return normalize_email(a); }
  Json tracking() {
    auto s = state.lock();
    Json out = Json::object();
    for (const auto& [a, e] : campaign->view(s).email_tracking) out[a] = e.to_json();
    return out;
  }
  Json nodes() {
    auto s = state.lock();
    Json out = Json::object();
    for (const auto& [a, n] : campaign->view(s).contact_current_nodes) out[a] = n ? Json(*n) : Json(nullptr);
    return out;
  }

  std::shared_ptr<Campaign> campaign;
  ImapSettings imap;
  Json seeded;  // the entries before any scan: the first step's records
};

class InboxScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = testing::MailEnv::from_environment();
    ASSERT_TRUE(found) << "QUORVEL_MAIL_ENV is not set: start tests/servers/mailstack.sh or run through CTest";
    mail.emplace(*found);
    user = testing::make_mail_user(*mail, "Scan-pass-1", "scan");
    int n = 0;
    for (const char* f : kFixtures)
      testing::plant_message(user, "m" + std::to_string(n++) + ".eml", testing::read_file(testing::fixture(std::string("mail/") + f)),
                             std::time(nullptr));
    // Grace replies twice (the earlier reply counts); bounced Marta also "replies" in the same scan.
    testing::plant_message(user, "m-early.eml", variant("outlook_reply.eml", "Date", "Date: Tue, 10 Mar 2026 13:40:00 +0000"),
                           std::time(nullptr));
    testing::plant_message(user, "m-bounced.eml",
                           variant("outlook_reply.eml", "From", "From: Marta Keller <marta.keller@example.org>"),
                           std::time(nullptr));
    sender = Json{{"email", user.address}, {"password", user.password}, {"imap_server", "localhost"},
                  {"imap_port", (*mail)["IMAPS_PORT"]}};
  }
  std::optional<testing::MailEnv> mail;
  testing::MailUser user;
  Json sender;
};

TEST_F(InboxScannerTest, FindsRepliesReceiptsAndBouncesAndAppliesThem) {
  ScanWorkspace w(*mail);
  InboxScanner scanner(w.state, w.store, w.lists, w.log, w.clock, w.imap);
  scanner.check_inbox_for_responses(sender, w.campaign);

  const Json t = w.tracking();
  const Json nodes = w.nodes();
  EXPECT_EQ(t["marta.keller@example.org"]["bounced"], true);
  EXPECT_EQ(t["tomasz.wrobel@example.org"]["bounced"], true);  // found through the returned original
  for (const char* bounced : {"jonas.berg@example.com", "s.lindqvist@example.org", "rahul.mehta@example.com"})
    EXPECT_EQ(t[bounced]["bounced"], true) << bounced;
  EXPECT_EQ(t["marta.keller@example.org"]["replied"], false);  // a bounce in the same scan wins
  EXPECT_EQ(t["grace.liu@example.com"]["replied_at"], "2026-03-10T13:40:00Z");
  EXPECT_EQ(nodes["marta.keller@example.org"], nullptr);
  EXPECT_EQ(t["ben.carter@example.com"]["open_source"], "return_receipt");
  EXPECT_EQ(t["ben.carter@example.com"]["opened_at"], "2026-03-10T13:41:12Z");
  // A reply that asks for a receipt is a reply.
  EXPECT_EQ(t["karl.jensen@example.org"]["open_source"], "reply");
  EXPECT_EQ(t["karl.jensen@example.org"]["replied"], true);
  EXPECT_EQ(t["frank.weber@example.org"]["replied_at"], "2026-03-10T13:46:19Z");
  EXPECT_EQ(t["frank.weber@example.org"]["open_source"], "reply");
  EXPECT_EQ(nodes["frank.weber@example.org"], "s1");
  EXPECT_EQ(nodes["grace.liu@example.com"], nullptr);
  // Mail that speaks of bounces is no bounce: a colleague's note quoting Grace's address, and
  // Lena's own reply.
  EXPECT_FALSE(t["grace.liu@example.com"].value("bounced", false));
  EXPECT_EQ(t["lena.vogt@example.org"]["replied"], true);
  EXPECT_FALSE(t["lena.vogt@example.org"].value("bounced", false));
  // Delay warnings: the message may still arrive.
  for (const char* delayed : {"nina.petrova@example.org", "oskar.lund@example.com"}) {
    EXPECT_FALSE(t[delayed].value("bounced", false)) << delayed;
    EXPECT_EQ(nodes[delayed], "s2") << delayed;
  }
  for (const char* automatic : {"emma.laurent@example.com", "chloe.martin@example.com", "joerg.schneider@example.org"})
    EXPECT_FALSE(t[automatic].value("replied", false)) << automatic;

  EXPECT_TRUE(w.logged("📬 Checking 19 emails for campaign 'C'"));
  EXPECT_TRUE(w.logged("  ❌ BOUNCED: marta.keller@example.org"));
  EXPECT_TRUE(w.logged("  📬 OPENED (receipt): ben.carter@example.com"));
  EXPECT_TRUE(w.logged("  📩 REPLY: frank.weber@example.org – continuing"));
  EXPECT_TRUE(
      w.logged("  📩 REPLY: grace.liu@example.com – STOPPED (Next node is a step - stopping for reply)"));
  EXPECT_TRUE(w.logged("✅ Inbox check complete: 4 replies, 1 opens, 5 bounces for 'C'"));
  EXPECT_TRUE(w.lists.replied_emails().contains("grace.liu@example.com"));
  EXPECT_TRUE(std::filesystem::exists(w.store.data_file()));

  // Nothing was marked as seen.
  ImapClient check(testing::imap_options(*mail));
  ASSERT_TRUE(check.connect(testing::imap_endpoint(*mail, ImapSecurity::implicit_tls)).ok());
  ASSERT_TRUE(check.login(user.address, user.password).ok());
  ASSERT_TRUE(check.examine().ok());
  ImapFetchRequest flags;
  flags.flags = true;
  auto fetched = check.fetch("1:*", flags);
  ASSERT_TRUE(fetched.ok());
  ASSERT_EQ(fetched.value.size(), std::size(kFixtures) + 2);
  for (const auto& m : fetched.value) EXPECT_FALSE(m.has_flag("\\Seen")) << m.sequence;

  // A second scan changes nothing more.
  scanner.check_inbox_for_responses(sender, w.campaign);
  EXPECT_EQ(w.log_lines().back(), "✅ Inbox check complete: 0 replies, 0 opens, 0 bounces for 'C'");
}

// Re-enabling Grace puts her back on the step her reply stopped her at; the replies already in
// the inbox are not counted again by the next scan, a reply written after it is.
TEST_F(InboxScannerTest, ReenabledContactStaysEnabledUntilItRepliesAgain) {
  ScanWorkspace w(*mail);
  InboxScanner scanner(w.state, w.store, w.lists, w.log, w.clock, w.imap);
  scanner.check_inbox_for_responses(sender, w.campaign);
  ASSERT_EQ(w.nodes()["grace.liu@example.com"], nullptr);

  w.clock.set(*parse_iso_utc("2026-03-12T08:00:00Z"));
  const ReenableReport r =
      reenable_replied_contacts(w.state, w.lists, {"grace.liu@example.com"}, w.clock.now());
  EXPECT_EQ(r.back_in_flow, (std::vector<std::string>{"grace.liu@example.com → s2 in 'C'"}));
  EXPECT_FALSE(w.lists.replied_emails().contains("grace.liu@example.com"));

  scanner.check_inbox_for_responses(sender, w.campaign);
  EXPECT_EQ(w.tracking()["grace.liu@example.com"]["replied"], false);
  EXPECT_EQ(w.nodes()["grace.liu@example.com"], "s2");
  EXPECT_FALSE(w.lists.replied_emails().contains("grace.liu@example.com"));

  testing::plant_message(user, "m-again.eml",
                         variant("outlook_reply.eml", "Date", "Date: Thu, 12 Mar 2026 09:00:00 +0000"),
                         std::time(nullptr));
  scanner.check_inbox_for_responses(sender, w.campaign);
  EXPECT_EQ(w.tracking()["grace.liu@example.com"]["replied_at"], "2026-03-12T09:00:00Z");
  EXPECT_EQ(w.nodes()["grace.liu@example.com"], nullptr);
  EXPECT_TRUE(w.lists.replied_emails().contains("grace.liu@example.com"));
}

TEST_F(InboxScannerTest, HeadersFirstFindsExactlyWhatTheFullDownloadFinds) {
  ScanWorkspace quick(*mail), full(*mail);
  InboxScanner a(quick.state, quick.store, quick.lists, quick.log, quick.clock, quick.imap);
  InboxScanner b(full.state, full.store, full.lists, full.log, full.clock, full.imap);
  b.set_full_download(true);
  a.check_inbox_for_responses(sender, quick.campaign);
  b.check_inbox_for_responses(sender, full.campaign);
  EXPECT_EQ(quick.tracking(), full.tracking());
  EXPECT_EQ(quick.nodes(), full.nodes());
  EXPECT_EQ(quick.log_lines(), full.log_lines());
  EXPECT_LT(a.last_bytes_received(), b.last_bytes_received());
}

// A server whose BODYSTRUCTURE answers cannot be read costs the headers-first scan nothing:
// each such message is judged whole, and the findings are those of the full download.
TEST_F(InboxScannerTest, MessagesWithoutAReadableBodyStructureAreJudgedWhole) {
  ScanWorkspace unreadable(*mail), full(*mail);
  auto replaced = std::make_shared<int>(0);
  unreadable.imap.transport = [ca = (*mail)["TEST_CA"], replaced] {
    testing::TransportTaps taps;
    taps.server_lines = [replaced](std::string lines) {
      return without_body_structures(std::move(lines), *replaced);
    };
    return std::make_unique<testing::TappedTransport>(ca, std::move(taps));
  };
  InboxScanner a(unreadable.state, unreadable.store, unreadable.lists, unreadable.log, unreadable.clock,
                 unreadable.imap);
  InboxScanner b(full.state, full.store, full.lists, full.log, full.clock, full.imap);
  b.set_full_download(true);
  a.check_inbox_for_responses(sender, unreadable.campaign);
  b.check_inbox_for_responses(sender, full.campaign);
  EXPECT_EQ(*replaced, static_cast<int>(std::size(kFixtures)) + 2);
  const Json t = unreadable.tracking();
  EXPECT_TRUE(t.contains("marta.keller@example.org") && t["marta.keller@example.org"]["bounced"] == true);
  EXPECT_EQ(t, full.tracking());
  EXPECT_EQ(unreadable.nodes(), full.nodes());
  EXPECT_EQ(unreadable.log_lines(), full.log_lines());
}

// Makes Dovecot number what is in the mailbox, so that a message planted next comes last.
void number_the_mailbox(const testing::MailEnv& mail, const testing::MailUser& user) {
  ImapClient imap(testing::imap_options(mail));
  ASSERT_TRUE(imap.connect(testing::imap_endpoint(mail, ImapSecurity::implicit_tls)).ok());
  ASSERT_TRUE(imap.login(user.address, user.password).ok());
  ASSERT_TRUE(imap.examine().ok());
  imap.logout();
}

// Server bytes of a whole scan of `user`'s inbox through a relay, measured on a workspace of
// its own; `scan` runs it.
template <class Scan>
uint64_t bytes_of_a_scan(const testing::MailEnv& mail, Json sender, Scan scan) {
  testing::CuttingProxy counter(static_cast<uint16_t>(mail.port("IMAPS_PORT")), std::nullopt);
  sender["imap_port"] = counter.port();
  ScanWorkspace w(mail);
  InboxScanner scanner(w.state, w.store, w.lists, w.log, w.clock, w.imap);
  scan(scanner, sender, w);
  return counter.server_bytes();
}

// A connection lost in the middle of the read applies nothing, although replies and receipts
// were already read: the scan is a failed read, in either mode.
TEST_F(InboxScannerTest, ConnectionLostMidFetchAppliesNothing) {
  // Last in the mailbox, a bounce returning a campaign message with a 2 MB attachment: the cut
  // falls inside it, after everything else has been read and judged.
  std::string bounce = testing::read_file(testing::fixture("mail/postfix_dsn_user_unknown.eml"));
  const std::string end = "--=-vbQ0e4yNfV3mZ2pB8kX1dA==--";
  std::string attachment =
      "--=-vbQ0e4yNfV3mZ2pB8kX1dA==\nContent-Type: application/pdf; name=\"price_list.pdf\"\n"
      "Content-Disposition: attachment; filename=\"price_list.pdf\"\nContent-Transfer-Encoding: base64\n\n";
  for (int line = 0; line < 27000; ++line) attachment += std::string(76, 'Q') + "\n";
  ASSERT_NE(bounce.find(end), std::string::npos);
  bounce.insert(bounce.find(end), attachment);
  number_the_mailbox(*mail, user);
  testing::plant_message(user, "m-large-bounce.eml", bounce, std::time(nullptr));

  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full download" : "headers first");
    const auto scan = [full](InboxScanner& scanner, const Json& account, ScanWorkspace& w) {
      scanner.set_full_download(full);
      return scanner.check_inbox_for_responses(account, w.campaign);
    };
    const uint64_t total =
        bytes_of_a_scan(*mail, sender, [&](InboxScanner& sc, const Json& a, ScanWorkspace& w) {
          EXPECT_TRUE(scan(sc, a, w));
          EXPECT_TRUE(w.logged("✅ Inbox check complete: 4 replies, 1 opens, 5 bounces for 'C'"));
        });
    ASSERT_GT(total, 2'000'000u);

    ScanWorkspace w(*mail);
    const Json nodes_before = w.nodes();
    testing::CuttingProxy proxy(static_cast<uint16_t>(mail->port("IMAPS_PORT")), total - 1'000'000);
    Json account = sender;
    account["imap_port"] = proxy.port();
    InboxScanner scanner(w.state, w.store, w.lists, w.log, w.clock, w.imap);
    EXPECT_FALSE(scan(scanner, account, w));
    EXPECT_TRUE(proxy.cut());
    EXPECT_EQ(w.tracking(), w.seeded);
    EXPECT_EQ(w.nodes(), nodes_before);
    EXPECT_TRUE(w.lists.replied_emails().empty());
    EXPECT_FALSE(std::filesystem::exists(w.store.data_file()));
    ASSERT_FALSE(w.log_lines().empty());
    EXPECT_EQ(w.log_lines().back().rfind("[CHECK FAILED] " + user.address + ": ", 0), 0u)
        << w.log_lines().back();
  }
}

// The unsubscribe scan cut short in its second batch adds none of the requests of the first.
TEST_F(InboxScannerTest, ConnectionLostMidUnsubscribeScanAddsNothing) {
  for (int i = 0; i < 150; ++i)
    testing::plant_message(
        user, "unsub-" + std::to_string(i) + ".eml",
        variant("unsubscribe_request_from_stranger.eml", "From",
                "From: Reader " + std::to_string(i) + " <reader" + std::to_string(i) + "@example.net>"),
        std::time(nullptr));
  const uint64_t total =
      bytes_of_a_scan(*mail, sender, [](InboxScanner& sc, const Json& a, ScanWorkspace& w) {
        EXPECT_EQ(sc.check_inbox_for_unsubscribes(a, w.campaign), 151);
      });

  ScanWorkspace w(*mail);
  // The second FETCH answer (51 requests, about 8 kB) ends the read; LOGOUT follows it.
  testing::CuttingProxy proxy(static_cast<uint16_t>(mail->port("IMAPS_PORT")), total - 3000);
  Json account = sender;
  account["imap_port"] = proxy.port();
  InboxScanner scanner(w.state, w.store, w.lists, w.log, w.clock, w.imap);
  EXPECT_EQ(scanner.check_inbox_for_unsubscribes(account, w.campaign), 0);
  EXPECT_TRUE(proxy.cut());
  EXPECT_FALSE(w.lists.is_unsubscribed("liam.obrien@example.com"));
  EXPECT_FALSE(w.lists.is_unsubscribed("reader0@example.net"));
  ASSERT_FALSE(w.log_lines().empty());
  EXPECT_EQ(w.log_lines().back().rfind("Error checking for unsubscribes: ", 0), 0u) << w.log_lines().back();
}

// What another mail client does to delete a message: select INBOX for writing, flag the message
// with this UID deleted and expunge it.
void expunge_by_another_client(const testing::MailEnv& mail, const testing::MailUser& box, uint32_t uid) {
  ImapSocketTransport other(mail["TEST_CA"]);
  const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(10); };
  ASSERT_TRUE(
      other.open(mail["MAIL_HOST"], static_cast<uint16_t>(mail.port("IMAPS_PORT")), true, "", deadline())
          .ok());
  std::string answer;
  const auto say = [&](const std::string& tag, const std::string& command) {
    answer.clear();
    if (!other.write(tag + " " + command + "\r\n", deadline()).ok()) return false;
    while (answer.rfind(tag + " ", 0) != 0 && answer.find("\r\n" + tag + " ") == std::string::npos)
      if (!other.read(answer, deadline()).ok()) return false;
    while (answer.back() != '\n')
      if (!other.read(answer, deadline()).ok()) return false;
    return answer.find(tag + " OK") != std::string::npos;
  };
  ASSERT_TRUE(say("x1", "LOGIN \"" + box.address + "\" \"" + box.password + "\"")) << answer;
  ASSERT_TRUE(say("x2", "SELECT INBOX")) << answer;
  ASSERT_TRUE(say("x3", "UID STORE " + std::to_string(uid) + " +FLAGS.SILENT (\\Deleted)")) << answer;
  ASSERT_TRUE(say("x4", "EXPUNGE")) << answer;
  ASSERT_NE(answer.find(" EXPUNGE\r\n"), std::string::npos) << answer;
  say("x5", "LOGOUT");
}

// Another mail client expunges the first message while the scan runs, after the headers were
// read and before the first whole message is fetched, and the server tells the scan at once.
// Every later message then has a lower number; the scan still reads each message it meant to,
// and finds what it finds undisturbed.
TEST_F(InboxScannerTest, MessageExpungedByAnotherClientNeverMakesTheScanReadAnother) {
  const testing::MailUser box = testing::make_mail_user(*mail, "Expunge-pass-1", "expunge");
  testing::plant_message(box, "first.eml", testing::read_file(testing::fixture("mail/thunderbird_reply.eml")),
                         std::time(nullptr));
  number_the_mailbox(*mail, box);  // Frank's reply is UID 1
  int n = 0;
  for (const char* f : {"postfix_dsn_user_unknown.eml", "outlook_reply.eml", "qmail_failure_notice.eml",
                        "exim_mail_delivery_failed.eml", "gmail_address_not_found.eml",
                        "exchange2016_ndr_recipient_not_found.eml"})
    testing::plant_message(box, "m" + std::to_string(n++) + ".eml",
                           testing::read_file(testing::fixture(std::string("mail/") + f)),
                           std::time(nullptr));
  Json account = sender;
  account["email"] = box.address;
  account["password"] = box.password;

  ScanWorkspace calm(*mail);
  InboxScanner undisturbed(calm.state, calm.store, calm.lists, calm.log, calm.clock, calm.imap);
  ASSERT_TRUE(undisturbed.check_inbox_for_responses(account, calm.campaign));

  ScanWorkspace w(*mail);
  bool expunged = false;
  int told = 0;
  w.imap.transport = [&] {
    testing::TransportTaps taps;
    taps.before_write = [&](std::string_view command) -> std::string {
      if (expunged || command.find("BODY.PEEK[]") == std::string_view::npos) return {};
      expunged = true;
      expunge_by_another_client(*mail, box, 1);
      return "t1 NOOP\r\n";  // the server reports the expunge at once, as some do unasked
    };
    taps.server_lines = [&](std::string lines) {
      if (lines.find("* 1 EXPUNGE\r\n") != std::string::npos) ++told;
      return lines;
    };
    return std::make_unique<testing::TappedTransport>((*mail)["TEST_CA"], std::move(taps));
  };
  InboxScanner scanner(w.state, w.store, w.lists, w.log, w.clock, w.imap);
  EXPECT_TRUE(scanner.check_inbox_for_responses(account, w.campaign));
  EXPECT_TRUE(expunged);
  EXPECT_EQ(told, 1);
  const Json t = w.tracking();
  EXPECT_TRUE(t.contains("frank.weber@example.org") && t["frank.weber@example.org"]["replied"] == true);
  EXPECT_TRUE(t.contains("marta.keller@example.org") && t["marta.keller@example.org"]["bounced"] == true);
  EXPECT_EQ(t, calm.tracking());
  EXPECT_EQ(w.nodes(), calm.nodes());
}

// A server that renumbers INBOX during the scan (a new UIDVALIDITY) leaves the UIDs of the
// scan naming nothing: a failed read that applies nothing.
TEST_F(InboxScannerTest, InboxRenumberedDuringTheScanAppliesNothing) {
  ScanWorkspace w(*mail);
  bool announced = false;
  w.imap.transport = [&] {
    testing::TransportTaps taps;
    taps.server_lines = [&](std::string lines) {
      if (announced || lines.find(" FETCH (") == std::string::npos) return lines;
      announced = true;
      return "* OK [UIDVALIDITY 1] UIDs renumbered\r\n" + lines;
    };
    return std::make_unique<testing::TappedTransport>((*mail)["TEST_CA"], std::move(taps));
  };
  InboxScanner scanner(w.state, w.store, w.lists, w.log, w.clock, w.imap);
  EXPECT_FALSE(scanner.check_inbox_for_responses(sender, w.campaign));
  EXPECT_TRUE(announced);
  EXPECT_EQ(w.tracking(), w.seeded);
  ASSERT_FALSE(w.log_lines().empty());
  EXPECT_EQ(w.log_lines().back(),
            "[CHECK FAILED] " + user.address +
                ": the server renumbered INBOX while it was read (UIDVALIDITY changed)");
}

TEST_F(InboxScannerTest, ReplyAtTheCutoffSecondDoesNotCount) {
  ScanWorkspace w(*mail, "2026-03-10T13:47:33Z");  // grace's reply is dated exactly then
  w.imap.starttls_ports = {mail->port("IMAP_STARTTLS_PORT")};
  sender["imap_port"] = mail->port("IMAP_STARTTLS_PORT");
  InboxScanner scanner(w.state, w.store, w.lists, w.log, w.clock, w.imap);
  scanner.check_inbox_for_responses(sender, w.campaign);
  const Json t = w.tracking();
  EXPECT_FALSE(t["grace.liu@example.com"].value("replied", false));
  EXPECT_FALSE(t["frank.weber@example.org"].value("replied", false));  // 14:46:19 +0100, before the start
  EXPECT_EQ(t["karl.jensen@example.org"]["opened"], true);  // a second after would count: 13:50:15
}

TEST_F(InboxScannerTest, BlanksAroundThePortAreNoMistake) {
  ScanWorkspace w(*mail);
  sender["imap_port"] = " " + (*mail)["IMAPS_PORT"] + " ";
  InboxScanner scanner(w.state, w.store, w.lists, w.log, w.clock, w.imap);
  scanner.check_inbox_for_responses(sender, w.campaign);
  EXPECT_TRUE(w.logged("✅ Inbox check complete: 4 replies, 1 opens, 5 bounces for 'C'"));
}

TEST_F(InboxScannerTest, WrongPasswordAppliesNothing) {
  ScanWorkspace w(*mail);
  sender["password"] = "not-the-password";
  InboxScanner scanner(w.state, w.store, w.lists, w.log, w.clock, w.imap);
  scanner.check_inbox_for_responses(sender, w.campaign);
  ASSERT_FALSE(w.log_lines().empty());
  EXPECT_EQ(w.log_lines().back().rfind("[CHECK FAILED] " + user.address + ": ", 0), 0u);
  EXPECT_EQ(w.log_lines().back().find("not-the-password"), std::string::npos);
  EXPECT_EQ(w.tracking(), w.seeded);
  EXPECT_FALSE(std::filesystem::exists(w.store.data_file()));
}

TEST_F(InboxScannerTest, UnsubscribeRequestFromAStrangerIsListedOnce) {
  ScanWorkspace w(*mail);
  InboxScanner scanner(w.state, w.store, w.lists, w.log, w.clock, w.imap);
  EXPECT_EQ(scanner.check_inbox_for_unsubscribes(sender, w.campaign), 1);
  EXPECT_TRUE(w.logged("🚫 UNSUBSCRIBE detected: liam.obrien@example.com"));
  EXPECT_TRUE(w.lists.is_unsubscribed("liam.obrien@example.com"));
  EXPECT_EQ(scanner.check_inbox_for_unsubscribes(sender, w.campaign), 0);
}

// ---- messages that must not stop a scan ----------------------------------------------------

// `text` with its `header` line replaced by `line`, or without it when `line` is empty.
std::string with_header(std::string text, const std::string& header, const std::string& line) {
  const size_t at = text.find("\n" + header + ":") + 1;
  const size_t end = text.find('\n', at) + 1;
  return text.replace(at, end - at, line.empty() ? "" : line + "\n");
}

bool replied(const Json& tracking, const char* contact) {
  return tracking.contains(contact) && tracking[contact].value("replied", false);
}

std::time_t arrival(const char* iso) {
  return static_cast<std::time_t>(to_epoch_seconds(*parse_iso_utc(iso)));
}

// A stranger's message of about 4 KB: `depth` multiparts, each inside the one before, around a
// line of text.
std::string nested_multiparts(int depth) {
  std::string m =
      "From: Mika Rantanen <mika@example.net>\nTo: Dana Whitfield <dana@quorvel.test>\nSubject: layers\n"
      "Date: Wed, 11 Mar 2026 08:00:00 +0000\nMessage-ID: <layers-62@example.net>\nMIME-Version: 1.0\n";
  for (int i = 0; i < depth; ++i)
    m += "Content-Type: multipart/mixed; boundary=\"L" + std::to_string(i) + "\"\n\n--L" + std::to_string(i) +
         "\n";
  m += "Content-Type: text/plain; charset=us-ascii\n\nHello from the bottom.\n";
  for (int i = depth - 1; i >= 0; --i) m += "--L" + std::to_string(i) + "--\n";
  return m;
}

class InboxScannerBoxTest : public InboxScannerTest {
 protected:
  // The campaign's account reads a mailbox of its own, empty until the test plants messages.
  void SetUp() override {
    InboxScannerTest::SetUp();
    box = testing::make_mail_user(*mail, "Box-pass-1", "box");
    sender["email"] = box.address;
    sender["password"] = box.password;
  }
  std::vector<std::string> skip_lines(const ScanWorkspace& w) const {
    std::vector<std::string> out;
    for (const auto& line : w.log_lines())
      if (line.rfind("⚠️ Skipped message", 0) == 0) out.push_back(line);
    return out;
  }
  testing::MailUser box;
};

// Dovecot describes 62 nested multiparts 65 lists deep, one more than the client's parser keeps.
// The message is read whole instead, and the reply beside it in the same FETCH is applied.
TEST_F(InboxScannerBoxTest, MessageNestedDeeperThanTheParserKeepsStopsNothing) {
  const std::string nested = nested_multiparts(62);
  ASSERT_LT(nested.size(), 5000u);
  testing::plant_message(box, "nested.eml", nested, std::time(nullptr));
  testing::plant_message(box, "frank.eml", testing::read_file(testing::fixture("mail/thunderbird_reply.eml")),
                         std::time(nullptr));
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full download" : "headers first");
    ScanWorkspace w(*mail);
    InboxScanner scanner(w.state, w.store, w.lists, w.log, w.clock, w.imap);
    scanner.set_full_download(full);
    EXPECT_TRUE(scanner.check_inbox_for_responses(sender, w.campaign));
    EXPECT_EQ(w.tracking()["frank.weber@example.org"]["replied_at"], "2026-03-10T13:46:19Z");
    EXPECT_TRUE(w.logged("✅ Inbox check complete: 1 replies, 0 opens, 0 bounces for 'C'"));
    EXPECT_TRUE(skip_lines(w).empty()) << skip_lines(w).front();
    // Headers first, only a message judged whole brings this many bytes.
    EXPECT_GT(scanner.last_bytes_received(), nested.size());
  }
}

// Replies without a usable Date are dated by their arrival (INTERNALDATE), the campaign's start
// included: one that arrived before it is no reply to the campaign.
TEST_F(InboxScannerBoxTest, ReplyWithoutAReadableDateIsDatedByItsArrival) {
  const std::string reply = testing::read_file(testing::fixture("mail/outlook_reply.eml"));
  const struct {
    const char* contact;
    const char* from;
    const char* date;  // "": no Date header
    const char* arrived;
    const char* replied_at;  // nullptr: not a reply to the campaign
  } cases[] = {
      {"grace.liu@example.com", "From: Grace Liu <grace.liu@example.com>", "", "2026-03-11T09:15:00Z",
       "2026-03-11T09:15:00Z"},
      {"chloe.martin@example.com", "From: Chloe Martin <chloe.martin@example.com>",
       "Date: sometime next week", "2026-03-11T10:30:00Z", "2026-03-11T10:30:00Z"},
      {"emma.laurent@example.com", "From: Emma Laurent <emma.laurent@example.com>", "",
       "2026-03-10T11:00:00Z", nullptr},
  };
  for (const auto& c : cases)
    testing::plant_message(box, std::string(c.contact) + ".eml",
                           with_header(with_header(reply, "From", c.from), "Date", c.date),
                           arrival(c.arrived));
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full download" : "headers first");
    ScanWorkspace w(*mail);
    InboxScanner scanner(w.state, w.store, w.lists, w.log, w.clock, w.imap);
    scanner.set_full_download(full);
    EXPECT_TRUE(scanner.check_inbox_for_responses(sender, w.campaign));
    const Json t = w.tracking();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.contact);
      if (c.replied_at == nullptr) {
        EXPECT_FALSE(replied(t, c.contact));
      } else {
        ASSERT_TRUE(t.contains(c.contact));
        EXPECT_EQ(t[c.contact]["replied_at"], c.replied_at);
      }
    }
    EXPECT_TRUE(w.logged("✅ Inbox check complete: 2 replies, 0 opens, 0 bounces for 'C'"));
    EXPECT_TRUE(skip_lines(w).empty());
  }
}

// A message whose every FETCH answer is unreadable (here its INTERNALDATE comes as NIL) is
// skipped with one line naming it; the reply beside it is applied.
TEST_F(InboxScannerBoxTest, UnreadableMessageIsSkippedWithOneLineAndTheRestApplied) {
  testing::plant_message(box, "grace.eml", testing::read_file(testing::fixture("mail/outlook_reply.eml")),
                         std::time(nullptr));
  number_the_mailbox(*mail, box);  // Grace's reply is UID 1
  testing::plant_message(box, "frank.eml", testing::read_file(testing::fixture("mail/thunderbird_reply.eml")),
                         std::time(nullptr));
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full download" : "headers first");
    ScanWorkspace w(*mail);
    int spoilt = 0;
    w.imap.transport = [&] {
      testing::TransportTaps taps;
      taps.server_lines = [&](std::string lines) {
        static const std::string kGood = "(UID 1 INTERNALDATE \"", kBad = "(UID 1 INTERNALDATE NIL \"";
        for (size_t at = lines.find(kGood); at != std::string::npos;
             at = lines.find(kGood, at + kBad.size())) {
          lines.replace(at, kGood.size(), kBad);
          ++spoilt;
        }
        return lines;
      };
      return std::make_unique<testing::TappedTransport>((*mail)["TEST_CA"], std::move(taps));
    };
    InboxScanner scanner(w.state, w.store, w.lists, w.log, w.clock, w.imap);
    scanner.set_full_download(full);
    EXPECT_TRUE(scanner.check_inbox_for_responses(sender, w.campaign));
    EXPECT_GT(spoilt, 0);
    const Json t = w.tracking();
    EXPECT_EQ(t["frank.weber@example.org"]["replied_at"], "2026-03-10T13:46:19Z");
    EXPECT_FALSE(replied(t, "grace.liu@example.com"));
    const std::vector<std::string> skipped = skip_lines(w);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(
        skipped[0].rfind("⚠️ Skipped message 1 in " + box.address + ": malformed FETCH response", 0), 0u)
        << skipped[0];
    EXPECT_TRUE(w.logged("✅ Inbox check complete: 1 replies, 0 opens, 0 bounces for 'C'"));
  }
}

}  // namespace
}  // namespace quorvel
