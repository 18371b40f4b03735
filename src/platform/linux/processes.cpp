#include "platform/processes.h"

#include <unistd.h>

namespace hub::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace hub::platform
