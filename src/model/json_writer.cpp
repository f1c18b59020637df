/*
 * Emits JSON text into a caller's string one token at a time. Every value call goes through
 * before_value, which places the comma and newline from the counts_ stack, or nothing right after
 * a key. begin and end calls must pair, and key must come before each object member's value. value
 * walks a Json tree through these same calls, while append_escaped and append_float fix how
 * strings and numbers are spelled.
 */
#include "model/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quorvel {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u(std::string& out, uint32_t cp) {
  char buf[6] = {'\\', 'u', kHex[(cp >> 12) & 0xf], kHex[(cp >> 8) & 0xf], kHex[(cp >> 4) & 0xf],
                 kHex[cp & 0xf]};
  out.append(buf, 6);
}

// Decodes one UTF-8 sequence at s[i]; returns U+FFFD and advances one byte on bad input.
uint32_t decode_utf8(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len;
  uint32_t cp;
  // The lead byte sets the sequence length and the payload bits cp starts from. A byte below 0xc2
  // (a continuation byte or an overlong two-byte lead) is rejected at once.
  if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    cp = b0 & 0x07;
  } else if (b0 >= 0xe0) {
    len = 3;
    cp = b0 & 0x0f;
  } else if (b0 >= 0xc2 && b0 < 0xe0) {
    len = 2;
    cp = b0 & 0x1f;
  } else {
    ++i;
    return 0xfffd;
  }
  if (i + len > s.size()) {
    ++i;
    return 0xfffd;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) {
      ++i;
      return 0xfffd;
    }
    cp = (cp << 6) | (b & 0x3f);
  }
  // Overlong forms, UTF-16 surrogates and values past U+10FFFF are rejected. Each rejection
  // advances one byte, so the next byte is tried as a new lead.
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
    ++i;
    return 0xfffd;
  }
  i += len;
  return cp;
}

}  // namespace

JsonWriter::JsonWriter(std::string& out, int depth) : out_(out), base_depth_(depth) {}

void JsonWriter::newline_indent(int depth) {
  out_.push_back('\n');
  out_.append(static_cast<size_t>(depth) * 2, ' ');
}

void JsonWriter::before_value() {
  // The key has already placed the line, so the value follows ": " directly.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  // The first item of a container gets no comma. Each item then starts on its own line, indented
  // two spaces per open container on top of base_depth_.
  if (counts_.back()++ > 0) out_.push_back(',');
  newline_indent(base_depth_ + static_cast<int>(counts_.size()));
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  counts_.push_back(0);
}

void JsonWriter::close(char bracket) {
  const uint32_t n = counts_.back();
  counts_.pop_back();
  // Only a non-empty container puts its closer on a new line at the parent's indent, so an empty
  // one becomes {} or [].
  if (n > 0) newline_indent(base_depth_ + static_cast<int>(counts_.size()));
  out_.push_back(bracket);
}

void JsonWriter::end_object() { close('}'); }

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  counts_.push_back(0);
}

void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view k) {
  before_value();
  append_escaped(out_, k);
  out_.append(": ", 2);
  after_key_ = true;
}

void JsonWriter::null() {
  before_value();
  out_.append("null", 4);
}

void JsonWriter::boolean(bool b) {
  before_value();
  if (b)
    out_.append("true", 4);
  else
    out_.append("false", 5);
}

void JsonWriter::integer(int64_t v) {
  before_value();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::unsigned_integer(uint64_t v) {
  before_value();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::number(double v) {
  before_value();
  append_float(out_, v);
}

void JsonWriter::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
}

void JsonWriter::raw(std::string_view formatted) {
  before_value();
  // The text is appended as is, so its inner lines only line up if it was written at the depth
  // this value takes.
  out_.append(formatted);
}

void JsonWriter::value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      begin_object();
      for (const auto& [k, item] : v.items()) {
        key(k);
        value(item);
      }
      end_object();
      break;
    case Json::value_t::array:
      begin_array();
      for (const auto& item : v) value(item);
      end_array();
      break;
    case Json::value_t::string:
      string(v.get_ref<const std::string&>());
      break;
    case Json::value_t::boolean:
      boolean(v.get<bool>());
      break;
    case Json::value_t::number_integer:
      integer(v.get<int64_t>());
      break;
    case Json::value_t::number_unsigned:
      unsigned_integer(v.get<uint64_t>());
      break;
    case Json::value_t::number_float:
      number(v.get<double>());
      break;
    default:
      null();
      break;
  }
}

void JsonWriter::append_escaped(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    size_t run = i;
    while (run < n) {
      const auto c = static_cast<unsigned char>(s[run]);
      // Printable ASCII other than the quote and the backslash is copied in one run.
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\f': out.append("\\f", 2); break;
        default: append_u(out, c); break;
      }
      ++i;
      continue;
    }
    const uint32_t cp = decode_utf8(s, i);
    if (cp >= 0x10000) {
      const uint32_t v = cp - 0x10000;
      append_u(out, 0xd800 + (v >> 10));
      append_u(out, 0xdc00 + (v & 0x3ff));
    } else {
      append_u(out, cp);
    }
  }
  out.push_back('"');
}

void JsonWriter::append_float(std::string& out, double v) {
  // NaN and the infinities have no JSON number form, so they are written as bare words.
  if (std::isnan(v)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(v)) {
    out.append(v > 0 ? "Infinity" : "-Infinity");
    return;
  }
  // Shortest round-trip digits, then laid out as a float's repr: fixed notation for
  // decimal exponents -4..15, scientific with a signed two-digit exponent otherwise.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  const size_t epos = sci.find('e');
  std::string_view mant = sci.substr(0, epos);
  // exp is the decimal exponent, and digits holds the significant digits without sign or point:
  // 123.0 prints as 1.23e+02, giving digits 123 and exp 2.
  const int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  const bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.remove_prefix(1);
  char digits[24];
  size_t nd = 0;
  for (char c : mant)
    if (c != '.') digits[nd++] = c;
  if (neg) out.push_back('-');
  // 1e16 has exp 16 and stays 1e+16. 1.5e-05 has exp -5 and stays scientific.
  if (exp < -4 || exp >= 16) {
    out.push_back(digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(digits + 1, nd - 1);
    }
    char ebuf[8];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    out.append(ebuf);
    return;
  }
  // 0.00012 has exp -4 and digits 12, so three zeros follow "0." before the digits.
  if (exp < 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits, nd);
    return;
  }
  const size_t int_digits = static_cast<size_t>(exp) + 1;
  // With digits 123 and exp 2, every digit is an integer digit, so 123.0 is written. 12.5 has
  // digits 125 and exp 1, so it splits after two digits.
  if (nd <= int_digits) {
    out.append(digits, nd);
    out.append(int_digits - nd, '0');
    out.append(".0");
  } else {
    out.append(digits, int_digits);
    out.push_back('.');
    out.append(digits + int_digits, nd - int_digits);
  }
}

}  // namespace quorvel
