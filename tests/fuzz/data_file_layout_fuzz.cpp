// libFuzzer target: arbitrary bytes split as a laid-out data file. Never a crash or a read
// outside the text and its padding; every campaign text found lies in the text, in order, from
// a `{` to a `}`, and the skeleton is the rest of the text with one stand-in per campaign.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "model/data_file_layout.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the padding the loader guarantees, so a read past it is caught.
  constexpr size_t kPadding = 64;
  const auto bytes = std::make_unique<char[]>(size + kPadding);
  std::memcpy(bytes.get(), data, size);
  std::memset(bytes.get() + size, 0, kPadding);
  const std::string_view text(bytes.get(), size);

  for (unsigned threads : {1u, 2u}) {
    const auto split = quorvel::split_by_layout(text, threads);
    if (!split) continue;
    const char* after = text.data();
    size_t taken = 0;
    std::string rest;
    for (size_t i = 0; i < split->campaigns.size(); ++i) {
      const std::string_view c = split->campaigns[i];
      check(c.data() >= after && c.data() + c.size() <= text.data() + text.size());
      check(c.size() >= 2 && c.front() == '{' && c.back() == '}');
      rest.append(after, c.data());
      rest.append("\n\"\\u0001" + std::to_string(i) + "\"");
      after = c.data() + c.size();
      taken += c.size();
    }
    rest.append(after, text.data() + text.size());
    check(rest == split->skeleton);
    check(taken <= text.size());
  }
  return 0;
}
