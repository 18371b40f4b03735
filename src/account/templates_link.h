#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace hub::context {
struct BuildConfig;
}

// The signed, short-lived address of one template package on the object store, asked of the
// template server function, and the checks every such answer passes before anything is fetched.
namespace hub::account {

inline constexpr std::chrono::milliseconds kLinkRequestLimit = std::chrono::seconds(30);

struct DownloadLink {
  std::string url;        // exactly as received; it passed the host rule
  std::string file_name;  // a plain name ending in ".zip" (any case)
  std::string sha256;     // 64 lower-case hex digits
  std::uint64_t size = 0;
  bool operator==(const DownloadLink&) const = default;
};

// Whether the address is https on the download domain itself or one of its subdomains.
bool passes_host_rule(std::string_view url, std::string_view domain);

// The last path part of a served file name with every character but letters, digits, '-', '.'
// and '_' dropped; empty when nothing usable is left.
std::string clean_package_file_name(std::string_view name);

// The checked link of a readable success answer, or the refusal for its first fault.
Result<DownloadLink> read_link_answer(const json::Value& answer, std::string_view domain);

// Asks the template server for the template's link with the user's access token.
Result<DownloadLink> request_download_link(const context::BuildConfig& config, std::string_view id,
                                           std::string_view access_token,
                                           std::chrono::milliseconds limit = kLinkRequestLimit);

}  // namespace hub::account
