#pragma once

#include "shell/dispatch.h"

// The bodies of the commands that read the installs: the two lists and forget_install.
namespace hub::installs {

shell::Answer cmd_list_engines(const shell::Call& c);
shell::Answer cmd_list_projects(const shell::Call& c);
shell::Answer cmd_forget_install(const shell::Call& c);

}  // namespace hub::installs
