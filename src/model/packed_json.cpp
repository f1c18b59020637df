/*
 * Stores JSON values in a compact tagged byte encoding that can be read in place. Each value is a
 * tag byte followed by one of three forms: eight host-order bytes for a number; a varint length
 * and the bytes for a string; or, for a container, a count, a body length and the body. skip can
 * therefore jump over any value without decoding it. Packer encodes a simdjson DOM straight into a
 * reused thread buffer or a PackedSlab block, pack_json encodes a Json tree, PackedView reads the
 * bytes back, and PackedJson owns or borrows them.
 */
#include "model/packed_json.h"

#include <simdjson.h>

#include <cstring>
#include <unordered_set>

#include "model/json_reader.h"
#include "model/json_writer.h"
#include "model/varint.h"

namespace quorvel {
namespace {

// The tag is the first byte of every encoded value. An object member is a key string without a
// tag, followed by a tagged value.
enum Tag : char { kNull, kFalse, kTrue, kInt, kUint, kDouble, kString, kObject, kArray };

template <class T>
void put_fixed(std::string& out, T v) {
  // Host byte order with no alignment needed, since get_fixed reads it back through memcpy.
  char buf[sizeof v];
  std::memcpy(buf, &v, sizeof v);
  out.append(buf, sizeof v);
}

template <class T>
T get_fixed(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void put_string(std::string& out, std::string_view s) {
  append_varint(out, s.size());
  out.append(s);
}

// Advances p past the string, so the caller can go on to read the value that follows.
std::string_view get_string(const char*& p) {
  const size_t n = read_varint(p);
  const std::string_view s(p, n);
  p += n;
  return s;
}

// Just past the value at `p`.
const char* skip(const char* p) {
  // p moves past the tag first. Null, false and true are the tag alone.
  switch (*p++) {
    case kInt:
    case kUint:
    case kDouble: return p + 8;
    case kString: {
      const size_t n = read_varint(p);
      return p + n;
    }
    case kObject:
    case kArray: {
      // The count is read only to get past it. The body length gives the jump.
      read_varint(p);
      const size_t body = read_varint(p);
      return p + body;
    }
    default: return p;
  }
}

// A container's head: its count, then its body length in at least two bytes (a shorter
// length is padded, which read_varint reads alike). Nearly every record's heads then fit the
// three bytes the loader leaves for them before it knows either figure.
constexpr size_t kShortHead = 3;

char* write_head(char* p, size_t count, size_t body) {
  p = write_varint(p, count);
  // A body of 0x80 or more already takes two varint bytes. A smaller one is padded: count 3 and
  // body 5 give 03, 85, 00, and the continuation bit on 85 makes the 00 part of the length.
  if (body >= 0x80) return write_varint(p, body);
  *p++ = static_cast<char>(body | 0x80);
  *p++ = 0;
  return p;
}

// A container: its head goes in front of the body once the body is written.
class ContainerMark {
 public:
  // start_ is where the tag sits. The head is inserted right after it at close, which shifts the
  // whole body once.
  ContainerMark(std::string& out, Tag tag) : out_(out), start_(out.size()) { out_.push_back(tag); }
  void close(size_t count) {
    char head[20];
    // The body length is everything written after the tag.
    const size_t n = static_cast<size_t>(write_head(head, count, out_.size() - start_ - 1) - head);
    out_.insert(start_ + 1, head, n);
  }

 private:
  std::string& out_;
  size_t start_;
};

// An object with more keys than a record has, checked as a whole.
bool has_repeated_key(const simdjson::dom::object& obj) {
  // A hash set keeps the check linear in the number of keys.
  std::unordered_set<std::string_view> seen;
  for (auto field : obj)
    if (!seen.insert(field.key).second) return true;
  return false;
}

}  // namespace

// Writes an encoding through a raw pointer, a few bytes at a time: into a buffer kept
// between records, or straight into a slab's block.
class Packer {
 public:
  explicit Packer(std::string& buffer) : buffer_(&buffer) {
    // The buffer is reused from its start, so the previous record's bytes are overwritten. At
    // least 4096 bytes are held.
    if (buffer.size() < 4096) buffer.resize(4096);
    base_ = at_ = buffer.data();
    end_ = base_ + buffer.size();
  }
  // Writes from the slab's free position; base_ marks where this value starts.
  explicit Packer(PackedSlab& slab) : slab_(&slab), base_(slab.at_), at_(slab.at_), end_(slab.end_) {}

  const char* base() const { return base_; }
  // Bytes of the current value written so far, counted from base_.
  size_t size() const { return static_cast<size_t>(at_ - base_); }

  void value(const simdjson::dom::element& e) {
    using simdjson::dom::element_type;
    switch (e.type()) {
      case element_type::OBJECT: return object(e);
      case element_type::ARRAY: {
        const size_t start = open(kArray);
        size_t count = 0;
        for (auto item : simdjson::dom::array(e)) {
          value(item);
          ++count;
        }
        close(start, count);
        return;
      }
      case element_type::STRING:
        room(1);
        *at_++ = kString;
        string(std::string_view(e));
        return;
      case element_type::INT64: return fixed(kInt, int64_t(e));
      case element_type::UINT64: return fixed(kUint, uint64_t(e));
      case element_type::DOUBLE: return fixed(kDouble, double(e));
      case element_type::BOOL:
        room(1);
        *at_++ = bool(e) ? kTrue : kFalse;
        return;
      default:
        room(1);
        *at_++ = kNull;
        return;
    }
  }

 private:
  void object(const simdjson::dom::element& e) {
    const simdjson::dom::object obj(e);
    constexpr size_t kFew = 16;
    // Objects of up to 16 keys are checked for repeats pairwise as they are written. Larger
    // objects are checked up front with a hash set.
    const bool few = obj.size() <= kFew;
    const size_t start = open(kObject);
    std::string_view keys[kFew];
    size_t count = 0;
    // A parsed object whose keys repeat is taken through Json, which resolves them as the
    // rest of the program reads them; parsed data practically never has them.
    bool repeated = !few && has_repeated_key(obj);
    for (auto field : obj) {
      if (repeated) break;
      const std::string_view key = field.key;
      if (few) {
        // Most keys differ in length or first byte; those need no comparison call.
        for (size_t j = 0; j < count && !repeated; ++j)
          repeated = keys[j].size() == key.size() && (key.empty() || keys[j][0] == key[0]) && keys[j] == key;
        if (repeated) break;
        keys[count] = key;
      }
      string(key);
      value(field.value);
      ++count;
    }
    if (repeated) {
      // Everything written for this object, nested values included, is dropped. start is an offset
      // from base_, so it stays right even if grow has moved the bytes.
      at_ = base_ + start;
      std::string bytes;
      // to_json keeps each repeated key at its first position with its last value, and that Json
      // is then encoded.
      pack_json(to_json(e), bytes);
      append(bytes.data(), bytes.size());
      return;
    }
    close(start, count);
  }

  void room(size_t n) {
    if (static_cast<size_t>(end_ - at_) < n) [[unlikely]]
      grow(n);
  }
  [[gnu::noinline]] void grow(size_t n) {
    const size_t used = size();
    if (buffer_) {
      // The buffer at least doubles, so a long record costs few reallocations.
      buffer_->resize(std::max(buffer_->size() * 2, used + n));
      base_ = buffer_->data();
      end_ = base_ + buffer_->size();
    } else {
      // What is written so far moves to a new block; the old one keeps the values before it.
      char* block = slab_->new_block(2 * (used + n));
      // The new block holds at least twice the unfinished value plus the request.
      if (used > 0) std::memcpy(block, base_, used);
      base_ = block;
      end_ = slab_->end_;
    }
    // at_ keeps its offset from base_ across the move.
    at_ = base_ + used;
  }
  void append(const char* bytes, size_t n) {
    room(n);
    std::memcpy(at_, bytes, n);
    at_ += n;
  }
  void string(std::string_view s) {
    // Ten bytes cover the longest varint that a 64-bit length can take.
    room(10 + s.size());
    at_ = write_varint(at_, s.size());
    std::memcpy(at_, s.data(), s.size());
    at_ += s.size();
  }
  template <class T>
  void fixed(Tag tag, T v) {
    room(1 + sizeof v);
    *at_++ = tag;
    std::memcpy(at_, &v, sizeof v);
    at_ += sizeof v;
  }
  size_t open(Tag tag) {
    // Returns the tag's offset rather than a pointer, because a later grow may move the bytes.
    room(1 + kShortHead);
    const size_t start = size();
    *at_++ = tag;
    at_ += kShortHead;
    return start;
  }
  void close(size_t start, size_t count) {
    const size_t body = size() - (start + 1 + kShortHead);
    char* head = base_ + start + 1;
    // A count under 128 fits one varint byte and a body under 16384 fits two, so the head fills
    // the three reserved bytes exactly: body 300 gives 0xac, 0x02.
    if (count < 0x80 && body < (1u << 14)) [[likely]] {
      head[0] = static_cast<char>(count);
      head[1] = static_cast<char>((body & 0x7f) | 0x80);
      head[2] = static_cast<char>(body >> 7);
      return;
    }
    char bytes[20];
    const size_t n = static_cast<size_t>(write_head(bytes, count, body) - bytes);
    // A longer head needs n - 3 more bytes. room may move the buffer, so head is computed again
    // before the body is shifted right.
    room(n - kShortHead);
    head = base_ + start + 1;
    // Count 200 and body 20000 need a five-byte head (2 + 3), so the body moves two bytes right.
    std::memmove(head + n, head + kShortHead, body);
    std::memcpy(head, bytes, n);
    at_ += n - kShortHead;
  }

  std::string* buffer_ = nullptr;
  PackedSlab* slab_ = nullptr;
  char* base_;
  char* at_;
  char* end_;
};

namespace {

std::unique_ptr<char[]> copy_bytes(std::string_view bytes) {
  // for_overwrite skips zeroing, since every byte is copied over at once.
  auto data = std::make_unique_for_overwrite<char[]>(bytes.size());
  std::memcpy(data.get(), bytes.data(), bytes.size());
  return data;
}

}  // namespace

void pack_json(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::object: {
      ContainerMark mark(out, kObject);
      for (const auto& [k, item] : v.items()) {
        put_string(out, k);
        pack_json(item, out);
      }
      mark.close(v.size());
      return;
    }
    case Json::value_t::array: {
      ContainerMark mark(out, kArray);
      for (const auto& item : v) pack_json(item, out);
      mark.close(v.size());
      return;
    }
    case Json::value_t::string:
      out.push_back(kString);
      put_string(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean: out.push_back(v.get<bool>() ? kTrue : kFalse); return;
    case Json::value_t::number_integer:
      out.push_back(kInt);
      put_fixed(out, v.get<int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out.push_back(kUint);
      put_fixed(out, v.get<uint64_t>());
      return;
    case Json::value_t::number_float:
      out.push_back(kDouble);
      put_fixed(out, v.get<double>());
      return;
    default: out.push_back(kNull); return;
  }
}

// ---- view ----

PackedView::Type PackedView::type() const {
  // A view with no bytes reads as null, and each accessor below then gives its empty value.
  if (!p_) return Type::null;
  switch (*p_) {
    case kFalse:
    case kTrue: return Type::boolean;
    case kInt: return Type::int64;
    case kUint: return Type::uint64;
    case kDouble: return Type::number;
    case kString: return Type::string;
    case kObject: return Type::object;
    case kArray: return Type::array;
    default: return Type::null;
  }
}

bool PackedView::is_number() const {
  const Type t = type();
  return t == Type::int64 || t == Type::uint64 || t == Type::number;
}

// Only a true tag reads as true; any other kind gives false.
bool PackedView::boolean() const { return p_ && *p_ == kTrue; }

std::string_view PackedView::str() const {
  // A non-string gives an empty view, the same as an empty string, so callers test is_string
  // first.
  if (!p_ || *p_ != kString) return {};
  const char* p = p_ + 1;
  return get_string(p);
}

double PackedView::number() const {
  switch (type()) {
    // Integers are widened to double. A non-number gives 0.
    case Type::int64: return double(get_fixed<int64_t>(p_ + 1));
    case Type::uint64: return double(get_fixed<uint64_t>(p_ + 1));
    case Type::number: return get_fixed<double>(p_ + 1);
    default: return 0;
  }
}

int64_t PackedView::int64() const {
  switch (type()) {
    case Type::int64: return get_fixed<int64_t>(p_ + 1);
    case Type::uint64: return static_cast<int64_t>(get_fixed<uint64_t>(p_ + 1));
    // A double is truncated toward zero, so 2.9 gives 2.
    case Type::number: return static_cast<int64_t>(get_fixed<double>(p_ + 1));
    default: return 0;
  }
}

// A stored unsigned value comes back unchanged through the two casts, as int64 only reinterprets
// its bits.
uint64_t PackedView::uint64() const { return static_cast<uint64_t>(int64()); }

size_t PackedView::size() const {
  if (!p_ || (*p_ != kObject && *p_ != kArray)) return 0;
  const char* p = p_ + 1;
  // Read from the head, without walking the body.
  return read_varint(p);
}

PackedMembers PackedView::members() const {
  if (!p_ || *p_ != kObject) return {};
  const char* p = p_ + 1;
  const size_t count = read_varint(p);
  // The body length is passed over, so p then points at the first member.
  read_varint(p);
  return {p, count};
}

PackedItems PackedView::items() const {
  if (!p_ || *p_ != kArray) return {};
  const char* p = p_ + 1;
  const size_t count = read_varint(p);
  read_varint(p);
  return {p, count};
}

PackedMember PackedMembers::iterator::operator*() const {
  const char* p = at_;
  const std::string_view key = get_string(p);
  // The value starts right after the key's bytes.
  return {key, PackedView(p)};
}

PackedMembers::iterator& PackedMembers::iterator::operator++() {
  const char* p = at_;
  get_string(p);
  // Reads the key's length, then skips the value's encoding, in one jump for a container.
  at_ = skip(p);
  --left_;
  return *this;
}

PackedItems::iterator& PackedItems::iterator::operator++() {
  at_ = skip(at_);
  --left_;
  return *this;
}

PackedView PackedView::find(std::string_view key) const {
  if (!p_ || *p_ != kObject) return {};
  const char* p = p_ + 1;
  size_t left = read_varint(p);
  read_varint(p);
  // A linear walk in stored order that returns the first match. Neither encoder leaves repeated
  // keys, since Packer resolves them through Json.
  for (; left > 0; --left) {
    const std::string_view k = get_string(p);
    if (k == key) return PackedView(p);
    p = skip(p);
  }
  return {};
}

// The length of the whole encoding, from the tag to just past the value.
size_t PackedView::byte_size() const { return p_ ? static_cast<size_t>(skip(p_) - p_) : 0; }

Json PackedView::to_json() const {
  switch (type()) {
    case Type::object: {
      Json obj = Json::object();
      auto& members_out = *obj.get_ptr<Json::object_t*>();
      members_out.reserve(size());
      for (const auto& [k, v] : members()) members_out.emplace(std::string(k), v.to_json());
      return obj;
    }
    case Type::array: {
      Json arr = Json::array();
      auto& items_out = *arr.get_ptr<Json::array_t*>();
      items_out.reserve(size());
      for (const PackedView v : items()) items_out.push_back(v.to_json());
      return arr;
    }
    case Type::string: return Json(std::string(str()));
    case Type::boolean: return Json(boolean());
    case Type::int64: return Json(int64());
    // Read directly instead of through int64, so the Json keeps the unsigned kind.
    case Type::uint64: return Json(get_fixed<uint64_t>(p_ + 1));
    case Type::number: return Json(number());
    default: return Json(nullptr);
  }
}

void PackedView::write(JsonWriter& w) const {
  switch (type()) {
    case Type::object:
      w.begin_object();
      for (const auto& [k, v] : members()) {
        w.key(k);
        v.write(w);
      }
      w.end_object();
      return;
    case Type::array:
      w.begin_array();
      for (const PackedView v : items()) v.write(w);
      w.end_array();
      return;
    case Type::string: w.string(str()); return;
    case Type::boolean: w.boolean(boolean()); return;
    case Type::int64: w.integer(int64()); return;
    case Type::uint64: w.unsigned_integer(get_fixed<uint64_t>(p_ + 1)); return;
    case Type::number: w.number(number()); return;
    default: w.null(); return;
  }
}

// ---- owner ----

void PackedJson::own(std::string_view bytes) {
  // release runs first; then the bytes are copied into a new array of exactly their size.
  release();
  bits_ = reinterpret_cast<uintptr_t>(copy_bytes(bytes).release());
}

PackedJson::PackedJson(const Json& v) {
  std::string bytes;
  // The encoding is built in a temporary string and then copied, so the stored array has no spare
  // capacity.
  pack_json(v, bytes);
  own(bytes);
}

namespace {

// The encoding of `e`, in a buffer of the calling thread valid until its next call.
std::string_view pack_in_place(const simdjson::dom::element& e) {
  // Reused per thread, so packing many records allocates only when a record outgrows the buffer.
  thread_local std::string bytes;
  Packer packer(bytes);
  packer.value(e);
  return {packer.base(), packer.size()};
}

}  // namespace

PackedJson PackedJson::from_dom(const simdjson::dom::element& e) {
  PackedJson p;
  // The thread buffer is copied out at once, before another pack on this thread can overwrite it.
  p.own(pack_in_place(e));
  return p;
}

char* PackedSlab::new_block(size_t at_least) {
  constexpr size_t kBlock = size_t{1} << 20;
  // At least 1 MiB. A larger request is rounded up to an even size: 2,000,001 gives 2,000,002.
  const size_t size = std::max(kBlock, (at_least + 1) & ~size_t{1});
  blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
  at_ = blocks_.back().get();
  end_ = at_ + size;
  return at_;
}

PackedJson PackedSlab::add(const simdjson::dom::element& e) {
  Packer packer(*this);
  packer.value(e);
  // Each value starts at an even address, leaving the low bit for the borrowed mark; blocks
  // have an even size, so the rounded end stays inside the block.
  char* bytes = const_cast<char*>(packer.base());
  // The next value starts at the even offset after this one, so a 7-byte value advances at_ by 8.
  at_ = bytes + ((packer.size() + 1) & ~size_t{1});
  PackedJson p;
  // The bytes stay in the slab's blocks, so the slab must outlive this PackedJson.
  p.bits_ = reinterpret_cast<uintptr_t>(bytes) | PackedJson::kBorrowed;
  return p;
}

PackedJson::PackedJson(const PackedJson& o) {
  // A copy owns its bytes even when the source borrows them from a slab. An empty source copies
  // nothing.
  if (!o.empty()) own({o.bytes(), o.view().byte_size()});
}

PackedJson& PackedJson::operator=(const PackedJson& o) {
  if (this != &o) *this = PackedJson(o);
  return *this;
}

bool PackedJson::operator==(const PackedJson& o) const {
  const size_t n = view().byte_size();
  // Compares the encodings byte for byte, so key order and number kind both count: {"a":1,"b":2}
  // differs from {"b":2,"a":1}, and 1 differs from 1.0.
  return n == o.view().byte_size() && (n == 0 || std::memcmp(bytes(), o.bytes(), n) == 0);
}

// ---- field readers ----

int json_int(PackedView obj, const char* key, int fallback) {
  const PackedView v = obj.find(key);
  // Works like the Json reader: a double is truncated, so 8080.9 gives 8080.
  return v.is_number() ? static_cast<int>(v.int64()) : fallback;
}

double json_double(PackedView obj, const char* key, double fallback) {
  const PackedView v = obj.find(key);
  return v.is_number() ? v.number() : fallback;
}

bool json_bool(PackedView obj, const char* key, bool fallback) {
  const PackedView v = obj.find(key);
  return v.is_boolean() ? v.boolean() : fallback;
}

std::string json_string(PackedView obj, const char* key, const std::string& fallback) {
  const PackedView v = obj.find(key);
  return v.is_string() ? std::string(v.str()) : fallback;
}

std::string json_text(PackedView obj, const char* key, const std::string& fallback) {
  const PackedView v = obj.find(key);
  // Either integer kind gives its decimal digits. A double gives the fallback.
  if (v.type() == PackedView::Type::int64) return std::to_string(v.int64());
  if (v.type() == PackedView::Type::uint64) return std::to_string(v.uint64());
  return v.is_string() ? std::string(v.str()) : fallback;
}

std::optional<std::string> json_opt_string(PackedView obj, const char* key) {
  const PackedView v = obj.find(key);
  if (!v.is_string()) return std::nullopt;
  return std::string(v.str());
}

OptTime json_time(PackedView obj, const char* key) {
  const PackedView v = obj.find(key);
  // Only a string is parsed; null or any other kind is unset.
  if (!v.is_string()) return std::nullopt;
  return parse_iso_utc(v.str());
}

}  // namespace quorvel
