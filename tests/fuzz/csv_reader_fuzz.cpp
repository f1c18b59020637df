// libFuzzer target: arbitrary bytes as a CSV file. Never a crash, a hang or a leak; and what
// reads without an error, written again by the program's CSV writer, reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/csv_reader.h"
#include "model/csv_writer.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  CsvReader reader(text);
  std::vector<std::string> fields;
  std::vector<std::vector<std::string>> records;
  std::size_t last_line = 0;
  while (reader.next(fields)) {
    check(reader.line() > last_line);
    last_line = reader.line();
    records.push_back(fields);
  }
  if (!reader.status().is_ok()) return 0;

  // The writer writes a record of one empty field as an empty line, which readers skip, and a
  // byte-order mark at the very start would be taken for the file's own.
  CsvWriter writer;
  std::vector<std::vector<std::string>> expected;
  for (const auto& record : records) {
    if (record.size() == 1 && record[0].empty()) continue;
    writer.row(record);
    expected.push_back(record);
  }
  if (!expected.empty() && expected[0][0].rfind("\xEF\xBB\xBF", 0) == 0) return 0;
  std::vector<std::vector<std::string>> again;
  check(CsvReader::read_all(writer.text(), again).is_ok());
  check(again == expected);
  return 0;
}
