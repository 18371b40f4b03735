#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/templates_link.h"
#include "common/result.h"

// The resumable download of one template package into its part file: it continues from the bytes
// on disk, survives dropped connections, stalls and expired addresses within a fixed number of
// requests, and keeps what it fetched after every failure but a body longer than announced.
namespace hub::account {

// The limit of a download whose link gave no size.
inline constexpr std::uint64_t kUnknownPackageLimit = 32ull << 30;
inline constexpr int kMaxPackageRequests = 6;
inline constexpr std::size_t kTransferBuffer = 256 * 1024;

struct FetchSettings {
  std::string ca_file;
  std::chrono::milliseconds connect_limit{std::chrono::seconds(20)};
  std::chrono::milliseconds read_limit{std::chrono::seconds(60)};  // a request silent this long is broken off
  std::chrono::milliseconds retry_pause{std::chrono::seconds(3)};
  std::chrono::milliseconds progress_interval{250};
};

struct FetchHooks {
  // Read before every request, every piece of a body, and while a request waits.
  std::function<bool()> canceled;
  // Bytes now in the part file and the current link's size (0 when unknown).
  std::function<void(std::uint64_t received, std::uint64_t total)> progress;
  // A fresh link for the same template, asked when the store refuses the address (400 or 403).
  std::function<Result<DownloadLink>()> relink;
};

// Whether a 206 answer's Content-Range starts exactly at the bytes already on disk.
bool content_range_starts_at(std::string_view value, std::uint64_t have);

// Fetches the link's package into the part file. On success the part file holds all of it; the
// link is replaced in place whenever a fresh one was asked for.
Status download_to_part(DownloadLink& link, const std::filesystem::path& part, const FetchHooks& hooks,
                        const FetchSettings& settings = {});

}  // namespace hub::account
