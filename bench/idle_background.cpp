// The program idle in the tray with its background update loop running, and then with its window
// shown: CPU time of the program and of its web processes over each span, their wake-ups, and
// their memory, on a private virtual display and session bus against the loopback backend.
//
//   bench_idle_background [seconds per span (default 180)] [normal wait of the loop in ms]
//                         [seconds to settle after start (default 5)]
//
// The loop keeps the program's own timings (first pass after 15 s, then every 3 hours) unless the
// second argument shortens the normal wait, to show what each pass costs.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "common/json.h"
#include "hubdata/settings.h"
#include "platform/spawn.h"
#include "support/plugin_fixture.h"
#include "support/process_tree.h"
#include "support/program_run.h"
#include "support/temp_root.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Usage {
  double program_cpu_s = 0;                   // the program's own process
  double web_cpu_s = 0;                       // the processes below it
  std::map<std::string, double> cpu_by_name;  // every process of the tree, by its name
  std::map<std::string, long> switches;       // voluntary context switches (wake-ups) by thread
  long pss_kib = 0;
};

double cpu_seconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long status_value(const std::filesystem::path& file, const std::string& key) {
  std::ifstream in(file);
  std::string k;
  long v = 0;
  while (in >> k) {
    if (k == key) {
      in >> v;
      return v;
    }
    std::string skip;
    std::getline(in, skip);
  }
  return 0;
}

Usage usage(int pid) {
  Usage u;
  for (int p : hub::test::process_tree(pid)) {
    const double cpu = cpu_seconds(p);
    (p == pid ? u.program_cpu_s : u.web_cpu_s) += cpu;
    const std::filesystem::path proc = "/proc/" + std::to_string(p);
    std::ifstream comm(proc / "comm");
    std::string name;
    std::getline(comm, name);
    u.cpu_by_name[name + " (" + std::to_string(p) + ")"] += cpu;
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator(proc / "task", ec))
      u.switches[t.path().filename().string()] = status_value(t.path() / "status", "voluntary_ctxt_switches:");
    u.pss_kib += status_value(proc / "smaps_rollup", "Pss:");
  }
  return u;
}

struct Span {
  double seconds = 0;
  Usage start, end;
};

Span idle_for(int pid, std::chrono::seconds span) {
  Span s;
  s.start = usage(pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(span);
  s.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  s.end = usage(pid);
  return s;
}

// Wake-ups of the threads alive at the end of the span (a thread that ended takes its count along).
long wakeups(const Span& s) {
  long n = 0;
  for (const auto& [tid, count] : s.end.switches) {
    auto before = s.start.switches.find(tid);
    n += count - (before == s.start.switches.end() ? 0 : before->second);
  }
  return n;
}

void report(const char* name, const Span& s) {
  const double program = s.end.program_cpu_s - s.start.program_cpu_s;
  const double web = s.end.web_cpu_s - s.start.web_cpu_s;
  std::printf("%-16s %8.0f s %10.3f s %7.4f %% %10.3f s %7.4f %% %9.2f/s %8.1f MB\n", name, s.seconds, program,
              100.0 * program / s.seconds, web, 100.0 * web / s.seconds, static_cast<double>(wakeups(s)) / s.seconds,
              s.end.pss_kib / 1024.0);
  for (const auto& [process, cpu] : s.end.cpu_by_name) {
    auto before = s.start.cpu_by_name.find(process);
    const double used = cpu - (before == s.start.cpu_by_name.end() ? 0.0 : before->second);
    if (used > 0) std::printf("    %-40s %8.3f s\n", process.c_str(), used);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds span(argc > 1 ? std::max(10, std::atoi(argv[1])) : 180);
  const long normal_ms = argc > 2 ? std::atol(argv[2]) : 10800000;
  const std::chrono::seconds settle(argc > 3 ? std::max(0, std::atoi(argv[3])) : 5);

  hub::test::Sandbox box;
  hub::test::DesktopRun run(box, {.notifications = true});
  if (!run.problem().empty()) {
    std::cerr << run.problem() << "\n";
    return 1;
  }

  // A release store with something in it and nothing due, and a finished first-run setup: every
  // pass reads the list, finds nothing to do, tells the page and checks the program's version.
  hub::test::PluginReleases releases;
  releases.publish("1.4.2", "5.4");
  releases.backend.put("SkarnelHub_v2.1.7_linux64", "the running version");
  (void)hub::hubdata::update_settings([](hub::hubdata::Settings& s) { s.setup_done = true; });
  const auto full = releases.config();
  hub::context::BuildConfig config;
  config.backend_url = full.backend_url;
  config.api_key = full.api_key;
  config.site_origin = "https://skarnel.test";
  config.public_key = full.public_key;
  config.ca_file = full.ca_file;
  run.configure(config, {{15000, static_cast<std::uint64_t>(normal_ms), 120000}});

  if (!run.start(HUB_TEST_PROGRAM, {"--tray"})) {
    std::cerr << "could not start " << HUB_TEST_PROGRAM << "\n";
    return 1;
  }
  const int pid = static_cast<int>(run.child().pid());
  const std::string item = run.wait_tray();
  if (item.empty()) {
    std::cerr << "the tray item never registered\n";
    return 1;
  }
  std::this_thread::sleep_for(settle);  // start-up done; the first pass comes 15 s after it
  const Span hidden = idle_for(pid, span);
  const auto list_requests = [&] {
    int n = 0;
    for (const auto& r : releases.backend.requests())
      if (r.target.starts_with("/storage/v1/object/list/")) ++n;
    return n;
  };
  const int hidden_lists = list_requests();

  run.tray().activate(item);  // a left click on the tray icon
  (void)run.wait_window(10s);
  std::this_thread::sleep_for(5s);  // the page paints once
  const Span shown = idle_for(pid, span);
  run.end();

  std::printf("idle spans of %lld s; loop: first pass after 15 s, then every %ld ms\n",
              static_cast<long long>(span.count()), normal_ms);
  std::printf("%-16s %10s %12s %9s %12s %9s %11s %11s\n", "", "span", "program CPU", "of core", "web CPU", "of core",
              "wake-ups", "memory");
  report("hidden (--tray)", hidden);
  report("window shown", shown);
  std::printf("release-list requests while hidden: %d (the loop's passes and the page's lists)\n", hidden_lists);
  return 0;
}
