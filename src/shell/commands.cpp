// The program's command contract: every command the page can call, its arguments in reading
// order, whether it runs inline or as a task, and its body.
#include "installs/list_commands.h"
#include "installs/manage.h"
#include "shell/dispatch.h"
#include "shell/shell_commands.h"

namespace hub::shell {

namespace {

using enum ArgType;
constexpr Runs kInline = Runs::inline_call;
constexpr Runs kTask = Runs::task;

Answer apps_unavailable(const Call&) { return not_in_this_build("Kestrip Desktop"); }
Answer self_update_unavailable(const Call&) { return not_in_this_build("Updating Skarnel Hub"); }
Answer account_unavailable(const Call&) { return not_in_this_build("Signing in"); }
Answer templates_unavailable(const Call&) { return not_in_this_build("Project templates"); }

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      // Unreal Engine installs and the plugin
      {"list_engines", {}, kTask, installs::cmd_list_engines},
      {"list_projects", {}, kTask, installs::cmd_list_projects},
      {"update_install", {{"path", text}, {"ue", text}}, kTask, installs::cmd_update_install},
      {"replace_old_install", {{"old", text}, {"ue", text}}, kTask, installs::cmd_replace_old_install},
      {"uninstall_install", {{"path", text}}, kTask, installs::cmd_uninstall_install},
      {"forget_install", {{"path", text}}, kInline, installs::cmd_forget_install},
      {"open_install", {{"path", text}, {"ue", text}}, kTask, installs::cmd_open_install},
      {"unreal_block", {{"targets", targets}, {"action", text}}, kTask, installs::cmd_unreal_block},
      {"add_project", {}, kTask, installs::cmd_add_project},
      {"add_engine", {}, kTask, installs::cmd_add_engine},
      // The companion program
      {"list_apps", {}, kTask, apps_unavailable},
      {"app_install", {{"id", text}}, kTask, apps_unavailable},
      {"app_launch", {{"id", text}}, kTask, apps_unavailable},
      {"app_uninstall", {{"id", text}}, kTask, apps_unavailable},
      {"open_desktop", {}, kInline, apps_unavailable},
      {"desktop_info", {}, kInline, apps_unavailable},
      // The program's own updates
      {"version_info", {}, kTask, self_update_unavailable},
      {"update_manager", {{"url", text}}, kTask, self_update_unavailable},
      {"hub_notes", {}, kTask, self_update_unavailable},
      // Account and templates
      {"account_info", {}, kTask, account_unavailable},
      {"sign_in", {{"lang", text, Need::optional}}, kTask, account_unavailable},
      {"cancel_sign_in", {}, kInline, cmd_cancel_sign_in},
      {"sign_out", {}, kTask, account_unavailable},
      {"list_templates", {}, kTask, templates_unavailable},
      {"download_template", {{"id", text}, {"parent", text}, {"name", text}}, kTask, templates_unavailable},
      {"template_job", {}, kInline, cmd_template_job},
      {"cancel_template", {}, kInline, cmd_cancel_template},
      {"choose_catalog", {{"clear", boolean}}, kTask, templates_unavailable},
      {"pick_folder", {{"start", text}}, kTask, templates_unavailable},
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
      {"open_project", {{"uproject", text}}, kTask, cmd_open_project},
      {"open_folder", {{"path", text}}, kTask, cmd_open_folder},
      {"open_link", {{"which", text}}, kInline, cmd_open_link},
      {"open_video", {{"id", text}}, kInline, cmd_open_video},
  };
  return table;
}

}  // namespace hub::shell
