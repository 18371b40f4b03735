#pragma once

#include <filesystem>
#include <optional>

#include "common/json.h"

namespace hub::installs {

// One JSON value from a file that Unreal Engine, its launcher or the plugin wrote: read whole (a
// file larger than a few megabytes is not one of these), parsed strictly (a byte-order mark or
// trailing text makes it unreadable; a repeated key keeps its last value). None for any failure.
std::optional<json::Value> read_json_file(const std::filesystem::path& file);

}  // namespace hub::installs
