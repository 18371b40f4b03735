#pragma once

#include <cstdint>
#include <vector>

namespace hub {

// An image of 8-bit RGBA pixels, rows from the top: width * height * 4 bytes.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  // Whether the pixels fill the size exactly (and the size is not empty).
  bool valid() const { return width > 0 && height > 0 && rgba.size() == std::size_t{width} * height * 4; }
  bool operator==(const RgbaImage&) const = default;
};

}  // namespace hub
