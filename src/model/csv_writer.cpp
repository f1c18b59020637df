/*
 * Appends each row to the held text_, fields joined by commas as field() renders them; text()
 * returns everything appended so far.
 */
#include "model/csv_writer.h"

namespace quorvel {

std::string CsvWriter::field(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (const char c : value) {
    // Each quote is written twice, so a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

void CsvWriter::row(const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text_ += ',';
    text_ += field(fields[i]);
  }
  text_ += "\r\n";
}

}  // namespace quorvel
