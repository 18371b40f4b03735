#include "platform/process.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

namespace hub::platform {

namespace {
struct ExePath {
  std::mutex mutex;
  bool captured = false;
  std::optional<std::filesystem::path> path;
};
ExePath& exe() {
  static ExePath* e = new ExePath;
  return *e;
}
void capture_locked(ExePath& e) {
  if (e.captured) return;
  e.captured = true;
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && !p.empty()) e.path = p;
}
}  // namespace

std::optional<std::filesystem::path> executable_path() {
  auto& e = exe();
  std::lock_guard lock(e.mutex);
  capture_locked(e);
  return e.path;
}

void capture_executable_path() {
  auto& e = exe();
  std::lock_guard lock(e.mutex);
  capture_locked(e);
}

void set_executable_path_for_testing(std::optional<std::filesystem::path> p) {
  auto& e = exe();
  std::lock_guard lock(e.mutex);
  e.captured = true;
  e.path = std::move(p);
}

namespace {
struct CommandLine {
  std::mutex mutex;
  std::optional<std::vector<std::string>> own;
  std::optional<std::vector<std::string>> posed;
};
CommandLine& command_line_state() {
  static CommandLine* c = new CommandLine;
  return *c;
}
// The arguments as the kernel keeps them: each ends with a NUL.
std::vector<std::string> read_own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}
}  // namespace

std::vector<std::string> command_line() {
  auto& c = command_line_state();
  std::lock_guard lock(c.mutex);
  if (c.posed) return *c.posed;
  if (!c.own) c.own = read_own_command_line();
  return *c.own;
}

void set_command_line_for_testing(std::optional<std::vector<std::string>> args) {
  auto& c = command_line_state();
  std::lock_guard lock(c.mutex);
  c.posed = std::move(args);
}

namespace {
// -1 asks the system; 0 and 1 are a test's answer.
std::atomic<int> g_elevated_override{-1};
}  // namespace

bool running_elevated() {
  int forced = g_elevated_override.load();
  if (forced >= 0) return forced == 1;
  return ::geteuid() == 0;
}

void set_elevated_for_testing(std::optional<bool> elevated) {
  g_elevated_override = elevated ? (*elevated ? 1 : 0) : -1;
}

}  // namespace hub::platform
