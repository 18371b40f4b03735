#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/result.h"
#include "installs/work_folders.h"
#include "platform/fs.h"

namespace hub::context {
struct BuildConfig;
}

// Downloads of builds and packages: one address streamed into one file under a byte cap, and the
// check of a download against the signature published beside it. The fetch of a release file joins
// the two, so that every install downloads and verifies the same way.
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
// The largest piece the client hands over: fewer, larger writes while a build streams to disk.
inline constexpr std::size_t kDownloadPiece = 256 * 1024;

// A body streaming into a file: each piece is counted against a limit before it is written, and a
// piece that would pass the limit is not written at all. The template job's resumable download and
// the capped download below share it.
class CountedFile {
 public:
  enum class Taken { written, over_limit, write_failed };
  // received: the bytes the file already holds (a resumed download starts from them).
  CountedFile(platform::fs::FileWriter file, std::uint64_t received, std::uint64_t limit)
      : m_file(std::move(file)), m_received(received), m_limit(limit) {}
  Taken take(std::string_view piece);
  SysStatus close() { return m_file.close(); }
  // Every byte the body brought, the refused piece included.
  std::uint64_t received() const { return m_received; }
  // The system's error of the write that failed.
  const OsError& error() const { return m_error; }

 private:
  platform::fs::FileWriter m_file;
  std::uint64_t m_received;
  std::uint64_t m_limit;
  OsError m_error;
};

// Streams the address into destination, counting against the cap. Whatever fails, no file is left
// at destination.
Status download_capped(const std::string& address, const std::filesystem::path& destination, std::uint64_t cap,
                       const DownloadSettings& settings);

// Fetches "{address}.minisig", the signature published beside a download, and checks the
// downloaded file against it with the public key. When the check fails the file is deleted and
// the answer names file_name.
Status verify_download(const std::string& address, const std::filesystem::path& file, std::string_view file_name,
                       std::string_view public_key, const DownloadSettings& settings);

// download_capped, then verify_download: on success destination holds the verified file, on every
// failure nothing is left there. settings.ca_file is replaced by the configuration's.
Status fetch_verified(const context::BuildConfig& config, const std::string& address, std::string_view file_name,
                      const std::filesystem::path& destination, std::uint64_t cap, DownloadSettings settings);

// A release file fetched for an install, in a private temp folder of its own that goes with it.
struct FetchedRelease {
  TempFolder folder;
  std::filesystem::path file;
};
// Makes the temp folder "kestrip_{temp_prefix}_..." and fetches the release file published as
// file_name into it, under local_name, checked against its signature.
Result<FetchedRelease> fetch_release(const context::BuildConfig& config, std::string_view file_name,
                                     std::string_view temp_prefix, std::string_view local_name, std::uint64_t cap,
                                     const DownloadSettings& settings);

}  // namespace hub::installs
