/*
 * Splits the server's byte stream into whole IMAP responses and parses each one into an
 * ImapResponse. ImapResponseParser keeps the received bytes in a buffer; frame_complete scans them
 * line by line, stepping over literal bodies announced by a trailing "{n}", until a CRLF closes a
 * line that announces no literal, and it enforces the line, literal and response size limits.
 * next() then hands that frame to Reader, a recursive-descent parser that must consume it exactly,
 * moves the start past it and may compact the buffer. A framing or parse error is sticky: feed
 * keeps no more input and every later next() returns that same error.
 */
#include "mail/imap_parser.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "base/ascii.h"

namespace quorvel {

namespace {

constexpr std::string_view crlf = "\r\n";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// ATOM-CHAR (RFC 3501 §9) widened by "%", "*" and "\" so that flags such as \Seen and \* and
// list wildcards read as atoms; "[" opens a section that runs to its "]".
bool is_atom_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  // "[" counts as an atom character and read_atom handles the section it opens; "]" ends a word so
  // that a response code such as "[READ-ONLY]" closes.
  return c != '(' && c != ')' && c != '{' && c != '"' && c != ']';
}

// The match ignores case, so "ok" and "OK" give the same condition.
std::optional<ImapCondition> condition_of(std::string_view word) {
  const std::string w = ascii_upper(word);
  if (w == "OK") return ImapCondition::ok;
  if (w == "NO") return ImapCondition::no;
  if (w == "BAD") return ImapCondition::bad;
  if (w == "PREAUTH") return ImapCondition::preauth;
  if (w == "BYE") return ImapCondition::bye;
  return std::nullopt;
}

// Reads the digits of a number; nullopt when there are none or they overflow 64 bits.
std::optional<std::uint64_t> to_number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // The test runs before the multiply, so n*10+d never wraps: "18446744073709551615" is read,
    // "18446744073709551616" gives nullopt.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// A status response's first line is complete by itself: its text may end in "{5}" without
// announcing a literal (resp-text holds no literals).
bool is_status_line(std::string_view line) {
  if (!line.empty() && line[0] == '+') return true;
  const auto sp = line.find(' ');
  if (sp == std::string_view::npos) return false;
  // The second word holds the condition, as in "A1 OK ..." or "* BYE ...", so "A1 OK done {5}"
  // ends the response instead of waiting for five bytes; "* 3 FETCH ..." has "3" there and keeps
  // its literals.
  std::string_view second = line.substr(sp + 1);
  second = second.substr(0, second.find(' '));
  return condition_of(second).has_value();
}

// The size announced by "{n}" or "{n+}" at the end of a line; max() when it overflows.
std::optional<std::size_t> trailing_literal(std::string_view line) {
  if (line.empty() || line.back() != '}') return std::nullopt;
  const auto open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  // A trailing "+" (a non-synchronising literal) is dropped before the digits are read.
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (!is_digit(c)) return std::nullopt;
  const auto n = to_number(digits);
  // An overflow gives max() instead of nullopt, so the caller fails on the literal limit instead
  // of taking the line as a finished response.
  if (!n || *n > std::numeric_limits<std::size_t>::max()) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(*n);
}

// Recursive-descent reader of one framed response.
class Reader {
 public:
  Reader(std::string_view s, const ImapParserLimits& limits) : s_(s), limits_(limits) {}

  ImapParseResult parse() {
    ImapParseResult result;
    // The response must end exactly at the frame's final CRLF; on failure the partly filled
    // response is cleared, so a caller sees only the error text.
    if (read_response(result.response) && expect_end()) {
      result.state = ImapParseResult::State::response;
    } else {
      result.state = ImapParseResult::State::error;
      result.error = error_;
      result.response = {};
    }
    return result;
  }

 private:
  bool fail(const std::string& what) {
    // Only the first failure is kept, with the offset where it was found; outer callers that fail
    // in turn do not overwrite it.
    if (error_.empty()) error_ = what + " at byte " + std::to_string(pos_);
    return false;
  }
  bool at_line_end() const { return s_.substr(pos_, 2) == crlf; }
  bool more() const { return pos_ < s_.size(); }
  char peek() const { return more() ? s_[pos_] : '\0'; }

  bool expect(char c, const char* what) {
    // peek() returns NUL at the end of input, so more() stops a missing byte from matching an
    // expected NUL.
    if (peek() != c || !more()) return fail(std::string("expected ") + what);
    ++pos_;
    return true;
  }

  bool expect_end() {
    if (!at_line_end()) return fail("expected CRLF");
    pos_ += 2;
    if (pos_ != s_.size()) return fail("unexpected data after the response");
    return true;
  }

  std::string_view read_word() {
    const std::size_t begin = pos_;
    while (more() && is_atom_char(s_[pos_])) ++pos_;
    return s_.substr(begin, pos_ - begin);
  }

  bool read_response(ImapResponse& r) {
    if (peek() == '+') {
      ++pos_;
      r.kind = ImapResponseKind::continuation;
      // The space after "+" is optional, so a bare "+" followed by CRLF is accepted.
      if (peek() == ' ') ++pos_;
      return read_resp_text(r);
    }
    if (peek() == '*') {
      ++pos_;
      r.kind = ImapResponseKind::untagged;
      if (!expect(' ', "a space after \"*\"")) return false;
      // "* 5 EXISTS" goes to read_numbered_data; "* OK ..." and "* CAPABILITY ..." go to
      // read_untagged.
      return is_digit(peek()) ? read_numbered_data(r) : read_untagged(r);
    }
    r.kind = ImapResponseKind::tagged;
    const std::size_t begin = pos_;
    // tag = 1*<any ASTRING-CHAR except "+">; ASTRING-CHAR includes "]".
    while (more() && (is_atom_char(s_[pos_]) || s_[pos_] == ']') && s_[pos_] != '+') ++pos_;
    r.tag = std::string(s_.substr(begin, pos_ - begin));
    if (r.tag.empty()) return fail("expected a tag, \"*\" or \"+\"");
    if (!expect(' ', "a space after the tag")) return false;
    const auto condition = condition_of(read_word());
    // PREAUTH and BYE may only appear untagged, so a tag before them fails.
    if (!condition || *condition == ImapCondition::preauth || *condition == ImapCondition::bye)
      return fail("expected OK, NO or BAD in a tagged response");
    r.condition = *condition;
    return read_status_rest(r);
  }

  bool read_untagged(ImapResponse& r) {
    const std::string_view word = read_word();
    if (word.empty()) return fail("expected a response name");
    if (const auto condition = condition_of(word)) {
      r.condition = *condition;
      return read_status_rest(r);
    }
    // Upper-casing lets callers compare names such as "FETCH" exactly.
    r.name = ascii_upper(word);
    return read_data(r.data);
  }

  bool read_numbered_data(ImapResponse& r) {
    const auto n = to_number(read_word());
    if (!n) return fail("expected a message number");
    r.number = *n;
    if (!expect(' ', "a space after the number")) return false;
    r.name = ascii_upper(read_word());
    if (r.name.empty()) return fail("expected a response name after the number");
    return read_data(r.data);
  }

  bool read_status_rest(ImapResponse& r) {
    if (at_line_end()) return true;  // no text at all: lenient, some servers omit it
    if (!expect(' ', "a space before the response text")) return false;
    return read_resp_text(r);
  }

  // resp-text = ["[" resp-text-code "]" SP] text
  bool read_resp_text(ImapResponse& r) {
    if (peek() == '[') {
      ++pos_;
      const std::string_view code = read_word();
      if (code.empty()) return fail("expected a response code");
      r.code = ascii_upper(code);
      if (peek() == ' ') {
        ++pos_;
        const std::size_t begin = pos_;
        while (more() && s_[pos_] != ']' && s_[pos_] != '\r' && s_[pos_] != '\n') ++pos_;
        r.code_argument = std::string(s_.substr(begin, pos_ - begin));
      }
      if (!expect(']', "\"]\" after the response code")) return false;
      if (peek() == ' ') ++pos_;
    }
    const std::size_t begin = pos_;
    while (more() && s_[pos_] != '\r' && s_[pos_] != '\n' && s_[pos_] != '\0') ++pos_;
    r.text = std::string(s_.substr(begin, pos_ - begin));
    return true;
  }

  // Values up to the end of the line; a trailing space is tolerated.
  bool read_data(std::vector<ImapValue>& out) {
    // Every value follows a space: "* 3 FETCH (UID 7)" yields one list value after "FETCH", and a
    // space followed directly by CRLF ends the loop.
    while (!at_line_end()) {
      if (!expect(' ', "a space between values")) return false;
      if (at_line_end()) break;
      ImapValue v;
      if (!read_value(v, 0)) return false;
      out.push_back(std::move(v));
    }
    return true;
  }

  bool read_value(ImapValue& v, std::size_t depth) {
    if (!more()) return fail("unexpected end of input");
    switch (peek()) {
      case '(':
        return read_list(v, depth);
      case '"':
        return read_quoted(v);
      case '{':
        return read_literal(v);
      default:
        return read_atom(v);
    }
  }

  bool read_list(ImapValue& v, std::size_t depth) {
    // depth counts the enclosing lists; at the limit the list is read over by skip_list instead of
    // recursion.
    if (depth >= limits_.max_nesting) return skip_list(v);
    ++pos_;
    v = ImapValue::make_list({});
    for (;;) {
      while (peek() == ' ') ++pos_;
      if (!more() || at_line_end()) return fail("unterminated list");
      if (peek() == ')') {
        ++pos_;
        return true;
      }
      // No separator is required between items: a multipart BODYSTRUCTURE writes its parts
      // back to back, "(...)(...)" (RFC 3501 §9, body-type-mpart).
      ImapValue item;
      if (!read_value(item, depth + 1)) return false;
      v.items.push_back(std::move(item));
    }
  }

  // A list nested deeper than the limit is read over with a counter instead of recursion, and
  // kept as an omitted value: one message's deep BODYSTRUCTURE (a stranger can nest a few KB of
  // multiparts 100 deep) must not make the whole FETCH answer unreadable.
  bool skip_list(ImapValue& v) {
    // The opening "(" is seen inside the loop and sets open to 1; the loop runs until its matching
    // ")". Quoted strings and literals are still read, so parentheses inside them do not move the
    // counter.
    std::size_t open = 0;
    do {
      while (peek() == ' ') ++pos_;
      if (!more() || at_line_end()) return fail("unterminated list");
      ImapValue ignored;
      if (peek() == '(') {
        ++open;
        ++pos_;
      } else if (peek() == ')') {
        --open;
        ++pos_;
      } else if (!(peek() == '{' ? read_literal(ignored, false) : read_value(ignored, 0))) {
        return false;
      }
    } while (open > 0);
    v = ImapValue::make_omitted();
    return true;
  }

  bool read_quoted(ImapValue& v) {
    ++pos_;
    std::string bytes;
    while (more()) {
      const char c = s_[pos_++];
      if (c == '"') {
        v = ImapValue::make_string(std::move(bytes));
        return true;
      }
      if (c == '\r' || c == '\n' || c == '\0') return fail("line end or NUL inside a quoted string");
      if (c == '\\') {
        // Only "\"" and "\\" are escapes (RFC 3501 §9, quoted-specials).
        const char e = peek();
        if (e != '"' && e != '\\') return fail("invalid escape in a quoted string");
        ++pos_;
        bytes.push_back(e);
        continue;
      }
      bytes.push_back(c);
    }
    return fail("unterminated quoted string");
  }

  // With keep false the literal is checked and stepped over, but no string is built.
  bool read_literal(ImapValue& v, bool keep = true) {
    ++pos_;
    const std::size_t begin = pos_;
    while (is_digit(peek())) ++pos_;
    const auto n = to_number(s_.substr(begin, pos_ - begin));
    if (!n) return fail("invalid literal size");
    if (peek() == '+') ++pos_;
    if (!expect('}', "\"}\" after the literal size")) return false;
    // The literal body starts right after the CRLF that ends the "{n}" line.
    if (!at_line_end()) return fail("expected CRLF after the literal size");
    pos_ += 2;
    if (*n > limits_.max_literal_bytes) return fail("literal exceeds the size limit");
    // Written as a subtraction so that pos_ + n cannot wrap; parse_imap_response has no framer
    // before it, so this is where a short literal is caught.
    if (s_.size() - pos_ < *n) return fail("literal is truncated");
    if (keep) v = ImapValue::make_string(std::string(s_.substr(pos_, static_cast<std::size_t>(*n))));
    pos_ += static_cast<std::size_t>(*n);
    return true;
  }

  bool read_atom(ImapValue& v) {
    const std::size_t begin = pos_;
    while (more()) {
      const char c = s_[pos_];
      if (c == '[') {
        // A section such as BODY[HEADER.FIELDS (FROM SUBJECT)]: spaces and parentheses inside.
        const auto close = s_.find(']', pos_);
        const auto line_end = s_.find_first_of("\r\n", pos_);
        // The "]" must come before the next CR or LF, so a section cannot span lines.
        if (close == std::string_view::npos || close > line_end) return fail("unterminated \"[\"");
        for (std::size_t i = pos_; i < close; ++i)
          if (static_cast<unsigned char>(s_[i]) < 0x20 || s_[i] == 0x7f)
            return fail("control character in a section");
        pos_ = close + 1;
        continue;
      }
      if (!is_atom_char(c)) break;
      ++pos_;
    }
    const std::string_view text = s_.substr(begin, pos_ - begin);
    if (text.empty()) {
      const auto u = static_cast<unsigned>(static_cast<unsigned char>(peek()));
      return fail("unexpected character " + std::to_string(u));
    }
    bool digits = true;
    for (char c : text) digits = digits && is_digit(c);
    // An all-digit atom becomes a number ("007" gives 7), "NIL" in any case becomes nil, and
    // everything else stays an atom.
    if (digits) {
      const auto n = to_number(text);
      if (!n) return fail("number out of range");
      v = ImapValue::make_number(*n);
    } else if (ascii_upper(text) == "NIL") {
      v = ImapValue::make_nil();
    } else {
      v = ImapValue::make_atom(std::string(text));
    }
    return true;
  }

  std::string_view s_;
  const ImapParserLimits& limits_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

ImapResponseParser::ImapResponseParser(ImapParserLimits limits) : limits_(limits) {}

void ImapResponseParser::feed(std::string_view bytes) {
  if (!error_.empty()) return;  // the stream is already out of step; keep no more input
  buffer_.append(bytes.data(), bytes.size());
}

// Resumes from scan_, so bytes already scanned are not read again. For "* 1 FETCH (BODY[]
// {5}\r\nHello)\r\n" the first line ends in "{5}", the literal state steps over "Hello", and the
// line ")" has no literal, so end falls after the final CRLF.
bool ImapResponseParser::frame_complete(std::size_t& end) {
  for (;;) {
    if (scan_state_ == Scan::literal) {
      // Waits until the whole announced literal is in the buffer.
      if (buffer_.size() - scan_ < literal_left_) return false;
      scan_ += literal_left_;
      literal_left_ = 0;
      // The line after a literal starts after its bytes, so the length limit and the "{n}" check
      // apply to that remainder.
      line_start_ = scan_;
      scan_state_ = Scan::line;
      continue;
    }
    const std::size_t found = buffer_.find(crlf, scan_);
    if (found == std::string::npos) {
      // The limit is enforced even before a CRLF arrives, so an endless line fails instead of
      // growing the buffer.
      if (buffer_.size() - line_start_ > limits_.max_line_bytes) {
        error_ = "line exceeds the length limit";
        return false;
      }
      // Resume at the last byte: it may be the CR of a CRLF still in flight.
      scan_ = buffer_.empty() ? 0 : std::max(line_start_, buffer_.size() - 1);
      return false;
    }
    if (found - line_start_ > limits_.max_line_bytes) {
      error_ = "line exceeds the length limit";
      return false;
    }
    const std::size_t next_line = found + crlf.size();
    // The response size counts from start_, taking in every earlier line and literal of the same
    // response.
    if (next_line - start_ > limits_.max_response_bytes) {
      error_ = "response exceeds the size limit";
      return false;
    }
    const std::string_view line(buffer_.data() + line_start_, found - line_start_);
    // Only a response's first line can be a status line; a line continuing after a literal is
    // never one.
    const bool first_line = line_start_ == start_;
    const auto literal = (first_line && is_status_line(line)) ? std::nullopt : trailing_literal(line);
    if (!literal) {
      end = next_line;
      return true;
    }
    if (*literal > limits_.max_literal_bytes) {
      error_ = "literal of " + std::to_string(*literal) + " bytes exceeds the size limit";
      return false;
    }
    // next_line - start_ was checked against the limit above, so this subtraction cannot wrap.
    if (*literal > limits_.max_response_bytes - (next_line - start_)) {
      error_ = "response exceeds the size limit";
      return false;
    }
    scan_ = next_line;
    literal_left_ = *literal;
    scan_state_ = Scan::literal;
  }
}

void ImapResponseParser::compact() {
  // Consumed bytes are erased only when start_ is at least 64 KiB and at least half the buffer
  // (start_ 70000 of 100000 erases, 70000 of 200000 waits), so a run of small responses does not
  // move the remaining bytes each time.
  if (start_ == buffer_.size()) {
    buffer_.clear();
  } else if (start_ < (std::size_t{1} << 16) || start_ < buffer_.size() / 2) {
    return;
  } else {
    buffer_.erase(0, start_);
  }
  // All offsets count from the buffer's start, so they are reset after it is cleared or erased.
  start_ = line_start_ = scan_ = 0;
}

ImapParseResult ImapResponseParser::next() {
  ImapParseResult result;
  if (error_.empty()) {
    std::size_t end = 0;
    if (!frame_complete(end)) {
      if (error_.empty()) return result;  // need_more
    } else {
      result = Reader(std::string_view(buffer_).substr(start_, end - start_), limits_).parse();
      // A parse error becomes sticky like a framing error, so later calls return it too.
      if (result.is_error()) error_ = result.error;
      start_ = line_start_ = scan_ = end;
      compact();
      return result;
    }
  }
  result.state = ImapParseResult::State::error;
  result.error = error_;
  return result;
}

// Takes bytes already framed as exactly one response; only the Reader's literal-size and nesting
// limits apply, not the framer's line and response limits.
ImapParseResult parse_imap_response(std::string_view bytes, const ImapParserLimits& limits) {
  return Reader(bytes, limits).parse();
}

}  // namespace quorvel
