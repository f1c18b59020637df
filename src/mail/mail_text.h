#pragma once
// UTF-8 text helpers for the incoming-mail classifiers: header values and bodies arrive as
// bytes that are usually, but not always, UTF-8. Pure functions; any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

inline constexpr char32_t kInvalidUtf8 = 0xFFFFFFFF;

// The code point starting at `pos` and advances `pos` past it; a byte that does not start a
// well-formed sequence (overlong, surrogate, truncated, above U+10FFFF) gives kInvalidUtf8 and
// advances by one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// `text` without the bytes that are not part of well-formed UTF-8.
std::string drop_invalid_utf8(std::string_view text);

// Unicode lower case of the well-formed parts; other bytes are kept as they are.
std::string lower_text(std::string_view text);

// `text` without spaces and tabs at either end.
std::string trim_blanks(std::string_view text);

// Letters and digits of any script, and the underscore.
bool is_word_char(char32_t c);
// White space as in Unicode regular expressions (\s): ASCII blanks, separators, U+0085.
bool is_space_char(char32_t c);

}  // namespace quorvel
