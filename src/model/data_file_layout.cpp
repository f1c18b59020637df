#include "model/data_file_layout.h"

#include <cstdint>
#include <cstring>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quorvel {
namespace {

using Block = signed char __attribute__((vector_size(16)));

Block broadcast(char c) {
  Block b;
  std::memset(&b, c, sizeof b);
  return b;
}

bool any(Block m) {
  uint64_t w[2];
  std::memcpy(w, &m, sizeof w);
  return (w[0] | w[1]) != 0;
}

// Starts of the lines in [begin, end) whose fifth byte is not a blank: every line indented
// by four blanks or fewer, among a few others. Deeper lines, nearly all of a large file,
// are passed over 64 bytes at a time.
void narrow_scan(const char* text, size_t begin, size_t end, std::vector<size_t>& out) {
  const Block newline = broadcast('\n');
  const Block blank = broadcast(' ');
  auto marks = [&](size_t i) {
    Block here, ahead;
    std::memcpy(&here, text + i, sizeof here);
    std::memcpy(&ahead, text + i + 5, sizeof ahead);
    return (here == newline) & (ahead != blank);
  };
  constexpr size_t kStep = 4 * sizeof(Block);
  size_t i = begin;
  for (; i + kStep <= end; i += kStep) {
    if (!any(marks(i) | marks(i + 16) | marks(i + 32) | marks(i + 48))) continue;
    for (size_t k = i; k < i + kStep; ++k)
      if (text[k] == '\n' && text[k + 5] != ' ') out.push_back(k + 1);
  }
  for (; i < end; ++i)
    if (text[i] == '\n' && text[i + 5] != ' ') out.push_back(i + 1);
}

#if defined(__x86_64__)
// The same with 32-byte compares, on processors that have them: twice as fast, about as fast
// as memory gives the bytes.
[[gnu::target("avx2")]] void wide_scan(const char* text, size_t begin, size_t end, std::vector<size_t>& out) {
  const __m256i newline = _mm256_set1_epi8('\n');
  const __m256i blank = _mm256_set1_epi8(' ');
  size_t i = begin;
  for (; i + 64 <= end; i += 64) {
    const auto* at = reinterpret_cast<const __m256i*>(text + i);
    const auto* ahead = reinterpret_cast<const __m256i*>(text + i + 5);
    const __m256i first = _mm256_andnot_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(ahead), blank),
                                              _mm256_cmpeq_epi8(_mm256_loadu_si256(at), newline));
    const __m256i second = _mm256_andnot_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(ahead + 1), blank),
                                               _mm256_cmpeq_epi8(_mm256_loadu_si256(at + 1), newline));
    const __m256i marks = _mm256_or_si256(first, second);
    if (_mm256_testz_si256(marks, marks)) continue;
    for (size_t k = i; k < i + 64; ++k)
      if (text[k] == '\n' && text[k + 5] != ' ') out.push_back(k + 1);
  }
  narrow_scan(text, i, end, out);
}
#endif

}  // namespace

void shallow_lines(const char* text, size_t begin, size_t end, std::vector<size_t>& out, bool wide) {
#if defined(__x86_64__)
  static const bool has_wide = __builtin_cpu_supports("avx2");
  if (wide && has_wide) return wide_scan(text, begin, end, out);
#endif
  narrow_scan(text, begin, end, out);
}

namespace {

std::string_view line_at(std::string_view text, size_t start) {
  const size_t end = text.find('\n', start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

std::optional<LayoutSplit> split_by_layout(std::string_view text, unsigned threads) {
  std::vector<size_t> starts;
  if (threads > 1 && text.size() > (1u << 20)) {
    // Halves scanned side by side; a line start depends only on the bytes around it.
    const size_t half = text.size() / 2;
    std::vector<size_t> second;
    std::thread other([&] { shallow_lines(text.data(), half, text.size(), second); });
    shallow_lines(text.data(), 0, half, starts);
    other.join();
    starts.insert(starts.end(), second.begin(), second.end());
  } else {
    shallow_lines(text.data(), 0, text.size(), starts);
  }

  size_t k = 0;
  while (k < starts.size() && line_at(text, starts[k]) != R"(  "campaigns": {)") ++k;
  if (k == starts.size()) return std::nullopt;

  LayoutSplit split;
  size_t copied = 0;
  for (++k; k < starts.size(); ++k) {
    const std::string_view open = line_at(text, starts[k]);
    if (!open.starts_with("    ")) {
      if (open != "  }" && open != "  },") return std::nullopt;
      split.skeleton.append(text.substr(copied));
      return split;
    }
    if (!open.starts_with(R"(    ")") || !open.ends_with(R"(": {)") || ++k == starts.size()) return std::nullopt;
    const std::string_view close = line_at(text, starts[k]);
    if (close != "    }" && close != "    },") return std::nullopt;
    const size_t first = starts[k - 1] + open.size() - 1;  // the `{`
    const size_t last = starts[k] + 4;                     // the `}`
    // The stand-in is a string only these stand-ins can give (a control character comes
    // only from an escape), after a line break, so it cannot join the text before it.
    split.skeleton.append(text.substr(copied, first - copied));
    split.skeleton.append("\n\"\\u0001").append(std::to_string(split.campaigns.size())).append("\"");
    split.campaigns.push_back(text.substr(first, last + 1 - first));
    copied = last + 1;
  }
  return std::nullopt;
}

}  // namespace quorvel
