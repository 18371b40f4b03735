#pragma once

#include "shell/dispatch.h"

// The bodies of the commands that belong to the shell itself.
namespace hub::shell {

Answer cmd_get_settings(const Call& c);
Answer cmd_set_settings(const Call& c);
Answer cmd_finish_setup(const Call& c);
Answer cmd_default_projects_dir(const Call& c);
Answer cmd_open_link(const Call& c);
Answer cmd_open_video(const Call& c);
Answer cmd_open_folder(const Call& c);
Answer cmd_open_project(const Call& c);
Answer cmd_cancel_sign_in(const Call& c);
Answer cmd_cancel_template(const Call& c);
Answer cmd_template_job(const Call& c);

// The address open_link opens for a `which`, or none for an unknown one.
std::optional<std::string> link_address(std::string_view site_origin, std::string_view which);
// The watch page of a video id, or none when the id is not 11 of A-Z a-z 0-9 _ -.
std::optional<std::string> video_address(std::string_view video_base, std::string_view id);

}  // namespace hub::shell
