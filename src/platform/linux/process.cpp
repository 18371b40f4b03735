/*
 * Answers three questions about the running process: where its executable is, what arguments it
 * was given and whether it runs as root. The first two are read from /proc once and then kept in
 * process-wide state behind a lock; the third is asked of the kernel on every call. Each has a
 * setter for tests whose value is taken in place of the real one.
 */
#include "platform/process.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/locked.h"

namespace hub::platform {

namespace {
struct ExePath {
  // Set before the link is read, so a failure is remembered as well and later callers get the same
  // error.
  bool captured = false;
  std::optional<std::filesystem::path> path;
  // ENOENT stands when the link reads as empty without an error, or when a test sets no path.
  int error = ENOENT;  // why path is none
};
Locked<ExePath>& exe() { return process_wide<ExePath>(); }
void capture_locked(ExePath& e) {
  if (e.captured) return;
  e.captured = true;
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && !p.empty())
    e.path = p;
  else if (ec)
    e.error = ec.value();
}
}  // namespace

SysResult<std::filesystem::path> executable_path() {
  return exe().with([](ExePath& e) -> SysResult<std::filesystem::path> {
    capture_locked(e);
    if (!e.path) return sys_fail_errno(e.error);
    return *e.path;
  });
}

void capture_executable_path() { exe().with(capture_locked); }

void set_executable_path_for_testing(std::optional<std::filesystem::path> p) {
  // A test that passes no path does not bring the real one back: captured is already true, so
  // executable_path fails with ENOENT.
  exe().set({.captured = true, .path = std::move(p)});
}

namespace {
// The arguments as read once from the kernel.
struct OwnCommandLine {
  std::optional<std::vector<std::string>> args;
};
struct CommandLineSeam;
TestOverride<std::vector<std::string>>& command_line_override() {
  return test_override<std::vector<std::string>, CommandLineSeam>();
}
// The arguments as the kernel keeps them: each ends with a NUL.
std::vector<std::string> read_own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    // Text without a closing NUL still counts as an argument. "a\0\0" gives "a" and then an empty
    // argument, which is kept.
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}
}  // namespace

std::vector<std::string> command_line() {
  if (auto posed = command_line_override().get()) return *posed;
  return process_wide<OwnCommandLine>().with([](OwnCommandLine& c) {
    if (!c.args) c.args = read_own_command_line();
    return *c.args;
  });
}

void set_command_line_for_testing(std::optional<std::vector<std::string>> args) {
  command_line_override().set(std::move(args));
}

namespace {
struct ElevatedSeam;
TestOverride<bool>& elevated_override() { return test_override<bool, ElevatedSeam>(); }
}  // namespace

bool running_elevated() {
  if (auto posed = elevated_override().get()) return *posed;
  // The effective user counts, so a set-user-ID root program is elevated whoever started it.
  return ::geteuid() == 0;
}

void set_elevated_for_testing(std::optional<bool> elevated) { elevated_override().set(elevated); }

}  // namespace hub::platform
