#pragma once

#include "command/command.h"

// The bodies of the account's commands: the browser sign-in and the project templates. The
// command table names them.
namespace hub::account {

command::Answer cmd_account_info(const command::Call& c);
command::Answer cmd_sign_in(const command::Call& c);
command::Answer cmd_cancel_sign_in(const command::Call& c);
command::Answer cmd_sign_out(const command::Call& c);

command::Answer cmd_list_templates(const command::Call& c);
command::Answer cmd_download_template(const command::Call& c);
command::Answer cmd_template_job(const command::Call& c);
command::Answer cmd_cancel_template(const command::Call& c);
command::Answer cmd_choose_catalog(const command::Call& c);
command::Answer cmd_pick_folder(const command::Call& c);

}  // namespace hub::account
