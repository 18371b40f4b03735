#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/record.h"
#include "common/result.h"
#include "installs/app_catalog.h"
#include "installs/downloads.h"
#include "installs/releases.h"

namespace hub::context {
struct BuildConfig;
}

// The desktop programs of the apps catalog (Kestrip Desktop): their rows on the Apps page, and
// their install, update, start and removal for the current user, each in a folder of its own:
//   {LOCALAPPDATA}/Programs/Skarnel/{id}/app               the unpacked package
//                                       /hub-install.json  which version, and its executable
// An app is installed exactly when hub-install.json is valid and names an existing file.
namespace hub::installs {

inline constexpr std::uint64_t kAppDownloadCap = 500ull * 1024 * 1024;

// The app's folder; none when there is no LOCALAPPDATA or the id is not a catalog id (so that an
// id from the page can never name another folder).
std::optional<std::filesystem::path> app_folder(std::string_view id);

struct AppInstall {
  std::string version;
  std::filesystem::path exe;
};
// The app's hub-install.json when it holds string "exe" and "version" and exe is an existing file.
std::optional<AppInstall> read_app_install_file(std::string_view id);

// {LOCALAPPDATA}/Skarnel/apps/{id}.json, the record of the last install or start (the program
// never reads it); none as for app_folder.
std::optional<std::filesystem::path> app_record_path(std::string_view id);
// Writes the record; every failure is ignored.
void write_app_record(std::string_view id, std::string_view version, const std::filesystem::path& exe);

// Whether a process runs whose image name is the installed executable's file name (letter case
// ignored), wherever it lies. False for an app that is not installed, or when the processes
// cannot be listed.
bool app_is_running(std::string_view id);

// One row of list_apps.
struct AppRow {
  std::string id, name, tagline, icon, kind, link;
  std::string installed;  // the installed version, or ""
  std::string latest;     // the newest published package's version, or ""
  std::string status;     // "notinstalled", "update", "current", "unknown"; "plugin" for the plugin
  std::uint64_t download_size = 0;
  std::string auto_status;  // the background status of "app:{id}" ("auto")
  bool operator==(const AppRow&) const = default;
};
// The row's keys in the page's order; empty texts as "".
constexpr auto record_fields(const AppRow*) {
  return std::to_array<json::Field<AppRow>>({
      {"id", &AppRow::id},
      {"name", &AppRow::name},
      {"tagline", &AppRow::tagline},
      {"icon", &AppRow::icon},
      {"kind", &AppRow::kind},
      {"link", &AppRow::link},
      {"installed", &AppRow::installed},
      {"latest", &AppRow::latest},
      {"status", &AppRow::status},
      {"download_size", &AppRow::download_size},
      {"auto", &AppRow::auto_status},
  });
}
json::Value to_json(const AppRow& row);
json::Value to_json(const std::vector<AppRow>& rows);

// The catalog's rows, in catalog order, against the release list that list_release_files gave
// (its names and sizes).
std::vector<AppRow> list_app_rows(const context::BuildConfig& config, const ReleaseList& releases);

// The timings of an app install; tests shorten them. The CA file always comes from the configuration.
struct AppInstallOptions {
  DownloadSettings download;
  std::chrono::milliseconds release_list_limit = kReleaseListLimit;
  std::chrono::milliseconds catalog_limit = kHostedCatalogLimit;
};

// Installs or updates a desktop app: the newest published package, downloaded, checked against
// its signature, unpacked and swapped in for the installed version with roll-back. Refuses while
// the app runs. Answers the installed version. Installs of one app run one after the other; one
// that had to wait for another answers the installed version, installing nothing, when the app is
// already at the newest package then.
Result<std::string> install_app(const context::BuildConfig& config, std::string_view id,
                                const AppInstallOptions& options = {});

// The background pass's update to the planned version: once it holds the app's lock it answers
// none, installing nothing, when the app is no longer installed or already at that version or newer.
Result<std::optional<std::string>> update_app(const context::BuildConfig& config, std::string_view id,
                                              std::string_view planned, const AppInstallOptions& options = {});

// Keeps every app install and removal out for as long as it lives, once the ones that run now have
// ended: the self-update holds it while it swaps the program's files.
[[nodiscard]] std::shared_ptr<void> hold_app_installs();

// Starts the installed app in its own folder, detached, and rewrites its record.
Status launch_app(std::string_view id);

// Removes the app's folder and record; refuses while it runs.
Status uninstall_app(const context::BuildConfig& config, std::string_view id,
                     std::chrono::milliseconds catalog_limit = kHostedCatalogLimit);

}  // namespace hub::installs
