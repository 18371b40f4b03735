#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "installs/work_folders.h"

// A template package on disk: its checksum, its unpacking into a private working folder with
// every entry checked, and the move of the project it holds into the folder the user chose.
namespace hub::account {

using CancelCheck = std::function<bool()>;
// Free bytes for this user on the volume that holds the folder; none when they cannot be read.
using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// The system's answer, or none when it cannot be read.
std::optional<std::uint64_t> free_disk_space(const std::filesystem::path& folder);

// "5.5 GB": bytes in GiB with one decimal.
std::string gb_text(std::uint64_t bytes);

struct UnpackSettings {
  FreeSpace free_space = free_disk_space;  // what the entries' sizes are held against
};

// 64 lower-case hex digits, or the system's error text alone ("canceled" on a cancel).
Result<std::string> sha256_file_hex(const std::filesystem::path& file, const CancelCheck& canceled = {});

// Checks the archive's entries, then unpacks it into the existing destination folder; the cancel
// flag is looked at between blocks, so that a cancel stops it in either pass.
Status unpack_with_tar(const std::filesystem::path& zip, const std::filesystem::path& destination,
                       const CancelCheck& canceled = {}, const UnpackSettings& settings = {});

// Every file below the folder, refusing links and anything else that is not a plain file or folder.
Status collect_files_refusing_links(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files);

struct ProjectFile {
  std::filesystem::path file;    // the .uproject
  std::filesystem::path folder;  // the folder that holds it
};
// Breadth first through the folder and three levels below it.
std::optional<ProjectFile> find_uproject(const std::filesystem::path& folder);

enum class PackageKind { downloaded, local };
// The package against its expected checksum (skipped when none is expected); a downloaded package
// that does not match is deleted.
Status verify_package(const std::filesystem::path& package, const std::string& expected, PackageKind kind,
                      const CancelCheck& canceled = {});

struct UnpackedProject {
  installs::TempFolder work;  // what is left of the working folder; the job deletes it
  std::string project_file_name;
  std::string config_note;  // of switching the developer-only settings off
  ProjectFile project;      // in the working folder until place_project moves its folder
};
// Unpacks into a working folder in the download folder, finds the project and switches its
// developer-only settings off. On failure the working folder is gone.
Result<UnpackedProject> unpack_project(const std::filesystem::path& package,
                                       const std::filesystem::path& download_folder, const CancelCheck& canceled = {},
                                       const UnpackSettings& settings = {});
// Moves the unpacked project's folder to the target folder, replacing an empty one.
Status place_project(UnpackedProject& unpacked, const std::filesystem::path& target);
// Both of the above. On failure the working folder is gone and the target folder not made.
Result<UnpackedProject> unpack_and_place(const std::filesystem::path& package,
                                         const std::filesystem::path& download_folder,
                                         const std::filesystem::path& target, const CancelCheck& canceled = {},
                                         const UnpackSettings& settings = {});

}  // namespace hub::account
