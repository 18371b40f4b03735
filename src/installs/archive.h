#pragma once

#include <filesystem>

#include "common/result.h"

// Unpacking zip packages with the system's unpacker (bsdtar, which Windows ships as tar.exe).
namespace hub::installs {

inline constexpr const char* kExtractionFailed =
    "Extraction failed. The zip may be damaged or the disk full. The installed Kestrip was not changed.";
inline constexpr const char* kUnsafeArchive =
    "The download holds links or files that would land outside its folder, so it was not unpacked. The installed "
    "Kestrip was not changed.";

// Lists the archive without unpacking it and refuses it when an entry is anything but a plain file
// or folder (links included), or names a place outside the folder it is unpacked into.
Status check_archive_entries(const std::filesystem::path& zip);

// Checks the archive as above, then unpacks it into the folder, owner and permission bits not
// taken from the archive.
Status unzip_with_tar(const std::filesystem::path& zip, const std::filesystem::path& folder);

}  // namespace hub::installs
