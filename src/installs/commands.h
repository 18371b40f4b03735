#pragma once

#include "command/command.h"

// The bodies of the installs' commands: engines and projects, the plugin, the companion program
// and the program's own updates. The command table names them.
namespace hub::installs {

command::Answer cmd_list_engines(const command::Call& c);
command::Answer cmd_list_projects(const command::Call& c);
command::Answer cmd_update_install(const command::Call& c);
command::Answer cmd_replace_old_install(const command::Call& c);
command::Answer cmd_uninstall_install(const command::Call& c);
command::Answer cmd_forget_install(const command::Call& c);
command::Answer cmd_open_install(const command::Call& c);
command::Answer cmd_unreal_block(const command::Call& c);
command::Answer cmd_add_project(const command::Call& c);
command::Answer cmd_add_engine(const command::Call& c);

command::Answer cmd_list_apps(const command::Call& c);
command::Answer cmd_app_install(const command::Call& c);
command::Answer cmd_app_launch(const command::Call& c);
command::Answer cmd_app_uninstall(const command::Call& c);
command::Answer cmd_open_desktop(const command::Call& c);
command::Answer cmd_desktop_info(const command::Call& c);

command::Answer cmd_version_info(const command::Call& c);
command::Answer cmd_update_manager(const command::Call& c);
command::Answer cmd_hub_notes(const command::Call& c);

}  // namespace hub::installs
