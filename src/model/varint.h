#pragma once
// Unsigned integers in seven bits a byte, low bits first, the high bit marking that more
// follow: lengths and counts in packed records take one byte when under 128.
#include <cstdint>
#include <string>

namespace quorvel {

// Writes `v` at `p` (at most 10 bytes) and returns the end.
inline char* write_varint(char* p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<char>(v);
  return p;
}

inline void append_varint(std::string& out, uint64_t v) {
  char bytes[10];
  out.append(bytes, write_varint(bytes, v));
}

// Reads the integer at `p` and moves `p` past it.
inline uint64_t read_varint(const char*& p) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(*p++);
    v |= uint64_t(b & 0x7f) << shift;
    if (!(b & 0x80)) return v;
  }
}

}  // namespace quorvel
