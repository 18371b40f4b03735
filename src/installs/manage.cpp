#include "installs/manage.h"

#include <algorithm>
#include <cerrno>

#include "common/text.h"
#include "context/config.h"
#include "hubdata/log.h"
#include "installs/editor.h"
#include "installs/guard.h"
#include "installs/records.h"
#include "installs/rows.h"
#include "installs/unreal.h"
#include "installs/versions.h"
#include "installs/work_folders.h"
#include "platform/dialogs.h"
#include "platform/fs.h"

namespace hub::installs {

namespace fs = platform::fs;

Result<std::string> uninstall_install(std::string_view path) {
  if (!is_plugin_folder(path)) {
    forget_install_record(path);
    return fail(wrong_folder_message("deleting", path));
  }
  const auto folder = folder_path(path);
  const auto root = swap_root_of(folder);
  // A killed uninstall's folder holds what was already out of its place: it only goes.
  sweep_work_folders(root, kUninstallWork);
  const bool present = fs::lstat(folder).has_value();
  if (present && !folder_is_writable(folder)) return fail("NOT_WRITABLE:" + text::path_text(folder.parent_path()));
  TempFolder work;
  if (present) {
    // One rename takes the plugin out of its place whole, before its record goes: a kill leaves it
    // whole with its record, or gone. Its copy is deleted after the record, as work ends.
    auto made = make_work_folder(root, kUninstallWork);
    SysStatus moved;
    if (made) {
      work = TempFolder(*made);
      moved = fs::rename_no_replace(folder, work.path() / "Kestrip");
      if (!moved && moved.error().code != EXDEV)
        return fail(explain_folder_error(FolderAction::remove, moved.error(), path));
    }
    // No working folder can be made above the plug-ins folder, or the plug-ins folder is another
    // mount of the same volume (a bind mount, which no device number tells apart): the plugin goes
    // where it stands.
    if (!made || !moved) {
      if (auto removed = fs::remove_all(folder); !removed)
        return fail(explain_folder_error(FolderAction::remove, removed.error(), path));
    }
  }
  forget_install_record(path);
  return std::string("removed");
}

Result<std::string> replace_old_install(const context::BuildConfig& config, std::string_view old, std::string_view ue,
                                        const InstallOptions& options) {
  const std::string old_text(old);
  const auto records = read_install_records();
  const bool recorded = std::any_of(records.begin(), records.end(),
                                    [&](const InstallRecord& r) { return text::iequals_ascii(r.plugin_dir, old); });
  auto check = old_plugin_target(old);
  if (check.kind != OldPluginCheck::Kind::replace)
    return fail("Nothing to replace: " + old_text + " is not an old Kestrip plugin folder.");
  if (!recorded) {
    // Without a record only a project's old folder is taken: its project file must be there.
    auto project = ancestor(old, 2);
    auto file = project ? first_project_file(*project) : std::optional<std::filesystem::path>();
    if (!file || !*file) return fail("Nothing to replace: " + old_text + " has no install record.");
  }
  const std::string version = HUB_TRY(install_plugin(config, check.target, ue, options));

  const auto old_folder = folder_path(old);
  auto made = make_work_folder(swap_root_of(old_folder), kOldPluginWork);
  const std::string installed =
      "Kestrip " + version + " was installed, but the old plugin at " + old_text + " is still there. ";
  if (!made) return fail(installed + made.error());
  TempFolder work(*made);
  if (auto moved = fs::rename_no_replace(old_folder, work.path() / "old"); !moved)
    return fail(installed + explain_folder_error(FolderAction::remove, moved.error(), old));
  if (auto e = remove_install_records(old))
    hubdata::write_hub_log("Skipped the old install record for " + old_text +
                           " (the folder is gone, but the record could not be removed: " + *e + ").");
  return version;
}

std::vector<std::string> published_engine_versions(const std::vector<std::string>& names) {
  std::vector<std::string> versions;
  for (const auto& n : names) {
    // The slicing below counts on the "_UE" marker and a four-character ending, so other names
    // must be skipped first.
    if (!is_plugin_build_name(n)) continue;
    auto at = n.rfind("_UE");
    // In a 23-character name with "_UE" at 13, the version starts at 16 and has 23 - 4 - 16 = 3
    // characters, such as "5.6".
    std::string v = n.substr(at + 3, n.size() - 4 - (at + 3));
    if (v.empty() || std::find(versions.begin(), versions.end(), v) != versions.end()) continue;
    versions.push_back(std::move(v));
  }
  // A plain text sort would put 5.10 before 5.9.
  std::stable_sort(versions.begin(), versions.end(),
                   [](const std::string& a, const std::string& b) { return compare_versions(a, b) < 0; });
  return versions;
}

namespace {

// A chosen path becomes text in the install record, the answer and the page; one that is not
// valid UTF-8 would come out as another path (G\uFFFDme for G\xE4me), and the install would go
// there. It is refused before anything is read or written.
Status refuse_unless_text(const std::filesystem::path& chosen) {
  if (text::is_valid_utf8(chosen.native())) return {};
  return fail("The name of " + text::path_text(chosen) +
              " is not valid UTF-8 text, so Skarnel Hub cannot install Kestrip there; rename the folder and try "
              "again.");
}

}  // namespace

Result<std::string> add_project(const context::BuildConfig& config, platform::Dialogs& dialogs,
                                const InstallOptions& options) {
  auto chosen =
      dialogs.open_file("Select a .uproject to install Kestrip into", {{"Unreal project", {"uproject"}}}, std::nullopt);
  if (!chosen) return std::string();
  HUB_TRY_VOID(refuse_unless_text(*chosen));
  const std::string ue = read_engine_association(*chosen);
  auto names = list_release_files(config, options.release_list_limit).names;
  if (!newest_plugin_build(names, ue)) {
    if (!ue.empty()) return fail("No Kestrip build is available for Unreal Engine " + ue + ".");
    return fail(
        "This project uses a custom/source engine build, so its Unreal version can't be read from the .uproject. "
        "Install from inside the editor instead.");
  }
  const auto project = chosen->parent_path();
  const auto old = project / "Plugins" / "Ormandel";
  if (fs::is_file(old / "Ormandel.uplugin")) return fail("OLD_PLUGIN:" + text::path_text(old) + "|" + ue);
  const std::string version =
      HUB_TRY(install_plugin(config, text::path_text(project / "Plugins" / "Kestrip"), ue, options));
  std::string name = text::path_text(project.filename());
  return "Installed Kestrip " + version + " into " + (name.empty() ? std::string("project") : name);
}

Result<std::string> add_engine(const context::BuildConfig& config, platform::Dialogs& dialogs,
                               const InstallOptions& options) {
  auto chosen =
      dialogs.pick_folder("Select your Unreal Engine folder (the one containing the Engine subfolder)", std::nullopt);
  if (!chosen) return std::string();
  HUB_TRY_VOID(refuse_unless_text(*chosen));
  const std::string ue = read_engine_version(text::path_text(*chosen));
  if (ue.empty())
    return fail(
        "That folder isn't an Unreal Engine install (no Engine\\Build\\Build.version inside it). Pick the engine "
        "root, e.g. C:\\Program Files\\Epic Games\\UE_5.6.");
  auto names = list_release_files(config, options.release_list_limit).names;
  if (!newest_plugin_build(names, ue)) {
    auto versions = published_engine_versions(names);
    if (versions.empty())
      return fail("No Kestrip build is available for Unreal Engine " + ue +
                  ", and the published build list could not be read. Check your internet connection and try again.");
    std::string list;
    for (const auto& v : versions) list += (list.empty() ? "" : " / ") + v;
    return fail("No Kestrip build is available for Unreal Engine " + ue + ". Published builds: " + list + ".");
  }
  const auto target = *chosen / "Engine" / "Plugins" / "Marketplace" / "Kestrip";
  const std::string version = HUB_TRY(install_plugin(config, text::path_text(target), ue, options));
  return "Installed Kestrip " + version + " into Unreal Engine " + ue;
}

}  // namespace hub::installs
