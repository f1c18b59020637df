#pragma once
// Writes JSON in the exact layout of the data files: two-space indentation, ", "-free
// line-per-item layout, ": " after keys, "{}"/"[]" for empty containers, pure ASCII with
// \uXXXX escapes (surrogate pairs beyond the BMP) and shortest round-trip floats.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"

namespace quorvel {

class JsonWriter {
 public:
  // Appends to `out`; `depth` is the nesting level the first value sits at.
  explicit JsonWriter(std::string& out, int depth = 0);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void integer(int64_t v);
  void unsigned_integer(uint64_t v);
  void number(double v);
  void string(std::string_view s);
  void value(const Json& v);
  // A value already written by a JsonWriter at this same depth.
  void raw(std::string_view formatted);

  static void append_escaped(std::string& out, std::string_view s);
  static void append_float(std::string& out, double v);

 private:
  void before_value();
  void newline_indent(int depth);
  void close(char bracket);

  std::string& out_;
  int base_depth_;
  std::vector<uint32_t> counts_;  // items written in each open container
  bool after_key_ = false;
};

}  // namespace quorvel
