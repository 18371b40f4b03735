#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Every version decision of the program, and the names of the files in the release storage.
// Pure text functions: versions are read as numbers, never compared as text.
namespace hub::installs {

struct VersionParts {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const VersionParts&) const = default;
};

// The first three dot-separated pieces as unsigned 32-bit numbers (white space around a piece
// ignored, one leading "+" allowed); whatever cannot be read counts 0.
VersionParts version_parts(std::string_view version);

// a relative to b, part by part from the left; 5.3, 5.3.0 and 5.3.0.7 are equal.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// The version inside a published file name: digits and single dots, no dot at either end.
bool is_build_version(std::string_view v);

// "Kestrip_v{plugin version}_UE{engine version}.zip", both build versions.
bool is_plugin_build_name(std::string_view name);

// The newest build among file names: the name as listed and the version cut out of it.
struct BuildChoice {
  std::string file_name;
  std::string version;
  bool operator==(const BuildChoice&) const = default;
};

// The newest plugin build for one engine version, matched as written ("5.4" never takes a
// "_UE5.4.0.zip"). On equal versions the name listed first stays.
std::optional<BuildChoice> newest_plugin_build(const std::vector<std::string>& names, std::string_view ue);

// The newest package "{prefix}{build version}{suffix}" of one catalog app.
std::optional<BuildChoice> newest_app_package(const std::vector<std::string>& names, std::string_view prefix,
                                              std::string_view suffix);

}  // namespace hub::installs
