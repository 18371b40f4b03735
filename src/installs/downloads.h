#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

// Downloads of builds and packages: one address into one file under a byte cap, and the check of
// a download against the signature published beside it.
namespace hub::installs {

// How long a download may wait. There is no limit on the whole transfer (a large build on a slow
// line may take long), but a connection that cannot be made, or one that stalls, ends the
// download, so that a dead peer never holds the install lock for good.
struct DownloadSettings {
  std::string ca_file;  // the configuration's CA file; empty for the system's store
  std::chrono::milliseconds connect_limit{std::chrono::seconds(30)};
  std::uint64_t low_speed_bytes = 1024;     // per second ...
  std::chrono::seconds low_speed_time{60};  // ... for this long aborts
};

inline constexpr std::uint64_t kPluginDownloadCap = 500ull * 1024 * 1024;

// Fetches the address into destination (written whole, only after every check passed).
Status download_capped(const std::string& address, const std::filesystem::path& destination, std::uint64_t cap,
                       const DownloadSettings& settings);

// Fetches "{address}.minisig", the signature published beside a download, and checks the
// downloaded file against it with the public key. When the check fails the file is deleted and
// the answer names file_name.
Status verify_download(const std::string& address, const std::filesystem::path& file, std::string_view file_name,
                       std::string_view public_key, const DownloadSettings& settings);

}  // namespace hub::installs
