/*
 * Parses a query in two passes. The first splits the still-encoded text on '&' into key and
 * raw-value pairs, joining a segment without '=' to the previous value. The second percent-decodes
 * each key and value into params_. get scans params_ in order, so the first matching key wins.
 */
#include "query_string.h"

namespace quorvel::tracker {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An incomplete or non-hex escape is copied literally: "a%2Bb" becomes "a+b", while "%zz" and
    // a trailing "%4" stay as they are. A decoded byte may be any value, NUL included.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

QueryString QueryString::parse(std::string_view target) {
  QueryString q;
  if (const auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  // A target without '?' that starts with '/' is a bare path with no parameters; any other string
  // without '?' is read whole as a query.
  if (const auto mark = target.find('?'); mark != std::string_view::npos)
    target = target.substr(mark + 1);
  else if (!target.empty() && target.front() == '/')
    return q;

  // Raw (still encoded) values, so an encoded "%26" is never taken for a separator.
  std::vector<std::pair<std::string_view, std::string>> raw;
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = target.find('&', start);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view segment = target.substr(start, end - start);
    if (segment.empty()) {
      // "a=1&&b=2" or a trailing '&': nothing to keep.
    } else if (const auto eq = segment.find('='); eq != std::string_view::npos) {
      raw.emplace_back(segment.substr(0, eq), std::string(segment.substr(eq + 1)));
    } else if (!raw.empty()) {
      raw.back().second.append("&").append(segment);
    } else {
      // A first segment without '=' becomes a key with an empty value.
      raw.emplace_back(segment, std::string());
    }
    start = end + 1;
  }
  q.params_.reserve(raw.size());
  for (const auto& [key, value] : raw) q.params_.emplace_back(percent_decode(key), percent_decode(value));
  return q;
}

std::optional<std::string> QueryString::get(std::string_view key) const {
  for (const auto& [k, v] : params_)
    if (k == key) return v;
  return std::nullopt;
}

}  // namespace quorvel::tracker
