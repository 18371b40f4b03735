#pragma once

#include <chrono>
#include <cstdint>
#include <map>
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

// One answer of the release list: the names as listed, and the byte size of each listed file that
// this answer gave, or else the last one an earlier answer gave. A command passes it down to
// whatever reads sizes within that call.
struct ReleaseList {
  std::vector<std::string> names;
  std::map<std::string, std::uint64_t, std::less<>> sizes;

  bool empty() const { return names.empty(); }
  // The listed size of a file (names compared byte for byte); none when the answer gave none.
  std::optional<std::uint64_t> size_of(std::string_view file_name) const;
};

// The bucket's files as the storage answers them (at most 1000, by name, descending). Empty when
// the list could not be read or nothing is published; callers do not tell the two apart. Never
// takes longer than the limit (tests shorten it).
ReleaseList list_release_files(const context::BuildConfig& config, std::chrono::milliseconds limit = kReleaseListLimit);

// "{backend}/storage/v1/object/public/plugin-releases/{file name}", the name inserted as listed.
std::string public_download_url(const context::BuildConfig& config, std::string_view file_name);

}  // namespace hub::installs
