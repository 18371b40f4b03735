/*
 * Turns command calls into calls of the install functions and their results into JSON answers. A
 * body takes its arguments by name, passes on the configuration or other services where they are
 * needed, and leaves the work to the called function. A failure goes back as an error; a success
 * is mostly a record or a text, or null when there is nothing to tell. No state is kept here
 * between calls.
 */
#include "installs/commands.h"

#include "context/config.h"
#include "installs/apps.h"
#include "installs/desktop.h"
#include "installs/editor.h"
#include "installs/guard.h"
#include "installs/install.h"
#include "installs/manage.h"
#include "installs/records.h"
#include "installs/rows.h"
#include "installs/self_update.h"
#include "installs/unreal.h"

namespace hub::installs {

using command::Answer;
using command::Call;

namespace {

// The success text becomes a JSON string; the error is moved through unchanged, so the caller gets
// the message of the function that failed.
Answer text_answer(Result<std::string> r) {
  if (!r) return std::unexpected(std::move(r).error());
  return json::Value(std::move(*r));
}

}  // namespace

// ---- engines, projects and the plugin -------------------------------------------------------

Answer cmd_list_engines(const Call& c) { return to_json(list_engine_rows(c.services.config)); }

Answer cmd_list_projects(const Call& c) { return to_json(list_project_rows(c.services.config)); }

Answer cmd_forget_install(const Call& c) {
  const std::string& path = c.args.text("path");
  // While a plugin version can still be read there, the record must stay: the background pass goes
  // through the records and would no longer reach this install.
  if (!plugin_version_at(path).empty()) return fail("Kestrip is still installed there. Use Uninstall to remove it.");
  forget_install_record(path);
  return "forgotten";
}

Answer cmd_update_install(const Call& c) {
  return text_answer(install_plugin(c.services.config, c.args.text("path"), c.args.text("ue")));
}

Answer cmd_replace_old_install(const Call& c) {
  return text_answer(replace_old_install(c.services.config, c.args.text("old"), c.args.text("ue")));
}

Answer cmd_uninstall_install(const Call& c) { return text_answer(uninstall_install(c.args.text("path"))); }

Answer cmd_open_install(const Call& c) {
  return open_install(c.args.text("path"), c.args.text("ue"), c.services.opener);
}

Answer cmd_unreal_block(const Call& c) {
  auto dialog = block_dialog(running_unreal(), c.args.targets("targets"), guard_action(c.args.text("action")));
  // No dialog means nothing to show for this action, and null says so.
  if (!dialog) return nullptr;
  return to_json(*dialog);
}

Answer cmd_add_project(const Call& c) { return text_answer(add_project(c.services.config, c.services.dialogs)); }

Answer cmd_add_engine(const Call& c) { return text_answer(add_engine(c.services.config, c.services.dialogs)); }

// ---- the companion program ------------------------------------------------------------------

Answer cmd_list_apps(const Call& c) {
  return to_json(list_app_rows(c.services.config, list_release_files(c.services.config)));
}

Answer cmd_app_install(const Call& c) { return text_answer(install_app(c.services.config, c.args.text("id"))); }

Answer cmd_app_launch(const Call& c) {
  // Leaves with the error when the start fails, so null is answered only on success.
  HUB_TRY_VOID(launch_app(c.args.text("id")));
  return nullptr;
}

Answer cmd_app_uninstall(const Call& c) {
  HUB_TRY_VOID(uninstall_app(c.services.config, c.args.text("id")));
  return nullptr;
}

Answer cmd_open_desktop(const Call&) {
  HUB_TRY_VOID(open_desktop());
  return nullptr;
}

Answer cmd_desktop_info(const Call&) { return to_json(desktop_info()); }

// ---- the program's own updates --------------------------------------------------------------

Answer cmd_version_info(const Call& c) { return to_json(check_versions(c.services.config)); }

Answer cmd_update_manager(const Call& c) {
  // The page's address is not trusted: the update takes the one the check finds now.
  const VersionInfo info = check_versions(c.services.config);
  if (!info.update || info.url.empty()) return fail("No newer Skarnel Hub is published.");
  // The last argument is the flag the background pass fills from window_hidden. Here the user
  // asked for the update, so the window counts as shown.
  auto updated = self_update(c.services.config, c.services.app, info.url, false);
  if (!updated) return std::unexpected(updated.error());
  return nullptr;  // only a test's process end comes back
}

Answer cmd_hub_notes(const Call&) { return to_json(hub_notes()); }

}  // namespace hub::installs
