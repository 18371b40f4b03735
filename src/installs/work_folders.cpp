/*
 * Creates uniquely named folders for jobs, finds or removes those that ended processes left, and
 * tests whether a place can be written by making a small file there. A folder's name is the record
 * of which process made it, so a maker and its sweeper have to build the same head and separator.
 * Makers return a bare path; automatic cleanup begins once a caller hands it to a TempFolder,
 * which removes the tree when it is destroyed or assigned over.
 */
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

constexpr std::string_view kProbeHead = ".skarnel-hub-write-test-";

// Shared by both folder makers; with the pid and the time it keeps concurrent names apart.
std::atomic<std::uint64_t> g_folder_counter{0};

std::string pid_text() { return std::to_string(platform::current_process_id()); }

// The makers' folder names: "{head}{pid}{sep}{nanos}{sep}{n}".
std::vector<std::filesystem::path> ended_folders(const std::filesystem::path& parent, std::string_view head, char sep) {
  // 3 counts the decimal numbers after the head: pid, nanos and n. A number added to the makers'
  // names has to be counted here and in sweep, or their folders stop matching.
  return fs::ended_leftovers(parent, {head, sep, 3}, fs::LeftoverKind::folder);
}

void sweep(const std::filesystem::path& parent, std::string_view head, char sep) {
  fs::sweep_leftovers(parent, {head, sep, 3}, fs::LeftoverKind::folder);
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
  // Climbs to the nearest folder that exists: for /srv/a/b/c with just /srv present, dir goes
  // /srv/a/b, /srv/a, /srv. The checks on up end the loop when a relative path runs out or a root
  // is reached.
  while (!fs::is_dir(dir)) {
    std::filesystem::path up = dir.parent_path();
    if (up.empty() || up == dir) return false;
    dir = std::move(up);
  }
  auto probe = dir / (std::string(kProbeHead) + pid_text() + "-" + std::to_string(unix_nanos()));
  // Creation fails on an existing name, so the probe cannot overwrite anything. Its name holds two
  // numbers, pid and nanos, hence the 2 in the sweep below.
  bool written = fs::write_new_file(probe, "x").has_value();
  if (written) {
    (void)fs::remove_file(probe);
    // The probes of processes killed between the two steps go with this one.
    fs::sweep_leftovers(dir, {kProbeHead, '-', 2}, fs::LeftoverKind::file);
  }
  return written;
}

std::optional<std::filesystem::path> root_if_writable(const std::optional<std::filesystem::path>& root) {
  // The "x" is never created; it makes the root itself the first folder probed.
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
  if (auto r = fs::create_directory(dir); !r) return fail(work_folder_error(r.error()));
  return dir;
}

std::string work_folder_error(const OsError& error) {
  return "Could not create a working folder (" + error.text() + ")";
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
  // Self-assignment would otherwise delete the folder this object still owns.
  if (this != &other) {
    if (!m_path.empty()) (void)fs::remove_all(m_path);
    // Emptying other keeps its destructor from deleting the folder that now belongs here.
    m_path = std::exchange(other.m_path, {});
  }
  return *this;
}

TempFolder::~TempFolder() {
  if (!m_path.empty()) (void)fs::remove_all(m_path);
}

}  // namespace hub::installs
