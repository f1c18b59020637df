/*
 * Checks that split_object cuts a JSON object into its top-level members as raw value text,
 * without being misled by brackets or quotes inside strings, and that broken input throws
 * std::runtime_error.
 */
#include "model/json_slicer.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(JsonSlicer, SplitsMembersWithoutBeingFooledByStrings) {
  const std::string text =
      " {\"a\": {\"x\": \"}]\\\"{\", \"y\": [1, {\"z\": []}]},\n \"b\\u00e9\" : [\"[\"] , \"c\":-1.5e3,\"d\":null } ";
  const auto m = split_object(text);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].value, R"({"x": "}]\"{", "y": [1, {"z": []}]})");
  EXPECT_EQ(member_key(m[1]), "b\xc3\xa9");
  EXPECT_EQ(m[1].value, R"(["["])");
  EXPECT_EQ(m[2].value, "-1.5e3");
  EXPECT_EQ(m[3].value, "null");
  EXPECT_TRUE(split_object("{}").empty());
}

TEST(JsonSlicer, RejectsBrokenStructure) {
  // Each text breaks one rule: not an object, an unclosed container or string, a missing colon or
  // value, a trailing comma, or text after the object.
  for (const char* bad : {"", "[]", "{", "{\"a\": 1", "{\"a\" 1}", "{\"a\": [1}", "{\"a\": \"open}", "{\"a\": 1,}",
                          "{\"a\": 1} x", "{\"a\": }"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(split_object(bad), std::runtime_error);
  }
}

}  // namespace
}  // namespace quorvel
