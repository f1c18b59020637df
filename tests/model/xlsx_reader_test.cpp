/*
 * Drives XlsxReader::read with a stored fixture, with small workbooks built in memory, and with
 * damaged or foreign bytes. Each passing case compares the whole grid of strings, so row padding,
 * kept empty rows and kept whitespace are all pinned. Each failing case checks the message meant
 * for the user, matching only a prefix where the message ends in a parser's own detail.
 */
#include "model/xlsx_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/xlsx_package.h"

namespace quorvel {
namespace {

using testing::sheet_xml;
using testing::xlsx_workbook;
using Rows = std::vector<std::vector<std::string>>;

// Reads in binary mode so the packed bytes arrive unchanged; if the file cannot be opened the
// result is an empty string, which the reader rejects as not a zip archive.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUORVEL_FIXTURES_DIR) + "/import/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Records a failure together with the reader's message, but still returns whatever rows were
// filled so the caller can compare them.
Rows read_ok(const std::string& bytes) {
  Rows rows;
  const Status status = XlsxReader::read(bytes, rows);
  EXPECT_TRUE(status.is_ok()) << status.message();
  return rows;
}

// Every row is as wide as the ten-column header, and the two blank rows between data rows stay as
// rows of empty strings. Values keep their spaces and line breaks, and a date cell that has a time
// prints both.
TEST(XlsxReaderTest, ReadsTheFirstSheetOfTheFixtureExactly) {
  const std::vector<std::string> empty(10);
  const Rows expected = {
      {"Name", "EMAIL", "Phone", "Score", "Fax", "Joined", "Last Contact", "Active", "Budget", "Notes"},
      {"Anna M\xC3\xBCller", "anna@example.com", "4915112345678", "1.5", "", "2024-03-15",
       "2024-03-15 14:30:00", "TRUE", "1234.5", "Prefers e-mail & calls"},
      {"Ben Ortiz", "ben@example.com", "123456789012345", "0.1", "", "1999-12-31", "", "FALSE", "3",
       "Met at the fair, \"VIP\" \xF0\x9F\x8E\x89"},
      {"", "carl@example.com", "", "-42", "", "", "", "", "", "from a formula"},
      empty,
      empty,
      {"Dora Diaz", "  dora@example.com ", "+49 151 1234 5678", "123456.789", "", "2024-01-02 03:04:05",
       "09:15:00", "", "", "Line one\nLine two"},
  };
  const Rows rows = read_ok(fixture("contacts.xlsx"));
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << "row " << i;
}

TEST(XlsxReaderTest, ReadsTheFormsCellsTakeInOtherWriters) {
  // Index 1 in cellXfs maps to built-in id 14, so s="1" marks a date cell; the 22 in cellStyleXfs
  // is not what s points at.
  const std::string styles =
      R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<cellStyleXfs count="1"><xf numFmtId="22"/></cellStyleXfs>)"
      R"(<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs></styleSheet>)";
  // Cells without r take the next column, and short rows are padded to the widest row. Phonetic
  // runs are left out. Because _x005F_ escapes the underscore, _x005F_x0041_ stays literal text.
  // An ISO date at midnight prints without a time, and fractional seconds are dropped. A t="s"
  // cell pointing at index 7 with no shared strings gives empty text. A leading row that holds
  // only a styled empty cell is dropped, while the empty columns before C stay.
  const struct {
    const char* name;
    std::string workbook;
    Rows rows;
  } cases[] = {
      {"rich inline text without its phonetic reading",
       xlsx_workbook(sheet_xml(
           R"(<row r="1"><c r="A1" t="inlineStr"><is><r><t>Yama</t></r><r><rPr><b/></rPr>)"
           R"(<t xml:space="preserve">da </t></r><rPh sb="0" eb="2"><t>yamada</t></rPh></is></c></row>)")),
       {{"Yamada "}}},
      {"cells and rows without references",
       xlsx_workbook(sheet_xml(
           R"(<row><c t="inlineStr"><is><t>a</t></is></c><c><v>2</v></c></row><row><c><v>3</v></c></row>)")),
       {{"a", "2"}, {"3", ""}}},
      {"element names with a namespace prefix",
       xlsx_workbook(
           R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>)"
           R"(<x:row r="1"><x:c r="B1" t="inlineStr"><x:is><x:t>pre</x:t></x:is></x:c></x:row></x:sheetData></x:worksheet>)"),
       {{"", "pre"}}},
      {"XML references and the format's own escapes",
       xlsx_workbook(sheet_xml(
           R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a_x000D_b &amp; &#x1F389; _x005F_x0041_</t></is></c></row>)")),
       {{"a\rb & \xF0\x9F\x8E\x89 _x0041_"}}},
      {"errors, ISO dates, booleans and values that are not numbers",
       xlsx_workbook(sheet_xml(
           R"(<row r="1"><c t="e"><v>#N/A</v></c><c t="d"><v>2024-03-15T00:00:00</v></c>)"
           R"(<c t="d"><v>2024-03-15T14:30:05.123</v></c><c t="b"><v>1</v></c><c t="b"><v>0</v></c>)"
           R"(<c><v>abc</v></c><c t="s"><v>7</v></c><c><v>1</v></c></row>)")),
       {{"#N/A", "2024-03-15", "2024-03-15 14:30:05", "TRUE", "FALSE", "abc", "", "1"}}},
      {"leading rows without text dropped, columns kept",
       xlsx_workbook(sheet_xml(
           R"(<row r="1"><c r="A1" s="1"/></row><row r="3"><c r="C3" t="inlineStr"><is><t>Email</t></is></c></row>)"
           R"(<row r="4"><c r="A4" t="inlineStr"><is><t>x</t></is></c></row>)")),
       {{"", "", "Email"}, {"x", "", ""}}},
      {"shared strings, and dates counted from 1904",
       xlsx_workbook(
           sheet_xml(
               R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" s="1"><v>43904</v></c><c r="C1"><v>43904</v></c></row>)"),
           R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="1" uniqueCount="1">)"
           R"(<si><t>Joined</t></si></sst>)",
           styles, true),
       {{"Joined", "2024-03-15", "43904"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ok(c.workbook), c.rows) << c.name;
}

// The workbook with one byte of the packed sheet changed.
std::string with_damaged_sheet(std::string zip) {
  // Offsets follow the zip local header: 30 fixed bytes, then the name, then the packed data,
  // which assumes the header has no extra field. The XOR with 0x55 on the eleventh data byte makes
  // the stream impossible to unpack.
  const std::string name = "xl/worksheets/sheet1.xml";
  const std::size_t header = zip.find(name) - 30;  // the first mention is its local header
  const std::size_t data = header + 30 + name.size();
  zip[data + 10] = static_cast<char>(zip[data + 10] ^ 0x55);
  return zip;
}

// The workbook whose central directory says xl/workbook.xml unpacks to nearly 4 GiB.
std::string with_patched_size(std::string zip) {
  const std::string name = "xl/workbook.xml";
  // Walks each central directory entry by its signature; the name length sits at offset 28 and the
  // name at offset 46, so only the entry for xl/workbook.xml is changed.
  for (std::size_t entry = zip.find(std::string_view("PK\x01\x02", 4)); entry != std::string::npos;
       entry = zip.find(std::string_view("PK\x01\x02", 4), entry + 4)) {
    const std::size_t name_size =
        static_cast<unsigned char>(zip[entry + 28]) | static_cast<unsigned char>(zip[entry + 29]) << 8;
    if (zip.compare(entry + 46, name_size, name) != 0) continue;
    // Offset 24 holds the little-endian unpacked size; writing F0 FF FF FF makes it 0xFFFFFFF0.
    for (std::size_t i = 0; i < 4; ++i) zip[entry + 24 + i] = i == 0 ? '\xF0' : '\xFF';
  }
  return zip;
}

// Text, empty input and a cut workbook all fail at the zip layer. A well-formed zip gets past that
// layer and then fails on a missing workbook part, no sheet, an impossible size, bad packed data,
// bad XML, or a reference past column XFD. A sheet reaching 1048576 rows by 16384 columns is
// refused before being padded into a full grid.
TEST(XlsxReaderTest, FilesThatAreNotWorkbooksFailWithAReadableError) {
  const std::string workbook = fixture("contacts.xlsx");
  const std::string no_sheets = testing::zip_archive(
      {{"_rels/.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" )"
        R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
       {"xl/workbook.xml",
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets/></workbook>)"}});
  const struct {
    const char* name;
    std::string bytes;
    std::string error;  // the message, or its start when it ends in a space
  } cases[] = {
      {"text", "Name,Email\r\nAnn,a@x.org\r\n", "The file is not an XLSX workbook (it is not a zip archive)"},
      {"nothing", "", "The file is not an XLSX workbook (it is not a zip archive)"},
      {"the first half of a workbook", workbook.substr(0, workbook.size() / 2),
       "The file is not an XLSX workbook (it is not a zip archive)"},
      {"a zip of a text file", fixture("notes.zip"),
       "The file is not an XLSX workbook (the archive holds no workbook)"},
      {"a size field that claims gigabytes", with_patched_size(workbook),
       "The workbook is damaged (xl/workbook.xml claims an impossible size)"},
      {"a workbook without sheets", no_sheets, "The workbook has no worksheet"},
      {"a damaged packed sheet", with_damaged_sheet(xlsx_workbook(sheet_xml(std::string(2000, ' ')))),
       "The workbook is damaged (xl/worksheets/sheet1.xml cannot be unpacked: "},
      {"malformed sheet XML", xlsx_workbook(sheet_xml("<row><c r=A1><v>1</v></c></row>")),
       "The workbook is damaged (xl/worksheets/sheet1.xml, line 1: "},
      {"a sheet that is not UTF-8",
       xlsx_workbook(sheet_xml("<row><c t=\"inlineStr\"><is><t>M\xFCller</t></is></c></row>")),
       "The workbook is damaged (xl/worksheets/sheet1.xml, line 1: Encountered incorrectly encoded "
       "content.)"},
      {"an attribute value cut after a reference", xlsx_workbook("<l o=\"&m;"),
       "The workbook is damaged (xl/worksheets/sheet1.xml, line 1: "},
      {"a cell beyond the last column",
       xlsx_workbook(sheet_xml(R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)")),
       "The workbook is damaged (a cell lies outside the sheet)"},
      {"a sheet that would not fit in memory once padded",
       xlsx_workbook(sheet_xml(
           R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>1</v></c></row>)")),
       "The worksheet is too large to import (1048576 rows \xC3\x97 16384 columns)"},
  };
  for (const auto& c : cases) {
    Rows rows;
    const Status status = XlsxReader::read(c.bytes, rows);
    EXPECT_FALSE(status.is_ok()) << c.name;
    // A trailing space marks a prefix, because the rest of such a message comes from the unpacker
    // or the XML parser.
    if (c.error.back() == ' ')
      EXPECT_EQ(status.message().substr(0, c.error.size()), c.error) << c.name;
    else
      EXPECT_EQ(status.message(), c.error) << c.name;
  }
}

// Cuts the workbook at every 61st byte from zero upward; each truncated copy must produce a
// failing status.
TEST(XlsxReaderTest, EveryCutOfAWorkbookFailsCleanly) {
  const std::string workbook = fixture("contacts.xlsx");
  for (std::size_t size = 0; size < workbook.size(); size += 61) {
    Rows rows;
    EXPECT_FALSE(XlsxReader::read(workbook.substr(0, size), rows).is_ok()) << size;
  }
}

}  // namespace
}  // namespace quorvel
