// Measures the reply scan on a large inbox: bytes and time of the headers-first scan against
// downloading every message whole, on the same mailbox in the same run, and whether both
// find the same replies, receipts and bounces.
// Usage (as root, with the loopback mail stack running; bench/inbox_scan_bench.sh does both):
//   inbox_scan_bench PORTS_ENV FIXTURES_DIR [messages]
// FIXTURES_DIR is tests/fixtures/mail; messages defaults to 5000.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "checks/inbox_scanner.h"
#include "mail/imap_client.h"
#include "model/address.h"
#include "support/workspace.h"

using namespace quorvel;
namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

namespace {

// Seed for the mailbox generator. main seeds the contact names with this value plus one, so both
// come out the same on every run.
constexpr uint64_t kSeed = 20260310;
constexpr uid_t kMailUid = 5000;  // owner of every Maildir (tests/servers/README.md)
constexpr gid_t kMailGid = 5000;
// Campaign contacts. Only the first 100 receive a message; the rest stay silent.
constexpr int kContacts = 250;

// Prints the reason and exits with status 2, which keeps setup failures apart from the 1 that main
// returns when findings differ.
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "inbox_scan_bench: %s\n", why.c_str());
  std::exit(2);
}

// RUN/ports.env of tests/servers/mailstack.sh: KEY=VALUE lines.
class MailEnv {
 public:
  // Keeps the text before the first '=' as the key and the rest as the value. Lines starting with
  // '#' and lines without '=' are skipped, and a repeated key keeps its last value. Empty lines
  // are safe because the '=' test runs before line[0] is read.
  explicit MailEnv(const std::string& path) {
    std::ifstream in(path);
    if (!in) die("cannot read " + path);
    std::string line;
    while (std::getline(in, line)) {
      const auto eq = line.find('=');
      if (eq != std::string::npos && line[0] != '#') values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  // Adds the QUORVEL_ prefix, so callers write MAIL_HOST for QUORVEL_MAIL_HOST. A missing key ends
  // the run.
  const std::string& operator[](const std::string& key) const {
    const auto it = values_.find("QUORVEL_" + key);
    if (it == values_.end()) die("ports.env has no QUORVEL_" + key);
    return it->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

// Whole file as raw bytes; an unreadable file ends the run.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Hands the path to uid and gid 5000, which only root may do.
void own(const fs::path& p) {
  if (::chown(p.c_str(), kMailUid, kMailGid) != 0) die("cannot chown " + p.string() + " (run as root)");
}

// The test CA and a 60-second timeout, shared by the login probe and the indexing open.
ImapClientOptions imap_options(const MailEnv& env) {
  ImapClientOptions o;
  o.ca_file = env["TEST_CA"];
  o.timeout = std::chrono::seconds(60);
  return o;
}

// The IMAPS port from ports.env, with TLS from the first byte of the connection.
ImapEndpoint imap_endpoint(const MailEnv& env) {
  return {env["MAIL_HOST"], static_cast<uint16_t>(std::stoi(env["IMAPS_PORT"])), ImapSecurity::implicit_tls,
          ""};
}

// Login and Maildir of the benchmark user, created fresh on each run.
struct MailUser {
  std::string address;
  std::string password;
  fs::path maildir;
};

// As tests/mail/mailbox_fixture.h does it: a Maildir owned by the mail uid, one appended line in
// Dovecot's passwd-file, then a wait (bounded) because Dovecot rereads that file at most once a second.
MailUser make_mail_user(const MailEnv& env) {
  // The process id keeps this user apart from earlier runs, whose Maildirs and passwd lines are
  // left in place.
  const std::string local = "scanbench-" + std::to_string(::getpid());
  MailUser user{local + "@" + env["MAIL_DOMAIN"], "Bench-pass-1", {}};
  const fs::path home = fs::path(env["MAIL_ROOT"]) / env["MAIL_DOMAIN"] / local;
  user.maildir = home / "Maildir";
  // Parents come before children, so each create_directory finds its parent present. Each
  // directory gets mode 0700 and the mail owner.
  for (const fs::path& dir :
       {home, user.maildir, user.maildir / "cur", user.maildir / "new", user.maildir / "tmp"}) {
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all);
    own(dir);
  }
  // One passwd-file line: the {PLAIN} scheme, uid and gid 5000, and the home directory.
  const std::string line =
      user.address + ":{PLAIN}" + user.password + ":5000:5000::" + home.string() + "::\n";
  const fs::path users = fs::path(env["MAIL_RUN"]) / "dovecot" / "users";
  // O_APPEND adds the line at the end without rewriting the file the server reads.
  const int fd = ::open(users.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) die("cannot append to " + users.string());
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!written) die("short write to " + users.string());
  // Each attempt uses a fresh client. The first successful login returns the user; after 10
  // seconds the last error is reported.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  ImapStatus last;
  do {
    ImapClient probe(imap_options(env));
    last = probe.connect(imap_endpoint(env));
    if (last.ok()) last = probe.login(user.address, user.password);
    if (last.ok()) return user;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // poll interval
  } while (std::chrono::steady_clock::now() < deadline);
  die("Dovecot did not take the new user " + user.address + ": " + last.message);
}

// ---- Message generation ----

const char* kWords[] = {
    "the",        "order",    "delivery",  "invoice",   "meeting",   "project",   "update",    "schedule",
    "team",       "customer", "report",    "quarter",   "budget",    "please",    "review",    "attached",
    "regarding",  "proposal", "we",        "will",      "next",      "week",      "thanks",    "for",
    "your",       "message",  "about",     "pricing",   "contract",  "shipment",  "warehouse", "supplier",
    "forecast",   "and",      "to",        "of",        "a",         "in",        "is",        "on",
    "with",       "that",     "this",      "our",       "can",       "you",       "have",      "been",
    "would",      "could",    "should",    "agenda",    "minutes",   "draft",     "final",     "approval",
    "request",    "account",  "product",   "launch",    "campaign",  "results",   "numbers",   "monthly",
    "revenue",    "growth",   "margin",    "analysis",  "support",   "ticket",    "resolved",  "pending",
    "training",   "session",  "webinar",   "register",  "seats",     "limited",   "offer",     "discount",
    "newsletter", "article",  "industry",  "trends",    "insights",  "security",  "notice",    "password",
    "policy",     "changes",  "effective", "from",      "March",     "April",     "Monday",    "Friday",
    "office",     "travel",   "hotel",     "booking",   "confirmed", "flight",    "itinerary", "receipt",
    "payment",    "received", "thank",     "best",      "regards",   "kind",      "hello",     "team",
    "colleagues", "partners", "logistics", "quality",   "audit",     "checklist", "timeline",  "milestone",
    "resources",  "capacity", "inventory", "catalogue", "spring",    "season"};

const char* kFirst[] = {"Anna",    "Lukas",  "Sofia", "Jonas", "Mia",    "Elias", "Emma",   "Noah",
                        "Lea",     "Paul",   "Clara", "Felix", "Hannah", "Max",   "Lena",   "Oskar",
                        "Ida",     "Theo",   "Nora",  "David", "Olivia", "Liam",  "Amelia", "Omar",
                        "Yuki",    "Priya",  "Mateo", "Chen",  "Fatima", "Lars",  "Ingrid", "Pierre",
                        "Camille", "Giulia", "Marco", "Aisha"};
const char* kLast[] = {"Schmidt", "Meyer",  "Wagner", "Becker", "Hoffmann", "Klein",   "Wolf",   "Neumann",
                       "Brown",   "Taylor", "Wilson", "Evans",  "Thomas",   "Roberts", "Martin", "Bernard",
                       "Dubois",  "Rossi",  "Russo",  "Garcia", "Lopez",    "Silva",   "Santos", "Nakamura",
                       "Sato",    "Kumar",  "Singh",  "Nguyen", "Andersen", "Nielsen", "Novak",  "Kowalski"};
const char* kDomains[] = {"example.com",      "example.org",      "example.net",      "mail.example.com",
                          "corp.example.org", "news.example.net", "shop.example.com", "partners.example.org"};

struct Attachment {
  const char* name;
  const char* type;
};
// Each attachment's name and type go into its part headers; the content itself is random bytes.
const Attachment kAttachments[] = {
    {"quote_2026-03.pdf", "application/pdf"},
    {"site_photo.jpg", "image/jpeg"},
    {"Q1_figures.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"presentation.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"scan_0042.pdf", "application/pdf"},
    {"archive.zip", "application/zip"}};

// Seeded random source for all generated mail. One seed gives the same mailbox byte for byte, as
// long as the calls come in the same order.
class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  // Inclusive at both ends.
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // Sizes of mail and attachments are skewed towards the small end.
  size_t log_uniform(double lo, double hi) {
    // Draws uniformly in log space, so each decade is equally likely. For 5e3 to 50e3 the median
    // is about 15,800 bytes.
    return static_cast<size_t>(
        std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(rng_)));
  }
  template <class T, size_t N>
  const T& pick(const T (&a)[N]) {
    return a[uniform(0, int(N) - 1)];
  }
  // n random lowercase hex digits, used for ids and MIME boundaries.
  std::string hex(size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s(n, '0');
    for (auto& c : s) c = digits[uniform(0, 15)];
    return s;
  }
  // Random characters from the base64 alphabet, where a header only needs to look like base64.
  std::string base64_text(size_t chars) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s(chars, 'A');
    for (auto& c : s) c = alphabet[uniform(0, 63)];
    return s;
  }
  // Gives shuffles and raw 64-bit draws the same engine, so they stay in the seeded sequence.
  std::mt19937_64& rng() { return rng_; }

  // Lines of up to 72 characters until about `bytes`.
  std::string prose(size_t bytes) {
    std::string out, line;
    int sentence = 0;
    // Stops once the text reaches bytes, so the result can overshoot by one word plus the final
    // newline.
    while (out.size() + line.size() < bytes) {
      std::string word = pick(kWords);
      if (sentence == 0) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
      // A new limit from 6 to 16 is drawn for every word, so sentence lengths vary instead of
      // following one fixed count.
      if (++sentence > uniform(6, 16)) {
        word += '.';
        sentence = 0;
      }
      // A word that would push the line past 72 characters, counting its space, starts a new line.
      // One time in eight an extra blank line separates paragraphs.
      if (line.size() + word.size() + 1 > 72) {
        out += line + "\n";
        line.clear();
        if (uniform(0, 7) == 0) out += "\n";
      }
      if (!line.empty()) line += ' ';
      line += word;
    }
    return out + line + "\n";
  }

 private:
  std::mt19937_64 rng_;
};

// Turns each 3 bytes into 4 characters and pads with '=' when the last group has 1 or 2 bytes.
// Lines break every 76 characters (19 groups). For "abcd", the first group gives four characters
// and the lone d gives two plus "==".
std::string base64(const std::string& data) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // 57 input bytes fill one 76-character line, hence one newline per 57 bytes.
  out.reserve(data.size() * 4 / 3 + data.size() / 57 + 4);
  size_t line = 0;
  for (size_t i = 0; i < data.size(); i += 3) {
    const uint32_t n = (uint32_t(uint8_t(data[i])) << 16) |
                       (i + 1 < data.size() ? uint32_t(uint8_t(data[i + 1])) << 8 : 0) |
                       (i + 2 < data.size() ? uint32_t(uint8_t(data[i + 2])) : 0);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += i + 1 < data.size() ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < data.size() ? alphabet[n & 63] : '=';
    if ((line += 4) == 76) {
      out += '\n';
      line = 0;
    }
  }
  // A last, partial line still ends with a newline.
  if (line) out += '\n';
  return out;
}

// RFC 5322 date-time, in the sender's zone.
std::string rfc5322_date(std::time_t t, int offset_minutes) {
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Shifts the time by the offset and formats it as UTC, which gives the sender's wall clock. An
  // offset of -480 prints -0800, and 90 prints +0130.
  const std::time_t local = t + offset_minutes * 60;
  std::tm tm{};
  ::gmtime_r(&local, &tm);
  const int off = std::abs(offset_minutes);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                offset_minutes < 0 ? '-' : '+', off / 60, off % 60);
  return buf;
}

struct Person {
  std::string name;
  std::string address;
};

// Ordinary inbox traffic from people and lists that are not contacts: multipart/alternative
// text and HTML; with an attachment, multipart/mixed around it.
std::string filler_message(Generator& g, const std::string& to, std::time_t date, size_t body_bytes,
                           size_t attachment_bytes) {
  const std::string first = g.pick(kFirst), last = g.pick(kLast), domain = g.pick(kDomains);
  // One message in four is a newsletter, with a bulk sender and list headers instead of a mailer
  // name.
  const bool newsletter = g.uniform(0, 3) == 0;
  const std::string from = newsletter ? "news@" + domain : first + "." + last + "@" + domain;
  const std::string display =
      newsletter ? std::string("The ") + g.pick(kLast) + " Newsletter" : first + " " + last;
  // Whole-hour zones from -8 to +9.
  const int offset = 60 * g.uniform(-8, 9);
  const std::string date_text = rfc5322_date(date, offset);
  std::string subject;
  // Three to eight words. One subject in four gets a "Re: " prefix, although no contact sent it.
  for (int i = 0, n = g.uniform(3, 8); i < n; ++i) subject += std::string(i ? " " : "") + g.pick(kWords);
  subject[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(subject[0])));
  if (g.uniform(0, 3) == 0) subject = "Re: " + subject;

  std::ostringstream m;
  // A header block of realistic size, with two Received hops, a long signature and authentication
  // results, so fetching headers alone still moves real data.
  m << "Return-Path: <" << from << ">\n"
    << "Delivered-To: " << to << "\n"
    << "Received: from mx" << g.uniform(1, 9) << "." << domain << " (mx." << domain << " [198.51.100."
    << g.uniform(1, 254) << "])\n\tby mail.quorvel.test (Postfix) with ESMTPS id " << g.hex(10) << "\n\tfor <"
    << to << ">; " << rfc5322_date(date + 2, 0) << "\n"
    << "Received: by mail." << domain << " with SMTP id " << g.hex(16) << ";\n\t"
    << rfc5322_date(date + 1, offset) << "\n"
    << "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=" << domain << "; s=s" << g.uniform(1, 3)
    << ";\n\tt=" << date
    << "; h=from:to:subject:date:message-id:mime-version:content-type;\n\tbh=" << g.base64_text(43)
    << "=;\n\tb=" << g.base64_text(70) << "\n\t " << g.base64_text(76) << "\n\t " << g.base64_text(76)
    << "\n\t " << g.base64_text(76) << "\n\t " << g.base64_text(42) << "==\n"
    << "Authentication-Results: mail.quorvel.test;\n\tdkim=pass header.d=" << domain
    << ";\n\tspf=pass smtp.mailfrom=" << domain << ";\n\tdmarc=pass (p=quarantine) header.from=" << domain
    << "\n"
    << "From: " << display << " <" << from << ">\n"
    << "To: " << to << "\n"
    << "Subject: " << subject << "\n"
    << "Date: " << date_text << "\n"
    << "Message-ID: <" << g.hex(24) << "@" << domain << ">\n"
    << "MIME-Version: 1.0\n";
  if (newsletter)
    m << "List-Unsubscribe: <mailto:unsubscribe@" << domain << "?subject=unsubscribe>, <https://" << domain
      << "/u/" << g.hex(32) << ">\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\nPrecedence: bulk\n";
  else
    m << "X-Mailer: " << (g.uniform(0, 1) ? "Microsoft Outlook 16.0" : "Mozilla Thunderbird") << "\n";

  const std::string alt = "=_alt_" + g.hex(20), mixed = "=_mix_" + g.hex(20);
  // Plain text takes about 40 % of the body, the HTML version (same words plus markup) the rest.
  const std::string text = g.prose(body_bytes * 2 / 5);
  std::string html =
      "<html><head><meta charset=\"utf-8\"><style>body{font-family:Arial,sans-serif;font-size:14px}"
      "p{margin:0 0 12px}</style></head>\n<body>\n<div class=\"content\" style=\"max-width:640px\">\n<p>";
  // Newlines become spaces, so the HTML starts as one run of text before paragraph splitting.
  for (char c : text) html += c == '\n' ? std::string(" ") : std::string(1, c);
  // From every 600 characters on, the next space becomes a paragraph break. at restarts from the
  // replaced position, so breaks land at least 600 characters apart.
  for (size_t at = 600; at < html.size(); at += 600) {
    const size_t space = html.find(' ', at);
    if (space == std::string::npos) break;
    html.replace(space, 1, "</p>\n<p style=\"color:#333333\">");
    at = space;
  }
  html += "</p>\n</div></body></html>\n";
  // Lines of at most 76 characters (RFC 5322 limits lines to 998).
  std::string wrapped;
  size_t col = 0;
  for (char c : html) {
    // A space past column 70 becomes a line break and is dropped; words are never split.
    if (c == ' ' && col > 70) {
      wrapped += '\n';
      col = 0;
      continue;
    }
    wrapped += c;
    col = c == '\n' ? 0 : col + 1;
  }

  // With an attachment, multipart/mixed wraps the alternative part and the file. Without one, the
  // alternative part is the top level and carries the preamble itself.
  if (attachment_bytes)
    m << "Content-Type: multipart/mixed; boundary=\"" << mixed
      << "\"\n\nThis is a multi-part message in MIME format.\n\n--" << mixed << "\n";
  m << "Content-Type: multipart/alternative; boundary=\"" << alt << "\"\n\n";
  if (!attachment_bytes) m << "This is a multi-part message in MIME format.\n\n";
  m << "--" << alt << "\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 7bit\n\n"
    << text << "\n--" << alt
    << "\nContent-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: 7bit\n\n"
    << wrapped << "\n--" << alt << "--\n";
  if (attachment_bytes) {
    const Attachment& a = g.pick(kAttachments);
    std::string data(attachment_bytes, '\0');
    // Fills 8 random bytes at a time. The last chunk copies only what remains, for example 3 bytes
    // when the size is 8k + 3.
    for (size_t i = 0; i < data.size(); i += 8) {
      const uint64_t r = g.rng()();
      std::memcpy(&data[i], &r, std::min<size_t>(8, data.size() - i));
    }
    m << "\n--" << mixed << "\nContent-Type: " << a.type << "; name=\"" << a.name
      << "\"\nContent-Disposition: attachment; filename=\"" << a.name
      << "\"\nContent-Transfer-Encoding: base64\n\n"
      << base64(data) << "\n--" << mixed << "--\n";
  }
  return m.str();
}

// A message from a contact, made from a real-format fixture: the fixture's person becomes the
// contact, its recipient the benchmark user, and its Date the given one.
struct Template {
  const char* file;
  const char* address;  // the person the fixture is about
  const char* name;     // their display name, if the fixture has one
};
// Which kind of contact message to write; each kind draws its fixtures from the matching table.
enum class Kind { reply, receipt, dsn_bounce, text_bounce, out_of_office };

const Template kReplies[] = {{"thunderbird_reply.eml", "frank.weber@example.org", "Frank Weber"},
                             {"outlook_reply.eml", "grace.liu@example.com", "Grace Liu"},
                             {"apple_mail_reply.eml", "hugo.lefevre@example.com", "Hugo Lefevre"},
                             {"gmail_web_reply.eml", "isabel.cruz@example.com", "Isabel Cruz"},
                             {"reply_rfc2047_encoded_subject.eml", "maria.lopez@example.org", nullptr}};
const Template kReceipts[] = {{"outlook_read_receipt.eml", "ben.carter@example.com", "Ben Carter"},
                              {"thunderbird_mdn_displayed.eml", "ann.porter@example.org", "Ann Porter"}};
const Template kDsnBounces[] = {
    {"postfix_dsn_user_unknown.eml", "marta.keller@example.org", nullptr},
    {"courier_delivery_status.eml", "aiko.tanaka@example.com", nullptr},
    {"gmail_address_not_found.eml", "rahul.mehta@example.com", nullptr},
    {"sendmail_returned_mail.eml", "sofia.almeida@example.org", nullptr},
    {"exchange2016_ndr_recipient_not_found.eml", "s.lindqvist@example.org", nullptr},
    {"amazon_ses_bounce.eml", "hana.sato@example.com", nullptr}};
// Text-only bounces, no delivery-status part: the contact is named only in the text.
const Template kTextBounces[] = {
    {"text_bounce_original_quoted.eml", "noah.fischer@example.org", "Noah Fischer"},
    {"qmail_failure_notice.eml", "tomasz.wrobel@example.org", nullptr}};
const Template kOutOfOffice[] = {
    {"gmail_vacation_auto_replied.eml", "emma.laurent@example.com", "Emma Laurent"},
    {"exchange_ooo_auto_response_suppress.eml", "chloe.martin@example.com", "Chloe Martin"},
    {"exchange_online_ooo_auto_submitted.eml", "david.kim@example.org", "David Kim"}};

// Lowers ASCII letters byte by byte and keeps the length, so positions in the lowered copy line up
// with the original.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// With ignore_case, matches are found in a lowered copy but the untouched text is copied around
// them, so the case of everything else is kept. Matches do not overlap; the search resumes after
// each one.
void replace_all(std::string& text, const std::string& from, const std::string& to, bool ignore_case) {
  const std::string haystack_lower = ignore_case ? lower(text) : std::string();
  const std::string& haystack = ignore_case ? haystack_lower : text;
  const std::string needle = ignore_case ? lower(from) : from;
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = haystack.find(needle, at)) != std::string::npos; at = hit + needle.size())
    out.append(text, at, hit - at).append(to);
  text = out.append(text, at, std::string::npos);
}

std::string contact_message(const fs::path& fixtures, const Template& t, const Person& contact,
                            const std::string& user, std::time_t date) {
  std::string m = read_file(fixtures / t.file);
  // The fixture's person becomes the contact in any letter case. The display name is replaced only
  // in its exact spelling, and only when the template names one.
  replace_all(m, t.address, contact.address, true);
  if (t.name) replace_all(m, t.name, contact.name, false);
  // The fixture's own recipient becomes the benchmark user.
  replace_all(m, "dana@quorvel.test", user, true);
  // The top-level Date field (with any folded lines), not the ones of a returned original.
  size_t at = m.compare(0, 5, "Date:") == 0 ? 0 : m.rfind("\nDate:", m.find("\n\n"));
  if (at == std::string::npos) die(std::string(t.file) + " has no Date field");
  // Steps past the newline onto the D.
  if (at) ++at;
  size_t end = m.find('\n', at);
  while (end + 1 < m.size() && (m[end + 1] == ' ' || m[end + 1] == '\t')) end = m.find('\n', end + 1);
  // A 60-minute offset, so the new Date reads +0100.
  m.replace(at, end - at, "Date: " + rfc5322_date(date, 60));
  return m;
}

// Maildir delivery: written into tmp/, dated `arrived`, renamed into new/.
void plant(const fs::path& maildir, const std::string& name, const std::string& message,
           std::time_t arrived) {
  // Writing under tmp and then renaming into new means a reader scanning new never sees a
  // half-written file.
  const fs::path tmp = maildir / "tmp" / name;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << message;
    // The stream closes at the end of this scope, before ownership and times are changed.
    if (!out) die("cannot write " + tmp.string());
  }
  own(tmp);
  // Access and modification times are both set to arrived.
  const struct timeval times[2] = {{arrived, 0}, {arrived, 0}};
  if (::utimes(tmp.c_str(), times) != 0) die("utimes failed on " + tmp.string());
  fs::rename(tmp, maildir / "new" / name);
}

// What fill_mailbox wrote; it is checked against the server's message count and printed in the
// summary.
struct Planted {
  int messages = 0;
  int attachments = 0;
  uint64_t bytes = 0;
  std::map<Kind, int> contact_kinds;
};

// Places the contact messages at random positions among total, then writes every position in order
// and generates filler for the rest. Placement and content both come from one seeded generator, so
// the mailbox can be repeated.
Planted fill_mailbox(const MailUser& user, const fs::path& fixtures, const std::vector<Person>& contacts,
                     int total, std::time_t start, std::time_t now) {
  Generator g(kSeed);
  // 100 contact messages: replies, receipts, bounces with a report, text-only bounces, out-of-office.
  std::vector<Kind> kinds;
  // 55 + 15 + 17 + 8 + 5 = 100 kinds. Kind k goes to contact k, so contacts 0 to 99 each get
  // exactly one message.
  for (auto [kind, n] : {std::pair{Kind::reply, 55},
                         {Kind::receipt, 15},
                         {Kind::dsn_bounce, 17},
                         {Kind::text_bounce, 8},
                         {Kind::out_of_office, 5}})
    kinds.insert(kinds.end(), n, kind);
  std::vector<int> slots(total);
  for (int i = 0; i < total; ++i) slots[i] = i;
  std::shuffle(slots.begin(), slots.end(), g.rng());
  std::map<int, size_t> contact_at;  // mailbox position -> index into kinds (and contact)
  // With fewer than 100 messages, the later kinds are left out.
  for (size_t k = 0; k < kinds.size() && k < slots.size(); ++k) contact_at[slots[k]] = k;
  // Exactly one in ten messages carries an attachment, all of them among the others.
  std::vector<int> others;
  for (int i = 0; i < total; ++i)
    if (!contact_at.count(i)) others.push_back(i);
  std::shuffle(others.begin(), others.end(), g.rng());
  // Takes the first total / 10 of the shuffled others, for example 500 of 4,900 when total is
  // 5000.
  const std::set<int> with_attachment(others.begin(),
                                      others.begin() + std::min<size_t>(others.size(), total / 10));

  Planted p;
  std::map<Kind, int> used;
  for (int i = 0; i < total; ++i) {
    // Spread from one hour after the campaign start to one minute before now; int easily holds the
    // seven-day span.
    const std::time_t date = start + 3600 + g.uniform(0, int(now - start - 3600 - 60));
    std::string message;
    if (auto it = contact_at.find(i); it != contact_at.end()) {
      const Kind kind = kinds[it->second];
      // Templates of one kind are cycled. The 17 bounces over 6 fixtures give the first five
      // fixtures three uses each and the last one two.
      const int n = used[kind]++;
      const Template& t = kind == Kind::reply         ? kReplies[n % std::size(kReplies)]
                          : kind == Kind::receipt     ? kReceipts[n % std::size(kReceipts)]
                          : kind == Kind::dsn_bounce  ? kDsnBounces[n % std::size(kDsnBounces)]
                          : kind == Kind::text_bounce ? kTextBounces[n % std::size(kTextBounces)]
                                                      : kOutOfOffice[n % std::size(kOutOfOffice)];
      message = contact_message(fixtures, t, contacts[it->second], user.address, date);
      ++p.contact_kinds[kind];
    } else {
      const bool attach = with_attachment.count(i) > 0;
      // Bodies run from 5 to 50 KB and attachments from 100 KB to 2 MB, both log-uniform.
      message = filler_message(g, user.address, date, g.log_uniform(5e3, 50e3),
                               attach ? g.log_uniform(1e5, 2e6) : 0);
      p.attachments += attach;
    }
    char name[96];
    // The name is unique through the index and the pid; S= records the message size in bytes.
    std::snprintf(name, sizeof name, "%lld.M%06dP%d.bench,S=%zu", static_cast<long long>(now), i, ::getpid(),
                  message.size());
    // Every file gets now as its arrival time, whatever its Date header says.
    plant(user.maildir, name, message, now);
    ++p.messages;
    p.bytes += message.size();
  }
  return p;
}

// ---- Workspaces ----

// A workspace with a campaign over `contacts`, its clock stopped at `now` so that two
// workspaces write the same bounced_at.
struct ScanWorkspace : testing::Workspace {
  // In the flow, s1 leads to condition c1 and s2 leads to s3. Contacts are keyed by normalized
  // address: one in four (i = 0, 4, 8, ...) start at s1, the others at s2. The IMAP settings reuse
  // the CA and timeout of the other clients.
  ScanWorkspace(const std::vector<Person>& contacts, TimePoint start, TimePoint now, const MailEnv& mail) {
    clock.set(now);
    // The state stays locked for the whole setup.
    auto s = state.lock();
    auto c = std::make_shared<Campaign>("Spring order", start);
    auto& d = c->edit(s);
    auto s1 = std::make_unique<StepNode>("s1", 0, 0, "T");
    s1->connections["next"] = "c1";
    auto s2 = std::make_unique<StepNode>("s2", 0, 0, "T");
    s2->connections["next"] = "s3";
    d.flow_nodes.insert({"s1", std::move(s1)});
    d.flow_nodes.insert({"s2", std::move(s2)});
    d.flow_nodes.insert({"s3", std::make_unique<StepNode>("s3", 0, 0, "T")});
    d.flow_nodes.insert({"c1", std::make_unique<ConditionNode>("c1", 0, 0, "If replied")});
    d.start_node_id = "s1";
    for (size_t i = 0; i < contacts.size(); ++i) {
      d.contacts.push_back(Json{{"name", contacts[i].name}, {"email", contacts[i].address}});
      // A quarter still wait before "If replied" (a reply keeps them going), the rest are further on.
      d.contact_current_nodes.insert(
          {normalize_email(contacts[i].address), std::string(i % 4 ? "s2" : "s1")});
    }
    d.campaign_start_time = start;
    s->campaigns.insert({"Spring order", c});
    campaign = c;
    imap.ca_file = mail["TEST_CA"];
    imap.timeout = std::chrono::seconds(60);
  }
  // Tracking entries per address as JSON, so that scans can be compared by value.
  Json tracking() {
    auto s = state.lock();
    Json o = Json::object();
    for (const auto& [a, e] : campaign->view(s).email_tracking) o[a] = e.to_json();
    return o;
  }
  Json nodes() {
    auto s = state.lock();
    Json o = Json::object();
    // A contact without a current node shows as null.
    for (const auto& [a, n] : campaign->view(s).contact_current_nodes) o[a] = n ? Json(*n) : Json(nullptr);
    return o;
  }
  std::string last_log_line() {
    const auto lines = log_lines();
    // Empty when nothing was logged.
    return lines.empty() ? std::string() : lines.back();
  }

  // Set in the constructor; the scan and the JSON readers use it.
  std::shared_ptr<Campaign> campaign;
  ImapSettings imap;
};

// What one scan produced. tracking and nodes are compared across all four scans.
struct ScanResult {
  uint64_t bytes = 0;
  double seconds = 0;
  std::string summary;
  Json tracking, nodes;
};

// Builds a fresh workspace for every scan, so no finding carries over from one to the next. Only
// check_inbox_for_responses is timed. Afterwards it collects the bytes received, the last log line
// as a summary, and the tracking and node maps.
ScanResult scan(const std::vector<Person>& contacts, TimePoint start, TimePoint now, const MailEnv& mail,
                const Json& sender, bool full) {
  ScanWorkspace w(contacts, start, now, mail);
  InboxScanner scanner(w.state, w.store, w.lists, w.log, w.clock, w.imap);
  scanner.set_full_download(full);
  const auto t0 = std::chrono::steady_clock::now();
  scanner.check_inbox_for_responses(sender, w.campaign);
  ScanResult r;
  r.seconds = Seconds(std::chrono::steady_clock::now() - t0).count();
  r.bytes = scanner.last_bytes_received();
  r.summary = w.last_log_line();
  r.tracking = w.tracking();
  r.nodes = w.nodes();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the sockets want one
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORTS_ENV FIXTURES_DIR [messages]\n", argv[0]);
    return 2;
  }
  const MailEnv mail(argv[1]);
  const fs::path fixtures = argv[2];
  // atoi gives 0 for a non-number.
  const int total = argc > 3 ? std::atoi(argv[3]) : 5000;

  const std::time_t now = std::time(nullptr);
  const std::time_t start = now - 7 * 24 * 3600;  // the campaign started a week ago
  std::vector<Person> contacts;
  {
    Generator names(kSeed + 1);
    for (int i = 0; i < kContacts; ++i) {
      const std::string first = names.pick(kFirst), last = names.pick(kLast);
      // The index keeps addresses unique when a first and last name pair repeats.
      contacts.push_back(
          {first + " " + last, lower(first + "." + last) + std::to_string(i) + "@" + names.pick(kDomains)});
    }
  }

  const MailUser user = make_mail_user(mail);
  const auto t_fill = std::chrono::steady_clock::now();
  const Planted planted = fill_mailbox(user, fixtures, contacts, total, start, now);
  const double fill_seconds = Seconds(std::chrono::steady_clock::now() - t_fill).count();

  // Dovecot indexes a Maildir when a client first opens it (delivery through LMTP would have
  // done it on arrival); this is timed apart from the scans.
  const auto t_index = std::chrono::steady_clock::now();
  {
    ImapClient imap(imap_options(mail));
    if (auto s = imap.connect(imap_endpoint(mail)); !s.ok()) die("IMAP connect: " + s.message);
    if (auto s = imap.login(user.address, user.password); !s.ok()) die("IMAP login: " + s.message);
    auto box = imap.examine("INBOX");
    if (!box.ok()) die("EXAMINE: " + box.status.message);
    // If the server counts a different number of messages, the scans would not run on the mailbox
    // that was planted, so the run stops.
    if (box.value.exists != uint32_t(planted.messages))
      die("Dovecot sees " + std::to_string(box.value.exists) + " messages, planted " +
          std::to_string(planted.messages));
    imap.logout();
  }
  const double index_seconds = Seconds(std::chrono::steady_clock::now() - t_index).count();

  // The sender record handed to the scanner: the user's login plus the IMAPS host and port.
  const Json sender{{"email", user.address},
                    {"password", user.password},
                    {"imap_server", mail["MAIL_HOST"]},
                    {"imap_port", mail["IMAPS_PORT"]}};
  // Cast to microseconds to match TimePoint.
  const TimePoint start_tp =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::from_time_t(start));
  const TimePoint now_tp =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::from_time_t(now));

  // Zero for a kind that was never planted, for example when total is below 100.
  auto planted_of = [&](Kind k) { return planted.contact_kinds.count(k) ? planted.contact_kinds.at(k) : 0; };
  std::printf(
      "messages:            %d (%d with an attachment; from contacts: %d replies, %d read receipts, "
      "%d bounces with a delivery-status report, %d text-only bounces, %d out-of-office)\n",
      planted.messages, planted.attachments, planted_of(Kind::reply), planted_of(Kind::receipt),
      planted_of(Kind::dsn_bounce), planted_of(Kind::text_bounce), planted_of(Kind::out_of_office));
  std::printf("mailbox size:        %.1f MB (written in %.1f s; Dovecot's first open took %.2f s)\n",
              planted.bytes / 1e6, fill_seconds, index_seconds);
  std::fflush(stdout);

  // Alternating, full download first, so that neither kind of scan always meets the warmer server.
  std::vector<ScanResult> results;
  bool identical = true;
  for (int round = 1; round <= 2; ++round) {
    const ScanResult full = scan(contacts, start_tp, now_tp, mail, sender, true);
    const ScanResult quick = scan(contacts, start_tp, now_tp, mail, sender, false);
    std::printf("round %d:\n", round);
    std::printf("  full download:     %12llu bytes received  %7.2f s   %s\n",
                static_cast<unsigned long long>(full.bytes), full.seconds, full.summary.c_str());
    std::printf("  headers first:     %12llu bytes received  %7.2f s   %s\n",
                static_cast<unsigned long long>(quick.bytes), quick.seconds, quick.summary.c_str());
    // Falls back to 0 when the full download received no bytes.
    std::printf("  bytes ratio:       %.2f %% of the full download (target <= 10 %%)\n",
                full.bytes ? 100.0 * quick.bytes / full.bytes : 0.0);
    std::printf("  speed-up:          %.1fx (target >= 5x)\n",
                quick.seconds > 0 ? full.seconds / quick.seconds : 0.0);
    std::fflush(stdout);
    results.push_back(full);
    results.push_back(quick);
  }
  // Every result from both rounds must match the first full download in both tracking and nodes.
  for (const auto& r : results)
    identical = identical && r.tracking == results.front().tracking && r.nodes == results.front().nodes;
  std::printf("contacts with findings: %zu\n", results.front().tracking.size());
  std::printf("findings identical: %s\n", identical ? "yes" : "no");
  // Returns 1 when the findings differ; setup failures have already exited with 2 through die.
  return identical ? 0 : 1;
}
