#pragma once
// Reads JSON text with simdjson. Objects keep their key order; a repeated key keeps its
// first position and its last value.
#include <filesystem>
#include <string>

#include "model/json.h"

namespace simdjson::dom {
class element;
}

namespace quorvel {

// Whole-document parse into a Json value. Throws std::runtime_error with the reason.
Json parse_json_text(const std::string& text);
Json parse_json_file(const std::filesystem::path& path);

Json to_json(const simdjson::dom::element& e);

}  // namespace quorvel
