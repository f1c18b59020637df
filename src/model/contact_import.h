#pragma once
// The contacts grid's import and export, over plain rows of cell text so that they run without
// widgets: reading a contact file, matching its columns to the grid's, placing its rows, the
// texts that tell the user what happened, and the Contacts CSV file. Pure; any thread (the
// grid's caller owns the rows it passes).
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace quorvel {

using TextRow = std::vector<std::string>;

// A contact file as read: its header's names (trimmed) and its data rows.
struct ContactTable {
  TextRow header;
  std::vector<TextRow> rows;
};

// Reads a CSV file when the path ends in ".csv" (in any case), else an XLSX workbook. A file
// without a header row is an error.
Status read_contact_file(const std::filesystem::path& path, ContactTable& out);

// What an import did to the grid, and what to tell the user.
struct ContactImportResult {
  std::vector<std::string> log_lines;  // one per matched column, then the added columns
  std::vector<std::string> new_columns;
  std::size_t start_row = 0;  // grid row of the first imported row, from 0
  std::size_t imported = 0;
  std::string summary;  // the text of the "Import Complete" message
};

// Imports `file` into the grid's `columns` and `rows`: each file column maps to the grid column
// of the same name in any case (the later of two that differ only in case), or to a new column
// of its own name appended in file order; the file's rows, cells trimmed, replace the empty rows
// after the last row with text, or are appended. A column without a name and without text is
// left out. Every data row is imported, also one without an address.
ContactImportResult import_contact_rows(std::vector<std::string>& columns, std::vector<TextRow>& rows,
                                        ContactTable file);

// The log line that follows the save of an import; `file_name` without its folder.
std::string imported_log_line(std::size_t count, std::string_view file_name);

// The Contacts CSV file: the columns, then every row with a non-blank cell, padded or cut to the
// columns; RFC 4180 with CR LF, UTF-8 without a byte-order mark.
std::string contacts_csv_text(const std::vector<std::string>& columns, const std::vector<TextRow>& rows);

// True when a cell of `row` holds more than white space.
bool row_has_text(const TextRow& row);

// `text` without white space at either end (Unicode white space, as a no-break space).
std::string trim_cell(std::string_view text);
// A column name as columns are compared, "without regard to case": Unicode lower case.
std::string fold_column_name(std::string_view name);

}  // namespace quorvel
