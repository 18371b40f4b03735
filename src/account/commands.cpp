/*
 * Turns each command call into a call of the account code and its outcome into an answer: JSON, a
 * text, null for plain success, or an error text. Sign-in and the template download do their work
 * inside the call that starts them, so a cancel has to arrive as a separate call and only raises a
 * flag on the shared job.
 */
#include "account/commands.h"

#include "account/account.h"
#include "account/signin.h"
#include "account/state.h"
#include "account/templates.h"
#include "common/text.h"
#include "context/config.h"
#include "hubdata/settings.h"
#include "platform/dialogs.h"
#include "platform/fs.h"

namespace hub::account {

using command::Answer;
using command::Call;

// ---- signing in -----------------------------------------------------------------------------

Answer cmd_account_info(const Call& c) { return json::write_record(account_info(c.services.config)); }

Answer cmd_sign_in(const Call& c) {
  const std::string& origin = c.services.config.site_origin;
  auto done = sign_in(c.args.opt_text("lang"), origin, c.services.opener);
  if (!done) return fail(sign_in_error_text(done.error(), origin));
  return nullptr;
}

// With no sign-in running this has no later effect, because the next try_begin clears the flag.
Answer cmd_cancel_sign_in(const Call&) {
  sign_in_job().request_cancel();
  return nullptr;
}

Answer cmd_sign_out(const Call& c) {
  HUB_TRY_VOID(sign_out(c.services.config));
  return nullptr;
}

// ---- project templates ----------------------------------------------------------------------

Answer cmd_list_templates(const Call& c) { return to_json(load_template_catalog(c.services.config)); }

Answer cmd_download_template(const Call& c) {
  auto result = run_template_download(c.services.app, c.services.config, c.args.text("id"), c.args.text("parent"),
                                      c.args.text("name"));
  if (!result) return std::unexpected(result.error());
  return to_json(*result);
}

Answer cmd_template_job(const Call&) { return current_template_job(); }

Answer cmd_cancel_template(const Call&) {
  template_job().request_cancel();
  return nullptr;
}

// Answers the path now stored. Clearing skips the dialog and saves an empty path, which takes the
// setting out of the catalog search.
Answer cmd_choose_catalog(const Call& c) {
  std::optional<std::string> chosen;
  if (!c.args.boolean("clear")) {
    auto picked =
        c.services.dialogs.open_file("Choose a template catalog (catalog.json)", {{"JSON", {"json"}}}, std::nullopt);
    // A dismissed dialog leaves the setting alone, so this returns before the update.
    if (!picked) return hubdata::load_settings().catalog_path;
    chosen = text::path_text(*picked);
  }
  std::string path = chosen.value_or("");
  if (auto saved = hubdata::update_settings([&](hubdata::Settings& s) { s.catalog_path = path; }); !saved)
    return std::unexpected(saved.error());
  return path;
}

Answer cmd_pick_folder(const Call& c) {
  const std::string& start = c.args.text("start");
  std::optional<std::filesystem::path> from;
  // A start that is gone or not a folder is dropped without an error.
  if (!start.empty() && platform::fs::is_dir(start)) from = start;
  auto picked = c.services.dialogs.pick_folder("Choose where to put the project", from);
  if (!picked) return nullptr;
  return text::path_text(*picked);
}

}  // namespace hub::account
