#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.h"
#include "common/result.h"
#include "platform/release_names.h"

namespace hub::context {
struct BuildConfig;
}

// The apps catalog: the maker's programs that the Apps page lists, the plugin itself and the
// desktop programs the Hub installs. A catalog compiled in, which a hosted catalog on the backend
// may extend or override entry by entry. Read anew at every use.
namespace hub::installs {

// How an app's release files are named: "{prefix}{version}{suffix}", holding "{exe}" at the root.
struct Package {
  std::string prefix;
  std::string suffix;
  std::string exe;
  bool operator==(const Package&) const = default;
};
constexpr auto record_fields(const Package*) {
  return std::to_array<json::Field<Package>>({
      {"prefix", &Package::prefix},
      {"suffix", &Package::suffix},
      {"exe", &Package::exe},
  });
}

struct AppEntry {
  std::string id;  // see is_app_id
  std::string name;
  std::string tagline;
  std::string icon;  // an "https://" address, a bare file name, or ""
  std::string kind;  // "unreal_plugin" or "desktop_app"
  std::string link;  // an "https://" address, or ""
  std::optional<Package> package;
  bool operator==(const AppEntry&) const = default;
};

inline constexpr std::string_view kDesktopAppId = "kestrip-desktop";
inline constexpr std::chrono::milliseconds kHostedCatalogLimit = std::chrono::seconds(15);
inline constexpr std::size_t kHostedCatalogMaxBytes = 10u << 20;

// 1 to 48 characters, each a-z, 0-9 or "-": the only ids that ever name a folder or a file.
bool is_app_id(std::string_view id);
// Not empty, and none of "/", "\", ":" and "..".
bool is_safe_file_name(std::string_view name);

// The valid entries of a catalog text ({"apps": [...]} or a bare array), in order; an entry that
// cannot be read is skipped. exe_suffix is what a package's executable must end with (ASCII case
// ignored): this platform's own unless a test asks for another.
std::vector<AppEntry> parse_app_catalog(std::string_view text,
                                        std::string_view exe_suffix = platform::kExecutableSuffix);

// The compiled-in catalog: the plugin and Kestrip Desktop, both linking to the maker's site.
std::string builtin_catalog_text(const context::BuildConfig& config);

// The built-in catalog with the hosted one (settings' apps_catalog_url, only when it lies on the
// backend) merged in by id. Never fails: a hosted catalog that cannot be had changes nothing.
std::vector<AppEntry> load_app_catalog(const context::BuildConfig& config,
                                       std::chrono::milliseconds hosted_limit = kHostedCatalogLimit);

struct DesktopApp {
  AppEntry entry;
  Package package;
};
// The catalog entry of an installable desktop program: "Unknown app." or "This app is not a
// desktop app." otherwise.
Result<DesktopApp> find_desktop_app(const context::BuildConfig& config, std::string_view id,
                                    std::chrono::milliseconds hosted_limit = kHostedCatalogLimit);

}  // namespace hub::installs
