#pragma once

#include <cstdint>

// The processes of the machine, as far as the program needs to know them.
namespace hub::platform {

// This process's id.
std::uint32_t current_process_id();

}  // namespace hub::platform
