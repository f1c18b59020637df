#pragma once
// Builds XLSX workbooks in memory for the spreadsheet reader's tests, its fuzz target and the
// import benchmark: a zip archive of parts (deflated, as spreadsheet programs write them), and
// the smallest workbook around one worksheet. No test framework.
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

// A zip archive of `parts` (name, content), in order.
std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& parts);

struct WorkbookParts {
  std::string sheet;           // the first worksheet's XML document
  std::string shared_strings;  // xl/sharedStrings.xml, left out when empty
  std::string styles;          // xl/styles.xml, left out when empty
  bool date1904 = false;
};

// A workbook whose first worksheet is `parts.sheet`; a second sheet follows that readers of the
// first one must not see.
std::string xlsx_workbook(const WorkbookParts& parts);

// `rows_xml` (<row> elements) as the XML of a worksheet.
std::string sheet_xml(const std::string& rows_xml);

// Text with the five XML characters escaped.
std::string xml_escape(const std::string& text);

}  // namespace quorvel::testing
