/*
 * Lists the running processes from /proc and tells whether a process id is in use. The snapshot
 * walks the numbered folders, leaves out processes that have ended and names the others by their
 * exe link or, failing that, by their first argument. The parent ids gathered on the way let a
 * test narrow the list to one process and its descendants. Processes come and go during the walk,
 * so the list is not a picture of a single instant.
 */
#include "platform/processes.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>

#include "common/locked.h"
#include "platform/fs.h"

namespace hub::platform {

namespace {

std::optional<std::uint32_t> pid_of(const std::string& name) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), v);
  // The whole name has to be a number: "123" gives 123, while "self", "12a", "0" and a number too
  // big for 32 bits give none.
  if (ec != std::errc() || end != name.data() + name.size() || v == 0) return std::nullopt;
  return v;
}

std::optional<std::string> read_link(const std::string& p) {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
  // readlink cuts a long target without an error, so a result that fills the buffer is refused as
  // possibly incomplete.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  // A program whose file was replaced while it runs (an engine update) still names its old path.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.ends_with(kDeleted)) buf.resize(buf.size() - kDeleted.size());
  return buf;
}

struct StatLine {
  bool ended = false;
  std::uint32_t parent = 0;
};

// The state letter and the parent's id of /proc/PID/stat come after the name in parentheses,
// which may hold anything.
StatLine read_stat(const std::string& proc) {
  auto stat = fs::read_file(proc + "/stat", 4096);
  if (!stat) return {true, 0};  // gone while we looked
  // The last parenthesis ends the name even if the name holds some itself. In "7 (a) b) S 1 ..."
  // the state is "S", two characters further on, and the parent is 1.
  auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return {};
  StatLine line;
  char state = (*stat)[close + 2];
  // Z is a zombie and X a dead process: the id is still listed, but no program runs under it.
  line.ended = state == 'Z' || state == 'X';
  std::string_view rest = std::string_view(*stat).substr(close + 3);
  auto space = rest.find(' ');
  if (space != std::string_view::npos) {
    std::string_view ppid = rest.substr(space + 1);
    std::from_chars(ppid.data(), ppid.data() + ppid.size(), line.parent);
  }
  return line;
}

struct SnapshotScopeSeam;
TestOverride<std::uint32_t>& scope_override() { return test_override<std::uint32_t, SnapshotScopeSeam>(); }

std::string base_name(std::string_view p) {
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

}  // namespace

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_exists(std::uint32_t pid) {
  // kill takes 0 and negative ids as process groups, so ids that would turn into those are turned
  // away first.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
  // Signal 0 only asks and sends nothing. EPERM means that the process is there but belongs to
  // someone else.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

SysResult<std::vector<ProcessEntry>> process_snapshot() {
  auto names = fs::list_dir("/proc");
  if (!names) return sys_fail(names.error());
  const std::optional<std::uint32_t> scope = scope_override().get();
  std::map<std::uint32_t, std::uint32_t> parents;
  std::vector<ProcessEntry> out;
  for (const auto& name : *names) {
    auto pid = pid_of(name);
    if (!pid) continue;
    const std::string proc = "/proc/" + name;
    StatLine stat = read_stat(proc);
    if (stat.ended) continue;
    // Noted before the name is looked at, so a process left out for having no name still links its
    // children to the scope.
    parents[*pid] = stat.parent;
    ProcessEntry e;
    e.pid = *pid;
    if (auto exe = read_link(proc + "/exe")) {
      e.image_path = *exe;
      e.image_name = base_name(*exe);
    } else if (auto cmdline = fs::read_file(proc + "/cmdline", 65536)) {
      // The arguments are separated by NULs, so c_str() ends the text after the first one.
      e.image_name = base_name(std::string_view(cmdline->c_str()));
    }
    if (e.image_name.empty()) continue;
    out.push_back(std::move(e));
  }
  if (scope) {
    auto within = [&](std::uint32_t pid) {
      // The parents were read at different moments and ids can be reused, so the climb is capped
      // at 64 steps in case they form a loop. With scope 10 and parents 30 to 20 to 10, process 30
      // is kept.
      for (int depth = 0; depth < 64 && pid != 0; ++depth) {
        if (pid == *scope) return true;
        auto it = parents.find(pid);
        if (it == parents.end()) return false;
        pid = it->second;
      }
      return false;
    };
    std::erase_if(out, [&](const ProcessEntry& e) { return !within(e.pid); });
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return out;
}

void set_snapshot_scope_for_testing(std::optional<std::uint32_t> ancestor) { scope_override().set(ancestor); }

std::optional<std::uint32_t> snapshot_scope_for_testing() { return scope_override().get(); }

}  // namespace hub::platform
