#pragma once
// The 1x1 transparent GIF answered to every pixel request, and its no-cache headers.
#include <array>
#include <string_view>

namespace quorvel::tracker {

// GIF89a, 1x1, two-colour table, graphic control extension marking colour 0 transparent.
inline constexpr std::array<unsigned char, 43> kPixelGif = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

inline std::string_view pixel_gif() {
  return {reinterpret_cast<const char*>(kPixelGif.data()), kPixelGif.size()};
}

// Every load must reach the server, or repeat opens are lost in a cache.
inline constexpr const char* kNoCache = "no-store, no-cache, must-revalidate, private";

}  // namespace quorvel::tracker
