#pragma once

#include <filesystem>
#include <optional>

namespace hub::platform {

// The running executable's full path, captured once at start (later renames of the file, as a
// self-update makes, do not change it). None when it could not be determined.
std::optional<std::filesystem::path> executable_path();
// Reads /proc/self/exe; start-up calls it first thing. Calling it again keeps the first answer.
void capture_executable_path();
// Tests pose as an executable elsewhere (or as one whose path is unknown).
void set_executable_path_for_testing(std::optional<std::filesystem::path> p);

}  // namespace hub::platform
