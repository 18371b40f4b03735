#pragma once

#include <string_view>

// The file names under which the maker publishes this system's builds in the release storage. The
// plugin builds are the same on every system; the program's own builds and the companion
// program's packages are per system.
namespace hub::platform {

// Programs on this system carry no suffix ("Kestrip", not "Kestrip.exe").
inline constexpr std::string_view kExecutableSuffix = "";

// The program's own builds: "SkarnelHub_v{version}_linux64".
inline constexpr std::string_view kHubBuildPrefix = "SkarnelHub_v";
inline constexpr std::string_view kHubBuildSuffix = "_linux64";

// The companion program's packages: "KestripDesktop_v{version}_linux64.zip", holding "Kestrip".
inline constexpr std::string_view kDesktopPackagePrefix = "KestripDesktop_v";
inline constexpr std::string_view kDesktopPackageSuffix = "_linux64.zip";
inline constexpr std::string_view kDesktopExe = "Kestrip";

}  // namespace hub::platform
