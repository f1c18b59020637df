// Contact import at scale: writes a CSV file and an XLSX workbook of 100,000 contacts, then, for
// each in a process of its own, prints how long reading the file, importing its rows into the
// grid's rows and exporting them again take, and the process's peak memory.
// Usage: import_bench [folder] [rows]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/contact_import.h"
#include "model/csv_writer.h"
#include "support/xlsx_package.h"

namespace {

using namespace quorvel;

// Runs f once and returns the wall time it took in seconds. It uses the steady clock so that clock
// adjustments during the run do not change the result.
template <typename F>
double timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One generated contact. The phone is kept as a double because the XLSX writer stores it as a
// numeric cell, while the CSV writer prints it as whole digits.
struct Contact {
  std::string name, email, company, city, notes;
  double phone;
  double joined;  // a date serial
};

// Builds contact i from i alone, so the same row count always gives the same rows in both files.
// The moduli mix in awkward values: every 7th name and some cities carry escaped non-ASCII bytes,
// every 5th company holds an ampersand, quotes and a comma, one city contains a comma, and every
// 10th note spans two lines.
Contact contact(int i) {
  static const char* const cities[] = {"Berlin", "K\xC3\xB6ln", "M\xC3\xBCnchen", "Hamburg, Altona", "Wien"};
  Contact c;
  c.name = "Person " + std::to_string(i) + (i % 7 == 0 ? " M\xC3\xBCller" : "");
  c.email = "person" + std::to_string(i) + "@example" + std::to_string(i % 97) + ".com";
  c.company = i % 5 == 0 ? "Smith & \"Sons\", Ltd." : "Company " + std::to_string(i % 1000);
  c.city = cities[i % 5];
  c.notes = i % 10 == 0 ? "Met at the fair \xF0\x9F\x8E\x89\nFollow up in May" : "";
  // The base plus i gives each contact a distinct 13-digit value, for example 4915100000007 for i
  // = 7.
  c.phone = 4915100000000.0 + i;
  c.joined = 45000 + i % 1000;
  return c;
}

// Writes a header and one line per contact, with six columns and no Joined date.
std::string csv_file(int rows) {
  CsvWriter csv;
  csv.row({"Name", "EMAIL", "Company", "Phone", "City", "Notes"});
  for (int i = 0; i < rows; ++i) {
    const Contact c = contact(i);
    // The cast through long long prints 4915100000007 rather than the 4915100000007.000000 that
    // std::to_string gives for a double.
    csv.row({c.name, c.email, c.company, std::to_string(static_cast<long long>(c.phone)), c.city, c.notes});
  }
  return "\xEF\xBB\xBF" + csv.text();
}

// Turns a 0-based column and row into an A1-style reference: (3, 0) gives D1. Only one letter is
// produced, so only columns 0 to 25 map correctly.
std::string cell_ref(int col, int row) {
  return std::string(1, static_cast<char>('A' + col)) + std::to_string(row + 1);
}

// Text as shared strings, as spreadsheet programs write it; numbers and a date with a style.
std::string xlsx_file(int rows) {
  // Shared-string texts in the order they were added; a text cell's value is its index in this
  // vector.
  std::vector<std::string> strings;
  std::string sheet;
  sheet.reserve(static_cast<std::size_t>(rows) * 400);
  // Every text cell appends a new entry, even repeated texts such as cities, so the index written
  // is always the slot about to be filled.
  auto text_cell = [&](int col, int row, const std::string& text) {
    sheet += "<c r=\"" + cell_ref(col, row) + "\" t=\"s\"><v>" + std::to_string(strings.size()) + "</v></c>";
    strings.push_back(text);
  };
  auto number_cell = [&](int col, int row, double value, const char* style) {
    char buf[64];
    // %.17g keeps enough digits for the double to read back exactly.
    std::snprintf(buf, sizeof buf, "%.17g", value);
    sheet += "<c r=\"" + cell_ref(col, row) + "\"" + style + "><v>" + buf + "</v></c>";
  };
  sheet += "<row r=\"1\">";
  const char* header[] = {"Name", "EMAIL", "Company", "Phone", "City", "Notes", "Joined"};
  for (int col = 0; col < 7; ++col) text_cell(col, 0, header[col]);
  sheet += "</row>";
  for (int i = 0; i < rows; ++i) {
    const Contact c = contact(i);
    // Contact i sits in 0-based row i + 1 below the header, so its r attribute is i + 2.
    const int row = i + 1;
    sheet += "<row r=\"" + std::to_string(row + 1) + "\">";
    text_cell(0, row, c.name);
    text_cell(1, row, c.email);
    text_cell(2, row, c.company);
    number_cell(3, row, c.phone, "");
    text_cell(4, row, c.city);
    // Empty notes get no cell at all, so about nine rows in ten have a gap in column F.
    if (!c.notes.empty()) text_cell(5, row, c.notes);
    // s="1" selects the second xf in the cellXfs list written below.
    number_cell(6, row, c.joined, " s=\"1\"");
    sheet += "</row>";
  }
  // count and uniqueCount are equal because every text cell was given its own entry.
  std::string shared = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
                       std::to_string(strings.size()) + "\" uniqueCount=\"" + std::to_string(strings.size()) +
                       "\">";
  // Texts must be escaped here because company names contain & and quotes.
  for (const std::string& s : strings) shared += "<si><t>" + testing::xml_escape(s) + "</t></si>";
  shared += "</sst>";
  const std::string styles =
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
  return testing::xlsx_workbook(testing::sheet_xml(sheet), shared, styles);
}

// Child mode. Reads the file into a table and imports it into a grid of six columns with 30 empty
// rows. Exports the grid as CSV text, then prints the three times, the peak resident size and the
// imported count as one space-separated line for run_child. A read failure writes only to stderr
// and returns 1.
int import_only(const std::filesystem::path& file) {
  std::vector<std::string> columns = {"Name", "Email", "Company", "Phone", "Notes", "Status"};
  std::vector<TextRow> rows(30, TextRow(columns.size()));
  ContactTable table;
  Status status = Status::ok();
  const double read = timed([&] { status = read_contact_file(file, table); });
  if (!status) {
    std::fprintf(stderr, "%s\n", status.message().c_str());
    return 1;
  }
  ContactImportResult result;
  // The table is moved into the import and must not be used afterwards.
  const double import = timed([&] { result = import_contact_rows(columns, rows, std::move(table)); });
  std::string text;
  const double exported = timed([&] { text = contacts_csv_text(columns, rows); });
  rusage usage{};
  // ru_maxrss covers this process alone, which is why each file gets its own child.
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%f %f %f %ld %zu\n", read, import, exported, usage.ru_maxrss, result.imported);
  return 0;
}

// Re-runs this program with --import-only through the shell and parses its one output line. Unless
// all five fields parse, the file is reported as failed. The size comes from the file on disk, and
// the peak is converted from kilobytes.
void run_child(const char* self, const std::filesystem::path& file, const char* label) {
  // Single quotes keep paths with spaces intact through the shell.
  const std::string cmd = std::string("'") + self + "' --import-only '" + file.string() + "'";
  double read = 0, import = 0, exported = 0;
  long peak_kb = 0;
  std::size_t count = 0;
  std::FILE* p = ::popen(cmd.c_str(), "r");
  const bool ok =
      p && std::fscanf(p, "%lf %lf %lf %ld %zu", &read, &import, &exported, &peak_kb, &count) == 5;
  if (p) ::pclose(p);
  if (!ok) {
    std::printf("%-5s failed\n", label);
    return;
  }
  std::printf(
      "%-5s %8.1f MB  read %6.3f s   import %6.3f s   export %6.3f s   peak memory %6.1f MB  (%zu rows)\n",
      label, std::filesystem::file_size(file) / 1e6, read, import, exported, peak_kb / 1024.0, count);
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly two arguments starting with the flag select child mode. Anything else runs the parent,
  // with folder and row count optional.
  if (argc == 3 && std::string(argv[1]) == "--import-only") return import_only(argv[2]);
  const std::filesystem::path dir =
      argc > 1 ? argv[1] : std::filesystem::temp_directory_path() / "quorvel-import-bench";
  const int rows = argc > 2 ? std::atoi(argv[2]) : 100000;
  std::filesystem::create_directories(dir);

  const std::filesystem::path csv = dir / "contacts.csv", xlsx = dir / "contacts.xlsx";
  // The temporary stream is flushed and closed at the end of the statement, so the disk write
  // falls inside the timed span along with generation.
  const double csv_written = timed([&] { std::ofstream(csv, std::ios::binary) << csv_file(rows); });
  const double xlsx_written = timed([&] { std::ofstream(xlsx, std::ios::binary) << xlsx_file(rows); });
  std::printf("%d contacts; files written in %.2f s (CSV) and %.2f s (XLSX)\n", rows, csv_written,
              xlsx_written);
  std::printf(
      "each file read, imported into a grid of 30 empty rows and exported, in a process of its own:\n");
  // argv[0] is how the child is started as this same program.
  run_child(argv[0], csv, "CSV");
  run_child(argv[0], xlsx, "XLSX");
  return 0;
}
