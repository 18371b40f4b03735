#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/json.h"
#include "common/record.h"
#include "installs/records.h"
#include "installs/releases.h"
#include "installs/versions.h"

namespace hub::context {
struct BuildConfig;
}

// The cards of the Apps page: one row per plugin folder of an engine or of a served project,
// built anew on every request from the disk, the registry, the release list and the background
// status. Nothing is cached.
namespace hub::installs {

struct InstallRow {
  std::string path;       // the plugin folder
  std::string ue;         // engine version, may be empty
  std::string installed;  // the descriptor's version, "" when none is installed
  std::string latest;     // newest published build for ue, "" when none
  std::string status;     // "notinstalled", "unknown", "update", "current" or "missing"
  std::string label;      // "Unreal Engine {ue}", or the project folder's name
  bool writable = false;
  bool managed = false;     // an install record names this folder
  std::string auto_status;  // the background status ("auto")
  std::uint64_t download_size = 0;
  std::int64_t updated = 0;  // last write of Kestrip.uplugin, Unix seconds; 0 when unknown
  std::string replaces;      // the old-name folder this folder replaces
};

// The row's twelve keys in the page's order; empty texts as "".
constexpr auto record_fields(const InstallRow*) {
  return std::to_array<json::Field<InstallRow>>({
      {"path", &InstallRow::path},
      {"ue", &InstallRow::ue},
      {"installed", &InstallRow::installed},
      {"latest", &InstallRow::latest},
      {"status", &InstallRow::status},
      {"label", &InstallRow::label},
      {"writable", &InstallRow::writable},
      {"managed", &InstallRow::managed},
      {"auto", &InstallRow::auto_status},
      {"download_size", &InstallRow::download_size},
      {"updated", &InstallRow::updated},
      {"replaces", &InstallRow::replaces},
  });
}

json::Value to_json(const InstallRow& row);
json::Value to_json(const std::vector<InstallRow>& rows);

// One row; managed comes from the records as they are read now.
InstallRow install_row(std::string_view path, std::string_view ue, std::string_view label,
                       const std::optional<BuildChoice>& choice);
// install_row with the project folder's name as label, and "missing" when nothing is installed
// and the project folder is gone.
InstallRow project_row(std::string_view path, std::string_view ue, const std::optional<BuildChoice>& choice);
// The folders that the install records name, as the managed test of a row compares them (same
// length, ASCII letter case ignored). A list builds it once from the records it read, so that a
// thousand rows cost a thousand look-ups and not a million comparisons.
class ManagedFolders {
 public:
  explicit ManagedFolders(const std::vector<InstallRecord>& records);
  bool contains(std::string_view folder) const;

 private:
  std::unordered_set<std::string> m_folders;  // ASCII lower case
};
// The same with the records that the list being built has read: a list reads them once, not once
// per row, so that a thousand records cost a thousand reads and not a million. The download size
// is the one the list's own release answer gave the choice.
InstallRow install_row(std::string_view path, std::string_view ue, std::string_view label,
                       const std::optional<BuildChoice>& choice, const ManagedFolders& managed,
                       std::uint64_t download_size);
InstallRow project_row(std::string_view path, std::string_view ue, const std::optional<BuildChoice>& choice,
                       const ManagedFolders& managed, std::uint64_t download_size);

// What a folder is to the old-name check: an old-name (Ormandel) folder still installed, and the
// Kestrip folder that replaces it; a Kestrip folder that exists; an old-name folder that is gone
// from a drive that is there; or anything else.
struct OldPluginCheck {
  enum class Kind { replace, present, gone, other };
  Kind kind = Kind::other;
  std::string target;  // replace only
  bool operator==(const OldPluginCheck&) const = default;
};
OldPluginCheck old_plugin_target(std::string_view path);

// The engine list, newest engine version first; removes the records of old-name folders that are
// gone on the way, with a line in hub.log for each.
std::vector<InstallRow> list_engine_rows(const context::BuildConfig& config,
                                         std::chrono::milliseconds release_limit = kReleaseListLimit);
// The project list in record order.
std::vector<InstallRow> list_project_rows(const context::BuildConfig& config,
                                          std::chrono::milliseconds release_limit = kReleaseListLimit);

}  // namespace hub::installs
