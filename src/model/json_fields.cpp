/*
 * Reads typed fields from a parsed Json record without throwing on its shape. Each reader looks
 * the key up through field, checks the stored kind, and returns the caller's fallback when the
 * record is not an object, the key is absent or the kind differs. Only json_time passes the text
 * on, to parse_iso_utc.
 */
#include "model/json_fields.h"

namespace quorvel {
namespace {
// Gives null both for a record that is not an object and for a missing key, so callers test a
// single pointer.
const Json* field(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}
}  // namespace

int json_int(const Json& obj, const char* key, int fallback) {
  const Json* v = field(obj, key);
  if (!v || !v->is_number()) return fallback;
  // A float is truncated toward zero, so 8080.9 reads as 8080.
  return v->is_number_float() ? static_cast<int>(v->get<double>()) : v->get<int>();
}

double json_double(const Json& obj, const char* key, double fallback) {
  const Json* v = field(obj, key);
  return v && v->is_number() ? v->get<double>() : fallback;
}

bool json_bool(const Json& obj, const char* key, bool fallback) {
  const Json* v = field(obj, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

std::string json_string(const Json& obj, const char* key, const std::string& fallback) {
  const Json* v = field(obj, key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

std::string json_text(const Json& obj, const char* key, const std::string& fallback) {
  const Json* v = field(obj, key);
  // Only integers are turned into text. A float stored here gives the fallback.
  if (v && v->is_number_integer()) return v->dump();
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

std::optional<std::string> json_opt_string(const Json& obj, const char* key) {
  const Json* v = field(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

OptTime json_time(const Json& obj, const char* key) {
  const Json* v = field(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return parse_iso_utc(v->get_ref<const std::string&>());
}

}  // namespace quorvel
