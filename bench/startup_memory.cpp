// Cold start to first paint, and the memory of the program with its web processes (shown, then
// hidden), each against a bare WebKitGTK window that loads a static page of the same size, in one
// run on a private virtual display and session bus. Prints the measurements and their ratios; and,
// to tell the program's own cost from its page's, the same against a bare window that draws as the
// program draws and against one that shows the program's own page files (with no native side, so
// that the page's commands go unanswered).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "context/assets.h"
#include "platform/graphics.h"
#include "platform/spawn.h"
#include "support/process_tree.h"
#include "support/program_run.h"
#include "support/temp_root.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Painted: the mapped window shows at least three colours in a grid of samples.
bool painted(hub::test::XView& x, xcb_window_t w) { return x.viewable(w) && x.look(w).colours >= 3; }

// Proportional set size in KiB over the tree.
long pss_kib(int pid) {
  long total = 0;
  for (int p : hub::test::process_tree(pid)) {
    std::ifstream in("/proc/" + std::to_string(p) + "/smaps_rollup");
    std::string key;
    long value;
    std::string unit;
    while (in >> key) {
      if (key == "Pss:") {
        in >> value >> unit;
        total += value;
        break;
      }
      std::string skip;
      std::getline(in, skip);
    }
  }
  return total;
}

struct Sample {
  double first_paint_ms = 0;
  long shown_kib = 0;
  long hidden_kib = 0;
};

std::optional<Sample> measure(hub::test::DesktopRun& run, const std::filesystem::path& program,
                              std::vector<std::string> args, const std::string& title) {
  hub::test::XView& x = run.x();
  const auto t0 = Clock::now();
  if (!run.start(program, std::move(args))) return std::nullopt;
  auto* child = &run.child();
  Sample s;
  xcb_window_t w = 0;
  bool ok = false;
  while (Clock::now() - t0 < 60s) {
    if (!w) w = x.find(title);
    if (w && painted(x, w)) {
      ok = true;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (ok) {
    s.first_paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::this_thread::sleep_for(2s);  // let the web processes settle
    s.shown_kib = pss_kib(static_cast<int>(child->pid()));
    x.request_close(w);
    std::this_thread::sleep_for(3s);
    s.hidden_kib = pss_kib(static_cast<int>(child->pid()));
  }
  run.end();
  if (!ok) return std::nullopt;
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  hub::test::Sandbox box;
  // No tray host: each window is measured on its own, the program's as the bare ones.
  hub::test::DesktopRun run(box, {.tray = false});
  if (!run.problem().empty()) {
    std::cerr << run.problem() << "\n";
    return 1;
  }

  // A static page of the same size as the program's page.
  const auto index = hub::context::embedded_asset_table().get("/index.html").value_or("");
  std::string page =
      "<!doctype html><html><body style=\"background:#0a0a0a;color:#eee;font:16px sans-serif\">"
      "<h1>Bare WebView</h1><p>A static page of the same size.</p><!--";
  while (page.size() + 20 < index.size()) page += 'x';
  page += "--></body></html>";
  const auto page_file = box.root() / "page.html";
  std::ofstream(page_file) << page;

  // The program's page files as it serves them, for a bare window to load from disk.
  const auto page_dir = box.root() / "page";
  const auto& table = hub::context::embedded_asset_table();
  for (const auto& entry : table.entries()) {
    const auto file = page_dir / std::filesystem::path(entry.key).relative_path();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << table.get(entry.key).value_or("");
  }
  const std::string page_address = "file://" + (page_dir / "index.html").string();

  // The program draws with Skia on the CPU where there is no GPU; a bare window does so only when told.
  const bool cpu_drawing = !hub::platform::has_gpu_renderer();
  constexpr const char* kCpuDrawing = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  box.env().unset(kCpuDrawing);

  struct Series {
    std::vector<double> paint, shown, hidden;
    void add(const Sample& s) {
      paint.push_back(s.first_paint_ms);
      shown.push_back(s.shown_kib / 1024.0);
      hidden.push_back(s.hidden_kib / 1024.0);
    }
  };
  Series hub, bare, bare_cpu, bare_page;
  for (int i = 0; i < runs; ++i) {
    // Each cold start gets a fresh data folder, as a first start on a machine would.
    std::filesystem::remove_all(box.local_app_data());
    auto h = measure(run, HUB_PROGRAM, {}, "Skarnel Hub");
    auto b = measure(run, HUB_BARE_PROGRAM, {page_file.string()}, "Bare WebView");
    if (cpu_drawing) box.env().set(kCpuDrawing, "1");
    auto c = cpu_drawing ? measure(run, HUB_BARE_PROGRAM, {page_file.string()}, "Bare WebView") : b;
    auto p = measure(run, HUB_BARE_PROGRAM, {"--uri", page_address}, "Bare WebView");
    box.env().unset(kCpuDrawing);
    if (!h || !b || !c || !p) {
      std::cerr << "a window never painted\n";
      return 1;
    }
    hub.add(*h);
    bare.add(*b);
    bare_cpu.add(*c);
    bare_page.add(*p);
  }
  std::printf("runs: %d (medians), page of %zu bytes; %s\n", runs, index.size(),
              cpu_drawing ? "no GPU here: the program draws with Skia on the CPU" : "drawing on the GPU");
  auto table_against = [&](const char* title, const Series& other) {
    std::printf("\n%s\n%-32s %12s %12s %8s\n", title, "", "skarnel-hub", "bare", "ratio");
    auto row = [](const char* name, const std::vector<double>& a, const std::vector<double>& b, const char* unit) {
      std::printf("%-32s %9.1f %-2s %9.1f %-2s %7.2fx\n", name, median(a), unit, median(b), unit,
                  median(a) / median(b));
    };
    row("cold start to first paint", hub.paint, other.paint, "ms");
    row("memory (PSS), window shown", hub.shown, other.shown, "MB");
    row("memory (PSS), window hidden", hub.hidden, other.hidden, "MB");
  };
  table_against("against a bare window with a static page of the same size, WebKit's own drawing", bare);
  if (cpu_drawing) table_against("against the same bare window drawing as the program draws", bare_cpu);
  table_against("against a bare window with the program's own page files, drawing as the program draws", bare_page);
  return 0;
}
