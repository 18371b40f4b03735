// list_engines plus list_projects on a fixture machine with 20 engines and 10, 100 or 1,000
// project records, against a loop that makes only the file probes those rows need (the
// descriptor's stat and the writability probe). Prints both and their ratio for each size, so the
// table shows how the cost grows with the records. Each size runs the lists and then the probes,
// three times over, and the table takes the medians: the machine is shared, and a lone run of
// either can be off by half.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "installs/records.h"
#include "installs/rows.h"
#include "installs/work_folders.h"
#include "platform/fs.h"
#include "support/backend.h"
#include "support/engines.h"

namespace {

namespace stdfs = std::filesystem;
using namespace hub;

constexpr int kEngines = 20;

// The machine of one size: engines on a drive root, each with the plugin; projects with records.
struct Fixture {
  test::FixtureMachine machine;
  test::Backend backend;
  context::BuildConfig config = backend.config();
  std::vector<std::string> plugin_folders;

  explicit Fixture(int projects) {
    for (int minor = 0; minor < kEngines; ++minor) {
      auto root = machine.c / "Epic Games" / ("UE_5." + std::to_string(minor));
      test::make_engine(root, 5, minor);
      auto plugin = root / "Engine" / "Plugins" / "Marketplace" / "Kestrip";
      test::write_descriptor(plugin, "1.4.2");
      plugin_folders.push_back(plugin.string());
      backend.put("Kestrip_v1.5.0_UE5." + std::to_string(minor) + ".zip", std::string(1000, 'k'));
    }
    for (int i = 0; i < projects; ++i) {
      auto plugin = machine.box.root() / "Projects" / ("Game" + std::to_string(i)) / "Plugins" / "Kestrip";
      test::write_descriptor(plugin, "1.4.2");
      installs::write_install_record(plugin.string(), "5." + std::to_string(i % kEngines), "1.4.2");
      plugin_folders.push_back(plugin.string());
    }
  }
};

// One machine at a time, made once for all runs of its size (1,000 records take seconds to write).
std::unique_ptr<Fixture> current;
int made_for = -1;

Fixture& fixture(int projects) {
  if (made_for != projects) {
    current.reset();
    current = std::make_unique<Fixture>(projects);
    made_for = projects;
  }
  return *current;
}

void BM_Lists(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto engines = installs::list_engine_rows(f.config);
    auto projects = installs::list_project_rows(f.config);
    if (engines.size() != kEngines || projects.size() != static_cast<size_t>(state.range(0)))
      state.SkipWithError("the lists do not show the fixture");
    benchmark::DoNotOptimize(engines.data());
    benchmark::DoNotOptimize(projects.data());
  }
}

void BM_Probes(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int writable = 0;
    for (const auto& folder : f.plugin_folders) {
      auto info = platform::fs::stat(stdfs::path(folder) / "Kestrip.uplugin");
      benchmark::DoNotOptimize(info);
      writable += installs::folder_is_writable(folder);
    }
    benchmark::DoNotOptimize(writable);
  }
}

constexpr int kSizes[] = {10, 100, 1000};

// The lists and the probes of one size side by side, so that both halves of a ratio run at
// nearly the same time; the small sizes take more iterations, as one of them is a few ms.
void register_sizes() {
  for (int n : kSizes) {
    const int iterations = n < 1000 ? 50 : 10;
    for (auto* b :
         {benchmark::RegisterBenchmark("BM_Lists", BM_Lists), benchmark::RegisterBenchmark("BM_Probes", BM_Probes)})
      b->Arg(n)->Iterations(iterations)->Repetitions(3)->Unit(benchmark::kMillisecond);
  }
}

// The console report, and the median time per iteration of each benchmark and size for the table.
class Collecting : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        times[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  register_sizes();
  benchmark::Initialize(&argc, argv);
  Collecting reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-10s %14s %14s %8s   (medians of 3 runs)\n", "records", "lists (ms)", "probes (ms)", "ratio");
  for (int n : kSizes) {
    auto lists = reporter.times.find("BM_Lists/" + std::to_string(n));
    auto probes = reporter.times.find("BM_Probes/" + std::to_string(n));
    if (lists == reporter.times.end() || probes == reporter.times.end()) continue;
    std::printf("%-10d %14.2f %14.2f %8.1f\n", n, lists->second, probes->second, lists->second / probes->second);
  }
  current.reset();
  benchmark::Shutdown();
  return 0;
}
