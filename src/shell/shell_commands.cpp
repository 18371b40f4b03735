/*
 * Carries out the shell's own commands: reading and saving settings, and opening links, videos,
 * folders and projects. The two saving commands change the settings inside the update_settings
 * callback, note the autostart value before and after, and touch the system's autostart entry only
 * once the save has succeeded. The opening commands check or build their target first and then
 * pass it on, returning a failure as the answer.
 */
#include "shell/shell_commands.h"

#include "common/text.h"
#include "context/config.h"
#include "hubdata/settings.h"
#include "installs/editor.h"
#include "platform/fs.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "shell/autostart.h"

namespace hub::shell {

using command::Answer;
using command::Call;

Answer cmd_get_settings(const Call&) { return hubdata::to_json(hubdata::load_settings()); }

Answer cmd_set_settings(const Call& c) {
  bool stored_on = false, new_on = false;
  auto saved = hubdata::update_settings([&](hubdata::Settings& s) {
    // Must be read before the assignment below overwrites it, or the change could not be detected.
    stored_on = s.start_with_windows;
    s.auto_update_kestrip = c.args.boolean("autoUpdateKestrip");
    s.auto_update_hub = c.args.boolean("autoUpdateHub");
    s.start_with_windows = c.args.boolean("startWithWindows");
    // An absent value keeps what is stored; the other three settings are always overwritten.
    if (auto m = c.args.opt_boolean("startMinimized")) s.start_minimized = *m;
    new_on = s.start_with_windows;
  });
  if (!saved) return std::unexpected(saved.error());
  // Only a real change reaches the system, and only for an installed copy. If that step fails, the
  // error is returned although the settings are already saved.
  if (new_on != stored_on && is_installed_copy()) {
    if (auto r = set_start_with_windows(new_on); !r) return std::unexpected(r.error());
  }
  return nullptr;
}

Answer cmd_finish_setup(const Call& c) {
  bool stored_on = false, new_on = false;
  auto saved = hubdata::update_settings([&](hubdata::Settings& s) {
    stored_on = s.start_with_windows;
    bool autoupdate = c.args.boolean("autoUpdate");
    s.auto_update_kestrip = autoupdate;
    s.auto_update_hub = autoupdate;
    s.start_with_windows = c.args.boolean("startWithWindows");
    s.start_minimized = c.args.boolean("startMinimized");
    s.setup_done = true;
    new_on = s.start_with_windows;
  });
  if (!saved) return std::unexpected(saved.error());
  // Skipped only when autostart was on and stays on. Unlike cmd_set_settings, off to off still
  // writes the "off" state.
  if (!(stored_on && new_on) && is_installed_copy()) {
    if (auto r = set_start_with_windows(new_on); !r) return std::unexpected(r.error());
  }
  return nullptr;
}

Answer cmd_default_projects_dir(const Call&) {
  hubdata::Settings s = hubdata::load_settings();
  // A folder stored in the settings wins and is returned without checking that it exists.
  if (!s.projects_dir.empty()) return s.projects_dir;
  auto docs = platform::documents_dir();
  // An answer is JSON, whose text must be UTF-8, so a path that isn't valid UTF-8 gives an empty
  // text, as does a missing documents folder.
  if (!docs || !text::is_valid_utf8(docs->native())) return "";
  return text::path_text(*docs / "Unreal Projects");
}

std::optional<std::string> link_address(std::string_view site_origin, std::string_view which) {
  if (which == "site") return std::string(site_origin);
  if (which == "download") return std::string(site_origin) + "/download";
  return std::nullopt;
}

std::optional<std::string> video_address(std::string_view video_base, std::string_view id) {
  // Together with the loop this admits ids such as "abc-DEF_123", 11 characters long; one
  // character more or a space gives none.
  if (id.size() != 11) return std::nullopt;
  for (char ch : id) {
    bool ok =
        (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
    if (!ok) return std::nullopt;
  }
  // Trailing slashes are dropped so that a base ending in "/" doesn't lead to "//watch".
  std::string base(video_base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The accepted characters need no escaping in a query, so the id is appended as it is.
  return base + "/watch?v=" + std::string(id);
}

Answer cmd_open_link(const Call& c) {
  // The page sends a key, not an address, so this command can open nothing but the two pages
  // link_address knows.
  auto address = link_address(c.services.config.site_origin, c.args.text("which"));
  if (!address) return fail("Unknown link.");
  if (auto r = c.services.opener.open_uri(*address); !r) return std::unexpected(r.error());
  return nullptr;
}

Answer cmd_open_video(const Call& c) {
  auto address = video_address(c.services.config.video_base, c.args.text("id"));
  if (!address) return fail("Unknown video.");
  if (auto r = c.services.opener.open_uri(*address); !r) return std::unexpected(r.error());
  return nullptr;
}

Answer cmd_open_folder(const Call& c) {
  const std::string& path = c.args.text("path");
  // Besides a missing folder this also refuses an ordinary file, which would otherwise be handed
  // to the opener.
  if (path.empty() || !platform::fs::is_dir(path)) return fail("That folder does not exist.");
  if (auto r = c.services.opener.open_path(path); !r) return std::unexpected(r.error());
  return nullptr;
}

Answer cmd_open_project(const Call& c) {
  if (auto r = installs::open_project_in_editor(c.args.text("uproject"), c.services.opener); !r)
    return std::unexpected(r.error());
  return nullptr;
}

}  // namespace hub::shell
