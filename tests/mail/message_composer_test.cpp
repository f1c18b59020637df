/*
 * Composes messages through the composer and reads each back with GMime's parser into a
 * ParsedMessage of decoded headers, the From mailbox and a MimeNode tree, while raw-text helpers
 * check the exact header bytes and their order. Some tests also feed the message to a Python
 * script using the standard email package through a pipe and compare its JSON with GMime's
 * reading, so two independent parsers must agree. The fixture's compose helper turns the sender
 * record into an OutgoingMessage, adds thread ids when given, and composes it with a tracking
 * identity, returning the data with the message and tracking ids. The tests cover the part tree,
 * header order and options, threading, encoding, header injection, the clock, identifiers, line
 * limits, bodies with footers and pixel, attachments, templates, refused input and concurrent use.
 */
#include "mail/message_composer.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mail/render_step.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestEnv;

// ---- The message as GMime's parser reads it back ----------------------------------------

struct MimeNode {
  std::string content_type;       // "multipart/mixed"
  std::string charset;            // lower-cased; empty when absent
  std::string transfer_encoding;  // lower-cased
  std::string disposition;        // the Content-Disposition value as written
  std::string filename;           // decoded
  std::string content;            // decoded bytes of a leaf
  // Filled only for multipart nodes, in part order; leaf nodes get filename and content instead.
  std::vector<MimeNode> children;
};

// One entry per header line in written order; duplicates are kept so that count can see them.
struct Header {
  std::string name;
  std::string value;  // unfolded, encoded words decoded
};

struct ParsedMessage {
  std::vector<Header> headers;
  // Both from fields stay empty unless From holds exactly one address.
  std::string from_name;
  std::string from_address;
  MimeNode root;

  // Matches names ASCII case-insensitively and counts duplicates, so a test can assert that a
  // header occurs exactly once.
  int count(const std::string& name) const {
    return static_cast<int>(std::count_if(headers.begin(), headers.end(), [&](const Header& h) {
      return g_ascii_strcasecmp(h.name.c_str(), name.c_str()) == 0;
    }));
  }
  // Returns the first header with that name, ignoring case. A missing header gives the text
  // <absent>, so it never equals an expected value, not even an empty one.
  std::string value(const std::string& name) const {
    for (const auto& h : headers) {
      if (g_ascii_strcasecmp(h.name.c_str(), name.c_str()) == 0) return h.value;
    }
    return "<absent>";
  }
  // Both assume a mixed root whose first child is the alternative, holding plain then HTML. at()
  // throws std::out_of_range on any other shape, so the test fails instead of reading past the
  // end.
  const MimeNode& plain() const { return root.children.at(0).children.at(0); }
  const MimeNode& html() const { return root.children.at(0).children.at(1); }
};

// ASCII-only lowering that ignores the locale and leaves non-ASCII bytes alone.
std::string lower(std::string text) {
  for (char& c : text) c = g_ascii_tolower(c);
  return text;
}

// Takes ownership of a GLib-allocated string: copies it, frees it, and turns null into an empty
// string.
std::string take_gstring(char* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Builds the node recursively: type, charset and encoding for every object, children for
// multiparts, and filename plus decoded content for leaf parts.
MimeNode node_of(GMimeObject* object) {
  MimeNode node;
  GMimeContentType* type = g_mime_object_get_content_type(object);
  // The type/subtype string is newly allocated, so it is freed through take_gstring; the charset
  // pointer below belongs to the content type and is not freed.
  node.content_type = take_gstring(g_mime_content_type_get_mime_type(type));
  const char* charset = g_mime_content_type_get_parameter(type, "charset");
  node.charset = lower(charset ? charset : "");
  // The raw header value, lowercased so that comparisons do not depend on the case the writer
  // chose.
  const char* encoding = g_mime_object_get_header(object, "Content-Transfer-Encoding");
  node.transfer_encoding = lower(encoding ? encoding : "");
  const char* disposition = g_mime_object_get_header(object, "Content-Disposition");
  node.disposition = disposition ? disposition : "";
  if (GMIME_IS_MULTIPART(object)) {
    auto* multipart = GMIME_MULTIPART(object);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
      node.children.push_back(node_of(g_mime_multipart_get_part(multipart, i)));
    }
  } else if (GMIME_IS_PART(object)) {
    auto* part = GMIME_PART(object);
    const char* filename = g_mime_part_get_filename(part);
    node.filename = filename ? filename : "";
    GMimeStream* out = g_mime_stream_mem_new();
    // Writing the data wrapper undoes the transfer encoding, so content holds the decoded bytes,
    // not the base64 text.
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(part), out);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    // The byte array belongs to the memory stream, so it is copied before the stream is released.
    node.content.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(out);
  }
  return node;
}

// When GMime cannot build a message, this records a non-fatal failure and returns an empty
// ParsedMessage. Otherwise it fills the headers, From and the tree, then drops the message.
ParsedMessage parse_with_gmime(const std::string& data) {
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(data.data(), data.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  // Releases this function's references once the message is built; the message itself stays in use
  // until its own unref at the end.
  g_object_unref(parser);
  g_object_unref(stream);
  ParsedMessage parsed;
  // ADD_FAILURE does not abort, so callers go on and fail their own checks on the empty result.
  if (message == nullptr) {
    ADD_FAILURE() << "GMime could not parse the message";
    return parsed;
  }
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
  for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    // Unfolds first so that continuation breaks vanish, then decodes encoded words, giving plain
    // text that tests can compare directly.
    std::string unfolded = take_gstring(g_mime_utils_header_unfold(g_mime_header_get_raw_value(header)));
    std::string decoded = take_gstring(g_mime_utils_header_decode_text(nullptr, unfolded.c_str()));
    parsed.headers.push_back({g_mime_header_get_name(header), decoded});
  }
  InternetAddressList* from = g_mime_message_get_from(message);
  if (internet_address_list_length(from) == 1) {
    InternetAddress* address = internet_address_list_get_address(from, 0);
    const char* name = internet_address_get_name(address);
    parsed.from_name = name ? name : "";
    // Only a mailbox has an address; a group leaves from_address empty.
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      parsed.from_address = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    }
  }
  parsed.root = node_of(g_mime_message_get_mime_part(message));
  g_object_unref(message);
  return parsed;
}

// The header section as written, for checks on the exact bytes.
std::vector<std::string> raw_header_lines(const std::string& data) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = data.find("\r\n", at);
    // end == at is the empty line that separates the headers from the body.
    if (end == std::string::npos || end == at) break;
    lines.push_back(data.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Header names in the order they are written.
std::vector<std::string> written_header_names(const std::string& data) {
  std::vector<std::string> names;
  for (const auto& line : raw_header_lines(data)) {
    // Continuation lines belong to the header above and are skipped; a line without a colon yields
    // the whole line as its name.
    if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
    names.push_back(line.substr(0, line.find(':')));
  }
  return names;
}

// One header's raw text with its folded continuation lines joined.
std::string raw_header(const std::string& data, const std::string& name) {
  std::string found;
  bool in_header = false;
  for (const auto& line : raw_header_lines(data)) {
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (in_header) found += line;
      continue;
    }
    // The next header line after a match ends the search.
    if (in_header) break;
    in_header = lower(line.substr(0, name.size() + 1)) == lower(name) + ":";
    if (in_header) found = line.substr(name.size() + 1);
  }
  return found;
}

// ---- The same message read by Python's email package ----------------------------------

Json parse_with_python(const std::string& data) {
  TempDir dir;
  const fs::path file = dir / "message.eml";
  testing::write_file(file, data);
  const std::string command =
      "/usr/bin/python3 '" QUORVEL_SOURCE_DIR "/tests/mail/parse_mime.py' '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot start python3";
    return {};
  }
  std::string output;
  char buffer[4096];
  // Reads in 4 KiB chunks until fread returns zero.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  // pclose gives the child's wait status, which is zero only for a normal exit with code zero.
  const int status = pclose(pipe);
  if (status != 0) {
    ADD_FAILURE() << "parse_mime.py failed: " << output;
    return {};
  }
  // Throws if the script prints anything other than valid JSON.
  return Json::parse(output);
}

// ---- Fixture --------------------------------------------------------------------------

const std::string kPlainFooter = "\n\n---\nTo unsubscribe, reply with 'UNSUBSCRIBE' in the subject.";
// Appended after the plain text and inside the HTML part when the unsubscribe option is on, as the
// body tests expect.
const std::string kHtmlFooter =
    "<br><hr><p style=\"color:#888;font-size:12px;\">To unsubscribe, reply with \"UNSUBSCRIBE\" "
    "in the subject.</p>";
// The opening that a plain body gets when it is wrapped as HTML.
const std::string kHtmlOpen = "<html><body style=\"font-family:sans-serif;font-size:14px;\"><p>";
// A lowercase version-4 UUID: the third group starts with 4, and the fourth starts with 8, 9, a or
// b.
const std::string kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

// Other TrackingIdentity fields keep their defaults, so private_url_ok is set by hand where a test
// needs it.
TrackingIdentity identity(std::string app_id, std::string url) {
  TrackingIdentity t;
  t.tracking_app_id = std::move(app_id);
  t.tracking_server_url = std::move(url);
  return t;
}

const TrackingIdentity kTracking = identity("app-7f3e", "https://track.example.test");
// An empty app id; the body tests expect no pixel with this identity.
const TrackingIdentity kNoTracking = identity("", "https://track.example.test");

class MessageComposerTest : public ::testing::Test {
 protected:
  // The message of `sender` (a SenderAccount record) with these texts, composed; `thread`
  // gives In-Reply-To and References.
  ComposedMessage compose(const std::string& subject, const std::string& body,
                          const std::vector<std::string>& attachments = {}, bool is_html = false,
                          MessageOptions options = {}, const TrackingIdentity& tracking = kTracking,
                          const std::string& to = "ada@example.test", const ThreadParent* thread = nullptr) {
    // Builds the message and its ids from the sender record; the thread fields are set afterwards
    // so that compose writes a reply.
    OutgoingMessage m = outgoing_message(sender, to, subject, body, attachments, is_html, options);
    if (thread) {
      m.in_reply_to = thread->message_id;
      m.references = thread->references;
    }
    // The ids come from m, so tests compare the parsed headers with what the message was built
    // with.
    return {composer.compose(m, tracking), m.message_id, m.tracking_id};
  }

  std::string pdf() const { return testing::fixture("mail/attachments/price_list.pdf").string(); }

  // A copy of the PDF fixture under a non-ASCII name.
  std::string non_ascii_copy() const {
    // Overwrites any existing copy, so several calls in one test, such as inside a case list, do
    // not fail.
    const fs::path copy = dir / "Preisliste März 2026 – Überblick.pdf";
    fs::copy_file(pdf(), copy, fs::copy_options::overwrite_existing);
    return copy.string();
  }

  // Declared before composer, which takes its clock and log at construction.
  TestEnv env;
  MessageComposer composer{env.clock, env.log};
  TempDir dir;
  // The default sender account; tests replace it wholesale to vary the email and name keys.
  Json sender = {{"email", "maria@sender.example.test"}, {"name", "Maria Keller"}};
};

// ---- Tree and headers ---------------------------------------------------------------

TEST_F(MessageComposerTest, TreeIsMixedOverAlternativeThenOneOctetStreamPerReadableAttachment) {
  // Each case expects the mixed root to hold one alternative, then one octet-stream part per
  // readable file in input order; an unreadable path leaves no part.
  struct Case {
    const char* what;
    std::vector<std::string> attachments;
    std::vector<std::string> expected_names;
  };
  // Never created, so this path exercises the skip.
  const std::string missing = (dir / "gone.pdf").string();
  const std::vector<Case> cases = {
      {"no attachments", {}, {}},
      {"one attachment", {pdf()}, {"price_list.pdf"}},
      {"missing file skipped, order kept",
       {non_ascii_copy(), missing, pdf()},
       {"Preisliste März 2026 – Überblick.pdf", "price_list.pdf"}},
  };
  const std::string pdf_bytes = testing::read_file(pdf());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parsed = parse_with_gmime(compose("Hi", "Body", c.attachments).data);
    const MimeNode& root = parsed.root;
    EXPECT_EQ(root.content_type, "multipart/mixed");
    // One alternative plus one part per readable attachment.
    ASSERT_EQ(root.children.size(), 1 + c.expected_names.size());
    const MimeNode& alternative = root.children[0];
    EXPECT_EQ(alternative.content_type, "multipart/alternative");
    ASSERT_EQ(alternative.children.size(), 2u);
    EXPECT_EQ(alternative.children[0].content_type, "text/plain");
    EXPECT_EQ(alternative.children[1].content_type, "text/html");
    for (const MimeNode& text : alternative.children) {
      EXPECT_EQ(text.charset, "utf-8");
      EXPECT_EQ(text.transfer_encoding, "base64");
    }
    for (std::size_t i = 0; i < c.expected_names.size(); ++i) {
      const MimeNode& part = root.children[1 + i];
      EXPECT_EQ(part.content_type, "application/octet-stream");
      EXPECT_EQ(part.transfer_encoding, "base64");
      EXPECT_EQ(part.filename, c.expected_names[i]);
      // Both readable files are the same PDF, so every attachment decodes to its bytes.
      EXPECT_EQ(part.content, pdf_bytes);
    }
  }
}

TEST_F(MessageComposerTest, RootHeadersComeInOrderAndFollowTheOptions) {
  struct Case {
    bool read_receipt;
    bool unsubscribe;
    std::vector<std::string> names;
  };
  // The fixed prefix that every message writes; option headers follow Message-ID.
  const std::vector<std::string> base = {"Content-Type", "MIME-Version", "Date",      "From",
                                         "To",           "Subject",      "Message-ID"};
  auto with = [&](std::vector<std::string> extra) {
    auto names = base;
    names.insert(names.end(), extra.begin(), extra.end());
    return names;
  };
  const std::vector<Case> cases = {
      {true, true, with({"Disposition-Notification-To", "List-Unsubscribe", "List-Unsubscribe-Post"})},
      {true, false, with({"Disposition-Notification-To"})},
      {false, true, with({"List-Unsubscribe", "List-Unsubscribe-Post"})},
      {false, false, base},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "read receipt " << c.read_receipt << ", unsubscribe " << c.unsubscribe);
    // Options are given positionally, read receipt then unsubscribe; kNoTracking keeps the pixel
    // out of the HTML compared below.
    const auto message = compose("Hi", "Line", {}, false, {c.read_receipt, c.unsubscribe}, kNoTracking);
    const auto parsed = parse_with_gmime(message.data);
    // Exact order, with no extra headers.
    EXPECT_EQ(written_header_names(message.data), c.names);
    EXPECT_EQ(parsed.value("MIME-Version"), "1.0");
    EXPECT_EQ(parsed.value("To"), "ada@example.test");
    EXPECT_EQ(parsed.value("Subject"), "Hi");
    EXPECT_EQ(parsed.value("Message-ID"), message.message_id);
    if (c.read_receipt) {
      EXPECT_EQ(parsed.value("Disposition-Notification-To"), "maria@sender.example.test");
    }
    if (c.unsubscribe) {
      EXPECT_EQ(parsed.value("List-Unsubscribe"), "<mailto:maria@sender.example.test?subject=UNSUBSCRIBE>");
      EXPECT_EQ(parsed.value("List-Unsubscribe-Post"), "List-Unsubscribe=One-Click");
    }
    const std::string plain_footer = c.unsubscribe ? kPlainFooter : "";
    const std::string html_footer = c.unsubscribe ? kHtmlFooter : "";
    // Footers depend only on unsubscribe; the read receipt changes headers, not bodies.
    EXPECT_EQ(parsed.plain().content, "Line" + plain_footer);
    EXPECT_EQ(parsed.html().content, kHtmlOpen + "Line</p>" + html_footer + "</body></html>");
  }
}

// In-Reply-To and References follow Message-ID when the message answers another, and are not
// written at all for a new thread; both parsers read the ids back.
TEST_F(MessageComposerTest, ThreadHeadersAreWrittenOnlyForAReply) {
  // Fourteen ids of 58 or 59 characters each. One fits a 78-character line after References: (12 +
  // 58 = 70), but fourteen cannot, so the header must fold.
  std::vector<std::string> long_chain;
  for (int i = 0; i < 14; ++i)
    long_chain.push_back("<" + std::to_string(i) +
                         "0d3c1f2-4b5a-4c6d-8e7f-90a1b2c3d4e5@sender.example.test>");
  struct Case {
    const char* what;
    ThreadParent thread;  // message_id -> In-Reply-To, references -> References
    std::vector<std::string> extra_names;
  };
  // The checks use the thread's id and reference list. The third case includes an id from another
  // domain, which must pass through unchanged.
  const std::vector<Case> cases = {
      {"new thread", {}, {}},
      {"first reply",
       {"<a1@sender.example.test>", "", {"<a1@sender.example.test>"}},
       {"In-Reply-To", "References"}},
      {"third in a thread",
       {"<a2@sender.example.test>",
        "",
        {"<a0@sender.example.test>", "<a1@quorvel>", "<a2@sender.example.test>"}},
       {"In-Reply-To", "References"}},
      {"a long chain folds", {long_chain.back(), "", long_chain}, {"In-Reply-To", "References"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto message =
        compose("Hi", "Line", {}, false, {false, false}, kNoTracking, "ada@example.test", &c.thread);
    std::vector<std::string> names = {"Content-Type", "MIME-Version", "Date",      "From",
                                      "To",           "Subject",      "Message-ID"};
    names.insert(names.end(), c.extra_names.begin(), c.extra_names.end());
    EXPECT_EQ(written_header_names(message.data), names);

    // Folding may leave a tab where the ids were joined by a space: compare the ids.
    const auto ids = [](const std::string& text) {
      std::vector<std::string> out;
      std::istringstream words(text);
      for (std::string id; words >> id;) out.push_back(id);
      return out;
    };
    const auto parsed = parse_with_gmime(message.data);
    const Json python = parse_with_python(message.data);
    std::map<std::string, std::string> python_headers;
    for (const auto& header : python.at("headers")) {
      python_headers[header.at("name")] = header.at("value");
      // Python's parser must report no defects on any header.
      EXPECT_TRUE(header.at("defects").empty()) << header.dump();
    }
    if (c.thread.message_id.empty()) {
      EXPECT_EQ(parsed.count("In-Reply-To"), 0);
      EXPECT_EQ(parsed.count("References"), 0);
      // A new thread has nothing more to check.
      continue;
    }
    EXPECT_EQ(parsed.value("In-Reply-To"), c.thread.message_id);
    EXPECT_EQ(python_headers["In-Reply-To"], c.thread.message_id);
    // The References ids must equal the given list exactly: nothing is added, and in these cases
    // the list already ends with the parent id.
    EXPECT_EQ(ids(parsed.value("References")), c.thread.references);
    EXPECT_EQ(ids(python_headers["References"]), c.thread.references);
    // RFC 5322 §2.1.1: a long chain is folded, each line of References within 78 characters.
    bool in_references = false;
    for (const auto& line : raw_header_lines(message.data)) {
      // line[0] is safe here, because raw_header_lines never returns an empty line.
      const bool continuation = line[0] == ' ' || line[0] == '\t';
      // Keeps the References state through its continuation lines and resets it at the next header
      // line.
      in_references = continuation ? in_references : line.rfind("References:", 0) == 0;
      if (in_references) EXPECT_LE(line.size(), 78u) << line;
    }
  }
}

// The right side of Message-ID is the sender's own domain, as mail systems expect of the
// originator, never a fixed name.
TEST_F(MessageComposerTest, MessageIdRightSideIsTheSendersDomain) {
  struct Case {
    std::string from;
    std::string domain;
  };
  // The domain is lowercased, and an internationalised one appears in its ASCII-compatible xn--
  // form. The part after the last @ wins when the local part is quoted, and a missing or unusable
  // domain (no @, or a space) becomes invalid.
  const std::vector<Case> cases = {
      {"maria@sender.example.test", "sender.example.test"},
      {"Maria.Keller@Northfield-Analytics.EXAMPLE.com", "northfield-analytics.example.com"},
      {"jorg@bücher.example", "xn--bcher-kva.example"},  // the IDNA form
      {"\"odd@name\"@mail.example.org", "mail.example.org"},
      {"no-domain", "invalid"},
      {"bad@exa mple.org", "invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    // An account with no name key.
    sender = {{"email", c.from}};
    const auto message = compose("Hi", "B");
    const std::string id = parse_with_gmime(message.data).value("Message-ID");
    EXPECT_EQ(id, message.message_id);
    EXPECT_TRUE(std::regex_match(
        id, std::regex("<" + kUuid + "@" + std::regex_replace(c.domain, std::regex("[.]"), "\\.") + ">")))
        << id;
  }
}

// Checks both the decoded values and the raw headers. Encoded words appear only for non-ASCII
// text, a missing or empty name falls back to the address as the display name, and a name with a
// comma comes back intact without encoding.
TEST_F(MessageComposerTest, FromAndSubjectAreEncodedOnlyWhenNeeded) {
  struct Case {
    const char* what;
    Json account;
    std::string subject;
    std::string display_name;
    bool from_encoded;
    bool subject_encoded;
  };
  const std::vector<Case> cases = {
      {"ASCII name",
       {{"email", "maria@sender.example.test"}, {"name", "Maria Keller"}},
       "Quarterly figures",
       "Maria Keller",
       false,
       false},
      {"no name key: the address twice",
       {{"email", "maria@sender.example.test"}},
       "Quarterly figures",
       "maria@sender.example.test",
       false,
       false},
      {"empty name: the address twice",
       {{"email", "maria@sender.example.test"}, {"name", ""}},
       "Quarterly figures",
       "maria@sender.example.test",
       false,
       false},
      {"name needing quotes",
       {{"email", "maria@sender.example.test"}, {"name", "Keller, Maria"}},
       "Quarterly figures",
       "Keller, Maria",
       false,
       false},
      {"non-ASCII name and subject",
       {{"email", "maria@sender.example.test"}, {"name", "Jörg Müller-Lüdenscheidt"}},
       "Grüße aus Köln ✓",
       "Jörg Müller-Lüdenscheidt",
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sender = c.account;
    const std::string data = compose(c.subject, "Body").data;
    const auto parsed = parse_with_gmime(data);
    EXPECT_EQ(parsed.from_name, c.display_name);
    EXPECT_EQ(parsed.from_address, "maria@sender.example.test");
    EXPECT_EQ(parsed.value("Subject"), c.subject);
    const std::string from = raw_header(data, "From");
    // The marker is searched for in the lowered raw header, so the case of the charset name does
    // not matter.
    EXPECT_EQ(lower(from).find("=?utf-8?") != std::string::npos, c.from_encoded) << from;
    // The address stays plain inside angle brackets even when the name is encoded.
    EXPECT_NE(from.find("<maria@sender.example.test>"), std::string::npos) << from;
    const std::string subject = raw_header(data, "Subject");
    EXPECT_EQ(lower(subject).find("=?utf-8?") != std::string::npos, c.subject_encoded) << subject;
  }
}

// Each case puts a line break and a Bcc line into one field. No Bcc header may appear, each listed
// header must occur exactly once, and no decoded value may keep a CR or LF.
TEST_F(MessageComposerTest, LineBreaksInHeaderFieldsNeverMakeAHeader) {
  struct Case {
    const char* what;
    // Defaults; each case below changes only one field.
    std::string subject = "Hello";
    std::string name = "Maria Keller";
    std::string from = "maria@sender.example.test";
    std::string to = "ada@example.test";
  };
  const std::string injected = "\r\nBcc: x@example.test";
  std::vector<Case> cases(5);
  cases[0].what = "subject";
  cases[0].subject += injected;
  cases[1].what = "subject with a bare LF and a non-ASCII word";
  cases[1].subject = "Grüße\nBcc: x@example.test";
  cases[2].what = "display name";
  cases[2].name += injected;
  cases[3].what = "recipient address";
  cases[3].to += injected;
  cases[4].what = "sender address";
  // A bare LF rather than CRLF, in the sender address.
  cases[4].from += "\nBcc: x@example.test";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sender = {{"email", c.from}, {"name", c.name}};
    const std::string data = compose(c.subject, "Body", {}, false, {}, kTracking, c.to).data;
    const auto parsed = parse_with_gmime(data);
    EXPECT_EQ(parsed.count("Bcc"), 0);
    // Raw check: no header line, in any letter case, begins with bcc:.
    for (const auto& line : raw_header_lines(data)) EXPECT_NE(lower(line).rfind("bcc:", 0), 0u) << line;
    // List-Unsubscribe is expected with the default options passed above, so those defaults turn
    // unsubscribe on.
    for (const char* name : {"From", "To", "Subject", "Message-ID", "List-Unsubscribe"}) {
      EXPECT_EQ(parsed.count(name), 1) << name;
    }
    for (const auto& header : parsed.headers) {
      EXPECT_EQ(header.value.find_first_of("\r\n"), std::string::npos) << header.name;
    }
    const Json python = parse_with_python(data);
    for (const auto& header : python.at("headers")) {
      // Python must not see a Bcc header either.
      EXPECT_NE(lower(header.at("name").get<std::string>()), "bcc");
    }
  }
}

// The Date header follows the fake clock: advancing it by 24 hours and 90 seconds moves the date
// one day and the time 1 minute 30 seconds, still at +0000.
TEST_F(MessageComposerTest, DateComesFromTheClock) {
  EXPECT_EQ(parse_with_gmime(compose("Hi", "B").data).value("Date"), "Tue, 10 Mar 2026 12:00:00 +0000");
  env.clock.advance(std::chrono::hours(24) + std::chrono::seconds(90));
  EXPECT_EQ(parse_with_gmime(compose("Hi", "B").data).value("Date"), "Wed, 11 Mar 2026 12:01:30 +0000");
}

// Two messages with the same inputs get different Message-IDs and tracking ids, each a version-4
// UUID, and the tracking id does not appear inside the Message-ID.
TEST_F(MessageComposerTest, EveryMessageGetsFreshIdentifiers) {
  const auto first = compose("Hi", "B");
  const auto second = compose("Hi", "B");
  for (const auto* m : {&first, &second}) {
    EXPECT_TRUE(std::regex_match(m->message_id, std::regex("<" + kUuid + "@sender\\.example\\.test>")))
        << m->message_id;
    EXPECT_TRUE(std::regex_match(m->tracking_id, std::regex(kUuid))) << m->tracking_id;
    EXPECT_EQ(m->message_id.find(m->tracking_id), std::string::npos);
  }
  EXPECT_NE(first.message_id, second.message_id);
  EXPECT_NE(first.tracking_id, second.tracking_id);
}

TEST_F(MessageComposerTest, LinesEndInCrLfAndStayShort) {
  // A long subject with non-ASCII text, a 3000-character body and a non-ASCII attachment name;
  // each would push some line past the limit unless folded or encoded.
  const std::string data = compose(std::string(200, 'x') + " Grüße " + std::string(120, 'y'),
                                   std::string(3000, 'z'), {non_ascii_copy()})
                               .data;
  ASSERT_GE(data.size(), 2u);
  // The message ends with CRLF.
  EXPECT_EQ(data.substr(data.size() - 2), "\r\n");
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Every LF must follow a CR, and every CR must precede an LF.
    if (data[i] == '\n') {
      EXPECT_TRUE(i > 0 && data[i - 1] == '\r') << "bare LF at " << i;
    }
    if (data[i] == '\r') {
      EXPECT_TRUE(i + 1 < data.size() && data[i + 1] == '\n') << "bare CR at " << i;
    }
  }
  std::size_t start = 0;
  for (std::size_t end; (end = data.find("\r\n", start)) != std::string::npos; start = end + 2) {
    // end - start is a line's length without its CRLF; 998 is the limit checked here.
    EXPECT_LE(end - start, 998u) << data.substr(start, 60);
  }
}

// ---- Bodies, footers and the pixel ---------------------------------------------------

TEST_F(MessageComposerTest, BodiesInPlainAndHtmlMode) {
  struct Case {
    const char* what;
    std::string body;
    bool is_html;
    bool unsubscribe;
    bool tracked;
    std::string expected_plain;
    std::string expected_html;  // "{pixel}" stands for the pixel element
  };
  // In HTML mode, the footer and pixel go before the first closing body tag, matched in any case
  // and written back as </body>; with no such tag they are appended. The plain alternative drops
  // tags but not entities: for a<>b<<i>c</i>> d<x only <i> and </i> go, giving a<>b<c> d<x.
  const std::vector<Case> cases = {
      {"plain: two lines, footers and pixel", "Hello Ada,\nSee you soon.", false, true, true,
       "Hello Ada,\nSee you soon." + kPlainFooter,
       kHtmlOpen + "Hello Ada,<br>\nSee you soon.</p>" + kHtmlFooter + "{pixel}</body></html>"},
      {"plain: no pixel ends with the footer", "One line", false, true, false, "One line" + kPlainFooter,
       kHtmlOpen + "One line</p>" + kHtmlFooter + "</body></html>"},
      {"plain: nothing added ends with </p>", "One line", false, false, false, "One line",
       kHtmlOpen + "One line</p></body></html>"},
      {"plain: markup is not escaped", "<b>Bold</b> & co", false, false, false, "<b>Bold</b> & co",
       kHtmlOpen + "<b>Bold</b> & co</p></body></html>"},
      {"html: first closing body tag in capitals", "<html><BODY><p>Hi</p></BODY><!-- x --></Body></html>",
       true, true, true, "Hi" + kPlainFooter,
       "<html><BODY><p>Hi</p>" + kHtmlFooter + "{pixel}</body><!-- x --></Body></html>"},
      {"html: no closing tag appends", "<p>Tom &amp; Jerry</p>\n<p>2 < 3</p>", true, true, true,
       "Tom &amp; Jerry\n2 < 3" + kPlainFooter,
       "<p>Tom &amp; Jerry</p>\n<p>2 < 3</p>" + kHtmlFooter + "{pixel}"},
      {"html: tag-like runs, shortest match", "a<>b<<i>c</i>> d<x", true, false, false, "a<>b<c> d<x",
       "a<>b<<i>c</i>> d<x"},
      {"html: options off leave the document as it is", "<html><body>Hi</body></html>", true, false, false,
       "Hi", "<html><body>Hi</body></html>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The read receipt is on in every case; only unsubscribe and tracking vary.
    const auto message =
        compose("S", c.body, {}, c.is_html, {true, c.unsubscribe}, c.tracked ? kTracking : kNoTracking);
    // The server URL, a slash, then the query with app id, tracking id and recipient address, then
    // a hidden one-by-one image.
    const std::string pixel =
        "<img src=\"https://track.example.test/?quorvel=track&a=app-7f3e&id=" + message.tracking_id +
        "&e=ada@example.test\" width=\"1\" height=\"1\" "
        "style=\"display:none;\" alt=\"\">";
    std::string expected_html = c.expected_html;
    if (const auto at = expected_html.find("{pixel}"); at != std::string::npos) {
      // 7 is the length of {pixel}.
      expected_html.replace(at, 7, pixel);
    }
    const auto parsed = parse_with_gmime(message.data);
    EXPECT_EQ(parsed.plain().content, c.expected_plain);
    EXPECT_EQ(parsed.html().content, expected_html);
    if (!c.tracked) {
      // Untracked messages must have no image element anywhere in the raw data.
      EXPECT_EQ(message.data.find("<img"), std::string::npos);
    }
  }
}

// A loopback tracking URL gets a pixel only when private_url_ok allows it.
TEST_F(MessageComposerTest, NoPixelPointsWhereRecipientsCannotReach) {
  for (const bool allowed : {false, true}) {
    TrackingIdentity local = identity("app-1", "http://127.0.0.1:8787");
    local.private_url_ok = allowed;
    const auto message = compose("S", "x", {}, false, {}, local, "ada@example.test");
    const std::string html = parse_with_gmime(message.data).html().content;
    EXPECT_EQ(html.find("<img") != std::string::npos, allowed) << html;
  }
}

// The pixel URL is its parts joined verbatim. A trailing slash yields //?, and +, $, &, backslash
// and apostrophe are neither escaped nor treated as patterns, in plain and HTML mode alike.
TEST_F(MessageComposerTest, PixelUrlIsPlainConcatenation) {
  struct Case {
    const char* what;
    TrackingIdentity tracking;
    std::string to;
    std::string expected_src;  // "{id}" stands for the tracking id
  };
  const std::vector<Case> cases = {
      {"base URL kept with its slash, address not encoded",
       identity("app-1", "http://track.example.test:8787/"), "ada+tag@example.test",
       "http://track.example.test:8787//?quorvel=track&a=app-1&id={id}&e=ada+tag@example.test"},
      {"pattern and escape characters stay literal", identity("a$1\\x", "https://t.example.test"),
       "o'neil$&@example.test",
       "https://t.example.test/?quorvel=track&a=a$1\\x&id={id}&e=o'neil$&@example.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool is_html : {false, true}) {
      const auto message =
          compose("S", is_html ? "<html><body>x</body></html>" : "x", {}, is_html, {}, c.tracking, c.to);
      std::string src = c.expected_src;
      // 4 is the length of {id}.
      src.replace(src.find("{id}"), 4, message.tracking_id);
      const std::string html = parse_with_gmime(message.data).html().content;
      EXPECT_NE(html.find("<img src=\"" + src + "\" width=\"1\""), std::string::npos) << html;
      // The ampersands are not written as HTML entities.
      EXPECT_EQ(html.find("&amp;"), std::string::npos);
    }
  }
}

// ---- Attachments -------------------------------------------------------------------

TEST_F(MessageComposerTest, AttachmentNamesAndLogLines) {
  const std::string ascii = pdf();
  const std::string non_ascii = non_ascii_copy();
  const std::string missing = (dir / "gone.pdf").string();
  const fs::path folder = dir / "a folder";
  fs::create_directory(folder);
  const fs::path quoted = dir / "say \"hi\".txt";
  testing::write_file(quoted, "hi\n");

  // Five paths give three attachment parts: the missing file and the folder are skipped with
  // warnings, and each path logs one line in input order.
  const auto message = compose("S", "B", {ascii, missing, folder.string(), non_ascii, quoted.string()});
  const auto parsed = parse_with_gmime(message.data);
  // The alternative, plus price_list.pdf, the non-ASCII copy and the quoted name.
  ASSERT_EQ(parsed.root.children.size(), 4u);

  const MimeNode& first = parsed.root.children[1];
  EXPECT_EQ(first.disposition, "attachment; filename=\"price_list.pdf\"");

  const MimeNode& second = parsed.root.children[2];
  EXPECT_EQ(second.filename, "Preisliste März 2026 – Überblick.pdf");
  EXPECT_EQ(lower(second.disposition).rfind("attachment;", 0), 0u) << second.disposition;
  // A non-ASCII name uses the extended filename* parameter with a utf-8'' prefix, and no quoted
  // plain filename is written.
  EXPECT_NE(lower(second.disposition).find("filename*"), std::string::npos) << second.disposition;
  EXPECT_NE(lower(second.disposition).find("utf-8''"), std::string::npos) << second.disposition;
  EXPECT_EQ(second.disposition.find("filename=\""), std::string::npos) << second.disposition;

  const MimeNode& third = parsed.root.children[3];
  // Quotes inside a quoted filename are backslash-escaped, and they decode back to the original
  // name.
  EXPECT_EQ(third.disposition, "attachment; filename=\"say \\\"hi\\\".txt\"");
  EXPECT_EQ(third.filename, "say \"hi\".txt");
  EXPECT_EQ(third.content, "hi\n");

  // The folder's line carries the system error text for a directory.
  const std::vector<std::string> expected_log = {
      "📎 Attached: price_list.pdf",
      "⚠️ Attachment not found, skipping: " + missing,
      "⚠️ Failed to attach a folder: Is a directory",
      "📎 Attached: Preisliste März 2026 – Überblick.pdf",
      "📎 Attached: say \"hi\".txt",
  };
  EXPECT_EQ(env.log_lines(), expected_log);
}

// ---- Composing from a template -----------------------------------------------------

TEST_F(MessageComposerTest, ComposeForContactPersonalisesTheTemplate) {
  // Template placeholders: {first_name} is the first word of the contact's name, {name} the whole
  // name and {company} the company. Backslashes in the body stay literal, and the recipient
  // address keeps its case in To and in the pixel.
  const Json contact = {{"name", "Ada Lovelace"}, {"email", "Ada@Example.test"}, {"company", "Engines"}};
  const Json email_template = {{"name", "First"},
                               {"subject", "Hello {first_name} at {company}"},
                               {"body", "Dear {name},\nC:\\temp\\{company}"},
                               {"attachments", Json::array({pdf()})}};
  // Plain mode, default options and kTracking; the attachments come from the template.
  const auto message = composer.compose_for_contact(sender, contact, email_template, false, {}, kTracking);
  const auto parsed = parse_with_gmime(message.data);
  EXPECT_EQ(parsed.value("Subject"), "Hello Ada at Engines");
  EXPECT_EQ(parsed.value("To"), "Ada@Example.test");
  EXPECT_EQ(parsed.plain().content, "Dear Ada Lovelace,\nC:\\temp\\Engines" + kPlainFooter);
  EXPECT_NE(parsed.html().content.find("&e=Ada@Example.test\""), std::string::npos);
  ASSERT_EQ(parsed.root.children.size(), 2u);
  EXPECT_EQ(parsed.root.children[1].filename, "price_list.pdf");
}

// An account without email, a contact without email, and an OutgoingMessage with an empty sender,
// recipient or Message-ID are all refused with std::invalid_argument.
TEST_F(MessageComposerTest, MissingAddressesAreRefused) {
  const Json no_email = {{"name", "Maria"}};
  EXPECT_THROW(composer.compose(no_email, "a@example.test", "S", "B", {}, false, {}, kTracking),
               std::invalid_argument);
  EXPECT_THROW(composer.compose_for_contact(sender, Json{{"name", "Ada"}}, Json{{"subject", "S"}}, false, {},
                                            kTracking),
               std::invalid_argument);
  const OutgoingMessage whole = outgoing_message(sender, "ada@example.test", "S", "B", {}, false, {});
  // A pointer to member picks each field in turn; each pass blanks one field of a fresh copy.
  for (std::string OutgoingMessage::*field :
       {&OutgoingMessage::from_email, &OutgoingMessage::to, &OutgoingMessage::message_id}) {
    OutgoingMessage lacking = whole;
    lacking.*field = "";
    EXPECT_THROW(composer.compose(lacking, kTracking), std::invalid_argument);
    EXPECT_THROW(composer.compose_test(lacking), std::invalid_argument);
  }
  // The untouched message composes, so the throws come from the blanked fields.
  EXPECT_NO_THROW(composer.compose(whole, kTracking));
}

// Four threads compose 25 messages each through one shared composer. Each thread appends only to
// its own vector, and all threads are joined before any result is read.
TEST_F(MessageComposerTest, ThreadsComposeAtTheSameTime) {
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  const std::string attachment = non_ascii_copy();
  std::vector<std::vector<ComposedMessage>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Odd i composes in HTML mode, so both modes run at the same time.
        results[t].push_back(composer.compose(sender, "t" + std::to_string(t) + "@example.test",
                                              "Grüße " + std::to_string(i), "Body", {attachment}, i % 2 == 1,
                                              {}, kTracking));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> ids;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      const auto& message = results[t][i];
      ids.insert(message.message_id);
      ids.insert(message.tracking_id);
      const auto parsed = parse_with_gmime(message.data);
      EXPECT_EQ(parsed.value("Subject"), "Grüße " + std::to_string(i));
      ASSERT_EQ(parsed.root.children.size(), 2u);
      EXPECT_EQ(parsed.root.children[1].filename, "Preisliste März 2026 – Überblick.pdf");
    }
  }
  // 200 distinct values: no id repeats across messages or between the two id kinds.
  EXPECT_EQ(ids.size(), 2u * kThreads * kEach);
}

// ---- Independent check with Python's email package ---------------------------------

void expect_same_tree(const Json& python, const MimeNode& gmime, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(python.at("content_type"), gmime.content_type);
  EXPECT_TRUE(python.at("defects").empty()) << python.at("defects").dump();
  if (!gmime.children.empty()) {
    ASSERT_EQ(python.at("children").size(), gmime.children.size());
    for (std::size_t i = 0; i < gmime.children.size(); ++i) {
      expect_same_tree(python.at("children").at(i), gmime.children[i], where + "/" + std::to_string(i));
    }
    return;
  }
  EXPECT_EQ(lower(python.at("transfer_encoding").get<std::string>()), gmime.transfer_encoding);
  if (gmime.content_type.rfind("text/", 0) == 0) {
    EXPECT_EQ(python.at("charset"), gmime.charset);
    EXPECT_EQ(python.at("text"), gmime.content);
  } else {
    EXPECT_EQ(python.at("disposition"), "attachment");
    EXPECT_EQ(python.at("filename"), gmime.filename);
    gsize length = 0;
    // g_base64_decode allocates the result, which is freed right after the comparison.
    guchar* bytes = g_base64_decode(python.at("content_base64").get<std::string>().c_str(), &length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length), gmime.content);
    g_free(bytes);
  }
}

TEST_F(MessageComposerTest, PythonEmailPackageReadsTheSameMessage) {
  struct Case {
    const char* what;
    Json account;
    std::string subject;
    std::string body;
    bool is_html;
    MessageOptions options;
    bool tracked;
    bool attach;
    std::vector<std::string> header_names;
    std::string expected_subject;
    std::string expected_display_name;
  };
  const std::vector<Case> cases = {
      {"plain mode, everything on, two attachments",
       {{"email", "maria@sender.example.test"}, {"name", "Maria Keller"}},
       "Quarterly figures",
       "Hi Ada,\nthe figures are attached.",
       false,
       {true, true},
       true,
       true,
       {"Content-Type", "MIME-Version", "Date", "From", "To", "Subject", "Message-ID",
        "Disposition-Notification-To", "List-Unsubscribe", "List-Unsubscribe-Post"},
       "Quarterly figures",
       "Maria Keller"},
      {"html mode, options off, no pixel",
       {{"email", "maria@sender.example.test"}},
       "Einladung für Köln",
       "<html><body><h1>Hallo</h1></BODY></html>",
       true,
       {false, false},
       false,
       false,
       {"Content-Type", "MIME-Version", "Date", "From", "To", "Subject", "Message-ID"},
       "Einladung für Köln",
       "maria@sender.example.test"},
      {"line break in subject and name",
       {{"email", "maria@sender.example.test"}, {"name", "Jörg\r\nBcc: x@example.test"}},
       "Hello\r\nBcc: x@example.test",
       "Body",
       false,
       {true, false},
       true,
       false,
       {"Content-Type", "MIME-Version", "Date", "From", "To", "Subject", "Message-ID",
        "Disposition-Notification-To"},
       "Hello Bcc: x@example.test",
       "Jörg Bcc: x@example.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sender = c.account;
    std::vector<std::string> attachments;
    // Two attachments: the ASCII fixture and its non-ASCII copy.
    if (c.attach) attachments = {pdf(), non_ascii_copy()};
    const auto message =
        compose(c.subject, c.body, attachments, c.is_html, c.options, c.tracked ? kTracking : kNoTracking);
    const Json python = parse_with_python(message.data);
    ASSERT_TRUE(python.is_object());
    std::vector<std::string> names;
    for (const auto& header : python["headers"]) {
      names.push_back(header["name"]);
      EXPECT_TRUE(header["defects"].empty()) << header.dump();
    }
    EXPECT_EQ(names, c.header_names);
    // The first header of that name, or <absent>, like ParsedMessage::value but with an exact name
    // match.
    const auto value = [&](const char* name) {
      for (const auto& header : python["headers"]) {
        if (header["name"] == name) return header["value"].get<std::string>();
      }
      return std::string("<absent>");
    };
    EXPECT_EQ(value("Subject"), c.expected_subject);
    EXPECT_EQ(value("Message-ID"), message.message_id);
    EXPECT_EQ(python["from"]["display_name"], c.expected_display_name);
    EXPECT_EQ(python["from"]["addr_spec"], "maria@sender.example.test");
    // The whole part tree must match what GMime reads.
    expect_same_tree(python["tree"], parse_with_gmime(message.data).root, "root");
  }
}

}  // namespace
}  // namespace quorvel
