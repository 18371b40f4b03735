#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/result.h"

// Unpacking zip packages with the system's unpacker (bsdtar, which Windows ships as tar.exe).
namespace hub::installs {

inline constexpr const char* kExtractionFailed =
    "Extraction failed. The zip may be damaged or the disk full. The installed Kestrip was not changed.";
inline constexpr const char* kUnsafeArchive =
    "The download holds links or files that would land outside its folder, so it was not unpacked. The installed "
    "Kestrip was not changed.";

// One entry as the unpacker lists it: its name, its kind as the first letter of its mode ('-' a
// plain file, 'd' a folder, 'l' a link, 'h' a hard link, 'p', 'c', 'b', 's' the special files)
// and the size it declares.
struct ArchiveEntry {
  std::string name;
  char kind = '?';
  std::uint64_t size = 0;
};

// The archive's entries without unpacking it. Fails with the system's error when the unpacker
// cannot be started; none when the archive cannot be read (damaged, or not an archive).
SysResult<std::optional<std::vector<ArchiveEntry>>> list_archive(const std::filesystem::path& zip);

// Whether an entry's name stays inside the folder it is unpacked into (no root, no "..").
bool entry_stays_inside(std::string_view name);

// Lists the archive without unpacking it and refuses it when an entry is anything but a plain file
// or folder (links included), or names a place outside the folder it is unpacked into.
Status check_archive_entries(const std::filesystem::path& zip);

// Checks the archive as above, then unpacks it into the folder, owner and permission bits not
// taken from the archive.
Status unzip_with_tar(const std::filesystem::path& zip, const std::filesystem::path& folder);

}  // namespace hub::installs
