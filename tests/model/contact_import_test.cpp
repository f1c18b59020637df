/*
 * Checks how a parsed contact file (a ContactTable with a header and rows) is merged into a grid
 * of column names and text rows. Both the column list and the rows are changed in place. The
 * result reports a zero-based start_row, the imported count, log lines and a summary. The file
 * also checks the grid's CSV export, a read back of that export through CsvReader, and how
 * read_contact_file picks a reader from the file suffix and what error text it returns.
 */
#include "model/contact_import.h"

#include <gtest/gtest.h>

#include <fstream>

#include "model/csv_reader.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using Rows = std::vector<TextRow>;

// Fixtures live under QUORVEL_FIXTURES_DIR in its import subdirectory.
std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(QUORVEL_FIXTURES_DIR) / "import" / name;
}

// Binary mode writes the text byte for byte, so CR LF pairs and a byte-order mark land on disk
// exactly as given.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ContactImportTest, ImportsASavedFileIntoTheDefaultGridAfterItsLastRowWithText) {
  std::vector<std::string> columns = {"Name", "Email", "Company", "Phone", "Notes", "Status"};
  // The grid has 30 rows. Indices 0 to 10, except 4, hold contacts; index 11 holds only a status
  // mark; index 14 holds only a space and a no-break space.
  Rows rows(30);
  for (std::size_t i = 0; i < 11; ++i)
    if (i != 4)
      rows[i] = {
          "Person " + std::to_string(i), "p" + std::to_string(i) + "@example.com", "", "", "", "Ready"};
  rows[11] = {"", "", "", "", "", "\xE2\x9D\x8C Bounced"};  // row 12: a mark on a row without an address
  rows[14] = {"  ", "\xC2\xA0"};                            // white space only: no text
  // Kept to check below that an existing row is only widened to the new column count, never
  // rewritten.
  const TextRow row0 = rows[0];

  ContactTable file;
  ASSERT_TRUE(read_contact_file(fixture("contacts_saved.csv"), file).is_ok());
  const ContactImportResult result = import_contact_rows(columns, rows, std::move(file));

  // New file columns are appended after the grid's own columns, in the file's header order. File
  // columns that match an existing column, ignoring case, add nothing.
  EXPECT_EQ(columns, (std::vector<std::string>{"Name", "Email", "Company", "Phone", "Notes", "Status",
                                               "Full Name", "City"}));
  // One mapping line is logged per matched file column, in the file's header order, then one line
  // for the added columns. 'EMAIL' matches 'Email' despite the case difference.
  EXPECT_EQ(result.log_lines, (std::vector<std::string>{
                                  "   Mapping: 'Name' \xE2\x86\x92 'Name'",
                                  "   Mapping: 'EMAIL' \xE2\x86\x92 'Email'",
                                  "   Mapping: 'Notes' \xE2\x86\x92 'Notes'",
                                  "\xF0\x9F\x93\x8B Added new columns: Full Name, City",
                              }));
  // Index 11 counts as text even without an address, while index 14 does not, so import starts at
  // 12; the summary shows it one-based as 13.
  EXPECT_EQ(result.start_row, 12u);
  EXPECT_EQ(result.imported, 3u);
  // The summary's mapping section lists only matches whose names differ, so 'Name' and 'Notes' are
  // left out.
  EXPECT_EQ(result.summary,
            "\xE2\x9C\x85 Import Summary:\n\n"
            "\xE2\x80\xA2 Imported: 3 contact(s)\n"
            "\xE2\x80\xA2 Starting row: 13\n"
            "\xE2\x80\xA2 New columns added: Full Name, City\n\n"
            "\xF0\x9F\x93\x8A Column Mapping:\n"
            "   'EMAIL' \xE2\x86\x92 'Email'");

  // The three imported rows fit inside the 30 existing rows, so nothing is appended.
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows[0], [&] {
    TextRow r = row0;
    r.resize(8);
    return r;
  }());
  // Each file value goes under its matched or new column, and grid columns the file lacks, such as
  // Status, stay empty. The multi-line note is kept with its line break.
  EXPECT_EQ(rows[12],
            (TextRow{"Anna", "anna@example.com", "", "", "Met at the fair \xF0\x9F\x8E\x89\nFollow up in May",
                     "", "Anna M\xC3\xBCller", "Berlin, Mitte"}));
  EXPECT_EQ(rows[13],
            (TextRow{"Ben", "ben@example.com", "", "", "", "", "Ben \"The Builder\" Ortiz", "K\xC3\xB6ln"}));
  // Index 14 held only white space, so the third contact overwrites it.
  EXPECT_EQ(rows[14], (TextRow{"Carl", "carl@example.com", "", "", "Prefers calls, not mail \xF0\x9F\x93\x9E",
                               "", "", "Hamburg"}));
  // An untouched empty row is still padded to the new width of eight cells.
  EXPECT_EQ(rows[15], TextRow(8));
  EXPECT_EQ(imported_log_line(result.imported, "contacts_saved.csv"),
            "\xF0\x9F\x93\x8B Imported 3 contacts from contacts_saved.csv");
}

TEST(ContactImportTest, MatchesPlacesAndReports) {
  const struct {
    const char* name;
    std::vector<std::string> columns;
    Rows rows;
    ContactTable file;
    std::vector<std::string> columns_after;
    Rows rows_after;
    std::vector<std::string> log_lines;
    std::string summary_tail;  // after "• Imported: …" and "• Starting row: …"
  } cases[] = {
      {"the later of two grid columns that differ only in case",
       {"Name", "email", "EMAIL"},
       {},
       {{"Email"}, {{" a@x.org "}}},
       {"Name", "email", "EMAIL"},
       {{"", "", "a@x.org"}},
       {"   Mapping: 'Email' \xE2\x86\x92 'EMAIL'"},
       "\n\n\xF0\x9F\x93\x8A Column Mapping:\n   'Email' \xE2\x86\x92 'EMAIL'"},
      {"mapping lines in code-point order of the file's names",
       {"Name", "Email", "Notes"},
       {},
       {{"notes", "EMAIL", "Name"}, {{"n", "e@x.org", "N"}}},
       {"Name", "Email", "Notes"},
       {{"N", "e@x.org", "n"}},
       {"   Mapping: 'notes' \xE2\x86\x92 'Notes'", "   Mapping: 'EMAIL' \xE2\x86\x92 'Email'",
        "   Mapping: 'Name' \xE2\x86\x92 'Name'"},
       "\n\n\xF0\x9F\x93\x8A Column Mapping:\n   'EMAIL' \xE2\x86\x92 'Email'\n   'notes' \xE2\x86\x92 "
       "'Notes'"},
      {"empty rows replaced, then rows appended; a row without an address too",
       {"Name", "Email"},
       {{"A", "a@x.org"}, {"  ", "\xC2\xA0"}, {""}},
       {{"Name", "Email"}, {{"B", "b@x.org"}, {"", ""}, {"C", "c@x.org"}, {"D", "d@x.org"}}},
       {"Name", "Email"},
       {{"A", "a@x.org"}, {"B", "b@x.org"}, {"", ""}, {"C", "c@x.org"}, {"D", "d@x.org"}},
       {"   Mapping: 'Name' \xE2\x86\x92 'Name'", "   Mapping: 'Email' \xE2\x86\x92 'Email'"},
       "\n\n\xF0\x9F\x93\x8A Column Mapping:"},
      {"short and long rows, a repeated new name, a trailing empty column",
       {"Email"},
       {},
       {{"Email", "City", "City", ""},
        {{"a@x.org", "Berlin", "Bonn", ""}, {"b@x.org"}, {"c@x.org", "K\xC3\xB6ln", "Kiel", " ", "extra"}}},
       {"Email", "City"},
       {{"a@x.org", "Bonn"}, {"b@x.org", ""}, {"c@x.org", "Kiel"}},
       {"   Mapping: 'Email' \xE2\x86\x92 'Email'", "\xF0\x9F\x93\x8B Added new columns: City"},
       "\n\xE2\x80\xA2 New columns added: City\n\n\xF0\x9F\x93\x8A Column Mapping:"},
      {"a header without data rows",
       {"Name"},
       {{"Zed"}},
       {{"Name"}, {}},
       {"Name"},
       {{"Zed"}},
       {"   Mapping: 'Name' \xE2\x86\x92 'Name'"},
       "\n\n\xF0\x9F\x93\x8A Column Mapping:"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> columns = c.columns;
    Rows rows = c.rows;
    const ContactImportResult result = import_contact_rows(columns, rows, c.file);
    EXPECT_EQ(columns, c.columns_after) << c.name;
    EXPECT_EQ(rows, c.rows_after) << c.name;
    EXPECT_EQ(result.log_lines, c.log_lines) << c.name;
    // The count is every file row, including the blank one in the third case.
    EXPECT_EQ(result.imported, c.file.rows.size()) << c.name;
    // Every summary opens with this head. For the third case start_row is 1, so it reads "Starting
    // row: 2".
    const std::string head =
        "\xE2\x9C\x85 Import Summary:\n\n\xE2\x80\xA2 Imported: " + std::to_string(c.file.rows.size()) +
        " contact(s)\n\xE2\x80\xA2 Starting row: " + std::to_string(result.start_row + 1);
    EXPECT_EQ(result.summary, head + c.summary_tail) << c.name;
  }
}

const std::vector<std::string> kExportColumns = {"Name", "Email", "Status"};
// Three of these rows hold no text: all empty, white space only (tab and no-break space), and no
// cells. The status-only row still counts as text. The last row has a cell beyond the three
// columns.
const Rows kGridRows = {
    {"Ann", "a@x.org", "\xF0\x9F\x93\xA7 Sent (2)"},
    {"", "", ""},
    {"  ", "\t", "\xC2\xA0"},
    {"Bo, Jr.", " b@x.org"},
    {},
    {"", "", "\xE2\x9D\x8C Bounced"},
    {"Q \"x\"", "q@x.org", "line\r\nbreak", "beyond the columns"},
};

TEST(ContactImportTest, ExportSkipsRowsWithoutTextAndKeepsEmoji) {
  EXPECT_EQ(contacts_csv_text(kExportColumns, kGridRows),
            "Name,Email,Status\r\n"
            "Ann,a@x.org,\xF0\x9F\x93\xA7 Sent (2)\r\n"
            "\"Bo, Jr.\", b@x.org,\r\n"
            ",,\xE2\x9D\x8C Bounced\r\n"
            "\"Q \"\"x\"\"\",q@x.org,\"line\r\nbreak\"\r\n");
}

TEST(ContactImportTest, ExportReadsBackAsTheGridsRows) {
  std::vector<std::vector<std::string>> records;
  ASSERT_TRUE(CsvReader::read_all(contacts_csv_text(kExportColumns, kGridRows), records).is_ok());
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front(), kExportColumns);
  Rows expected;
  // The expected rows mirror the export: rows without text are skipped, then each row is cut or
  // padded to the three columns.
  for (const TextRow& row : kGridRows) {
    if (!row_has_text(row)) continue;
    TextRow cells(row.begin(),
                  row.begin() + static_cast<std::ptrdiff_t>(std::min(row.size(), kExportColumns.size())));
    cells.resize(kExportColumns.size());
    expected.push_back(cells);
  }
  EXPECT_EQ(expected.size(), 4u);
  EXPECT_EQ(Rows(records.begin() + 1, records.end()), expected);
}

// Only a .csv suffix, in any case, selects the CSV reader; every other name is read as an XLSX
// workbook, which is why contacts.txt fails with a zip error. empty.csv holds just a byte-order
// mark and CR LF, so it has no header. spaced.csv shows that a space, a tab and a no-break space
// are all trimmed from header names.
TEST(ContactImportTest, ReadsContactFilesBySuffix) {
  testing::TempDir dir;
  std::filesystem::copy_file(fixture("contacts_saved.csv"), dir / "SAVED.CSV");
  write_file(dir / "contacts.txt", "Name,Email\r\nAnn,a@x.org\r\n");
  write_file(dir / "empty.csv", "\xEF\xBB\xBF\r\n");
  write_file(dir / "spaced.csv", " Name ,\tEmail\xC2\xA0\nAnn,a@x.org\n");
  write_file(dir / "open.csv", "Name,Notes\nAnn,\"never closed\n");

  const struct {
    const char* name;
    std::filesystem::path path;
    std::string error;
    TextRow header;
    std::size_t rows;
  } cases[] = {
      {"CSV", fixture("contacts_saved.csv"), "", {"Name", "EMAIL", "Full Name", "City", "Notes"}, 3},
      {"CSV in capitals", dir / "SAVED.CSV", "", {"Name", "EMAIL", "Full Name", "City", "Notes"}, 3},
      {"workbook",
       fixture("contacts.xlsx"),
       "",
       {"Name", "EMAIL", "Phone", "Score", "Fax", "Joined", "Last Contact", "Active", "Budget", "Notes"},
       6},
      {"header names trimmed", dir / "spaced.csv", "", {"Name", "Email"}, 1},
      {"any other name is a workbook",
       dir / "contacts.txt",
       "The file is not an XLSX workbook (it is not a zip archive)",
       {},
       0},
      {"no header", dir / "empty.csv", "The file has no header row", {}, 0},
      {"unterminated quote",
       dir / "open.csv",
       "Line 2: a quoted field has no closing quote before the end of the file",
       {},
       0},
      {"missing",
       dir / "gone.csv",
       "Cannot open " + (dir / "gone.csv").string() + ": No such file or directory",
       {},
       0},
  };
  // On every failure the table stays empty, with no header and no rows.
  for (const auto& c : cases) {
    ContactTable table;
    const Status status = read_contact_file(c.path, table);
    EXPECT_EQ(status.message(), c.error) << c.name;
    EXPECT_EQ(table.header, c.header) << c.name;
    EXPECT_EQ(table.rows.size(), c.rows) << c.name;
  }
}

}  // namespace
}  // namespace quorvel
