// The install of a 200 MiB plugin build from the loopback backend (release list, download,
// signature check, unpack, swap, record), against the same work done by the tools themselves:
// curl -o for the build and its signature, minisign -V, bsdtar -xf. Both in one run, on the same
// file; prints the medians and their ratio, and the install's peak memory (what the process held at
// most during an install, above what it held before), which must not grow with the build.
//   bench_plugin_install [MiB]   the build's size, 200 when not given
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "installs/install.h"
#include "platform/fs.h"
#include "platform/spawn.h"
#include "support/plugin_fixture.h"
#include "support/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = hub::platform::fs;
namespace stdfs = std::filesystem;

constexpr int kRuns = 3;

// Takes the list by value, so sorting leaves the caller's order alone. The list must not be empty.
// With three runs it returns index 1, the middle value; an even count would give the upper of the
// two middle ones.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A tool that could not be started and one that exited with a code other than 0 both give false.
bool run_tool(const stdfs::path& program, std::vector<std::string> args) {
  auto r = hub::platform::run({program, std::move(args)});
  return r && r->code == 0;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

// Sets the process's peak resident size back to what it holds now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t build_bytes = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200) << 20;
  hub::test::Sandbox box;
  hub::test::PluginReleases releases;

  // A build of the real shape: the descriptor and a few large binaries of random bytes.
  std::mt19937_64 random(7);
  auto entries = hub::test::plugin_build_entries("2.0");
  const std::uint64_t piece = build_bytes / 4;
  for (int i = 0; i < 4; ++i) {
    std::string data(piece, '\0');
    for (std::size_t k = 0; k + 8 <= data.size(); k += 8) {
      std::uint64_t x = random();
      std::memcpy(data.data() + k, &x, 8);
    }
    entries.push_back({"Kestrip/Binaries/Linux/libKestrip-part" + std::to_string(i) + ".so", std::move(data)});
  }
  const std::string name = hub::test::PluginReleases::build_name("2.0", "5.4");
  const auto zip = box.root() / name;
  hub::test::write_zip(zip, entries);
  entries.clear();
  releases.key.sign_file(zip);
  releases.backend.put_file(name, zip);
  releases.backend.put_file(name + ".minisig", zip.string() + ".minisig");
  const auto size = fs::stat(zip)->size;
  const auto config = releases.config();

  std::vector<double> ours, tools;
  long peak_kib = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto engine = box.root() / ("UE_5.4_" + std::to_string(run));
    hub::test::make_engine(engine, 5, 4);
    hub::test::put_plugin(engine / "Engine/Plugins/Marketplace/Kestrip", "1.0");
    reset_peak();
    const long before_kib = status_kib("VmRSS");
    auto t0 = Clock::now();
    auto r = hub::installs::install_plugin(config, (engine / "Engine/Plugins/Marketplace/Kestrip").string(), "5.4");
    auto t1 = Clock::now();
    peak_kib = std::max(peak_kib, status_kib("VmHWM") - before_kib);
    if (!r) {
      std::fprintf(stderr, "install failed: %s\n", r.error().c_str());
      return 1;
    }
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());

    auto work = box.root() / ("tools_" + std::to_string(run));
    (void)fs::create_directories(work / "out");
    const std::string url = releases.backend.public_url(name);
    auto t2 = Clock::now();
    bool ok = run_tool("/usr/bin/curl", {"-sSf", "--cacert", config.ca_file, "-o", (work / name).string(), url}) &&
              run_tool("/usr/bin/curl", {"-sSf", "--cacert", config.ca_file, "-o", (work / name).string() + ".minisig",
                                         url + ".minisig"}) &&
              run_tool("/usr/bin/minisign", {"-V", "-q", "-P", config.public_key, "-m", (work / name).string()}) &&
              run_tool("/usr/bin/bsdtar", {"-xf", (work / name).string(), "-C", (work / "out").string()});
    auto t3 = Clock::now();
    if (!ok) {
      std::fprintf(stderr, "the tools failed\n");
      return 1;
    }
    tools.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    (void)fs::remove_all(work);
  }

  const double a = median(ours), b = median(tools);
  std::printf("plugin build: %.1f MiB, %d runs each\n", static_cast<double>(size) / (1 << 20), kRuns);
  std::printf("install_plugin (list, download, verify, unpack, swap, record): median %.0f ms\n", a);
  std::printf("curl -o (build and signature) + minisign -V + bsdtar -xf:       median %.0f ms\n", b);
  std::printf("ratio install / tools: %.2f\n", a / b);
  std::printf("install peak memory above the process's own: %.1f MiB (largest of the runs)\n", peak_kib / 1024.0);
  return 0;
}
