#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hub::context {
struct BuildConfig;
}

// The release storage: one bucket of the hosted backend's file storage holding the plugin builds,
// the companion program's packages and the program's own builds side by side.
namespace hub::installs {

inline constexpr std::string_view kReleaseBucket = "plugin-releases";
inline constexpr std::chrono::milliseconds kReleaseListLimit = std::chrono::seconds(20);
// Far above what a list of 1000 names takes (about 400 KB); a longer answer is not a list.
inline constexpr std::uint64_t kReleaseListMaxBody = 16ull << 20;

// The bucket's file names as the storage answers them (at most 1000, by name, descending). Empty
// when the list could not be read or nothing is published; callers do not tell the two apart.
// Every readable answer merges its sizes into ReleaseSizes. Never takes longer than the limit
// (tests shorten it).
std::vector<std::string> list_release_files(const context::BuildConfig& config,
                                            std::chrono::milliseconds limit = kReleaseListLimit);

// ReleaseSizes: the byte size of a release file as the last readable list answer gave it. The map
// is process-wide, only ever merged into, and lives until the process ends.
std::optional<std::uint64_t> release_size(std::string_view file_name);

// "{backend}/storage/v1/object/public/plugin-releases/{file name}", the name inserted as listed.
std::string public_download_url(const context::BuildConfig& config, std::string_view file_name);

}  // namespace hub::installs
