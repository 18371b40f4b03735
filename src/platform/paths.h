#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Known folders and environment variables, with the Linux mapping of the Windows names. Every value
// is read anew at each call, so tests point them at a temporary root through the environment.
namespace hub::platform {

// A path's text without its trailing separators; the root keeps its one separator ("/" stays).
std::string_view without_trailing_separators(std::string_view path);

// The variable's value when it is set (possibly empty).
std::optional<std::string> env(const char* name);
// Set and not empty.
std::optional<std::string> env_nonempty(const char* name);

std::filesystem::path home_dir();  // $HOME; empty when it is not set

// %LOCALAPPDATA%: the variable when set and not empty, else $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> local_app_data();
// %ProgramData%: the variable, else /var/lib.
std::filesystem::path program_data();
// %USERPROFILE%: the variable, else $HOME.
std::optional<std::filesystem::path> user_profile();
// %ProgramFiles%: the variable, else /opt.
std::filesystem::path program_files();
// %ProgramFiles(x86)%: the variable, else none.
std::optional<std::filesystem::path> program_files_x86();
// $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> config_home();
// The user's Documents folder: XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents.
std::optional<std::filesystem::path> documents_dir();
// The system temp folder: $TMPDIR, else /tmp.
std::filesystem::path temp_dir();
// The roots a Windows drive scan (C: to Z:) covers here: "/" and the mount points under /mnt,
// /media/$USER and /run/media/$USER, sorted so that every run sees them in one order.
std::vector<std::filesystem::path> drive_roots();
// The root that stands for the drive a path lies on: the mount folder directly under one of the
// drive bases (/mnt/X, /media/$USER/X, /run/media/$USER/X) when the path lies there, else "/".
std::filesystem::path drive_root_of(const std::filesystem::path& p);
// Whether such a drive is there: "/" always; a drive folder only while something is mounted on it
// (an empty mount point is a drive that is not plugged in).
bool drive_is_present(const std::filesystem::path& root);

}  // namespace hub::platform
