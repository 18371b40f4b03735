#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "common/expected.h"
#include "common/result.h"

// Unpacking packages in the program's own process, with libarchive: the library Windows' tar.exe
// is built on, so every format it reads. Nothing is started, so nothing goes on writing after the
// program ends.
namespace hub::installs {

inline constexpr const char* kExtractionFailed =
    "Extraction failed. The zip may be damaged or the disk full. The installed Kestrip was not changed.";
inline constexpr const char* kUnsafeArchive =
    "The download holds links or files that would land outside its folder, so it was not unpacked. The installed "
    "Kestrip was not changed.";

// Why an archive was not unpacked; each caller words it with its own texts.
enum class ArchiveFault {
  damaged,    // unreadable, or a write failed (a full disk among them)
  link,       // a symbolic link
  odd_entry,  // a hard link, a special file, or a name that lands outside the folder
  no_space,   // the entries' sizes add up to more than the destination has free
  canceled,
};
struct ArchiveFailure {
  ArchiveFault fault = ArchiveFault::damaged;
  std::uint64_t unpacked = 0;  // no_space: the entries' sizes added up
  std::uint64_t free = 0;      // no_space: the destination's free bytes
};
using Unpacked = Expected<void, ArchiveFailure>;

// Free bytes on the volume that holds the folder; none when they cannot be read.
using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
// The system's answer for the folder, or for its nearest existing parent while it is still to be made.
std::optional<std::uint64_t> free_space_for(const std::filesystem::path& folder);

struct UnpackOptions {
  std::function<bool()> canceled;         // looked at before every block read and written, and every entry
  FreeSpace free_space = free_space_for;  // empty: the sizes are not held against the free space
};

// Whether an entry's name stays inside the folder it is unpacked into (no root, no "..").
bool entry_stays_inside(std::string_view name);

// One pass over the entries' headers, nothing written: each entry must be a plain file or a
// folder whose name stays inside the folder and, below it, within the system's path and name
// limits, and their sizes together must fit in its free space (refused at the entry whose size
// passes it).
Unpacked check_archive(const std::filesystem::path& zip, const std::filesystem::path& folder,
                       const UnpackOptions& options = {});

// The check above, then a second pass that writes the entries into the existing folder: no owner
// or permission bits from the archive, never more bytes for a file than its header declared, and
// only the entries the check saw, in its order (any other entry is damage).
Unpacked unpack_archive(const std::filesystem::path& zip, const std::filesystem::path& folder,
                        const UnpackOptions& options = {});

// The plugin's unpacking, with its texts: kUnsafeArchive for links, special files and names
// outside the folder, kExtractionFailed for all else (the free space included).
Status check_archive_entries(const std::filesystem::path& zip, const std::filesystem::path& folder);
Status unzip_with_tar(const std::filesystem::path& zip, const std::filesystem::path& folder);

}  // namespace hub::installs
