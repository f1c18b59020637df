// ImapResponseParser, the BODYSTRUCTURE model and FETCH merging: tables of server transcripts
// (the BODYSTRUCTURE texts are what Dovecot 2.3 sends for the messages described).
#include "mail/imap_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/imap_body_structure.h"
#include "mail/imap_message.h"
#include "support/test_support.h"

// Declared outside the namespace with its body elsewhere. The last test calls it directly and
// expects 0 for every input, mutated or not.
int imap_parser_fuzz_one_input(const std::uint8_t* data, std::size_t size);

namespace quorvel {
namespace {

using namespace std::string_literals;

// A compact rendering of values and responses, so expectations fit on one line.
std::string render(const ImapValue& v) {
  // A number is prefixed with "#" so it is told apart from an atom with the same digits. "OMITTED"
  // stands for a list the parser dropped for being nested too deep.
  switch (v.kind) {
    case ImapValue::Kind::nil:
      return "NIL";
    case ImapValue::Kind::atom:
      return v.text;
    case ImapValue::Kind::number:
      return "#" + v.text;
    case ImapValue::Kind::string: {
      std::string out = "'";
      // CR, LF and NUL are spelled out so literal bytes stay readable on one expectation line.
      for (char c : v.text) {
        if (c == '\r')
          out += "\\r";
        else if (c == '\n')
          out += "\\n";
        else if (c == '\0')
          out += "\\0";
        else
          out += c;
      }
      return out + "'";
    }
    case ImapValue::Kind::list: {
      std::string out = "(";
      // Items are joined by one space whatever spacing the server used, so "(a)(b)" renders as
      // "(a) (b)".
      for (std::size_t i = 0; i < v.items.size(); ++i) out += (i ? " " : "") + render(v.items[i]);
      return out + ")";
    }
    case ImapValue::Kind::omitted:
      return "OMITTED";
  }
  // Reached only if kind holds a value outside the enumerators handled above.
  return "?";
}

// For example, "* OK [UIDVALIDITY 3857529045] UIDs valid" renders as "* OK
// [UIDVALIDITY|3857529045] text=UIDs valid". The "|" splits the response code from its argument.
std::string render(const ImapResponse& r) {
  std::string out;
  if (r.kind == ImapResponseKind::continuation)
    out = "+";
  else if (r.kind == ImapResponseKind::tagged)
    out = "tag:" + r.tag;
  else
    out = "*";
  if (r.number) out += " " + std::to_string(*r.number);
  if (!r.name.empty()) out += " " + r.name;
  for (const auto& v : r.data) out += " " + render(v);
  if (r.is_status()) out += " " + std::string(to_string(r.condition));
  if (!r.code.empty()) out += " [" + r.code + (r.code_argument.empty() ? "" : "|" + r.code_argument) + "]";
  // The text is shown even when empty, so a bare "q5 OK" renders with a trailing "text=".
  if (r.is_status() || r.kind == ImapResponseKind::continuation) out += " text=" + r.text;
  return out;
}

// Feeds `input` in pieces of `piece` bytes and renders every response; "ERROR" ends the list.
std::vector<std::string> run_parser(const std::string& input, std::size_t piece,
                                    ImapParserLimits limits = {}) {
  ImapResponseParser parser(limits);
  std::vector<std::string> out;
  // piece must be above zero, or offset never advances. The round where offset has passed the end
  // feeds nothing, drains what is left and returns. With 10 bytes and pieces of 7, it feeds bytes
  // 0-7 and then 7-10, and returns at offset 14.
  for (std::size_t offset = 0;; offset += piece) {
    if (offset < input.size()) parser.feed(std::string_view(input).substr(offset, piece));
    // One piece can complete several responses, so next() is drained until it needs more input.
    for (;;) {
      const ImapParseResult r = parser.next();
      // Parsing stops at the first error, so "ERROR" appears at most once and always last.
      if (r.is_error()) {
        out.push_back("ERROR");
        return out;
      }
      if (!r.has_response()) break;
      out.push_back(render(r.response));
    }
    if (offset >= input.size()) return out;
  }
}

struct Transcript {
  const char* name;
  std::string input;
  std::vector<std::string> expected;
};

// A function-local static builds the table on first use and shares it with the fuzz test. In
// literal_with_crlf_and_nul, {15} spans "ab", CRLF, NUL, "cd)", CRLF, "{3}", CRLF, so the
// parenthesis and the {3} inside are data. A {5} in status text is not a literal. In the deep row
// FETCH's list plus 63 inner lists make the 64 kept levels.
const std::vector<Transcript>& transcripts() {
  static const std::vector<Transcript> table = {
      {"greeting_with_capability_code",
       "* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] Quorvel test IMAP ready.\r\n",
       {"* OK [CAPABILITY|IMAP4rev1 STARTTLS AUTH=PLAIN] text=Quorvel test IMAP ready."}},
      {"tagged_ok_no_bad",
       "q1 OK [READ-ONLY] Examine completed.\r\nq2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"
       "q3 BAD Error in IMAP command\r\nq4 ok lower case\r\nq5 OK\r\n",
       {"tag:q1 OK [READ-ONLY] text=Examine completed.",
        "tag:q2 NO [AUTHENTICATIONFAILED] text=Authentication failed.",
        "tag:q3 BAD text=Error in IMAP command", "tag:q4 OK text=lower case", "tag:q5 OK text="}},
      {"untagged_status_with_codes",
       "* OK [UIDVALIDITY 3857529045] UIDs valid\r\n* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited\r\n"
       "* BYE Logging out\r\n* NO [ALERT] Disk nearly full {5}\r\n",
       {"* OK [UIDVALIDITY|3857529045] text=UIDs valid",
        "* OK [PERMANENTFLAGS|(\\Deleted \\Seen \\*)] text=Limited", "* BYE text=Logging out",
        "* NO [ALERT] text=Disk nearly full {5}"}},
      {"continuations",
       "+ Ready for literal data\r\n+\r\n+ \r\n",
       {"+ text=Ready for literal data", "+ text=", "+ text="}},
      {"numbered_and_listed_data",
       "* 23 EXISTS\r\n* 0 RECENT\r\n* SEARCH 2 3 5\r\n* SEARCH\r\n* SEARCH 7 \r\n"
       "* CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN\r\n* FLAGS (\\Answered \\Seen $Label1)\r\n",
       {"* 23 EXISTS", "* 0 RECENT", "* SEARCH #2 #3 #5", "* SEARCH", "* SEARCH #7",
        "* CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN", "* FLAGS (\\Answered \\Seen $Label1)"}},
      {"quoted_escapes_nil_and_sections",
       "* 4 FETCH (UID 9 INTERNALDATE \"10-Mar-2026 12:00:00 +0000\" BODY[HEADER.FIELDS (FROM SUBJECT)] "
       "\"a \\\"quoted\\\" \\\\ path\" BODY[1.2] NIL BODY[TEXT] \"NIL\" BODY[]<0> \"\")\r\n",
       {"* 4 FETCH (UID #9 INTERNALDATE '10-Mar-2026 12:00:00 +0000' BODY[HEADER.FIELDS (FROM SUBJECT)] "
        "'a \"quoted\" \\ path' BODY[1.2] NIL BODY[TEXT] 'NIL' BODY[]<0> '')"}},
      {"literal_with_crlf_and_nul",
       "* 1 FETCH (BODY[] {15}\r\nab\r\n\0cd)\r\n{3}\r\n FLAGS (\\Seen))\r\nq7 OK done\r\n"s,
       {"* 1 FETCH (BODY[] 'ab\\r\\n\\0cd)\\r\\n{3}\\r\\n' FLAGS (\\Seen))", "tag:q7 OK text=done"}},
      {"two_literals_and_an_empty_one",
       "* 2 FETCH (BODY[HEADER] {5}\r\nH: x\n BODY[TEXT] {0}\r\n BODY[1] {2}\r\n\r\n)\r\n",
       {"* 2 FETCH (BODY[HEADER] 'H: x\\n' BODY[TEXT] '' BODY[1] '\\r\\n')"}},
      {"nested_lists_back_to_back",
       "* 3 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)(\"text\" \"html\" NIL NIL "
       "NIL "
       "\"7bit\" 2 1) \"alternative\"))\r\n",
       {"* 3 FETCH (BODYSTRUCTURE (('text' 'plain' NIL NIL NIL '7bit' #1 #1) ('text' 'html' NIL NIL NIL "
        "'7bit' #2 #1) "
        "'alternative'))"}},
      {"list_response_with_quoted_delimiter",
       "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST () \"/\" {8}\r\nSent \"x\"\r\n",
       {"* LIST (\\HasNoChildren) '/' INBOX", "* LIST () '/' 'Sent \"x\"'"}},
      // 64 levels are kept; what lies deeper is read over without recursion, however deep.
      {"lists_nested_far_deeper_than_the_limit",
       "* 1 FETCH (UID 3 X " + std::string(100000, '(') + std::string(100000, ')') +
           " FLAGS ())\r\nq2 OK\r\n",
       {"* 1 FETCH (UID #3 X " + std::string(63, '(') + "OMITTED" + std::string(63, ')') + " FLAGS ())",
        "tag:q2 OK text="}},
  };
  return table;
}

void PrintTo(const Transcript& t, std::ostream* os) {
  *os << t.name;
}

class TranscriptTest : public ::testing::TestWithParam<Transcript> {};

TEST_P(TranscriptTest, ParsesTheSameWhateverTheReadSizes) {
  const Transcript& t = GetParam();
  // The whole input, single bytes and pieces of 2 and 7 put read boundaries inside CRLFs, literal
  // headers and literal bytes. Every split must give the same responses.
  for (std::size_t piece : {t.input.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
    EXPECT_EQ(run_parser(t.input, piece), t.expected) << "read size " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Imap, TranscriptTest, ::testing::ValuesIn(transcripts()),
                         [](const auto& info) { return std::string(info.param.name); });

struct Malformed {
  const char* name;
  std::string input;
};

// Each row must fail whole and when fed byte by byte. 268435457 is one above 2^28. In the
// stray-bracket row the bracket sits 70 lists deep, inside the part that is read over, and is
// still refused.
const std::vector<Malformed>& malformed_inputs() {
  static const std::vector<Malformed> table = {
      {"unknown_condition", "q1 MAYBE done\r\n"},
      {"tagged_bye", "q1 BYE leaving\r\n"},
      {"empty_line", "\r\n"},
      {"star_without_name", "* \r\n"},
      {"no_space_after_star", "*OK hi\r\n"},
      {"unterminated_list", "* 1 FETCH (FLAGS (\\Seen)\r\n"},
      {"unterminated_code", "* OK [ALERT oops\r\n"},
      {"invalid_escape", "* 1 FETCH (BODY[] \"abc\\q\")\r\n"},
      {"unterminated_quoted", "* 1 FETCH (BODY[] \"abc)\r\n"},
      {"bare_lf_in_text", "q1 OK do\ne\r\n"},
      {"nul_in_text", "q1 OK do\0ne\r\n"s},
      {"control_bytes", "\x01\x02\r\n"},
      {"number_overflow", "* 99999999999999999999999 EXISTS\r\n"},
      {"unterminated_section", "* 1 FETCH (BODY[HEADER \r\n"},
      {"literal_size_not_a_number", "* 1 FETCH (BODY[] {1x}\r\n)\r\n"},
      {"literal_without_crlf", "* 1 FETCH (BODY[] {3}abc)\r\n"},
      {"literal_over_the_limit", "* 1 FETCH (BODY[] {268435457}\r\n"},
      {"literal_size_overflow", "* 1 FETCH (BODY[] {99999999999999999999999}\r\n"},
      {"eight_bit_atom", "* 1 FETCH (FL\xc3\xa4GS ())\r\n"},
      {"deep_list_unterminated", "* 1 FETCH (X " + std::string(100, '(') + std::string(99, ')') + "\r\n"},
      {"deep_list_with_a_stray_bracket",
       "* 1 FETCH (X " + std::string(70, '(') + "]" + std::string(71, ')') + "\r\n"},
      {"stray_close_bracket", "* 1 FETCH (FLAGS ])\r\n"},
  };
  return table;
}

void PrintTo(const Malformed& m, std::ostream* os) {
  *os << m.name;
}

class MalformedTest : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedTest, GivesAnErrorThatStays) {
  const Malformed& m = GetParam();
  EXPECT_EQ(run_parser(m.input, m.input.size()), std::vector<std::string>{"ERROR"});
  EXPECT_EQ(run_parser(m.input, 1), std::vector<std::string>{"ERROR"});

  // The parser is used directly here so the first result can be checked for a non-empty error
  // message.
  ImapResponseParser parser;
  parser.feed(m.input);
  const ImapParseResult first = parser.next();
  ASSERT_TRUE(first.is_error());
  EXPECT_FALSE(first.error.empty());
  // The error is sticky: a well-formed line fed afterwards still gives an error.
  parser.feed("q9 OK fine\r\n");  // the stream is out of step: no recovery
  EXPECT_TRUE(parser.next().is_error());
}

INSTANTIATE_TEST_SUITE_P(Imap, MalformedTest, ::testing::ValuesIn(malformed_inputs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImapParserLimits, OversizedLineIsRefusedBeforeItEnds) {
  // "* OK " plus 50 bytes is 55, under the 64-byte limit, so the parser waits. Ten more bytes make
  // 65, refused before any CRLF arrives, so a line without an end cannot grow the buffer without
  // bound.
  ImapParserLimits limits;
  limits.max_line_bytes = 64;
  ImapResponseParser parser(limits);
  parser.feed("* OK " + std::string(50, 'x'));
  EXPECT_EQ(parser.next().state, ImapParseResult::State::need_more);
  parser.feed(std::string(10, 'x'));  // no CRLF yet, already over the limit
  EXPECT_TRUE(parser.next().is_error());
}

TEST(ImapParserLimits, LiteralOverTheLimitIsRefusedBeforeItsBytesArrive) {
  ImapParserLimits limits;
  limits.max_literal_bytes = 100;
  // A literal of exactly the 100-byte limit is accepted and gives one response, even fed in 9-byte
  // pieces.
  EXPECT_EQ(run_parser("* 1 FETCH (BODY[] {100}\r\n" + std::string(100, 'a') + ")\r\n", 9, limits).size(),
            1u);
  ImapResponseParser parser(limits);
  // The {101} header alone is enough to refuse, before any literal bytes are sent; the error
  // message names the announced size.
  parser.feed("* 1 FETCH (BODY[] {101}\r\n");
  const ImapParseResult r = parser.next();
  ASSERT_TRUE(r.is_error());
  EXPECT_NE(r.error.find("101"), std::string::npos) << r.error;
}

TEST(ImapParserLimits, ResponseOverTheLimitIsRefused) {
  ImapParserLimits limits;
  limits.max_response_bytes = 200;
  const std::string literal = "{90}\r\n" + std::string(90, 'a');
  // Each 90-byte literal is under the literal limit, but the two together with the rest of the
  // line pass 200. The response limit therefore counts whole responses, literals included.
  EXPECT_EQ(run_parser("* 1 FETCH (BODY[1] " + literal + " BODY[2] " + literal + ")\r\n", 50, limits),
            std::vector<std::string>{"ERROR"});
}

// A list nested deeper than the limit is read over by the same rules as any other value: a
// quoted ")" and a literal's bytes are no parentheses, and the values after it are read.
TEST(ImapParserLimits, ListsNestedDeeperThanTheLimitAreReadOverAndTheRestParses) {
  ImapParserLimits limits;
  // FETCH's list is level 1, BODYSTRUCTURE's 2 and "(b" 3, so the list starting with the quoted
  // "c)" is level 4 and becomes OMITTED. Inside it, the quoted ")", the three parenthesis bytes of
  // the {3} literal and the bracketed section count for nothing. The ")" after d then closes level
  // 4, so e, f and INTERNALDATE parse.
  limits.max_nesting = 3;
  const std::string input =
      "* 1 FETCH (UID 7 BODYSTRUCTURE (a (b (\"c)\" ({3}\r\n)(( (BODY[HEADER.FIELDS (FROM)])) d) e) f) "
      "INTERNALDATE \"11-Mar-2026 09:15:00 +0000\")\r\nq2 OK done\r\n";
  const std::vector<std::string> expected = {
      "* 1 FETCH (UID #7 BODYSTRUCTURE (a (b OMITTED e) f) INTERNALDATE '11-Mar-2026 09:15:00 +0000')",
      "tag:q2 OK text=done"};
  for (std::size_t piece : {input.size(), std::size_t{1}, std::size_t{5}})
    EXPECT_EQ(run_parser(input, piece, limits), expected) << "read size " << piece;
  // With a 2-byte limit, the {3} literal inside the skipped list is refused just as a kept one
  // would be.
  limits.max_literal_bytes = 2;  // the literal read over is held to the limits all the same
  EXPECT_EQ(run_parser(input, input.size(), limits), std::vector<std::string>{"ERROR"});
}

TEST(ImapParserBuffer, ReportsBytesBeyondTheLastResponse) {
  ImapResponseParser parser;
  // Two responses in one feed; next() returns only the first.
  parser.feed("q1 OK Begin TLS negotiation now.\r\n* OK injected\r\n");
  ASSERT_TRUE(parser.next().has_response());
  // buffered_bytes counts the bytes after the returned response, here the 15 of the second line,
  // which have not yet been parsed.
  EXPECT_EQ(parser.buffered_bytes(), std::string("* OK injected\r\n").size());
}

TEST(ImapParseOne, RefusesTrailingOrMissingBytes) {
  EXPECT_TRUE(parse_imap_response("q1 OK x\r\n").has_response());
  // parse_imap_response takes exactly one complete response. A second response, a missing CRLF or
  // a literal that eats the closing bytes are all errors.
  EXPECT_TRUE(parse_imap_response("q1 OK x\r\nq2 OK y\r\n").is_error());
  EXPECT_TRUE(parse_imap_response("q1 OK x").is_error());
  // {5} consumes "ab)" and its CRLF, exactly five bytes, so the FETCH list is left unclosed with
  // no line end.
  EXPECT_TRUE(parse_imap_response("* 1 FETCH (BODY[] {5}\r\nab)\r\n").is_error());
}

// ---- BODYSTRUCTURE -------------------------------------------------------------------------

ImapBodyPart structure_of(const std::string& bodystructure) {
  // EXPECT rather than ASSERT, since ASSERT cannot return a value. A failure is reported and an
  // empty part comes back, so the caller's checks fail instead of crashing.
  const ImapParseResult r = parse_imap_response("* 1 FETCH (BODYSTRUCTURE " + bodystructure + ")\r\n");
  EXPECT_TRUE(r.has_response()) << r.error;
  ImapMessage message;
  EXPECT_TRUE(merge_fetch_response(r.response, message).ok());
  EXPECT_EQ(message.body_structure_error, "");
  return message.body_structure.value_or(ImapBodyPart{});
}

std::vector<std::string> numbered(const ImapBodyPart& root) {
  std::vector<std::string> out;
  // The root comes first in parts(). For a multipart root its number is empty and it is not
  // listed, as the tests below show.
  for (const auto& p : root.parts()) out.push_back(p.part_number + " " + p.content_type);
  return out;
}

// A Postfix-style delivery report: text, message/delivery-status, the returned message.
const std::string bounce_structure =
    "((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL \"Notification\" \"7bit\" 178 4 NIL NIL NIL NIL)"
    "(\"message\" \"delivery-status\" NIL NIL \"Delivery report\" \"7bit\" 258 NIL NIL NIL NIL)"
    "(\"message\" \"rfc822\" NIL NIL \"Undelivered Message\" \"7bit\" 216 (\"Tue, 10 Mar 2026 12:00:00 "
    "+0000\" "
    "\"Hello\" ((NIL NIL \"sender1\" \"quorvel.test\")) ((NIL NIL \"sender1\" \"quorvel.test\")) ((NIL NIL "
    "\"sender1\" \"quorvel.test\")) ((NIL NIL \"nobody\" \"example.test\")) NIL NIL NIL "
    "\"<orig-1@quorvel.test>\") "
    "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 11 1 NIL NIL NIL NIL) 9 NIL NIL NIL NIL) "
    "\"report\" (\"report-type\" \"delivery-status\" \"boundary\" \"BOUNDARY-REPORT\") NIL NIL NIL)";

// A reply with an alternative body and a PDF attachment.
const std::string mixed_structure =
    "(((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"quoted-printable\" 19 1 NIL NIL NIL NIL)"
    "(\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 26 1 NIL NIL NIL NIL) \"alternative\" "
    "(\"boundary\" \"ALT\") NIL NIL NIL)(\"application\" \"pdf\" (\"name\" \"report.pdf\") NIL NIL "
    "\"base64\" 34 "
    "NIL (\"attachment\" (\"filename\" \"report.pdf\")) NIL NIL) \"mixed\" (\"boundary\" \"MIXED\") NIL NIL "
    "NIL)";

TEST(ImapBodyStructure, DeliveryReportBounce) {
  const ImapBodyPart root = structure_of(bounce_structure);
  // The root of a multipart has an empty part number.
  EXPECT_EQ(root.content_type(), "multipart/report");
  EXPECT_EQ(root.part_number, "");
  // Parameter names match regardless of case: "Report-Type" finds the lower-case "report-type".
  EXPECT_EQ(root.param("Report-Type"), "delivery-status");
  EXPECT_EQ(numbered(root), (std::vector<std::string>{"1 text/plain", "2 message/delivery-status",
                                                      "3 message/rfc822", "3.1 text/plain"}));
  // contains_type ignores case too.
  EXPECT_TRUE(root.contains_type("MESSAGE/Delivery-Status"));
  EXPECT_FALSE(root.contains_type("message/disposition-notification"));
  ASSERT_NE(root.find("1"), nullptr);
  EXPECT_EQ(root.find("1")->description, "Notification");
  EXPECT_EQ(root.find("1")->lines, 4u);
  ASSERT_NE(root.find("2"), nullptr);
  EXPECT_EQ(root.find("2")->size, 258u);
  ASSERT_NE(root.find("3"), nullptr);
  // For message/rfc822 the line count follows the enclosed body, here 9. The enclosed text part is
  // numbered 3.1 beneath it.
  EXPECT_EQ(root.find("3")->lines, 9u);
  ASSERT_NE(root.find("3.1"), nullptr);
  EXPECT_EQ(root.find("3.1")->param("charset"), "utf-8");
  EXPECT_EQ(root.find("4"), nullptr);
}

TEST(ImapBodyStructure, MixedWithAttachment) {
  const ImapBodyPart root = structure_of(mixed_structure);
  EXPECT_EQ(root.content_type(), "multipart/mixed");
  const std::vector<ImapPartInfo> parts = root.parts();
  // Fields are number, type, size, disposition and filename. The multipart/alternative row has
  // size 0 and empty disposition and filename because a multipart carries none of these.
  const std::vector<ImapPartInfo> expected = {
      {"1", "multipart/alternative", 0, "", ""},
      {"1.1", "text/plain", 19, "", ""},
      {"1.2", "text/html", 26, "", ""},
      {"2", "application/pdf", 34, "attachment", "report.pdf"},
  };
  EXPECT_EQ(parts, expected);
  EXPECT_EQ(root.find("1.1")->encoding, "quoted-printable");
  EXPECT_EQ(root.find("2")->encoding, "base64");
}

struct Numbering {
  const char* name;
  std::string structure;
  std::vector<std::string> expected;
};

void PrintTo(const Numbering& n, std::ostream* os) {
  *os << n.name;
}

class NumberingTest : public ::testing::TestWithParam<Numbering> {};

// Part numbers as RFC 3501 §6.4.5 assigns them.
TEST_P(NumberingTest, FollowsSectionRules) {
  EXPECT_EQ(numbered(structure_of(GetParam().structure)), GetParam().expected);
}

// The image part has no line count; in these forms only the text parts carry one.
const std::string text_part = "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 5 1)";
const std::string html_part = "(\"text\" \"html\" NIL NIL NIL \"7bit\" 5 1)";
const std::string gif_part = "(\"image\" \"gif\" NIL NIL NIL \"base64\" 40)";
// Envelope NIL, size 300, then the enclosed body and a 12-line count. The enclosed body's parts
// are numbered under this part.
std::string rfc822_part(const std::string& body) {
  return "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 300 NIL " + body + " 12)";
}

// Upper-case type fields come out lower-cased. A single-part message's only part is numbered 1.
// Parts inside an enclosed message are numbered beneath the message/rfc822 part, whether the
// enclosed body is single or multipart.
INSTANTIATE_TEST_SUITE_P(
    Imap, NumberingTest,
    ::testing::Values(
        Numbering{"single_part",
                  "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"us-ascii\") NIL NIL \"7BIT\" 5 1)",
                  {"1 text/plain"}},
        Numbering{"enclosed_single_part",
                  "(" + text_part + rfc822_part(text_part) + " \"mixed\")",
                  {"1 text/plain", "2 message/rfc822", "2.1 text/plain"}},
        Numbering{
            "enclosed_multipart",
            "(" + text_part + rfc822_part("(" + text_part + html_part + " \"alternative\")") + " \"mixed\")",
            {"1 text/plain", "2 message/rfc822", "2.1 text/plain", "2.2 text/html"}},
        Numbering{
            "rfc3501_example_part_4",
            "(" + text_part + "(" + gif_part +
                rfc822_part("(" + text_part + "(" + text_part + html_part + " \"alternative\") \"mixed\")") +
                " \"mixed\") \"mixed\")",
            {"1 text/plain", "2 multipart/mixed", "2.1 image/gif", "2.2 message/rfc822", "2.2.1 text/plain",
             "2.2.2 multipart/alternative", "2.2.2.1 text/plain", "2.2.2.2 text/html"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Forms servers send besides the grammar's own (tests/fixtures/imap/bodystructure, also the
// fuzz seeds): every part and its type is read, whatever is missing or added around them.
TEST(ImapBodyStructure, FormsServersSendAreRead) {
  const struct {
    const char* file;
    const char* root;
    std::vector<std::string> parts;
  } cases[] = {
      {"report_with_extension_data.txt",
       "multipart/report",
       {"1 text/plain", "2 message/delivery-status", "3 message/rfc822", "3.1 text/plain"}},
      {"report_without_extension_data.txt",
       "multipart/report",
       {"1 text/plain", "2 message/delivery-status", "3 text/rfc822-headers"}},
      {"text_without_line_count.txt", "text/plain", {"1 text/plain"}},
      {"size_and_lines_as_strings.txt", "text/plain", {"1 text/plain"}},
      {"atoms_for_strings.txt", "text/plain", {"1 text/plain"}},
      {"rfc822_without_envelope_and_body.txt", "multipart/mixed", {"1 text/plain", "2 message/rfc822"}},
      {"rfc822_without_envelope_with_extension_data.txt",
       "multipart/mixed",
       {"1 text/plain", "2 message/rfc822"}},
      {"nil_media_type.txt", "multipart/mixed", {"1 text/plain", "2 text/plain"}},
      {"disposition_as_string.txt", "multipart/mixed", {"1 text/html", "2 application/pdf"}},
      {"language_location_and_future_extensions.txt",
       "multipart/alternative",
       {"1 text/plain", "2 text/html"}},
      {"multipart_without_subtype.txt", "multipart/mixed", {"1 text/plain", "2 text/html"}},
      {"multipart_nested_without_subtype.txt",
       "multipart/report",
       {"1 multipart/mixed", "1.1 text/plain", "1.2 message/disposition-notification"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Each fixture is read from disk and must parse and merge with no structure error, which
    // structure_of checks.
    const ImapBodyPart root =
        structure_of(testing::read_file(testing::fixture(std::string("imap/bodystructure/") + c.file)));
    EXPECT_EQ(root.content_type(), c.root);
    EXPECT_EQ(numbered(root), c.parts);
  }
}

// The fixtures above are read again, here for the fields around the types: size and lines given as
// strings become numbers, a missing line count stays nullopt, and a disposition given as a string
// is still read.
TEST(ImapBodyStructure, FieldsAroundTheTypesAreReadWhenTheyFit) {
  const auto read = [](const char* file) {
    return structure_of(testing::read_file(testing::fixture(std::string("imap/bodystructure/") + file)));
  };
  const ImapBodyPart no_lines = read("text_without_line_count.txt");
  EXPECT_EQ(no_lines.size, 1245u);
  EXPECT_EQ(no_lines.lines, std::nullopt);
  EXPECT_EQ(no_lines.encoding, "8bit");
  const ImapBodyPart strings = read("size_and_lines_as_strings.txt");
  EXPECT_EQ(strings.size, 3120u);
  EXPECT_EQ(strings.lines, 41u);
  const ImapBodyPart atoms = read("atoms_for_strings.txt");
  EXPECT_EQ(atoms.param("charset"), "us-ascii");
  EXPECT_EQ(atoms.encoding, "7bit");
  const std::vector<ImapPartInfo> expected = {{"1", "text/html", 5000, "inline", ""},
                                              {"2", "application/pdf", 40960, "attachment", "offer.pdf"}};
  EXPECT_EQ(read("disposition_as_string.txt").parts(), expected);
  EXPECT_EQ(read("rfc822_without_envelope_with_extension_data.txt").find("2")->filename(), "original.eml");
  const ImapBodyPart extended = read("language_location_and_future_extensions.txt");
  EXPECT_EQ(extended.param("boundary"), "alt");
  EXPECT_EQ(extended.find("2")->disposition, "inline");
  EXPECT_EQ(extended.find("1")->lines, 1u);
}

// Where a part's type cannot be known the structure is an error, and the scan reads the whole
// message instead of guessing.
TEST(ImapBodyStructure, StructuresWithoutKnowablePartTypesAreErrors) {
  // The rows are a bare string, NIL, an empty list, a number as type, a number as subtype, an
  // empty child, a NIL child, and an enclosed body with a numeric type.
  const std::vector<std::string> bad = {
      "\"text\"",
      "NIL",
      "()",
      "(1 \"plain\" NIL NIL NIL \"7bit\" 12 1)",
      "(\"text\" 7 NIL NIL NIL \"7bit\" 12 1)",
      "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)() \"mixed\")",
      "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1) NIL (\"text\" \"html\" NIL NIL NIL \"7bit\" 1 1) "
      "\"mixed\")",
      "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 300 NIL (1 \"plain\") 12)",
  };
  for (const auto& s : bad) {
    const ImapParseResult r = parse_imap_response("* 1 FETCH (BODYSTRUCTURE " + s + ")\r\n");
    ASSERT_TRUE(r.has_response()) << s;
    ImapMessage message;
    EXPECT_TRUE(merge_fetch_response(r.response, message).ok()) << s;
    // The response parses and the merge still succeeds. Only body_structure is left empty, with an
    // error naming BODYSTRUCTURE, so one bad attribute does not lose the rest of the FETCH.
    EXPECT_FALSE(message.body_structure) << s;
    EXPECT_NE(message.body_structure_error.find("BODYSTRUCTURE"), std::string::npos) << s;
  }
}

// ---- FETCH responses -------------------------------------------------------------------------

TEST(ImapFetchMerge, CollectsAttributesOverSeveralResponses) {
  ImapMessage message;
  // Two FETCH responses for message 3 fill one ImapMessage: the first with attributes, the second
  // with sections. Its lower-case, double-spaced section name is stored normalised, and the BODY[]
  // literal keeps its NUL.
  for (
      const std::string& text :
      {"* 3 FETCH (UID 41 FLAGS (\\Recent $Forwarded) RFC822.SIZE 2048 INTERNALDATE \"10-Mar-2026 12:00:00 +0000\")\r\n"s,
       "* 3 FETCH (BODY[header.fields (from  subject)] {9}\r\nFrom: a\r\n BODY[] {4}\r\nx\0\r\n ENVELOPE (NIL))\r\n"s}) {
    const ImapParseResult r = parse_imap_response(text);
    ASSERT_TRUE(r.has_response()) << r.error;
    ASSERT_TRUE(merge_fetch_response(r.response, message).ok());
  }
  EXPECT_EQ(message.sequence, 3u);
  EXPECT_EQ(message.uid, 41u);
  EXPECT_EQ(message.flags, (std::vector<std::string>{"\\Recent", "$Forwarded"}));
  // Flag lookup ignores case: "\\recent" finds "\\Recent".
  EXPECT_TRUE(message.has_flag("\\recent"));
  EXPECT_FALSE(message.has_flag("\\Seen"));
  EXPECT_EQ(message.size, 2048u);
  EXPECT_EQ(message.internal_date, "10-Mar-2026 12:00:00 +0000");
  ASSERT_NE(message.section("HEADER.FIELDS (FROM SUBJECT)"), nullptr);
  // The section is found under a third spelling, since lookups normalise the key the same way.
  EXPECT_EQ(*message.section("header.fields ( From Subject )"), "From: a\r\n");
  ASSERT_NE(message.section(""), nullptr);
  EXPECT_EQ(*message.section(""), "x\0\r\n"s);
  EXPECT_EQ(message.section("TEXT"), nullptr);
}

TEST(ImapFetchMerge, MalformedFetchResponsesAreErrors) {
  // Rows in order: a missing value, UID 0, a UID past 32 bits, FLAGS not a list, a section value
  // that is a number, data not in a list, sequence 0, a quoted attribute name, a quoted size, and
  // a response that is not FETCH. Each parses, but the merge reports a protocol failure.
  const std::vector<std::string> bad = {
      "* 3 FETCH (UID)\r\n",
      "* 3 FETCH (UID 0)\r\n",
      "* 3 FETCH (UID 4294967296)\r\n",
      "* 3 FETCH (FLAGS \\Seen)\r\n",
      "* 3 FETCH (BODY[] 12)\r\n",
      "* 3 FETCH UID 4\r\n",
      "* 0 FETCH (UID 4)\r\n",
      "* 3 FETCH (\"UID\" 4)\r\n",
      "* 3 FETCH (RFC822.SIZE \"1\")\r\n",
      "* 3 EXISTS\r\n",
  };
  for (const auto& text : bad) {
    const ImapParseResult r = parse_imap_response(text);
    ASSERT_TRUE(r.has_response()) << text << r.error;
    ImapMessage message;
    const ImapStatus s = merge_fetch_response(r.response, message);
    EXPECT_EQ(s.kind, ImapFailure::protocol) << text;
  }
}

// Dovecot's BODYSTRUCTURE of a message of `multiparts` nested multiparts around one text part.
std::string nested_structure(int multiparts) {
  // One opening parenthesis per multipart plus one for the text part. The closers are added
  // innermost first, so with 2 the boundaries go b1 then b0 and the outermost closes last.
  std::string structure =
      std::string(multiparts + 1, '(') +
      "\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 2 0 NIL NIL NIL NIL)";
  for (int level = multiparts - 1; level >= 0; --level)
    structure += " \"mixed\" (\"boundary\" \"b" + std::to_string(level) + "\") NIL NIL NIL)";
  return structure;
}

// 62 nested multiparts put the text part's parameters 65 lists deep, FETCH's own list counted.
// The structure is left out as unknown; the message's other attributes and the next response
// are read.
TEST(ImapFetchMerge, BodyStructureNestedDeeperThanTheLimitIsUnknownAndTheRestIsKept) {
  ImapResponseParser parser;
  // With 62 multiparts, FETCH's list is level 1, the multiparts 2 to 63, the text part 64 and its
  // parameter list 65. That passes the 64 kept levels, so the structure is omitted, while the
  // literal and the next response still parse.
  parser.feed("* 4 FETCH (UID 12 INTERNALDATE \"11-Mar-2026 09:15:00 +0000\" BODYSTRUCTURE " +
              nested_structure(62) + " BODY[HEADER] {19}\r\nSubject: nested\r\n\r\n)\r\n* 5 FETCH (UID 13 " +
              "BODYSTRUCTURE " + text_part + ")\r\n");
  ImapMessage deep, next;
  for (ImapMessage* message : {&deep, &next}) {
    const ImapParseResult r = parser.next();
    ASSERT_TRUE(r.has_response()) << r.error;
    ASSERT_TRUE(merge_fetch_response(r.response, *message).ok());
  }
  EXPECT_EQ(deep.uid, 12u);
  EXPECT_FALSE(deep.body_structure);
  EXPECT_NE(deep.body_structure_error.find("nested deeper"), std::string::npos) << deep.body_structure_error;
  EXPECT_EQ(deep.internal_date, "11-Mar-2026 09:15:00 +0000");
  ASSERT_NE(deep.section("HEADER"), nullptr);
  EXPECT_EQ(*deep.section("HEADER"), "Subject: nested\r\n\r\n");
  EXPECT_EQ(next.uid, 13u);
  ASSERT_TRUE(next.body_structure);
  EXPECT_EQ(next.body_structure->content_type(), "text/plain");

  // One level less is read in full.
  const ImapBodyPart shallower = structure_of(nested_structure(61));
  ASSERT_EQ(shallower.parts().size(), 61u);
  EXPECT_EQ(shallower.parts().back().content_type, "text/plain");
  std::string innermost = "1";
  for (int level = 1; level < 61; ++level) innermost += ".1";
  EXPECT_EQ(shallower.parts().back().part_number, innermost);
}

TEST(ImapInternalDate, DateTimeFormsOfRfc3501) {
  const struct {
    const char* text;
    // The UTC result shows the zone offset subtracted: -0130 adds 1 h 30, carrying 31 Dec 23:59:59
    // into the next year. The day may be one digit or space-padded, and the month matches
    // regardless of case.
    const char* utc;  // nullptr: not a date-time
  } cases[] = {
      {"17-Jul-1996 02:44:25 -0700", "1996-07-17T09:44:25Z"},
      {"11-Mar-2026 09:15:00 +0000", "2026-03-11T09:15:00Z"},
      {" 1-Mar-2026 00:30:00 +0100", "2026-02-28T23:30:00Z"},  // day padded with a space
      {"1-Mar-2026 00:30:00 +0100", "2026-02-28T23:30:00Z"},
      {"31-dec-2025 23:59:59 -0130", "2026-01-01T01:29:59Z"},
      {"29-Feb-2024 12:00:00 +0530", "2024-02-29T06:30:00Z"},
      {"", nullptr},
      {"29-Feb-2025 12:00:00 +0000", nullptr},
      {"32-Mar-2026 12:00:00 +0000", nullptr},
      {"11-Mrz-2026 12:00:00 +0000", nullptr},
      {"11-Mar-26 12:00:00 +0000", nullptr},
      {"11-Mar-2026 24:00:00 +0000", nullptr},
      {"11-Mar-2026 12:60:00 +0000", nullptr},
      {"11-Mar-2026 12:00 +0000", nullptr},
      {"11-Mar-2026 12:00:00", nullptr},
      {"11-Mar-2026 12:00:00 0000", nullptr},
      {"11-Mar-2026 12:00:00 +00", nullptr},
      {"11-Mar-2026 12:00:00 +0000 ", nullptr},
      {"Wed, 11 Mar 2026 12:00:00 +0000", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const OptTime parsed = parse_imap_date_time(c.text);
    if (c.utc == nullptr) {
      // gtest evaluates the streamed message only when the expectation fails, which is when parsed
      // holds a value, so the dereference is reached only then.
      EXPECT_FALSE(parsed.has_value()) << isoformat_utc(*parsed);
    } else {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(isoformat_utc(*parsed), c.utc);
    }
  }
}

// ---- fuzz entry point ----------------------------------------------------------------------

TEST(ImapParserFuzzEntry, SurvivesTranscriptsAndTheirMutations) {
  std::vector<std::string> inputs;
  for (const auto& t : transcripts()) inputs.push_back(t.input);
  for (const auto& m : malformed_inputs()) inputs.push_back(m.input);
  inputs.push_back("* 1 FETCH (BODYSTRUCTURE " + bounce_structure + ")\r\n");
  inputs.push_back("* 1 FETCH (BODYSTRUCTURE " + mixed_structure + ")\r\n");
  // A fixed seed makes every run mutate the same bytes. Each step is a linear congruential update
  // in unsigned 32-bit arithmetic, wrapping on overflow.
  std::uint32_t seed = 12345;
  for (const auto& input : inputs) {
    ASSERT_EQ(imap_parser_fuzz_one_input(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()),
              0);
    // The empty check keeps the modulo below from dividing by zero. Each round starts again from
    // the unmutated input.
    for (int round = 0; round < 50 && !input.empty(); ++round) {
      std::string mutated = input;
      seed = seed * 1103515245u + 12345u;
      const std::size_t at = (seed >> 8) % mutated.size();
      // Delimiters, line-end bytes, a digit, a byte above 127 and a NUL; the s suffix keeps the
      // trailing NUL in the string.
      static const std::string specials = "(){}\"\\[] \r\n0\x80\0"s;
      mutated[at] = specials[(seed >> 4) % specials.size()];
      // Rounds 0, 5, 10 and so on also cut the input at the mutated position, dropping that byte,
      // so truncated responses are tried too.
      if (round % 5 == 0) mutated.resize(at);
      EXPECT_EQ(
          imap_parser_fuzz_one_input(reinterpret_cast<const std::uint8_t*>(mutated.data()), mutated.size()),
          0);
    }
  }
}

}  // namespace
}  // namespace quorvel
