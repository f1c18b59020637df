#include "model/json_reader.h"

#include <simdjson.h>

#include <stdexcept>

namespace quorvel {

Json to_json(const simdjson::dom::element& e) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::OBJECT: {
      Json obj = Json::object();
      for (auto field : simdjson::dom::object(e)) obj[std::string(field.key)] = to_json(field.value);
      return obj;
    }
    case element_type::ARRAY: {
      Json arr = Json::array();
      for (auto item : simdjson::dom::array(e)) arr.push_back(to_json(item));
      return arr;
    }
    case element_type::STRING:
      return Json(std::string(std::string_view(e)));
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
