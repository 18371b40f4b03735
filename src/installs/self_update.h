#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/record.h"
#include "common/result.h"
#include "context/version.h"
#include "installs/downloads.h"
#include "installs/releases.h"
#include "installs/versions.h"

namespace hub::context {
struct BuildConfig;
}
namespace hub::platform {
class App;
}

// The program's own version, the newest build of it in the release storage, and the replacement of
// the running executable by that build.
namespace hub::installs {

// The version this build carries (the executable's version block says the same).
using context::kHubVersion;

inline constexpr std::uint64_t kHubDownloadCap = 200ull * 1024 * 1024;

// "SkarnelHub_v{version}" with this system's build suffix: a plain file name, a version of digits
// and dots that neither starts nor ends with a dot.
bool is_hub_build_name(std::string_view name);
// The newest program build among the names; of equal versions the first listed stays.
std::optional<BuildChoice> newest_hub_build(const std::vector<std::string>& names);

// The newest plugin version published for any engine, "_Fab" builds left aside; "" when none.
std::string newest_plugin_version(const std::vector<std::string>& names);

struct VersionInfo {
  std::string current;
  std::string latest;  // "" when no program build is published
  std::string url;     // its public download address, or ""
  bool update = false;
  std::string plugin_latest;
  bool store = false;
};
constexpr auto record_fields(const VersionInfo*) {
  return std::to_array<json::Field<VersionInfo>>({
      {"current", &VersionInfo::current},
      {"latest", &VersionInfo::latest},
      {"url", &VersionInfo::url},
      {"update", &VersionInfo::update},
      {"plugin_latest", &VersionInfo::plugin_latest},
      {"store", &VersionInfo::store},
  });
}
json::Value to_json(const VersionInfo& v);

// One release-list request; an unreachable storage gives no build and no update. Never fails.
VersionInfo check_versions(const context::BuildConfig& config,
                           std::chrono::milliseconds release_list_limit = kReleaseListLimit);

struct HubNotes {
  std::string version;
  std::string updated_from;
  std::string note;
  std::uint64_t last_check = 0;
  bool editor_open = false;
};
constexpr auto record_fields(const HubNotes*) {
  return std::to_array<json::Field<HubNotes>>({
      {"version", &HubNotes::version},
      {"updated_from", &HubNotes::updated_from},
      {"note", &HubNotes::note},
      {"last_check", &HubNotes::last_check},
      {"editor_open", &HubNotes::editor_open},
  });
}
json::Value to_json(const HubNotes& n);

// The version after the first exact "--updated-from" when it is digits and dots only (empty
// included); "" otherwise.
std::string updated_from_argument(const std::vector<std::string>& args);

// hub_notes' answer for this process.
HubNotes hub_notes();

// SelfUpdateNote: the last failure of a background self-update, "" until one fails.
std::string self_update_note();
void set_self_update_note(std::string text);
// LastCheck: Unix seconds of the last background pass that read a non-empty release list; 0 before.
std::uint64_t last_check();
void set_last_check(std::uint64_t unix_seconds);

struct SelfUpdateOptions {
  DownloadSettings download;  // the CA file always comes from the configuration
  // Ends the process once the new build runs. The program's never comes back; a test's may, and
  // self_update then answers success.
  std::function<void()> end_process;
};

// Replaces the running executable with the build at url and starts it ("--updated-from" and this
// version, "--tray" when hidden). Verifies the address, the folder, the download and its signature
// before any file moves; keeps every install and template job out from the first move on. Does not
// come back when it succeeds; otherwise answers why, with the running build untouched or put back.
Status self_update(const context::BuildConfig& config, platform::App* app, std::string_view url, bool hidden,
                   const SelfUpdateOptions& options = {});

// Start-up, once this is the one running copy: removes the ".new" download that a self-update
// killed before its swap left beside the program (nothing is known of it, not even whether it was
// verified). Never the running program itself, and nothing while a self-update runs.
void remove_unfinished_update();

// The downloaded build and the replaced one, beside the executable.
std::filesystem::path new_executable_path(const std::filesystem::path& exe);
std::filesystem::path replaced_executable_path(const std::filesystem::path& exe);

}  // namespace hub::installs
