#pragma once
// The query of a request target, read the way the application writes it: values are inserted
// without percent-encoding, so '+' is kept as a plus sign (it is common in addresses, a space never
// is), a segment without '=' continues the previous value (an address holding '&'), and a valid
// "%XX" is decoded (a proxy on the way may have encoded). The first occurrence of a key wins.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::tracker {

class QueryString {
 public:
  // `target` is the raw request target ("/path?query#fragment") or a bare query.
  static QueryString parse(std::string_view target);

  std::optional<std::string> get(std::string_view key) const;
  size_t size() const { return params_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> params_;
};

std::string percent_decode(std::string_view text);

}  // namespace quorvel::tracker
