/*
 * Finds member boundaries in an object's text by scanning only for quotes, backslashes and
 * brackets, without building any values. split_object walks key, colon, value and separator in
 * turn, using skip_string and skip_value to find where each one ends. It returns views into the
 * caller's text, which must outlive them. member_key unescapes one key on demand with simdjson.
 */
#include "model/json_slicer.h"

#include <simdjson.h>

#include <stdexcept>

namespace quorvel {
namespace {

[[noreturn]] void fail(const char* what, size_t pos) {
  throw std::runtime_error(std::string(what) + " at byte " + std::to_string(pos));
}

// Index of the first character at or after `i` that is in `table`, or npos.
struct CharSet {
  explicit constexpr CharSet(std::string_view chars) {
    // A byte table indexed by unsigned char, so find tests each character with one lookup.
    for (char c : chars) member[static_cast<unsigned char>(c)] = true;
  }
  size_t find(std::string_view s, size_t i) const {
    const size_t n = s.size();
    const char* d = s.data();
    while (i < n && !member[static_cast<unsigned char>(d[i])]) ++i;
    return i < n ? i : std::string_view::npos;
  }
  bool member[256] = {};
};

constexpr CharSet kStringStops("\"\\");
constexpr CharSet kContainerStops("\"{}[]");

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

size_t skip_ws(std::string_view s, size_t i) {
  while (i < s.size() && is_ws(s[i])) ++i;
  return i;
}

// `i` is at an opening quote; returns the index just past the closing quote.
size_t skip_string(std::string_view s, size_t i) {
  ++i;
  while (true) {
    const size_t q = kStringStops.find(s, i);
    if (q == std::string_view::npos) fail("unterminated string", i);
    if (s[q] == '"') return q + 1;
    // The escaped character may itself be a quote or a backslash, so it is stepped over rather
    // than searched.
    i = q + 2;  // an escape: skip the escaped character
  }
}

size_t skip_value(std::string_view s, size_t i) {
  if (i >= s.size()) fail("missing value", i);
  const char c = s[i];
  if (c == '"') return skip_string(s, i);
  if (c == '{' || c == '[') {
    // Stack of the closing brackets still expected. Strings are skipped whole with skip_string, so
    // brackets inside text are never counted.
    std::string closers;
    while (i < s.size()) {
      const size_t k = kContainerStops.find(s, i);
      if (k == std::string_view::npos) break;
      switch (s[k]) {
        case '"':
          i = skip_string(s, k);
          continue;
        case '{': closers.push_back('}'); break;
        case '[': closers.push_back(']'); break;
        default:
          // A closer must match the innermost opener, so [} fails here.
          if (closers.empty() || closers.back() != s[k]) fail("mismatched bracket", k);
          closers.pop_back();
          if (closers.empty()) return k + 1;
      }
      i = k + 1;
    }
    fail("unterminated container", i);
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !is_ws(s[i])) ++i;
  return i;
}

}  // namespace

std::vector<JsonMember> split_object(std::string_view s) {
  std::vector<JsonMember> members;
  size_t i = skip_ws(s, 0);
  if (i >= s.size() || s[i] != '{') fail("expected an object", i);
  i = skip_ws(s, i + 1);
  if (i < s.size() && s[i] == '}') {
    if (skip_ws(s, i + 1) != s.size()) fail("text after the object", i + 1);
    return members;
  }
  while (true) {
    if (i >= s.size() || s[i] != '"') fail("expected a key", i);
    const size_t key_end = skip_string(s, i);
    const std::string_view key = s.substr(i, key_end - i);
    i = skip_ws(s, key_end);
    if (i >= s.size() || s[i] != ':') fail("expected ':'", i);
    i = skip_ws(s, i + 1);
    const size_t value_end = skip_value(s, i);
    // A value position with no scalar characters, as in {"a":,}, yields an empty span and is
    // rejected.
    if (value_end == i) fail("missing value", i);
    members.push_back({key, s.substr(i, value_end - i)});
    i = skip_ws(s, value_end);
    if (i < s.size() && s[i] == ',') {
      i = skip_ws(s, i + 1);
      continue;
    }
    if (i < s.size() && s[i] == '}') break;
    fail("expected ',' or '}'", i);
  }
  if (skip_ws(s, i + 1) != s.size()) fail("text after the object", i + 1);
  return members;
}

std::string member_key(const JsonMember& m) {
  simdjson::dom::parser parser;
  std::string_view key;
  // The raw key keeps its quotes, so it parses as a whole JSON string document. simdjson needs the
  // padded copy.
  const simdjson::padded_string padded(m.raw_key);
  if (parser.parse(padded).get(key) != simdjson::SUCCESS) throw std::runtime_error("bad key " + std::string(m.raw_key));
  return std::string(key);
}

}  // namespace quorvel
