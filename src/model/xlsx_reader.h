#pragma once
// Reads the first worksheet of an XLSX workbook into rows of cell text: shared and inline
// strings, numbers and dates as XlsxNumberFormat writes them, booleans as TRUE and FALSE, the
// cached results of formulas, error values as shown (#N/A). An empty cell is empty text; every
// row is padded to the widest one, so a cell keeps its column; rows without text before the
// first and after the last row with text are dropped, so row 0 is the header.
// A file that is not a workbook, or a damaged one, gives an error, never a crash. Pure; any thread.
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace quorvel {

class XlsxReader {
 public:
  // `bytes` is the whole file.
  static Status read(std::string_view bytes, std::vector<std::vector<std::string>>& rows);
};

}  // namespace quorvel
