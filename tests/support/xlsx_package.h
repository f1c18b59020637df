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

// A workbook whose first worksheet is the XML document `sheet`, with xl/sharedStrings.xml and
// xl/styles.xml when they are not empty; a second sheet follows that readers of the first one
// must not see.
std::string xlsx_workbook(const std::string& sheet, const std::string& shared_strings = {},
                          const std::string& styles = {}, bool date1904 = false);

// `rows_xml` (<row> elements) as the XML of a worksheet.
std::string sheet_xml(const std::string& rows_xml);

// Text with the five XML characters escaped.
std::string xml_escape(const std::string& text);

}  // namespace quorvel::testing
