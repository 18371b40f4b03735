#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/json.h"

namespace hub::installs {

// A file larger than a few megabytes is not one of the files below.
inline constexpr std::uint64_t kMaxJsonFileBytes = 16ull << 20;

// One JSON value from a file that Unreal Engine, its launcher or the plugin wrote: read whole,
// parsed strictly (a byte-order mark or trailing text makes it unreadable; a repeated key keeps
// its last value). None for any failure.
std::optional<json::Value> read_json_file(const std::filesystem::path& file);
// The same reading of such a file's bytes, read by the caller.
std::optional<json::Value> parse_json_file(std::string_view bytes);

}  // namespace hub::installs
