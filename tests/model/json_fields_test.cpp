#include "model/json_fields.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// A value of the wrong kind, or none, gives the caller's default (nullopt below); only
// json_text reads a whole number as text, since ports are stored either way.
TEST(JsonFields, EachKindOfValueAgainstEachReader) {
  const auto none = std::nullopt;
  struct Case {
    const char* what;
    Json record;
    std::optional<bool> flag;
    std::optional<std::string> string, text;
  } cases[] = {
      {"no such key", Json{{"other", 1}}, none, none, none},
      {"not an object", Json::array({1, 2}), none, none, none},
      {"null", Json{{"v", nullptr}}, none, none, none},
      {"true", Json{{"v", true}}, true, none, none},
      {"false", Json{{"v", false}}, false, none, none},
      {"text", Json{{"v", "993"}}, none, "993", "993"},
      {"empty text", Json{{"v", ""}}, none, "", ""},
      {"whole number", Json{{"v", 993}}, none, none, "993"},
      {"negative number", Json{{"v", -1}}, none, none, "-1"},
      {"number with a fraction", Json{{"v", 9.5}}, none, none, none},
      {"object", Json{{"v", Json{{"email", "a@x.org"}}}}, none, none, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool fallback : {false, true})
      EXPECT_EQ(json_bool(c.record, "v", fallback), c.flag.value_or(fallback));
    EXPECT_EQ(json_string(c.record, "v", "-"), c.string.value_or("-"));
    EXPECT_EQ(json_string(c.record, "v"), c.string.value_or(""));
    EXPECT_EQ(json_text(c.record, "v", "-"), c.text.value_or("-"));
  }
}

}  // namespace
}  // namespace quorvel
