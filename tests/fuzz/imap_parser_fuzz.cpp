// libFuzzer target for the IMAP response parser; the entry point lives beside the parser.
#include <cstddef>
#include <cstdint>

int imap_parser_fuzz_one_input(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return imap_parser_fuzz_one_input(data, size);
}
