#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/result.h"

// The private folders every install path works in, and the probe that tells whether a folder can
// be written. Nothing here knows about plugins or apps: callers give prefixes and places.
namespace hub::installs {

// Nanoseconds since 1970 from the system clock; 0 for a clock set before 1970.
std::uint64_t unix_nanos();

// Whether a file can be made beside the path: the probe runs in the nearest existing folder among
// its ancestors, starting with its parent. The path itself is never touched; the probes that killed
// processes left in that folder go with this one.
bool folder_is_writable(const std::filesystem::path& path);

// The root itself when a file can be made inside it, else none.
std::optional<std::filesystem::path> root_if_writable(const std::optional<std::filesystem::path>& root);

// "kestrip_{prefix}_{pid}_{nanos}_{n}" in the system temp folder, which only this user may enter.
Result<std::filesystem::path> make_temp_folder(std::string_view prefix);
// ".{prefix}-{pid}-{nanos}-{n}" directly inside parent (which must exist).
Result<std::filesystem::path> make_work_folder(const std::filesystem::path& parent, std::string_view prefix);
// The text of a working folder that could not be made, or made ready for its job.
std::string work_folder_error(const OsError& error);

// Before a job makes its folder: removes the folders that the maker of the same prefix made in
// processes that no longer run (the id in the name is gone), as a kill leaves them. Only folders
// whose whole name is one the maker gives are looked at; a folder of a running process, this one
// included, stays, and so does anything else. Failures are ignored.
void sweep_temp_folders(std::string_view prefix);
void sweep_work_folders(const std::filesystem::path& parent, std::string_view prefix);
// The working folders of that kind in parent whose process has ended (what a sweep would remove).
std::vector<std::filesystem::path> ended_work_folders(const std::filesystem::path& parent, std::string_view prefix);

// Owns one folder made by the two makers above and deletes it with everything in it when it ends;
// released, it leaves the folder where it is.
class TempFolder {
 public:
  TempFolder() = default;
  explicit TempFolder(std::filesystem::path path) : m_path(std::move(path)) {}
  TempFolder(TempFolder&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return m_path; }
  // Gives the folder up: it stays on disk.
  std::filesystem::path release() { return std::exchange(m_path, {}); }

 private:
  std::filesystem::path m_path;
};

}  // namespace hub::installs
