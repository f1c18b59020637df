/*
 * Checks CsvReader on text as spreadsheet programs save it: byte-order mark, three kinds of line
 * end, quoting, blank lines and UTF-8. read_all fills all records at once or returns an error that
 * names the line. next refills one reused field vector per record, and line reports where that
 * record began.
 */
#include "model/csv_reader.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Line ends outside quotes separate records, and blank lines are skipped. Line ends inside quotes
// are kept as written. Spaces are kept. A quote inside an unquoted field is plain text, and text
// after a closing quote joins the field.
TEST(CsvReaderTest, ReadsRecordsAsSpreadsheetProgramsWriteThem) {
  const struct {
    const char* name;
    std::string text;
    Records records;
  } cases[] = {
      {"byte-order mark and CR LF",
       "\xEF\xBB\xBFName,Email\r\nAnn,a@x.org\r\n",
       {{"Name", "Email"}, {"Ann", "a@x.org"}}},
      {"LF", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"CR alone", "a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}},
      {"last record without a line end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"quoted comma", "\"Smith, Ann\",x\n", {{"Smith, Ann", "x"}}},
      {"doubled quotes", "\"say \"\"hi\"\"\",\"\"\"\"\n", {{"say \"hi\"", "\""}}},
      {"quoted line breaks kept as written",
       "\"two\r\nlines\",\"and\nthree\rhere\"\r\nc\r\n",
       {{"two\r\nlines", "and\nthree\rhere"}, {"c"}}},
      {"empty fields", "a,,b\n,,\n,\n", {{"a", "", "b"}, {"", "", ""}, {"", ""}}},
      {"a trailing comma at the end", "a,", {{"a", ""}}},
      {"quoted empty field", "\"\",x\n\"\"\n", {{"", "x"}, {""}}},
      {"blank lines skipped", "\n\r\na\n\n\r\n\rb\r\n\r\n", {{"a"}, {"b"}}},
      {"spaces are text", " a , b \n   \n", {{" a ", " b "}, {"   "}}},
      {"quote inside an unquoted field", "ab\"c,d\"\n", {{"ab\"c", "d\""}}},
      {"text after a closing quote joins the field", "\"ab\"cd,\"x\" y\"z\n", {{"abcd", "x y\"z"}}},
      {"emoji and other scripts",
       "\xF0\x9F\x8E\x89,M\xC3\xBCller,\xE6\x9D\xB1\xE4\xBA\xAC\n",
       {{"\xF0\x9F\x8E\x89", "M\xC3\xBCller", "\xE6\x9D\xB1\xE4\xBA\xAC"}}},
      {"empty text", "", {}},
      {"a byte-order mark alone", "\xEF\xBB\xBF", {}},
  };
  // Every case, including empty text, must succeed; an empty input gives no records, not one empty
  // record.
  for (const auto& c : cases) {
    Records records;
    const Status status = CsvReader::read_all(c.text, records);
    EXPECT_TRUE(status.is_ok()) << c.name << ": " << status.message();
    EXPECT_EQ(records, c.records) << c.name;
  }
}

TEST(CsvReaderTest, ErrorsNameTheLine) {
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"quote still open at the end", "a,b\n\"open\nmore",
       "Line 2: a quoted field has no closing quote before the end of the file"},
      {"after a multi-line field", "ok\r\n\"x\r\ny\"\r\n\r\nz,\"w",
       "Line 5: a quoted field has no closing quote before the end of the file"},
      {"a lone opening quote", "\"",
       "Line 1: a quoted field has no closing quote before the end of the file"},
      {"Latin-1 text", "Name\nAnn\nM\xFCller\n", "Line 3 is not UTF-8 text; save the file as UTF-8"},
      {"Latin-1 after CR LF lines", "a\r\nb\r\nc\r\n\xE9t\xE9\r\n",
       "Line 4 is not UTF-8 text; save the file as UTF-8"},
      {"a cut multi-byte sequence", "ok\n\xF0\x9F\x8E", "Line 2 is not UTF-8 text; save the file as UTF-8"},
  };
  for (const auto& c : cases) {
    Records records;
    const Status status = CsvReader::read_all(c.text, records);
    EXPECT_FALSE(status.is_ok()) << c.name;
    EXPECT_EQ(status.message(), c.error) << c.name;
  }
}

TEST(CsvReaderTest, TellsTheLineEachRecordStartsOn) {
  CsvReader reader("a\n\"x\r\ny\"\r\n\nb\rc");
  std::vector<std::string> fields;
  std::vector<std::size_t> lines;
  while (reader.next(fields)) lines.push_back(reader.line());
  EXPECT_TRUE(reader.status().is_ok());
  EXPECT_EQ(lines, (std::vector<std::size_t>{1, 2, 5, 6}));
}

// next replaces the whole vector, so the one-field record leaves no stale "b" or "c". At the end
// next returns false and the status stays ok.
TEST(CsvReaderTest, ReusedFieldsHoldOnlyTheCurrentRecord) {
  CsvReader reader("a,b,c\nd\n");
  std::vector<std::string> fields;
  ASSERT_TRUE(reader.next(fields));
  EXPECT_EQ(fields, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(reader.next(fields));
  EXPECT_EQ(fields, (std::vector<std::string>{"d"}));
  EXPECT_FALSE(reader.next(fields));
  EXPECT_TRUE(reader.status().is_ok());
}

}  // namespace
}  // namespace quorvel
