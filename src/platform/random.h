#pragma once

#include <cstddef>
#include <span>

#include "common/error.h"

// The system's preferred random generator (the kernel's, through getrandom).
namespace hub::platform {

// Fills the whole buffer, or fails when the kernel has no random source to give.
SysStatus random_bytes(std::span<std::byte> out);

// Tests make the generator fail with this errno (0 puts it back).
void set_random_failure_for_testing(int error);

}  // namespace hub::platform
