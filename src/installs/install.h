#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/result.h"
#include "installs/downloads.h"
#include "installs/releases.h"
#include "platform/paths.h"

namespace hub::context {
struct BuildConfig;
}

// Putting a published Kestrip build into one plugin folder of an engine or a project, with
// roll-back, and the texts every plugin-folder operation shares.
namespace hub::installs {

// The timings of an install; tests shorten them. The CA file always comes from the configuration.
struct InstallOptions {
  DownloadSettings download;
  std::chrono::milliseconds release_list_limit = kReleaseListLimit;
};

// Installs or updates the plugin in the folder for that engine version: the newest published
// build, downloaded, checked against its signature, unpacked and swapped in. Answers the installed
// version (as cut from the build's file name), or one error text. Every install of the process
// runs under one lock, taken here for the whole call.
Result<std::string> install_plugin(const context::BuildConfig& config, std::string_view path, std::string_view ue,
                                   const InstallOptions& options = {});

// The install lock, held for as long as the answer lives: the self-update takes it so that no
// install is cut off when the program ends, and the background loop so that it can look at a
// folder again once an install of the page's that it waited for has ended.
[[nodiscard]] std::unique_lock<std::mutex> hold_install_lock();

// install_plugin for a caller that holds the install lock already (from hold_install_lock).
Result<std::string> install_plugin(const std::unique_lock<std::mutex>& held, const context::BuildConfig& config,
                                   std::string_view path, std::string_view ue, const InstallOptions& options = {});

// Unpacks the archive next to the target in the working root and moves it in, putting the
// previous plugin back when the move fails. Only install_plugin calls it, under its lock.
Status swap_in_plugin(const std::filesystem::path& archive, const std::filesystem::path& target,
                      const std::filesystem::path& working_root);

// The prefix of an uninstall's working folders, made where a swap's are (swap_root_of): the plugin
// is moved in whole and deleted there. The next install or uninstall there sweeps what a killed
// uninstall left.
inline constexpr std::string_view kUninstallWork = "kestrip-uninstall";
// The prefix of the working folder into which a replace moves the old-name plugin once Kestrip is
// installed; swept like an uninstall's.
inline constexpr std::string_view kOldPluginWork = "kestrip-old";

// The folder in which an operation on a plugin folder (or an old-name folder) works: the parent of
// its parent, or one level higher when that parent is an engine's "Marketplace" folder.
std::filesystem::path working_root_of(const std::filesystem::path& folder);
// Where the swap's working folder goes: working_root_of the target when it lies on the plug-ins
// folder's file system, else a folder on that file system (the plug-ins folder is a link to, or a
// mount of, another volume), so that every move of the swap stays a rename.
std::filesystem::path swap_root_of(const std::filesystem::path& target);

enum class FolderAction { replace, remove };
// A failed replace or delete of a plugin folder as a sentence, naming the running editors that
// may hold it.
std::string explain_folder_error(FolderAction action, const OsError& error, std::string_view folder);

// The refusal for a path that is not a plugin folder; verb "updating" or "deleting".
std::string wrong_folder_message(std::string_view verb, std::string_view path);

// A folder path without trailing separators (the root stays "/").
inline std::filesystem::path folder_path(std::string_view path) {
  return std::filesystem::path(platform::without_trailing_separators(path));
}

}  // namespace hub::installs
