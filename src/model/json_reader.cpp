/*
 * Converts simdjson's read-only DOM into the program's ordered Json by a recursive walk over each
 * element, so the file order of keys and items survives. The text and file entry points differ
 * only in how simdjson gets the bytes. Both turn any simdjson error code into std::runtime_error
 * carrying simdjson's message.
 */
#include "model/json_reader.h"

#include <simdjson.h>

#include <stdexcept>

namespace quorvel {

Json to_json(const simdjson::dom::element& e) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::OBJECT: {
      const simdjson::dom::object src(e);
      Json obj = Json::object();
      auto& members = *obj.get_ptr<Json::object_t*>();
      members.reserve(src.size());
      for (auto field : src) {
        // emplace leaves an existing key where it first appeared, so a repeat only overwrites the
        // value: {"a":1,"a":2} becomes {"a":2} at the first key's position.
        auto [it, inserted] = members.emplace(std::string(field.key), to_json(field.value));
        if (!inserted) it->second = to_json(field.value);
      }
      return obj;
    }
    case element_type::ARRAY: {
      const simdjson::dom::array src(e);
      Json arr = Json::array();
      auto& items = *arr.get_ptr<Json::array_t*>();
      items.reserve(src.size());
      for (auto item : src) items.push_back(to_json(item));
      return arr;
    }
    case element_type::STRING:
      return Json(std::string(std::string_view(e)));
    // The three numeric kinds stay distinct, so JsonWriter later writes each back in its own form.
    case element_type::INT64:
      return Json(int64_t(e));
    case element_type::UINT64:
      return Json(uint64_t(e));
    case element_type::DOUBLE:
      return Json(double(e));
    case element_type::BOOL:
      return Json(bool(e));
    default:
      return Json(nullptr);
  }
}

Json parse_json_text(const std::string& text) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  const auto err = parser.parse(text).get(root);
  if (err) throw std::runtime_error(simdjson::error_message(err));
  return to_json(root);
}

Json parse_json_file(const std::filesystem::path& path) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  const auto err = parser.load(path.string()).get(root);
  if (err) throw std::runtime_error(simdjson::error_message(err));
  return to_json(root);
}

}  // namespace quorvel
