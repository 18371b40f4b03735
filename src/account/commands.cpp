#include "account/commands.h"

#include "account/state.h"

namespace hub::account {

using command::Answer;
using command::Call;

// ---- signing in -----------------------------------------------------------------------------

Answer cmd_account_info(const Call&) { return command::not_in_this_build("Signing in"); }
Answer cmd_sign_in(const Call&) { return command::not_in_this_build("Signing in"); }

Answer cmd_cancel_sign_in(const Call&) {
  sign_in_state().request_cancel();
  return nullptr;
}

Answer cmd_sign_out(const Call&) { return command::not_in_this_build("Signing in"); }

// ---- project templates ----------------------------------------------------------------------

Answer cmd_list_templates(const Call&) { return command::not_in_this_build("Project templates"); }
Answer cmd_download_template(const Call&) { return command::not_in_this_build("Project templates"); }

Answer cmd_template_job(const Call&) { return current_template_job(); }

Answer cmd_cancel_template(const Call&) {
  template_job_state().request_cancel();
  return nullptr;
}

Answer cmd_choose_catalog(const Call&) { return command::not_in_this_build("Project templates"); }
Answer cmd_pick_folder(const Call&) { return command::not_in_this_build("Project templates"); }

}  // namespace hub::account
