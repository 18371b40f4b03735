#pragma once

#include <cstddef>
#include <functional>

#include "common/result.h"

namespace hub::platform {

// Runs `work` on a new thread with the given stack size and waits for it. The error is the
// thread-creation failure's text (the system's description).
Status run_on_big_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace hub::platform
