// libFuzzer target for the workbook reader. Bytes that start like a zip archive are read as a
// whole file (the zip directory and the archive reader); any other bytes become the first
// worksheet of a sound workbook, up to a NUL byte, and its shared strings after it (the XML
// handlers). Never a crash, a hang or a leak; rows that read are padded to one width.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/xlsx_reader.h"
#include "support/xlsx_package.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string file;
  if (bytes.substr(0, 2) == "PK") {
    file = std::string(bytes);
  } else {
    const std::size_t nul = bytes.find('\0');
    const std::string shared = nul == std::string_view::npos ? "" : std::string(bytes.substr(nul + 1));
    file = testing::xlsx_workbook(std::string(bytes.substr(0, nul)), shared);
  }
  std::vector<std::vector<std::string>> rows;
  if (!XlsxReader::read(file, rows).is_ok()) return 0;
  for (const auto& row : rows) check(row.size() == rows.front().size());
  return 0;
}
