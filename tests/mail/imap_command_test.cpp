// Command building: how arguments are encoded, dates, sets and FETCH items.
#include "mail/imap_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace std::string_literals;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

// One parameter row: the value sent as LOGIN's second argument and the chunks finish() must
// return. Each chunk after the first starts after a literal's {n} line, so a single chunk means
// the value went as a quoted string.
struct AstringCase {
  const char* name;
  std::string value;
  std::vector<std::string> chunks;  // of "t1 LOGIN user <value>"
};

// gtest calls this to show a failing parameter by its row name instead of dumping the struct's
// bytes.
void PrintTo(const AstringCase& c, std::ostream* os) {
  *os << c.name;
}

class AstringTest : public ::testing::TestWithParam<AstringCase> {};

// RFC 3501 §4.3: a quoted string carries 7-bit text without CR/LF, escaping " and \; anything
// else goes as a literal, after which the command continues in a new chunk.
TEST_P(AstringTest, QuotesOrSendsALiteral) {
  ImapCommand command("t1", "LOGIN");
  // "user" is quoted in every row, so only the second argument decides whether a literal appears.
  command.astring("user").astring(GetParam().value);
  EXPECT_EQ(std::move(command).finish(), GetParam().chunks);
}

// The name field becomes the test name, so each must be unique and a valid identifier. In the crlf
// row {4} counts a, CR, LF and b. In the utf8 row {5} counts w, two bytes above 127, r and d.
INSTANTIATE_TEST_SUITE_P(
    Imap, AstringTest,
    ::testing::Values(
        AstringCase{"plain", "Sender1-pass", {"t1 LOGIN \"user\" \"Sender1-pass\"\r\n"}},
        AstringCase{"empty", "", {"t1 LOGIN \"user\" \"\"\r\n"}},
        AstringCase{"quote_and_backslash", "a\"b\\c", {"t1 LOGIN \"user\" \"a\\\"b\\\\c\"\r\n"}},
        AstringCase{"spaces_and_parens", "a b (c) {3}", {"t1 LOGIN \"user\" \"a b (c) {3}\"\r\n"}},
        AstringCase{"crlf", "a\r\nb", {"t1 LOGIN \"user\" {4}\r\n", "a\r\nb\r\n"}},
        AstringCase{"utf8", "w\xc3\xb6rd", {"t1 LOGIN \"user\" {5}\r\n", "w\xc3\xb6rd\r\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first literal's two bytes open the second chunk, followed by " {3}" announcing the second
// literal. Its three bytes, x LF y, then end the command with CRLF, so two literals give three
// chunks.
TEST(ImapCommand, TwoLiteralsMakeThreeChunks) {
  ImapCommand command("t2", "LOGIN");
  command.astring("\xc3\xa9").astring("x\ny");
  EXPECT_EQ(std::move(command).finish(),
            (std::vector<std::string>{"t2 LOGIN {2}\r\n", "\xc3\xa9 {3}\r\n", "x\ny\r\n"}));
}

TEST(ImapCommand, NulCannotBeSent) {
  // CR, LF and a byte above 127 are all sendable, since they can go inside a literal; only the NUL
  // is refused here.
  EXPECT_TRUE(ImapCommand::can_send("a\r\n\xff"));
  // The s suffix keeps the embedded NUL. A plain char pointer would end the string at it.
  EXPECT_FALSE(ImapCommand::can_send("a\0b"s));
}

TEST(ImapDate, TwoDigitDayEnglishMonthFourDigitYear) {
  const std::vector<std::pair<year_month_day, std::string>> cases = {
      {year(2026) / month(3) / day(7), "07-Mar-2026"},
      {year(2025) / month(12) / day(31), "31-Dec-2025"},
      {year(2024) / month(1) / day(1), "01-Jan-2024"},
      {year(2024) / month(2) / day(29), "29-Feb-2024"},
  };
  // Every row checks zero padding of the day, the three-letter month and the four-digit year; the
  // last row is a leap day.
  for (const auto& [date, text] : cases) EXPECT_EQ(format_imap_date(date), text);
}

// 4294967295 is the largest 32-bit value. Zero, a leading zero, a dangling ":" or ",", spaces and
// CRLF are all refused.
TEST(ImapSequenceSet, AcceptsOnlyTheGrammar) {
  for (const char* ok : {"1", "1:*", "*", "3,5,9", "2:4,7,10:*", "4294967295"})
    EXPECT_TRUE(is_sequence_set(ok)) << ok;
  for (const char* bad : {"", "0", "1:", ",1", "1,", "1 2", "a", "1:0x", "1\r\n", "01"})
    EXPECT_FALSE(is_sequence_set(bad)) << bad;
}

TEST(ImapSearchCriteria, PrintableAsciiOnly) {
  EXPECT_TRUE(is_sendable_search("SINCE 07-Mar-2026"));
  EXPECT_TRUE(is_sendable_search("SUBJECT \"UNSUBSCRIBE\""));
  EXPECT_FALSE(is_sendable_search(""));
  // A CRLF here would end the SEARCH line and start a second tagged command, so criteria must be
  // non-empty printable ASCII.
  EXPECT_FALSE(is_sendable_search("ALL\r\nq9 STORE 1 +FLAGS (\\Seen)"));
  EXPECT_FALSE(is_sendable_search("SUBJECT \"\xc3\xa9\""));
}

TEST(ImapMailboxName, QuotedWithAmpersandEscaped) {
  // Names are always quoted: "&" becomes "&-" and a quote is escaped. A name with bytes above 127
  // or with CRLF yields nullopt rather than a literal.
  EXPECT_EQ(encode_mailbox_name("INBOX"), "\"INBOX\"");
  EXPECT_EQ(encode_mailbox_name("R&D \"x\""), "\"R&-D \\\"x\\\"\"");
  EXPECT_EQ(encode_mailbox_name("Entw\xc3\xbc"
                                "rfe"),
            std::nullopt);
  EXPECT_EQ(encode_mailbox_name("a\r\nb"), std::nullopt);
}

TEST(ImapFetchItems, SectionsAreAlwaysPeeked) {
  ImapFetchRequest request;
  request.uid = request.flags = request.size = request.internal_date = request.body_structure = true;
  // Section names are upper-cased and runs of spaces are collapsed before each is wrapped as
  // BODY.PEEK[...]. The flag items come out in a fixed order ahead of the sections.
  request.sections = {"", "header", "HEADER.FIELDS ( from  subject date )", "1.2", "2.MIME"};
  std::string error;
  EXPECT_EQ(fetch_items(request, error),
            "(UID FLAGS RFC822.SIZE INTERNALDATE BODYSTRUCTURE BODY.PEEK[] BODY.PEEK[HEADER] "
            "BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)] BODY.PEEK[1.2] BODY.PEEK[2.MIME])");
}

TEST(ImapFetchItems, RefusesEmptyRequestsAndSectionsThatCouldEscapeTheBrackets) {
  std::string error;
  // An empty request yields nullopt and sets error.
  EXPECT_EQ(fetch_items({}, error), std::nullopt);
  EXPECT_FALSE(error.empty());
  // Each of these could close the brackets early, leave a parenthesis open, end the line or add a
  // quoted string inside the item list.
  for (const char* section :
       {"]<0> BODY[", "HEADER] FLAGS (", "1\r\n", "HEADER.FIELDS (FROM", "TEXT)", "\"x\""}) {
    ImapFetchRequest request;
    request.sections = {section};
    // The error is cleared each round so the check sees only this section's message.
    error.clear();
    EXPECT_EQ(fetch_items(request, error), std::nullopt) << section;
    EXPECT_FALSE(error.empty()) << section;
  }
}

TEST(ImapSection, NormalisedForLookup) {
  // Case is raised, outer spaces are trimmed, and spaces inside the parentheses are collapsed and
  // stripped at the edges, so lookups match whatever spacing was asked for.
  EXPECT_EQ(normalize_section("header.fields ( From  Subject )"), "HEADER.FIELDS (FROM SUBJECT)");
  EXPECT_EQ(normalize_section(" 1.2 "), "1.2");
  EXPECT_EQ(normalize_section(""), "");
}

}  // namespace
}  // namespace quorvel
