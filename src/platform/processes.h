#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

// The processes of the machine, as far as the program needs to know them.
namespace hub::platform {

// This process's id.
std::uint32_t current_process_id();
// Whether a process of that id exists now (one of another user's, or one that has ended and waits
// to be reaped, counts).
bool process_exists(std::uint32_t pid);

struct ProcessEntry {
  std::uint32_t pid = 0;
  // The program's file name: from its executable link, which keeps the whole name (the kernel's
  // short name is cut at 15 bytes), else from the first word of its command line.
  std::string image_name;
  // The program's full path; none when it cannot be read (another user's process).
  std::optional<std::filesystem::path> image_path;
};

// The running processes in ascending id order; ended processes that wait to be reaped are left
// out, and so are those without any name (kernel threads).
SysResult<std::vector<ProcessEntry>> process_snapshot();
// Tests that run side by side would see each other's stand-in editors: with an ancestor set, the
// snapshot holds only that process and its descendants. None lists every process again.
void set_snapshot_scope_for_testing(std::optional<std::uint32_t> ancestor);
// The ancestor set now, so that a test that narrows the scope for a moment can put it back.
std::optional<std::uint32_t> snapshot_scope_for_testing();

}  // namespace hub::platform
