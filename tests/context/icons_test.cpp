/*
 * Checks the program's icons by unpacking their PNG data with zlib and looking at the pixels. A
 * small chunk walker turns an icon into plain RGBA rows, which the test then probes at the corner
 * and the centre and compares with the raw default icon.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "context/app_context.h"

namespace hub::context {
namespace {

uint32_t be32(const unsigned char* p) {
  // PNG stores numbers with the high byte first. The casts come before the shifts so that a top
  // byte of 0x80 or more does not overflow a signed int.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The RGBA rows of one of our PNG files (one IDAT, 8-bit RGBA, filter 0 on every row).
std::vector<unsigned char> decode(const IconImage& icon) {
  const unsigned char* p = icon.png.data();
  EXPECT_EQ(std::memcmp(p, "\x89PNG\r\n\x1a\n", 8), 0);
  std::string idat;
  // Chunks follow the 8-byte signature. Each has a 4-byte length, a 4-byte type, the data and a
  // 4-byte checksum, so data starts at +8 and the next chunk is 12 + len further on.
  for (size_t at = 8; at + 8 <= icon.png.size();) {
    uint32_t len = be32(p + at);
    std::string type(reinterpret_cast<const char*>(p + at + 4), 4);
    if (type == "IHDR") {
      EXPECT_EQ(be32(p + at + 8), uint32_t(icon.size));
      EXPECT_EQ(be32(p + at + 12), uint32_t(icon.size));
      EXPECT_EQ(p[at + 16], 8);  // bits per channel
      EXPECT_EQ(p[at + 17], 6);  // RGBA
    }
    if (type == "IDAT") idat.append(reinterpret_cast<const char*>(p + at + 8), len);
    at += 12 + len;
  }
  // A row is one filter byte plus four bytes per pixel: for size 16 that is 65 bytes, 1040 in all.
  std::vector<unsigned char> raw(size_t(icon.size) * (icon.size * 4 + 1));
  uLongf raw_size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()), Z_OK);
  std::vector<unsigned char> rgba;
  for (int y = 0; y < icon.size; ++y) {
    const unsigned char* row = &raw[size_t(y) * (icon.size * 4 + 1)];
    EXPECT_EQ(row[0], 0);
    rgba.insert(rgba.end(), row + 1, row + 1 + icon.size * 4);
  }
  return rgba;
}

TEST(ProgramIcon, TenSizesAndTheDefaultIconIsTheFirstPixelForPixel) {
  auto icons = program_icons();
  const int want[] = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};
  ASSERT_EQ(icons.size(), 10u);
  for (size_t i = 0; i < icons.size(); ++i) {
    EXPECT_EQ(icons[i].size, want[i]);
    auto px = decode(icons[i]);
    const int s = icons[i].size;
    // Alpha is the fourth byte of a pixel, hence + 3.
    auto alpha = [&](int x, int y) { return px[(size_t(y) * s + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0) << s;  // a rounded tile: the corner stays clear
    EXPECT_EQ(alpha(s / 2, s / 2), 255) << s;
  }
  RgbaImage def = default_window_icon();
  EXPECT_EQ(def.width, 16u);
  EXPECT_EQ(def.height, 16u);
  // 16 x 16 pixels of four bytes. Asserted because the comparison below reads as many bytes from
  // this buffer as the first icon has.
  ASSERT_EQ(def.rgba.size(), 1024u);
  EXPECT_TRUE(def.valid());
  auto first = decode(icons[0]);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), def.rgba.begin()));
}

}  // namespace
}  // namespace hub::context
