#pragma once
// Parsed IMAP server responses (RFC 3501 §7): plain values, no I/O. Built by ImapResponseParser.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// One protocol value (RFC 3501 §4). Strings keep their bytes exactly (a literal may hold CR,
// LF and NUL). An atom keeps its text as sent, including a section such as "BODY[HEADER]<0>".
// An omitted value stands for a list nested deeper than the parser keeps: it was read over so
// that the rest of the response could be read, and nothing of it is known.
struct ImapValue {
  enum class Kind { nil, atom, number, string, list, omitted };

  Kind kind = Kind::nil;
  std::string text;              // atom, string (bytes) or number (digits)
  std::uint64_t number = 0;      // number only
  std::vector<ImapValue> items;  // list only

  static ImapValue make_nil() { return {}; }
  static ImapValue make_atom(std::string text);
  static ImapValue make_number(std::uint64_t n);
  static ImapValue make_string(std::string bytes);
  static ImapValue make_list(std::vector<ImapValue> items);
  static ImapValue make_omitted();

  bool is_nil() const { return kind == Kind::nil; }
  bool is_atom() const { return kind == Kind::atom; }
  bool is_number() const { return kind == Kind::number; }
  bool is_string() const { return kind == Kind::string; }
  bool is_list() const { return kind == Kind::list; }
  bool is_omitted() const { return kind == Kind::omitted; }
  // Whether this value is omitted or holds an omitted value at any depth.
  bool has_omitted() const;
  // An atom equal to `word`, ignoring ASCII case.
  bool is_atom(std::string_view word) const;
  // nstring (RFC 3501 §9): a string's bytes, "" for NIL; nullopt for any other kind.
  std::optional<std::string> nstring() const;

  bool operator==(const ImapValue&) const = default;
};

enum class ImapResponseKind { tagged, untagged, continuation };

// The condition of a status response; none for untagged data (EXISTS, FETCH, SEARCH, ...).
enum class ImapCondition { none, ok, no, bad, preauth, bye };

std::string_view to_string(ImapCondition condition);

struct ImapResponse {
  ImapResponseKind kind = ImapResponseKind::untagged;
  std::string tag;  // tagged responses only

  // Status responses (tagged, untagged OK/NO/BAD/PREAUTH/BYE) and continuations.
  ImapCondition condition = ImapCondition::none;
  std::string code;           // response code atom, upper-cased: "AUTHENTICATIONFAILED"
  std::string code_argument;  // the rest inside the brackets, as sent: "3857529045"
  std::string text;           // human-readable text after the code

  // Untagged data: "* 23 EXISTS" has number 23 and name "EXISTS"; "* SEARCH 2 5" has name
  // "SEARCH" and data {2, 5}; "* 7 FETCH (...)" has number 7, name "FETCH", data {the list}.
  std::optional<std::uint64_t> number;
  std::string name;  // upper-cased
  std::vector<ImapValue> data;

  bool is_status() const { return condition != ImapCondition::none; }
  bool operator==(const ImapResponse&) const = default;
};

}  // namespace quorvel
