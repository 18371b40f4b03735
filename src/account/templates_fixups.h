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

// The notes of the fix-ups, joined with single spaces; empty when there is none.
std::string adapt_template_project(const context::BuildConfig& config, const std::filesystem::path& project_folder,
                                   std::string_view engine, const installs::InstallOptions& install = {});

}  // namespace hub::account
