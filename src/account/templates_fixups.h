#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "installs/install.h"

namespace hub::context {
struct BuildConfig;
}

// What a freshly placed template project needs before it is handed to the user: developer-only
// plugin settings switched off, its Kestrip copy brought up to date (or recorded as an install),
// and the plugin's debug symbols removed. None of it can fail the job; it only leaves notes.
namespace hub::account {

// The line to write for one config line, and whether it changed.
std::pair<std::string, bool> switch_off_dev_setting(std::string_view line);

// Switches the developer-only settings off in the project's config file. Run before the project
// gets its final name, so no project is ever in place with them on. The note: that they were
// switched off, that they could not be (and why), or empty when none was on.
std::string switch_off_dev_settings(const std::filesystem::path& project_folder);

// The fix-ups of a placed project: the notes, after the config's note, joined with single spaces;
// empty when there is none.
std::string adapt_template_project(const context::BuildConfig& config, const std::filesystem::path& project_folder,
                                   std::string_view engine, std::string config_note,
                                   const installs::InstallOptions& install = {});

}  // namespace hub::account
