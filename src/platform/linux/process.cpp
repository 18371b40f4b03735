#include "platform/process.h"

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

}  // namespace hub::platform
