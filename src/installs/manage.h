#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "installs/install.h"

namespace hub::platform {
class Dialogs;
}

// The plugin actions behind the page's commands: uninstall, replace an old-name folder, add to a
// chosen project or engine.
namespace hub::installs {

// Removes the plugin from one folder and forgets its record. Takes no install lock.
Result<std::string> uninstall_install(std::string_view path);
// Installs Kestrip where an old-name (Ormandel) plugin sits, then moves the old folder away.
Result<std::string> replace_old_install(const context::BuildConfig& config, std::string_view old, std::string_view ue,
                                        const InstallOptions& options = {});
// Lets the user pick a project file, or an engine folder, and installs there. An empty text when
// the dialog was closed without a choice.
Result<std::string> add_project(const context::BuildConfig& config, platform::Dialogs& dialogs,
                                const InstallOptions& options = {});
Result<std::string> add_engine(const context::BuildConfig& config, platform::Dialogs& dialogs,
                               const InstallOptions& options = {});

// The engine versions that have published builds, ascending, each once.
std::vector<std::string> published_engine_versions(const std::vector<std::string>& names);

}  // namespace hub::installs
