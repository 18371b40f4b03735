#include "account/commands.h"

#include "account/account.h"
#include "account/signin.h"
#include "account/state.h"
#include "context/config.h"

namespace hub::account {

using command::Answer;
using command::Call;

// ---- signing in -----------------------------------------------------------------------------

Answer cmd_account_info(const Call& c) { return to_json(account_info(c.services.config)); }

Answer cmd_sign_in(const Call& c) {
  const std::string& origin = c.services.config.site_origin;
  auto done = sign_in(c.args.opt_text("lang"), origin, c.services.opener);
  if (!done) return fail(sign_in_error_text(done.error(), origin));
  return nullptr;
}

Answer cmd_cancel_sign_in(const Call&) {
  sign_in_job().request_cancel();
  return nullptr;
}

Answer cmd_sign_out(const Call& c) {
  HUB_TRY_VOID(sign_out(c.services.config));
  return nullptr;
}

// ---- project templates ----------------------------------------------------------------------

Answer cmd_list_templates(const Call&) { return command::not_in_this_build("Project templates"); }
Answer cmd_download_template(const Call&) { return command::not_in_this_build("Project templates"); }

Answer cmd_template_job(const Call&) { return current_template_job(); }

Answer cmd_cancel_template(const Call&) {
  template_job().request_cancel();
  return nullptr;
}

Answer cmd_choose_catalog(const Call&) { return command::not_in_this_build("Project templates"); }
Answer cmd_pick_folder(const Call&) { return command::not_in_this_build("Project templates"); }

}  // namespace hub::account
