/*
 * Reads a contact file into rows of cell text, merges those rows into a grid of named columns, and
 * writes the grid out as CSV text. read_contact_file loads the whole file, picks the CSV or XLSX
 * reader by the suffix, and splits off the trimmed header. import_contact_rows then maps each
 * header name to a grid column by folded case, appends unmatched names as new columns, and writes
 * the trimmed rows after the grid's last row with text. Blank tests and trimming strip ASCII white
 * space first, and fall back to Qt's Unicode trimming only when a non-ASCII byte sits at either
 * end.
 */
#include "model/contact_import.h"

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <unordered_map>

#include "base/ascii.h"
#include "model/csv_reader.h"
#include "model/csv_writer.h"
#include "model/xlsx_reader.h"

namespace quorvel {
namespace {

// ASCII white space here is space, tab through carriage return, and the four separator controls
// 0x1c to 0x1f.
bool is_ascii_space(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f);
}

std::string_view trim_ascii(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && is_ascii_space(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && is_ascii_space(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

// Only a cell that starts or ends with a non-ASCII character can have Unicode space to trim.
bool may_have_unicode_space(std::string_view trimmed) {
  return !trimmed.empty() && (static_cast<unsigned char>(trimmed.front()) >= 0x80 ||
                              static_cast<unsigned char>(trimmed.back()) >= 0x80);
}

// Decodes the text as UTF-8 with Qt, trims it, and re-encodes it, so Unicode spaces at either end
// are also removed.
std::string trim_unicode(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

bool is_blank(std::string_view text) {
  const std::string_view trimmed = trim_ascii(text);
  // The cheap ASCII trim runs first; the UTF-8 round trip runs only when the trimmed text starts
  // or ends with a non-ASCII byte.
  return trimmed.empty() || (may_have_unicode_space(trimmed) && trim_unicode(trimmed).empty());
}

// Trims in place: the file's cells move into the grid without another copy.
void trim_in_place(std::string& text) {
  const std::string_view trimmed = trim_ascii(text);
  if (may_have_unicode_space(trimmed)) {
    text = trim_unicode(trimmed);
  } else if (trimmed.size() != text.size()) {
    // The tail is erased before the head so that `start` still points at the right place. For "
    // ab ", start is 2: the first erase leaves "  ab" and the second leaves "ab".
    const std::size_t start = static_cast<std::size_t>(trimmed.data() - text.data());
    text.erase(start + trimmed.size());
    text.erase(0, start);
  }
}

std::string join(const std::vector<std::string>& names, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += separator;
    out += names[i];
  }
  return out;
}

bool has_csv_suffix(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // Compares the last four characters without regard to case, so "list.CSV" is read as CSV; every
  // other name goes to the XLSX reader.
  return name.size() >= 4 && iequals(std::string_view(name).substr(name.size() - 4), ".csv");
}

Status read_bytes(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::error("Cannot open " + path.string() + ": " + std::strerror(errno));
  // The size comes from seeking to the end, and the whole file is then read in one call; a failed
  // tellg yields -1 and is reported as a read error.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size < 0) return Status::error("Cannot read " + path.string());
  out.resize(static_cast<std::size_t>(size));
  if (!in.read(out.data(), size))
    return Status::error("Cannot read " + path.string() + ": " + std::strerror(errno));
  return Status::ok();
}

bool column_is_blank(const std::vector<TextRow>& rows, std::size_t column) {
  // A row too short to reach the column counts as blank there, so ragged rows do not keep a column
  // alive.
  return std::all_of(rows.begin(), rows.end(),
                     [&](const TextRow& row) { return column >= row.size() || is_blank(row[column]); });
}

}  // namespace

std::string trim_cell(std::string_view text) {
  std::string out(text);
  trim_in_place(out);
  return out;
}

std::string fold_column_name(std::string_view name) {
  const bool ascii =
      std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return ascii_lower(name);
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toLower().toStdString();
}

bool row_has_text(const TextRow& row) {
  return std::any_of(row.begin(), row.end(), [](const std::string& cell) { return !is_blank(cell); });
}

Status read_contact_file(const std::filesystem::path& path, ContactTable& out) {
  std::string bytes;
  if (Status read = read_bytes(path, bytes); !read) return read;
  std::vector<TextRow> records;
  const Status parsed =
      has_csv_suffix(path) ? CsvReader::read_all(bytes, records) : XlsxReader::read(bytes, records);
  if (!parsed) return parsed;
  if (records.empty()) return Status::error("The file has no header row");
  out.header = std::move(records.front());
  for (std::string& name : out.header) trim_in_place(name);
  // The data rows are moved out of the records; their cells are trimmed later, during import.
  out.rows.assign(std::make_move_iterator(records.begin() + 1), std::make_move_iterator(records.end()));
  return Status::ok();
}

ContactImportResult import_contact_rows(std::vector<std::string>& columns, std::vector<TextRow>& rows,
                                        ContactTable file) {
  ContactImportResult result;

  // Match by folded name; the later of two grid columns that differ only in case wins.
  std::unordered_map<std::string, std::size_t> grid_by_name;
  // Later columns overwrite earlier map entries, so of "Email" and "EMAIL" the second one wins.
  for (std::size_t i = 0; i < columns.size(); ++i) grid_by_name[fold_column_name(columns[i])] = i;

  constexpr std::size_t kSkipped = static_cast<std::size_t>(-1);
  std::vector<std::string> target_names(file.header.size());
  std::vector<bool> skipped(file.header.size(), false);
  std::map<std::string, std::string> renamed;  // file column → grid column spelt otherwise, sorted
  for (std::size_t j = 0; j < file.header.size(); ++j) {
    const std::string& name = file.header[j];
    // Spreadsheet programs save a trailing empty column that was only formatted; it names nothing.
    if (name.empty() && column_is_blank(file.rows, j)) {
      skipped[j] = true;
      continue;
    }
    const auto match = grid_by_name.find(fold_column_name(name));
    if (match != grid_by_name.end()) {
      const std::string& grid_name = columns[match->second];
      target_names[j] = grid_name;
      result.log_lines.push_back("   Mapping: '" + name + "' → '" + grid_name + "'");
      // renamed is an ordered map, so the summary lists renames sorted by file name; exact matches
      // are logged but left out of the summary.
      if (name != grid_name) renamed[name] = grid_name;
    } else {
      target_names[j] = name;
      // A name the file repeats gets one column, which its later column fills.
      if (std::find(result.new_columns.begin(), result.new_columns.end(), name) == result.new_columns.end())
        result.new_columns.push_back(name);
    }
  }

  if (!result.new_columns.empty()) {
    columns.insert(columns.end(), result.new_columns.begin(), result.new_columns.end());
    // Shorter existing rows are padded to the new width; longer ones are left as they are.
    for (TextRow& row : rows)
      if (row.size() < columns.size()) row.resize(columns.size());
    result.log_lines.push_back("📋 Added new columns: " + join(result.new_columns, ", "));
  }

  // Scans up from the bottom for the last row with text, and start_row is one past it. With rows 0
  // and 1 filled and row 2 blank, start_row is 2; an all-blank grid keeps 0.
  for (std::size_t r = rows.size(); r > 0; --r) {
    if (row_has_text(rows[r - 1])) {
      result.start_row = r;
      break;
    }
  }

  // Each file column's cell goes to the first grid column with the mapped name.
  std::vector<std::size_t> target(file.header.size(), kSkipped);
  for (std::size_t j = 0; j < file.header.size(); ++j) {
    if (skipped[j]) continue;
    // find returns the first grid column with the mapped name; an unmatched name is always
    // present, because it was appended above.
    target[j] = static_cast<std::size_t>(std::find(columns.begin(), columns.end(), target_names[j]) -
                                         columns.begin());
  }

  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    TextRow& cells = file.rows[i];
    TextRow row(columns.size());
    // Cells beyond the header are dropped, and missing cells stay empty in the full-width row.
    for (std::size_t j = 0; j < cells.size() && j < target.size(); ++j) {
      if (target[j] == kSkipped) continue;
      trim_in_place(cells[j]);
      row[target[j]] = std::move(cells[j]);
    }
    // Rows from start_row on are overwritten in order, and once the grid runs out the rest are
    // appended.
    const std::size_t at = result.start_row + i;
    if (at < rows.size())
      rows[at] = std::move(row);
    else
      rows.push_back(std::move(row));
  }
  result.imported = file.rows.size();

  std::string& summary = result.summary;
  summary = "✅ Import Summary:\n\n• Imported: " + std::to_string(result.imported) +
            " contact(s)\n• Starting row: " + std::to_string(result.start_row + 1);
  if (!result.new_columns.empty()) summary += "\n• New columns added: " + join(result.new_columns, ", ");
  // The mapping heading appears whenever the file has a header, even when no column was renamed.
  if (!file.header.empty()) {
    summary += "\n\n📊 Column Mapping:";
    for (const auto& [file_name, grid_name] : renamed)
      summary += "\n   '" + file_name + "' → '" + grid_name + "'";
  }
  return result;
}

std::string imported_log_line(std::size_t count, std::string_view file_name) {
  return "📋 Imported " + std::to_string(count) + " contacts from " + std::string(file_name);
}

std::string contacts_csv_text(const std::vector<std::string>& columns, const std::vector<TextRow>& rows) {
  CsvWriter csv;
  csv.row(columns);
  TextRow record;
  for (const TextRow& row : rows) {
    if (!row_has_text(row)) continue;
    // Longer rows are cut and shorter ones padded, so each CSV record has exactly the header's
    // width.
    record.assign(row.begin(),
                  row.begin() + static_cast<std::ptrdiff_t>(std::min(row.size(), columns.size())));
    record.resize(columns.size());
    csv.row(record);
  }
  return csv.text();
}

}  // namespace quorvel
