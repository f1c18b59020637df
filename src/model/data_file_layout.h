#pragma once
// Finds each campaign's text in a data file laid out as this program writes it (two spaces
// per level, one member per line), without parsing the file: a raw line break is never
// inside a JSON string, so lines can be read for structure. Nothing here is trusted: the
// caller parses the skeleton and every campaign text, which together prove the split right.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct LayoutSplit {
  // The file with the i-th campaign's object replaced by a line break and the string
  // "\u0001<i>"; parsed, it is the file with that stand-in in place of each campaign when
  // the split is right.
  std::string skeleton;
  std::vector<std::string_view> campaigns;  // each an object's text, `{` to `}`, in file order
};

// Nothing when the campaigns are not laid out that way. Reads up to 8 bytes past the end
// of `text`, which must be readable (the parser's padding). `threads` share the scan.
std::optional<LayoutSplit> split_by_layout(std::string_view text, unsigned threads);

// The starts of the lines in [begin, end) of `text` whose fifth byte is not a blank, in
// order, appended to `out`: the scan under split_by_layout. `wide` uses 32-byte compares
// where the processor has them. Reads up to 8 bytes past `end`.
void shallow_lines(const char* text, size_t begin, size_t end, std::vector<size_t>& out, bool wide = true);

}  // namespace quorvel
