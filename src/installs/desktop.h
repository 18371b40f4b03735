#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/record.h"
#include "common/result.h"

// Finding the companion program Kestrip Desktop wherever it was put (by the Hub as the catalog
// app, beside the Hub, or under Program Files by an older installer) and starting it with the
// user's normal rights.
namespace hub::installs {

// The answer of desktop_info.
struct DesktopInfo {
  bool store = false;  // always false: no store copy here
  bool installed = false;
  std::string path;     // the located executable, "" when none
  std::string version;  // "version" of the version.json beside it, else ""
  bool operator==(const DesktopInfo&) const = default;
};
constexpr auto record_fields(const DesktopInfo*) {
  return std::to_array<json::Field<DesktopInfo>>({
      {"store", &DesktopInfo::store},
      {"installed", &DesktopInfo::installed},
      {"path", &DesktopInfo::path},
      {"version", &DesktopInfo::version},
  });
}
json::Value to_json(const DesktopInfo& info);

// The catalog install's executable when it is installed; else the first existing of
// {program folder}/Desktop/Kestrip, {ProgramFiles}/Kestrip/Desktop/Kestrip and
// {ProgramFiles(x86)}/Kestrip/Desktop/Kestrip; else the first of these although it does not
// exist. None when the program's own folder is unknown.
std::optional<std::filesystem::path> find_desktop_exe();

DesktopInfo desktop_info();

// Starts the program through the desktop session as the signed-in user (dropping root rights
// when this program runs as root for a user), in its own folder, detached.
Status shell_execute_unelevated(const std::string& exe, const std::string& folder);

// Starts the located program on a thread of its own and waits for that thread; when the session
// start fails and this program is not elevated, starts it directly.
Status open_desktop();

}  // namespace hub::installs
