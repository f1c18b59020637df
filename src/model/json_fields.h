#pragma once
// Lenient readers of record fields: a missing key or a value of the wrong kind gives the
// default, as every reader of the files must supply one.
#include <optional>
#include <string>

#include "model/json.h"
#include "base/time_utils.h"

namespace quorvel {

int json_int(const Json& obj, const char* key, int fallback);
double json_double(const Json& obj, const char* key, double fallback);
bool json_bool(const Json& obj, const char* key, bool fallback);
std::string json_string(const Json& obj, const char* key, const std::string& fallback = {});
// Text that may also be stored as a whole number (a port): the number's decimal digits.
std::string json_text(const Json& obj, const char* key, const std::string& fallback = {});
std::optional<std::string> json_opt_string(const Json& obj, const char* key);
// A timestamp field; null, missing or "" is unset. Throws on text that does not parse.
OptTime json_time(const Json& obj, const char* key);

}  // namespace quorvel
