#pragma once
#include <string>
#include <string_view>

namespace quorvel {

// The normal form that keys every per-contact map and both suppression lists:
// surrounding white space removed, lower-cased (Unicode-aware).
std::string normalize_email(std::string_view address);

}  // namespace quorvel
