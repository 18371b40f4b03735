#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace hub::platform {

// The running executable's full path, captured once at start (later renames of the file, as a
// self-update makes, do not change it); the system's error when it could not be read.
SysResult<std::filesystem::path> executable_path();
// Reads /proc/self/exe; start-up calls it first thing. Calling it again keeps the first answer.
void capture_executable_path();
// Tests pose as an executable elsewhere (or, with none, as one whose path cannot be read: ENOENT).
void set_executable_path_for_testing(std::optional<std::filesystem::path> p);

// This process's command-line arguments as it was started, the program path first (read once).
std::vector<std::string> command_line();
// Tests pose another command line; none goes back to the process's own.
void set_command_line_for_testing(std::optional<std::vector<std::string>> args);

// Whether this process runs with administrator rights: here, as root.
bool running_elevated();
// Tests pose as elevated or not; none asks the system again.
void set_elevated_for_testing(std::optional<bool> elevated);

}  // namespace hub::platform
