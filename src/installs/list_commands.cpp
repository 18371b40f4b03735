/*
 * Answers the two list commands with their rows as JSON, and drops an install's record once no
 * plugin version can be read at its path.
 */
#include "installs/list_commands.h"

#include "installs/records.h"
#include "installs/rows.h"

namespace hub::installs {

shell::Answer cmd_list_engines(const shell::Call& c) { return to_json(list_engine_rows(c.services.config)); }

shell::Answer cmd_list_projects(const shell::Call& c) { return to_json(list_project_rows(c.services.config)); }

shell::Answer cmd_forget_install(const shell::Call& c) {
  const std::string& path = c.args.text("path");
  // A missing, unreadable or versionless descriptor gives an empty version, so a damaged install
  // can be forgotten too.
  if (!plugin_version_at(path).empty()) return fail("Kestrip is still installed there. Use Uninstall to remove it.");
  forget_install_record(path);
  return "forgotten";
}

}  // namespace hub::installs
