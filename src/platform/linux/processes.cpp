#include "platform/processes.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "platform/fs.h"

namespace hub::platform {

namespace {

std::optional<std::uint32_t> pid_of(const std::string& name) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), v);
  if (ec != std::errc() || end != name.data() + name.size() || v == 0) return std::nullopt;
  return v;
}

std::optional<std::string> read_link(const std::string& p) {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  // A program whose file was replaced while it runs (an engine update) still names its old path.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.ends_with(kDeleted)) buf.resize(buf.size() - kDeleted.size());
  return buf;
}

// The state letter of /proc/PID/stat comes after the name in parentheses, which may hold anything.
bool has_ended(const std::string& proc) {
  auto stat = fs::read_file(proc + "/stat", 4096);
  if (!stat) return true;  // gone while we looked
  auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return false;
  char state = (*stat)[close + 2];
  return state == 'Z' || state == 'X';
}

std::string base_name(std::string_view p) {
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

}  // namespace

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

SysResult<std::vector<ProcessEntry>> process_snapshot() {
  auto names = fs::list_dir("/proc");
  if (!names) return sys_fail(names.error());
  std::vector<ProcessEntry> out;
  for (const auto& name : *names) {
    auto pid = pid_of(name);
    if (!pid) continue;
    const std::string proc = "/proc/" + name;
    if (has_ended(proc)) continue;
    ProcessEntry e;
    e.pid = *pid;
    if (auto exe = read_link(proc + "/exe")) {
      e.image_path = *exe;
      e.image_name = base_name(*exe);
    } else if (auto cmdline = fs::read_file(proc + "/cmdline", 65536)) {
      e.image_name = base_name(std::string_view(cmdline->c_str()));
    }
    if (e.image_name.empty()) continue;
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return out;
}

}  // namespace hub::platform
