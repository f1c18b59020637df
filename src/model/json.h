#pragma once
// JSON value types of the model: small records keep their key order and unknown keys
// (ordered_json); large per-contact maps are insertion-ordered hash maps.
#include <nlohmann/json.hpp>
#include <tsl/ordered_map.h>

#include <string>

namespace quorvel {

using Json = nlohmann::ordered_json;

template <class V>
using OrderedMap = tsl::ordered_map<std::string, V>;

}  // namespace quorvel
