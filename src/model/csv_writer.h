#pragma once
// The one CSV writer of the program (RFC 4180): comma separators, a field in double quotes only
// when it holds a comma, a double quote, CR or LF (quotes inside doubled), rows ended by CR LF.
// Text is written as given (UTF-8, no byte-order mark). Pure; any thread.
#include <string>
#include <vector>

namespace quorvel {

class CsvWriter {
 public:
  void row(const std::vector<std::string>& fields);
  const std::string& text() const { return text_; }

  // One field as it appears in a row.
  static std::string field(const std::string& value);

 private:
  std::string text_;
};

}  // namespace quorvel
