// The unpacking of a 200 MiB plugin build in the program's own process (the entry check, then the
// writing), against bsdtar -xf on the same file. Alternating runs into fresh folders; prints the
// medians and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "installs/archive.h"
#include "platform/fs.h"
#include "platform/spawn.h"
#include "support/temp_root.h"
#include "support/zip_file.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = hub::platform::fs;
namespace stdfs = std::filesystem;

constexpr std::uint64_t kBuildBytes = 200ull << 20;
constexpr int kRuns = 7;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

}  // namespace

int main() {
  hub::test::TempRoot root;
  // The shape of a real build: the descriptor, a few small files and four large binaries of random bytes.
  std::mt19937_64 random(7);
  auto entries = hub::test::plugin_build_entries("2.0");
  for (int i = 0; i < 4; ++i) {
    std::string data(kBuildBytes / 4, '\0');
    for (std::size_t k = 0; k + 8 <= data.size(); k += 8) {
      std::uint64_t x = random();
      std::memcpy(data.data() + k, &x, 8);
    }
    entries.push_back({"Kestrip/Binaries/Linux/libKestrip-part" + std::to_string(i) + ".so", std::move(data)});
  }
  const auto zip = root / "Kestrip_v2.0_UE5.4.zip";
  hub::test::write_zip(zip, entries);
  entries.clear();

  std::vector<double> ours, tool;
  for (int run = 0; run < kRuns; ++run) {
    const auto mine = root / ("ours_" + std::to_string(run)), theirs = root / ("bsdtar_" + std::to_string(run));
    (void)fs::create_directories(mine);
    (void)fs::create_directories(theirs);
    auto t0 = Clock::now();
    auto r = hub::installs::unzip_with_tar(zip, mine);
    ours.push_back(ms_since(t0));
    if (!r) {
      std::fprintf(stderr, "unpack failed: %s\n", r.error().c_str());
      return 1;
    }
    t0 = Clock::now();
    auto t = hub::platform::run({"/usr/bin/bsdtar", {"-xf", zip.string(), "-C", theirs.string()}});
    tool.push_back(ms_since(t0));
    if (!t || t->code != 0) {
      std::fprintf(stderr, "bsdtar failed\n");
      return 1;
    }
    (void)fs::remove_all(mine);
    (void)fs::remove_all(theirs);
  }
  const double a = median(ours), b = median(tool);
  std::printf("200 MiB plugin build, %d runs each\n", kRuns);
  std::printf("unzip_with_tar (check, then unpack):  median %.0f ms\n", a);
  std::printf("bsdtar -xf:                           median %.0f ms\n", b);
  std::printf("ratio: %.2fx\n", a / b);
  return 0;
}
