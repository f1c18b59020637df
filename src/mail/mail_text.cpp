/*
 * Decodes UTF-8 one code point at a time with strict validation, and builds byte filtering,
 * lower-casing and character classes on top of that decoder. An ill-formed byte never stops a
 * scan: it costs exactly one byte, so callers resume at the next byte. lower_text lowers
 * well-formed runs through Qt and passes stray bytes through unchanged.
 */
#include "mail/mail_text.h"

#include <QChar>
#include <QString>

#include "base/ascii.h"

namespace quorvel {

// The caller must keep pos below text.size(), because the first byte is read unchecked.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t length = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  // 0xC0 and 0xC1 are excluded because they could only start overlong two-byte forms; lead bytes
  // from 0xF5 up would exceed U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, c = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, c = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, c = b0 & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return kInvalidUtf8;
  }
  if (pos + length > text.size()) {
    ++pos;
    return kInvalidUtf8;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kInvalidUtf8;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // Worked cases: E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 gives 0xD800, a
  // surrogate; F4 90 80 80 gives 0x110000, which is too large.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    // Advancing a single byte lets the following bytes be examined again as possible sequence
    // starts.
    ++pos;
    return kInvalidUtf8;
  }
  pos += length;
  return c;
}

std::string drop_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // For example, "a\xC3" keeps only "a", because the truncated sequence is dropped.
    if (next_code_point(text, pos) != kInvalidUtf8) out.append(text.substr(start, pos - start));
  }
  return out;
}

std::string lower_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // One run of well-formed text, lowered as a whole (case mappings may need context).
    const std::size_t start = pos;
    bool ascii = true;
    std::size_t end = pos;
    while (end < text.size()) {
      std::size_t next = end;
      const char32_t c = next_code_point(text, next);
      if (c == kInvalidUtf8) break;
      ascii = ascii && c < 0x80;
      end = next;
    }
    const std::string_view run = text.substr(start, end - start);
    // Pure ASCII runs skip the Qt round trip.
    if (ascii) {
      for (const char ch : run) out += ascii_lower(ch);
    } else {
      out += QString::fromUtf8(run.data(), static_cast<qsizetype>(run.size())).toLower().toStdString();
    }
    // Byte `end` is the one that broke the run, so it is copied as is and scanning restarts after
    // it.
    if (end < text.size()) out += text[end++];  // a stray byte, kept
    pos = end;
  }
  return out;
}

bool is_word_char(char32_t c) {
  // The range guard keeps kInvalidUtf8 from reaching QChar.
  return c == U'_' || (c <= 0x10FFFF && QChar::isLetterOrNumber(c));
}

bool is_space_char(char32_t c) {
  // ASCII and C1 white space are listed by hand, including the separators 0x1C to 0x1F; Qt decides
  // only above 0x7F.
  if (c == U' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85) return true;
  return c > 0x7F && c <= 0x10FFFF && QChar::isSpace(c);
}

std::string trim_blanks(std::string_view text) {
  // Only space and tab are trimmed; CR and LF stay.
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

}  // namespace quorvel
