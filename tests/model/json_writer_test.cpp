/*
 * Checks JsonWriter output: floats spelled as Python's float repr spells them, strings escaped to
 * pure ASCII, two-space indented layout with empty containers kept inline, and byte-for-byte
 * agreement with Python's json.dumps(indent=2, ensure_ascii=True) on a fixture. Also checks that
 * parse_json_text keeps a repeated key at its first position with its last value.
 */
#include "model/json_writer.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "model/json_reader.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

std::string write(const Json& v) {
  std::string out;
  JsonWriter(out).value(v);
  return out;
}

// Integral values keep a trailing .0, and exponent form starts at 1e16 and below 1e-4, with a
// signed exponent of at least two digits, as 1e-05 shows.
TEST(JsonWriter, FloatsReadLikeFloatRepr) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {24.0, "24.0"},     {0.1, "0.1"},        {0.5, "0.5"},          {-0.0, "-0.0"},
      {1e16, "1e+16"},    {1.5e16, "1.5e+16"}, {1e15, "1000000000000000.0"},
      {1e-5, "1e-05"},    {0.0001, "0.0001"},  {1772355540.123, "1772355540.123"},
      {123456789012345678.0, "1.2345678901234568e+17"}, {2.5e-300, "2.5e-300"},
  };
  for (const auto& c : cases) {
    std::string s;
    JsonWriter::append_float(s, c.v);
    EXPECT_EQ(s, c.text) << c.v;
  }
}

TEST(JsonWriter, EscapesToPureAscii) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Zo\xc3\xab", "\"Zo\\u00eb\""},
      {"\xf0\x9f\x91\x8b", "\"\\ud83d\\udc4b\""},
      {"a\"b\\c\n\r\t\b\f", "\"a\\\"b\\\\c\\n\\r\\t\\b\\f\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
      {"bad \xff byte", "\"bad \\ufffd byte\""},
  };
  for (const auto& c : cases) {
    std::string s;
    JsonWriter::append_escaped(s, c.in);
    EXPECT_EQ(s, c.out);
  }
}

TEST(JsonWriter, LayoutOfNestedAndEmptyContainers) {
  const Json v = Json::parse(R"({"a": [], "b": {}, "c": [1, {"d": null}], "e": true})");
  EXPECT_EQ(write(v),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  ],\n"
            "  \"e\": true\n}");
}

// The same document through the system's reference reader and writer must come out identical.
TEST(JsonWriter, MatchesPythonJsonDumpsByteForByte) {
  testing::TempDir dir;
  const auto src = testing::fixture("data/roundtrip.json");
  const auto ref = dir / "python.json";
  const std::string cmd = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                          "d['extra']=[1e16, 1e-7, -2.0, 3.14159, 'caf\\u00e9 \\U0001F600 \\x07']; "
                          "open(sys.argv[2],'w').write(json.dumps(d, indent=2, ensure_ascii=True))\" " +
                          src.string() + " " + ref.string();
  // The test needs python3 on PATH; a nonzero exit stops it before any comparison.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string expected = testing::read_file(ref);
  EXPECT_EQ(write(parse_json_text(expected)), expected);
}

TEST(JsonReader, RepeatedKeyKeepsFirstPositionAndLastValue) {
  const Json v = parse_json_text(R"({"a": 1, "b": 2, "a": 3})");
  EXPECT_EQ(v.dump(), R"({"a":3,"b":2})");
  EXPECT_THROW(parse_json_text("{\"a\": "), std::runtime_error);
}

}  // namespace
}  // namespace quorvel
