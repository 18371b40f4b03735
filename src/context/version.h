#pragma once

#include <string_view>

namespace hub::context {

// The version this build carries, from the build (the project's version in CMakeLists.txt).
inline constexpr std::string_view kHubVersion = HUB_VERSION;

}  // namespace hub::context
