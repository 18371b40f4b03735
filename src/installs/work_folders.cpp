#include "installs/work_folders.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/processes.h"

namespace hub::installs {

namespace fs = platform::fs;

namespace {

// Shared by both folder makers; with the pid and the time it keeps concurrent names apart.
std::atomic<std::uint64_t> g_folder_counter{0};

std::string pid_text() { return std::to_string(platform::current_process_id()); }

// A decimal number as the makers write it: digits only, no leading zero.
std::optional<std::uint64_t> decimal_field(std::string_view s) {
  if (s.empty() || s.size() > 20 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The process id of "{head}{pid}{sep}{nanos}{sep}{n}"; none for any other name.
std::optional<std::uint64_t> maker_pid(std::string_view name, std::string_view head, char sep) {
  if (!name.starts_with(head)) return std::nullopt;
  name.remove_prefix(head.size());
  std::string_view fields[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t end = i < 2 ? name.find(sep) : name.size();
    if (end == std::string_view::npos) return std::nullopt;
    fields[i] = name.substr(0, end);
    name.remove_prefix(i < 2 ? end + 1 : end);
  }
  if (!decimal_field(fields[1]) || !decimal_field(fields[2])) return std::nullopt;
  return decimal_field(fields[0]);
}

// The folders (not links) of the maker's names in parent whose process has ended.
std::vector<std::filesystem::path> ended_folders(const std::filesystem::path& parent, std::string_view head, char sep) {
  std::vector<std::filesystem::path> out;
  auto names = fs::list_dir(parent);
  if (!names) return out;
  const std::uint64_t self = platform::current_process_id();
  for (const auto& name : *names) {
    const auto pid = maker_pid(name, head, sep);
    if (!pid || *pid == self || *pid > UINT32_MAX || platform::process_exists(static_cast<std::uint32_t>(*pid)))
      continue;
    auto folder = parent / name;
    auto info = fs::lstat(folder);
    if (!info || !info->is_dir || info->is_symlink) continue;
    out.push_back(std::move(folder));
  }
  return out;
}

void sweep(const std::filesystem::path& parent, std::string_view head, char sep) {
  for (const auto& folder : ended_folders(parent, head, sep)) (void)fs::remove_all(folder);
}

}  // namespace

std::uint64_t unix_nanos() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

bool folder_is_writable(const std::filesystem::path& path) {
  // "a/b/" names the folder b, whose parent is a (parent_path alone would answer a/b).
  std::filesystem::path folder = path;
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  std::filesystem::path dir = folder.parent_path();
  // A root ("/") is its own parent: it has none.
  if (dir.empty() || dir == folder) return false;
  while (!fs::is_dir(dir)) {
    std::filesystem::path up = dir.parent_path();
    if (up.empty() || up == dir) return false;
    dir = std::move(up);
  }
  auto probe = dir / (".skarnel-hub-write-test-" + pid_text() + "-" + std::to_string(unix_nanos()));
  bool written = fs::write_new_file(probe, "x").has_value();
  if (written) (void)fs::remove_file(probe);
  return written;
}

std::optional<std::filesystem::path> root_if_writable(const std::optional<std::filesystem::path>& root) {
  if (!root || !folder_is_writable(*root / "x")) return std::nullopt;
  return root;
}

Result<std::filesystem::path> make_temp_folder(std::string_view prefix) {
  std::uint64_t n = g_folder_counter.fetch_add(1);
  auto dir = platform::temp_dir() / ("kestrip_" + std::string(prefix) + "_" + pid_text() + "_" +
                                     std::to_string(unix_nanos()) + "_" + std::to_string(n));
  // The temp folder is shared by the machine's users: this one is ours alone.
  if (auto r = fs::create_private_directory(dir); !r)
    return fail("Could not create a private temp folder: " + r.error().text());
  return dir;
}

Result<std::filesystem::path> make_work_folder(const std::filesystem::path& parent, std::string_view prefix) {
  std::uint64_t n = g_folder_counter.fetch_add(1);
  auto dir = parent / ("." + std::string(prefix) + "-" + pid_text() + "-" + std::to_string(unix_nanos()) + "-" +
                       std::to_string(n));
  if (auto r = fs::create_directory(dir); !r)
    return fail("Could not create a working folder (" + r.error().text() + ")");
  return dir;
}

void sweep_temp_folders(std::string_view prefix) {
  sweep(platform::temp_dir(), "kestrip_" + std::string(prefix) + "_", '_');
}

void sweep_work_folders(const std::filesystem::path& parent, std::string_view prefix) {
  sweep(parent, "." + std::string(prefix) + "-", '-');
}

std::vector<std::filesystem::path> ended_work_folders(const std::filesystem::path& parent, std::string_view prefix) {
  return ended_folders(parent, "." + std::string(prefix) + "-", '-');
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    if (!m_path.empty()) (void)fs::remove_all(m_path);
    m_path = std::exchange(other.m_path, {});
  }
  return *this;
}

TempFolder::~TempFolder() {
  if (!m_path.empty()) (void)fs::remove_all(m_path);
}

}  // namespace hub::installs
