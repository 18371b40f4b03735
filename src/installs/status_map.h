#pragma once

#include <optional>
#include <string>
#include <string_view>

// InstallStatusMap: what the background update loop is doing with each plugin folder (keyed by its
// path) and each companion program ("app:{id}"). Process-wide, in memory only; keys are lower-cased
// with the full Unicode mapping when written and when looked up.
namespace hub::installs {

// Stores the status under the key, or removes the key for none.
void set_background_status(std::string_view key, std::optional<std::string> status);

// The status stored under the key, or "".
std::string background_status(std::string_view key);

}  // namespace hub::installs
