/*
 * Builds IMAP command text and checks the arguments a caller puts into it. ImapCommand grows one
 * current chunk; astring either quotes its bytes inline or closes the chunk with a "{n}\r\n"
 * literal header and starts the next chunk with the raw bytes, so finish() yields chunks that are
 * sent one at a time with a wait for the server's "+" between them. The free functions format or
 * validate single arguments (dates, mailbox names, search criteria, sequence sets) and build the
 * FETCH item list, whose sections pass through normalize_section so that request and response keys
 * match.
 */
#include "mail/imap_command.h"

#include <array>
#include <utility>

#include "base/ascii.h"

namespace quorvel {

namespace {

// A quoted string may still contain '"' and '\', because astring escapes them; anything this
// rejects goes out as a literal instead.
bool quotable(std::string_view bytes) {
  // QUOTED-CHAR is a 7-bit TEXT-CHAR: no NUL, CR, LF or 8-bit bytes (RFC 3501 §9).
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u == 0 || u == '\r' || u == '\n' || u >= 0x80) return false;
  }
  return true;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Only the section alphabet and balanced parentheses pass: "HEADER.FIELDS (FROM" ends at depth 1
// and fails, and ")(" fails at its first byte. "[" and "]" are not allowed, so a section cannot
// close the surrounding BODY.PEEK[...] early.
bool valid_section(std::string_view s) {
  int depth = 0;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '.' || c == '-' ||
                    c == '_' || c == ' ' || c == '(' || c == ')';
    if (!ok) return false;
    if (c == '(') ++depth;
    if (c == ')' && --depth < 0) return false;
  }
  return depth == 0;
}

}  // namespace

// The line starts as "<tag> <name>", e.g. "A7 LOGIN"; raw and astring append the arguments after
// it.
ImapCommand::ImapCommand(std::string tag, std::string_view name)
    : tag_(std::move(tag)), name_(name), current_(tag_ + " " + std::string(name)) {}

ImapCommand& ImapCommand::raw(std::string_view text) {
  current_ += ' ';
  current_ += text;
  return *this;
}

ImapCommand& ImapCommand::astring(std::string_view bytes) {
  current_ += ' ';
  if (quotable(bytes)) {
    current_ += '"';
    for (char c : bytes) {
      if (c == '"' || c == '\\') current_ += '\\';
      current_ += c;
    }
    current_ += '"';
    return *this;
  }
  // For "a\r\nb" the current chunk gets " {4}\r\n" and moves to chunks_; the four bytes then start
  // the new current chunk, so any later argument follows them in that chunk.
  current_ += "{" + std::to_string(bytes.size()) + "}\r\n";
  chunks_.push_back(std::move(current_));
  current_.assign(bytes.data(), bytes.size());
  return *this;
}

// Rvalue-qualified because current_ and chunks_ are moved out, which leaves the builder unusable
// afterwards.
std::vector<std::string> ImapCommand::finish() && {
  current_ += "\r\n";
  chunks_.push_back(std::move(current_));
  return std::move(chunks_);
}

bool ImapCommand::can_send(std::string_view bytes) {
  return bytes.find('\0') == std::string_view::npos;
}

std::string format_imap_date(std::chrono::year_month_day date) {
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const unsigned day = static_cast<unsigned>(date.day());
  const unsigned month = static_cast<unsigned>(date.month());
  const int year = static_cast<int>(date.year());
  std::string out;
  // The day always takes two digits and the year at least four: 7 March 2026 gives "07-Mar-2026",
  // and year 5 gives "0005".
  out += static_cast<char>('0' + day / 10 % 10);
  out += static_cast<char>('0' + day % 10);
  out += '-';
  out += months[(month >= 1 && month <= 12) ? month - 1 : 0];
  out += '-';
  std::string y = std::to_string(year);
  out += std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y;
  return out;
}

// Each "&" is followed by "-", so "R&D" becomes "\"R&-D\""; any control byte, DEL or 8-bit byte
// makes the whole name nullopt.
std::optional<std::string> encode_mailbox_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f) return std::nullopt;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
    if (c == '&') out += '-';
  }
  out += '"';
  return out;
}

bool is_sendable_search(std::string_view criteria) {
  if (criteria.empty()) return false;
  for (char c : criteria) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f) return false;
  }
  return true;
}

// "1:*,5" reads 1, ":" and "*", then "," and 5, and reaches the end: true. An empty set, a leading
// zero ("01") or a trailing "," fails, because seq_number needs a non-zero digit or "*" at that
// point.
bool is_sequence_set(std::string_view set) {
  // sequence-set = (seq-number / seq-range) *("," sequence-set); seq-number = nz-number / "*"
  std::size_t i = 0;
  auto seq_number = [&] {
    if (i < set.size() && set[i] == '*') return ++i, true;
    if (i >= set.size() || !is_digit(set[i]) || set[i] == '0') return false;
    while (i < set.size() && is_digit(set[i])) ++i;
    return true;
  };
  for (;;) {
    if (!seq_number()) return false;
    if (i < set.size() && set[i] == ':') {
      ++i;
      if (!seq_number()) return false;
    }
    if (i == set.size()) return true;
    if (set[i++] != ',') return false;
  }
}

// Items are written in a fixed order whatever the request, and every section is validated before
// it is added, so one bad section rejects the whole request.
std::optional<std::string> fetch_items(const ImapFetchRequest& request, std::string& error) {
  std::string items;
  auto add = [&items](std::string_view item) {
    if (!items.empty()) items += ' ';
    items += item;
  };
  if (request.uid) add("UID");
  if (request.flags) add("FLAGS");
  if (request.size) add("RFC822.SIZE");
  if (request.internal_date) add("INTERNALDATE");
  if (request.body_structure) add("BODYSTRUCTURE");
  for (const auto& section : request.sections) {
    if (!valid_section(section)) {
      error = "unusable FETCH section \"" + section + "\"";
      return std::nullopt;
    }
    add("BODY.PEEK[" + normalize_section(section) + "]");
  }
  if (items.empty()) {
    error = "FETCH request asks for nothing";
    return std::nullopt;
  }
  return "(" + items + ")";
}

// Spaces and tabs are held back and written as one space only when a character follows that is not
// ")" and the output is neither empty nor ends in "(": " text " gives "TEXT".
std::string normalize_section(std::string_view section) {
  std::string out;
  bool pending_space = false;
  for (char c : section) {
    if (c == ' ' || c == '\t') {
      pending_space = true;
      continue;
    }
    if (pending_space && !out.empty() && out.back() != '(' && c != ')') out += ' ';
    pending_space = false;
    out += ascii_upper(c);
  }
  return out;
}

}  // namespace quorvel
