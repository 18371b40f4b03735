#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "command/command.h"

// The bodies of the commands that belong to the shell itself.
namespace hub::shell {

command::Answer cmd_get_settings(const command::Call& c);
command::Answer cmd_set_settings(const command::Call& c);
command::Answer cmd_finish_setup(const command::Call& c);
command::Answer cmd_default_projects_dir(const command::Call& c);
command::Answer cmd_open_link(const command::Call& c);
command::Answer cmd_open_video(const command::Call& c);
command::Answer cmd_open_folder(const command::Call& c);
command::Answer cmd_open_project(const command::Call& c);

// The address open_link opens for a `which`, or none for an unknown one.
std::optional<std::string> link_address(std::string_view site_origin, std::string_view which);
// The watch page of a video id, or none when the id is not 11 of A-Z a-z 0-9 _ -.
std::optional<std::string> video_address(std::string_view video_base, std::string_view id);

}  // namespace hub::shell
