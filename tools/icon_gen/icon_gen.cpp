// Build-time tool: draws the program's mark (a cube on a dark rounded square) at the ten icon
// sizes and writes them as PNG images, plus the 16 x 16 RGBA pixels, into a C++ source; and the
// page's two pictures: the cube alone (cube.png) and the plugin's icon (kestrip.png), 256 x 256.
//
//   hub-icon-gen --cpp OUT.cpp [--png-dir DIR]
//   hub-icon-gen --page-dir DIR
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::array<int, 10> kSizes = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};

struct Point {
  double x, y;
};
struct Rgba {
  double r, g, b, a;
};

bool inside_convex(const std::vector<Point>& poly, Point p) {
  bool pos = false, neg = false;
  for (size_t i = 0; i < poly.size(); ++i) {
    const Point& a = poly[i];
    const Point& b = poly[(i + 1) % poly.size()];
    double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    if (cross > 0) pos = true;
    if (cross < 0) neg = true;
  }
  return !(pos && neg);
}

bool inside_rounded_square(Point p, double inset, double radius) {
  double lo = inset, hi = 1.0 - inset;
  if (p.x < lo || p.x > hi || p.y < lo || p.y > hi) return false;
  double cx = std::clamp(p.x, lo + radius, hi - radius);
  double cy = std::clamp(p.y, lo + radius, hi - radius);
  return (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy) <= radius * radius;
}

// The cube: three faces round centre c, r from the centre to each corner; none outside it.
std::optional<Rgba> cube(Point p, Point c, double r) {
  const double w = r * 0.866;
  const Point top{c.x, c.y - r}, ur{c.x + w, c.y - r / 2}, lr{c.x + w, c.y + r / 2}, bottom{c.x, c.y + r},
      ll{c.x - w, c.y + r / 2}, ul{c.x - w, c.y - r / 2};
  if (inside_convex({top, ur, c, ul}, p)) return Rgba{0.96, 0.96, 0.96, 1};
  if (inside_convex({ul, c, bottom, ll}, p)) return Rgba{0.62, 0.63, 0.66, 1};
  if (inside_convex({c, ur, lr, bottom}, p)) return Rgba{0.91, 0.34, 0.16, 1};
  return std::nullopt;
}

// The colour of the mark at one point of the unit square (transparent outside the tile).
Rgba sample(Point p) {
  if (!inside_rounded_square(p, 0.02, 0.22)) return {0, 0, 0, 0};
  if (auto face = cube(p, {0.5, 0.53}, 0.31)) return *face;
  // The tile: near-black with a faint lighter rim.
  bool rim = !inside_rounded_square(p, 0.045, 0.2);
  return rim ? Rgba{0.2, 0.2, 0.21, 1} : Rgba{0.07, 0.07, 0.075, 1};
}

// The brand mark of the page's title bar and its placeholder picture: the cube on nothing.
Rgba sample_cube(Point p) { return cube(p, {0.5, 0.5}, 0.47).value_or(Rgba{0, 0, 0, 0}); }

// The plugin's icon: a white K whose arms meet at an orange spark, on nothing.
Rgba sample_kestrip(Point p) {
  if (inside_convex({{0.19, 0.12}, {0.35, 0.12}, {0.35, 0.88}, {0.19, 0.88}}, p)) return {0.96, 0.96, 0.96, 1};
  if (inside_convex({{0.35, 0.47}, {0.66, 0.12}, {0.86, 0.12}, {0.35, 0.69}}, p)) return {0.96, 0.96, 0.96, 1};
  if (inside_convex({{0.46, 0.56}, {0.57, 0.44}, {0.88, 0.88}, {0.68, 0.88}}, p)) return {0.96, 0.96, 0.96, 1};
  const double dx = p.x - 0.80, dy = p.y - 0.50;
  if (dx * dx + dy * dy <= 0.075 * 0.075) return {0.91, 0.34, 0.16, 1};
  return {0, 0, 0, 0};
}

// RGBA rows from the top, 4 x 4 samples a pixel.
std::vector<unsigned char> draw(int size, Rgba (*shade)(Point) = sample) {
  std::vector<unsigned char> px(static_cast<size_t>(size) * size * 4);
  constexpr int kSub = 4;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSub; ++sy)
        for (int sx = 0; sx < kSub; ++sx) {
          Rgba s = shade({(x + (sx + 0.5) / kSub) / size, (y + (sy + 0.5) / kSub) / size});
          r += s.r * s.a;
          g += s.g * s.a;
          b += s.b * s.a;
          a += s.a;
        }
      unsigned char* o = &px[(static_cast<size_t>(y) * size + x) * 4];
      auto channel = [](double v) { return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
      o[0] = a > 0 ? channel(r / a) : 0;
      o[1] = a > 0 ? channel(g / a) : 0;
      o[2] = a > 0 ? channel(b / a) : 0;
      o[3] = channel(a / (kSub * kSub));
    }
  return px;
}

void put_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put_u32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  put_u32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

std::string png(int size, const std::vector<unsigned char>& rgba) {
  std::string raw;
  for (int y = 0; y < size; ++y) {
    raw.push_back('\0');  // no filter
    raw.append(reinterpret_cast<const char*>(&rgba[static_cast<size_t>(y) * size * 4]), static_cast<size_t>(size) * 4);
  }
  uLongf zsize = compressBound(raw.size());
  std::string z(zsize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(z.data()), &zsize, reinterpret_cast<const Bytef*>(raw.data()), raw.size(),
                9) != Z_OK) {
    std::cerr << "hub-icon-gen: zlib failed\n";
    std::exit(1);
  }
  z.resize(zsize);
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put_u32(ihdr, static_cast<uint32_t>(size));
  put_u32(ihdr, static_cast<uint32_t>(size));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter choice, no interlace
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", "");
  return out;
}

std::string byte_list(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%u,", static_cast<unsigned char>(bytes[i]));
    out += buf;
    if (i % 24 == 23) out += "\n";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  if (opt.count("--page-dir")) {
    const fs::path dir = opt["--page-dir"];
    fs::create_directories(dir);
    std::ofstream(dir / "cube.png", std::ios::binary | std::ios::trunc) << png(256, draw(256, sample_cube));
    std::ofstream(dir / "kestrip.png", std::ios::binary | std::ios::trunc) << png(256, draw(256, sample_kestrip));
    return 0;
  }
  if (!opt.count("--cpp")) {
    std::cerr << "hub-icon-gen: missing --cpp\n";
    return 1;
  }
  std::ostringstream c;
  c << "// Generated by hub-icon-gen; do not edit.\n#include \"context/app_context.h\"\n\n"
    << "namespace hub::context {\nnamespace {\n\n";
  std::string rgba16;
  for (int size : kSizes) {
    std::vector<unsigned char> px = draw(size);
    if (size == 16) rgba16.assign(px.begin(), px.end());
    std::string file = png(size, px);
    if (opt.count("--png-dir")) {
      fs::create_directories(opt["--png-dir"]);
      std::ofstream(fs::path(opt["--png-dir"]) / ("icon-" + std::to_string(size) + ".png"), std::ios::binary) << file;
    }
    c << "const unsigned char kPng" << size << "[] = {\n" << byte_list(file) << "};\n";
  }
  c << "const unsigned char kRgba16[] = {\n" << byte_list(rgba16) << "};\n";
  c << "const IconImage kIcons[] = {\n";
  for (int size : kSizes) c << "    {" << size << ", kPng" << size << "},\n";
  c << "};\n\n}  // namespace\n\n"
    << "std::span<const IconImage> program_icons() { return kIcons; }\n"
    << "RgbaImage default_window_icon() { return {16, 16, {std::begin(kRgba16), std::end(kRgba16)}}; }\n\n"
    << "}  // namespace hub::context\n";
  fs::path out = opt["--cpp"];
  fs::create_directories(out.parent_path());
  std::ofstream(out, std::ios::binary | std::ios::trunc) << c.str();
  return 0;
}
