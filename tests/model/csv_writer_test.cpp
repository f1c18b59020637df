/*
 * Tests the CSV encoder two ways: CsvWriter::field on single values, and a CsvWriter that gathers
 * rows through row() and hands back the whole text through text().
 */
#include "model/csv_writer.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Only a comma, a double quote, LF or CR makes a field quoted, and a quote inside is doubled.
// Surrounding spaces and non-ASCII bytes pass through unchanged.
TEST(CsvWriterTest, QuotesOnlyFieldsThatNeedIt) {
  const struct {
    std::string value, written;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {" spaced ", " spaced "},
      {"Gr\xc3\xbc\xc3\x9f"
       "e",
       "Gr\xc3\xbc\xc3\x9f"
       "e"},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvWriter::field(c.value), c.written) << c.value;
}

// An empty field writes nothing between its separators, and every row ends in CRLF, the last one
// included.
TEST(CsvWriterTest, RowsEndWithCrLf) {
  CsvWriter csv;
  csv.row({"Email", "Date Added"});
  csv.row({"a@x.org", ""});
  csv.row({"Spring, 2026", "b@x.org"});
  EXPECT_EQ(csv.text(), "Email,Date Added\r\na@x.org,\r\n\"Spring, 2026\",b@x.org\r\n");
}

}  // namespace
}  // namespace quorvel
