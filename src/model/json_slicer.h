#pragma once
// Splits a large JSON document without building it: the members of one top-level object are
// found by a quick scan, so each can be parsed on its own with a small, reused parser.
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct JsonMember {
  std::string_view raw_key;  // the key's text with its quotes, still escaped
  std::string_view value;    // the value's text
};

// The members of the object that `text` holds (leading/trailing white space allowed).
// Values are only delimited, not validated. Throws std::runtime_error on broken structure.
std::vector<JsonMember> split_object(std::string_view text);

// The unescaped key of a member. Throws std::runtime_error on a bad escape.
std::string member_key(const JsonMember& m);

}  // namespace quorvel
