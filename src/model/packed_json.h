#pragma once
// A JSON value packed into one heap block: a campaign holds a record per contact and a
// tracking entry per address, and a generic JSON object costs a heap node per key and per
// value. The packed form keeps key order, repeated-key resolution as parsing gives it, and
// every value as typed, so writing it gives the same bytes as writing the value it came from.
//
// Layout, from a tag byte: null | false | true | int64 (8 bytes) | uint64 (8) | double (8) |
// string (varint length, bytes) | object (varint count, varint body length, then per member
// varint key length, key bytes, value) | array (varint count, varint body length, values).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time_utils.h"
#include "model/json.h"

namespace simdjson::dom {
class element;
}

namespace quorvel {

class JsonWriter;

// A read-only look at a packed value; a default view is a missing value (reads as null).
class PackedView {
 public:
  enum class Type : uint8_t { null, boolean, int64, uint64, number, string, object, array };

  PackedView() = default;
  explicit PackedView(const char* at) : p_(at) {}

  bool present() const { return p_ != nullptr; }
  Type type() const;
  bool is_null() const { return type() == Type::null; }
  bool is_object() const { return type() == Type::object; }
  bool is_array() const { return type() == Type::array; }
  bool is_string() const { return type() == Type::string; }
  bool is_boolean() const { return type() == Type::boolean; }
  bool is_number() const;

  bool boolean() const;          // false unless a boolean true
  std::string_view str() const;  // "" unless a string
  double number() const;         // any number as a double, else 0
  int64_t int64() const;         // an integer (a float cut toward zero), else 0
  uint64_t uint64() const;

  // A member of an object; a missing view when absent or not an object.
  PackedView find(std::string_view key) const;
  PackedView operator[](std::string_view key) const { return find(key); }
  bool contains(std::string_view key) const { return find(key).present(); }
  size_t size() const;  // members or items; 0 for a scalar

  // Members of an object in order, items of an array in order; none for anything else.
  class PackedMembers members() const;
  class PackedItems items() const;

  Json to_json() const;
  void write(JsonWriter& w) const;
  size_t byte_size() const;  // of the encoded value
  const char* data() const { return p_; }

 private:
  const char* p_ = nullptr;
};

struct PackedMember {
  std::string_view key;
  PackedView value;
};

class PackedMembers {
 public:
  class iterator {
   public:
    iterator(const char* at, size_t left) : at_(at), left_(left) {}
    PackedMember operator*() const;
    iterator& operator++();
    bool operator==(const iterator& o) const { return left_ == o.left_; }

   private:
    const char* at_;
    size_t left_;
  };
  PackedMembers() = default;
  PackedMembers(const char* first, size_t count) : first_(first), count_(count) {}
  iterator begin() const { return {first_, count_}; }
  iterator end() const { return {nullptr, 0}; }

 private:
  const char* first_ = nullptr;
  size_t count_ = 0;
};

class PackedItems {
 public:
  class iterator {
   public:
    iterator(const char* at, size_t left) : at_(at), left_(left) {}
    PackedView operator*() const { return PackedView(at_); }
    iterator& operator++();
    bool operator==(const iterator& o) const { return left_ == o.left_; }

   private:
    const char* at_;
    size_t left_;
  };
  PackedItems() = default;
  PackedItems(const char* first, size_t count) : first_(first), count_(count) {}
  iterator begin() const { return {first_, count_}; }
  iterator end() const { return {nullptr, 0}; }

 private:
  const char* first_ = nullptr;
  size_t count_ = 0;
};

class PackedSlab;
class Packer;

// One packed value; empty holds nothing and reads as a missing value. It owns its bytes, or,
// taken from a PackedSlab, borrows them from it: a copy always owns its bytes.
class PackedJson {
 public:
  PackedJson() = default;
  explicit PackedJson(const Json& v);
  static PackedJson from_dom(const simdjson::dom::element& e);

  ~PackedJson() { release(); }
  PackedJson(PackedJson&& o) noexcept : bits_(o.bits_) { o.bits_ = 0; }
  PackedJson& operator=(PackedJson&& o) noexcept {
    if (this != &o) {
      release();
      bits_ = o.bits_;
      o.bits_ = 0;
    }
    return *this;
  }
  PackedJson(const PackedJson& o);
  PackedJson& operator=(const PackedJson& o);

  PackedView view() const { return PackedView(bytes()); }
  bool empty() const { return bits_ == 0; }
  Json to_json() const { return view().to_json(); }
  bool operator==(const PackedJson& o) const;

 private:
  friend class PackedSlab;
class Packer;
  // Owned bytes come from new[] and are aligned; the low bit marks borrowed ones.
  static constexpr uintptr_t kBorrowed = 1;
  const char* bytes() const { return reinterpret_cast<const char*>(bits_ & ~kBorrowed); }
  void release() {
    if (bits_ && !(bits_ & kBorrowed)) delete[] reinterpret_cast<char*>(bits_);
  }
  void own(std::string_view bytes);

  uintptr_t bits_ = 0;
};

// Packed values laid end to end in large blocks, for records loaded together: none needs an
// allocation of its own. What it gives borrows from it, so whoever holds those values holds
// the slab too (the contact list and the tracking table do).
class PackedSlab {
 public:
  PackedSlab() = default;
  PackedSlab(const PackedSlab&) = delete;
  PackedSlab& operator=(const PackedSlab&) = delete;
  PackedJson add(const simdjson::dom::element& e);

 private:
  friend class Packer;  // packs straight into the current block
  // A new current block of at least `at_least` bytes; its start.
  char* new_block(size_t at_least);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  char* end_ = nullptr;
};

// Appends the encoding of `v` to `out`.
void pack_json(const Json& v, std::string& out);

// Lenient field readers over a packed object, as json_fields reads a Json one.
int json_int(PackedView obj, const char* key, int fallback);
double json_double(PackedView obj, const char* key, double fallback);
bool json_bool(PackedView obj, const char* key, bool fallback);
std::string json_string(PackedView obj, const char* key, const std::string& fallback = {});
std::string json_text(PackedView obj, const char* key, const std::string& fallback = {});
std::optional<std::string> json_opt_string(PackedView obj, const char* key);
OptTime json_time(PackedView obj, const char* key);

}  // namespace quorvel
