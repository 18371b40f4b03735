#pragma once

#include <cstdint>
#include <set>

#include "common/error.h"

// The desktop's windows, as far as the program needs to know them.
namespace hub::platform {

// The process ids of the desktop's visible top-level windows: every window that the window
// manager lists as a client (minimised ones included) and that names its process. Fails when no
// display can be reached or the desktop lists no windows.
SysResult<std::set<std::uint32_t>> visible_window_process_ids();

}  // namespace hub::platform
