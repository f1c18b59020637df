/*
 * Builds and inspects ImapValue instances: each factory sets the kind and only the fields that
 * kind uses. has_omitted walks a value tree depth-first. to_string maps each response condition
 * back to its protocol word.
 */
#include "mail/imap_response.h"

#include <utility>

#include "base/ascii.h"

namespace quorvel {

ImapValue ImapValue::make_atom(std::string text) {
  ImapValue v;
  v.kind = Kind::atom;
  v.text = std::move(text);
  return v;
}

ImapValue ImapValue::make_number(std::uint64_t n) {
  ImapValue v;
  v.kind = Kind::number;
  v.number = n;
  // A number also keeps its decimal digits in text, so 23 gives number 23 and text "23".
  v.text = std::to_string(n);
  return v;
}

ImapValue ImapValue::make_string(std::string bytes) {
  ImapValue v;
  v.kind = Kind::string;
  v.text = std::move(bytes);
  return v;
}

ImapValue ImapValue::make_list(std::vector<ImapValue> items) {
  ImapValue v;
  v.kind = Kind::list;
  v.items = std::move(items);
  return v;
}

ImapValue ImapValue::make_omitted() {
  ImapValue v;
  v.kind = Kind::omitted;
  return v;
}

bool ImapValue::has_omitted() const {
  if (kind == Kind::omitted) return true;
  // Recursion goes as deep as the list nesting and stops at the first omitted value found.
  for (const auto& item : items)
    if (item.has_omitted()) return true;
  return false;
}

bool ImapValue::is_atom(std::string_view word) const {
  return kind == Kind::atom && iequals(text, word);
}

std::optional<std::string> ImapValue::nstring() const {
  // NIL and an empty string both give "", so callers cannot tell them apart from the result alone.
  if (kind == Kind::nil) return std::string();
  if (kind == Kind::string) return text;
  return std::nullopt;
}

std::string_view to_string(ImapCondition condition) {
  switch (condition) {
    case ImapCondition::none:
      // Untagged data has no condition word, so none maps to an empty string.
      return "";
    case ImapCondition::ok:
      return "OK";
    case ImapCondition::no:
      return "NO";
    case ImapCondition::bad:
      return "BAD";
    case ImapCondition::preauth:
      return "PREAUTH";
    case ImapCondition::bye:
      return "BYE";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

}  // namespace quorvel
