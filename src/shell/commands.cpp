// The program's command contract: every command the page can call, its arguments in reading
// order, whether it runs inline or as a task, and its body.
#include "account/commands.h"

#include "installs/commands.h"
#include "shell/dispatch.h"
#include "shell/shell_commands.h"

namespace hub::shell {

namespace {

using enum command::ArgType;
using command::Need;
// The third column of a row in the table below. The two cancel commands are inline, while sign_in
// and download_template, the work they name, run as tasks.
constexpr Runs kInline = Runs::inline_call;
constexpr Runs kTask = Runs::task;

}  // namespace

// A row holds the command's name, its argument list, how it runs and the function that is its
// body. An argument is a name and a type, with a third field only where it differs from the
// default Need: lang of sign_in may be left out, and so may startMinimized of set_settings, but
// finish_setup lists startMinimized without that mark. The types are ArgType enumerators, so text
// here is a type and not the text namespace. For example, download_template reads id as text, then
// parent and name as paths. The quoted names are what the page uses, so renaming one here breaks
// its callers.
const std::vector<CommandSpec>& command_table() {
  // Built on the first call and kept until the program ends; the language makes that first
  // construction safe when several threads arrive together. Being const afterwards, the table can
  // be read from them without a lock.
  static const std::vector<CommandSpec> table = {
      // Unreal Engine installs and the plugin
      {"list_engines", {}, kTask, installs::cmd_list_engines},
      {"list_projects", {}, kTask, installs::cmd_list_projects},
      {"update_install", {{"path", path}, {"ue", text}}, kTask, installs::cmd_update_install},
      {"replace_old_install", {{"old", path}, {"ue", text}}, kTask, installs::cmd_replace_old_install},
      {"uninstall_install", {{"path", path}}, kTask, installs::cmd_uninstall_install},
      {"forget_install", {{"path", path}}, kInline, installs::cmd_forget_install},
      {"open_install", {{"path", path}, {"ue", text}}, kTask, installs::cmd_open_install},
      {"unreal_block", {{"targets", targets}, {"action", text}}, kTask, installs::cmd_unreal_block},
      {"add_project", {}, kTask, installs::cmd_add_project},
      {"add_engine", {}, kTask, installs::cmd_add_engine},
      // The companion program
      {"list_apps", {}, kTask, installs::cmd_list_apps},
      {"app_install", {{"id", text}}, kTask, installs::cmd_app_install},
      {"app_launch", {{"id", text}}, kTask, installs::cmd_app_launch},
      {"app_uninstall", {{"id", text}}, kTask, installs::cmd_app_uninstall},
      {"open_desktop", {}, kInline, installs::cmd_open_desktop},
      {"desktop_info", {}, kInline, installs::cmd_desktop_info},
      // The program's own updates
      {"version_info", {}, kTask, installs::cmd_version_info},
      {"update_manager", {{"url", text}}, kTask, installs::cmd_update_manager},
      {"hub_notes", {}, kTask, installs::cmd_hub_notes},
      // Account and templates
      {"account_info", {}, kTask, account::cmd_account_info},
      {"sign_in", {{"lang", text, Need::optional}}, kTask, account::cmd_sign_in},
      {"cancel_sign_in", {}, kInline, account::cmd_cancel_sign_in},
      {"sign_out", {}, kTask, account::cmd_sign_out},
      {"list_templates", {}, kTask, account::cmd_list_templates},
      {"download_template", {{"id", text}, {"parent", path}, {"name", path}}, kTask, account::cmd_download_template},
      {"template_job", {}, kInline, account::cmd_template_job},
      {"cancel_template", {}, kInline, account::cmd_cancel_template},
      {"choose_catalog", {{"clear", boolean}}, kTask, account::cmd_choose_catalog},
      {"pick_folder", {{"start", path}}, kTask, account::cmd_pick_folder},
      // The shell
      {"default_projects_dir", {}, kInline, cmd_default_projects_dir},
      {"get_settings", {}, kInline, cmd_get_settings},
      {"set_settings",
       {{"autoUpdateKestrip", boolean},
        {"autoUpdateHub", boolean},
        {"startWithWindows", boolean},
        {"startMinimized", boolean, Need::optional}},
       kInline,
       cmd_set_settings},
      {"finish_setup",
       {{"startWithWindows", boolean}, {"startMinimized", boolean}, {"autoUpdate", boolean}},
       kInline,
       cmd_finish_setup},
      {"open_project", {{"uproject", path}}, kTask, cmd_open_project},
      {"open_folder", {{"path", path}}, kTask, cmd_open_folder},
      {"open_link", {{"which", text}}, kInline, cmd_open_link},
      {"open_video", {{"id", text}}, kInline, cmd_open_video},
  };
  // Hands out the one table by reference, without a copy. Rows are not added or moved after
  // construction, so a pointer to a row stays valid as long as the table does.
  return table;
}

}  // namespace hub::shell
