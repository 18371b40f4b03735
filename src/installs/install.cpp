#include "installs/install.h"

#include "common/locked.h"
#include "common/text.h"
#include "context/config.h"
#include "installs/archive.h"
#include "installs/guard.h"
#include "installs/records.h"
#include "installs/versions.h"
#include "installs/work_folders.h"
#include "platform/fs.h"

namespace hub::installs {

namespace fs = platform::fs;

namespace {

// The one install lock of the process: installs and updates from the page, the background loop
// and the template job run one after the other. It holds no state, so a failed install never
// blocks the next.
struct InstallLock;
std::mutex& install_mutex() { return never_destroyed<std::mutex, InstallLock>(); }

// The Windows order: the old plugin moves aside, the new one moves in, and the old one goes back
// when that fails.
Status swap_by_two_renames(const std::filesystem::path& fresh, const std::filesystem::path& target, TempFolder& work,
                           bool target_exists) {
  const auto previous = work.path() / "previous";
  if (target_exists) {
    if (auto moved = fs::rename_no_replace(target, previous); !moved)
      return fail(explain_folder_error(FolderAction::replace, moved.error(), text::path_text(target)));
  }
  auto in = fs::rename_no_replace(fresh, target);
  if (in) return {};
  const std::string e = in.error().text();
  if (fs::exists(previous)) {
    if (!fs::rename_no_replace(previous, target)) {
      work.release();  // the old plugin stays where the text says
      return fail("Could not move the new Kestrip into place (" + e +
                  "), and the previous one could not be put back. It is in " + text::path_text(previous) +
                  "; reinstall Kestrip from the Hub.");
    }
  }
  // Without a plugin before, there is nothing that was kept.
  if (!target_exists) return fail("Could not move the new Kestrip into place (" + e + ").");
  return fail("Could not move the new Kestrip into place (" + e + "). The previous one was kept.");
}

}  // namespace

std::unique_lock<std::mutex> hold_install_lock() { return std::unique_lock(install_mutex()); }

std::filesystem::path working_root_of(const std::filesystem::path& folder) {
  std::filesystem::path parent = folder.parent_path();
  std::filesystem::path root = parent.parent_path();
  if (text::iequals_ascii(parent.filename().native(), "Marketplace")) root = root.parent_path();
  return root;
}

std::filesystem::path swap_root_of(const std::filesystem::path& target) {
  const std::filesystem::path root = working_root_of(target);
  const auto plugins = fs::stat(target.parent_path());
  const auto at_root = fs::stat(root);
  if (!plugins || !at_root || plugins->device == at_root->device) return root;
  // The plug-ins folder lives on another volume (it is a link there, or a mount): the nearest
  // folder above its real place on that volume, else the plug-ins folder itself.
  auto real = fs::real_path(target.parent_path());
  if (!real) return root;
  for (std::filesystem::path up = real->parent_path(); up != up.parent_path(); up = up.parent_path()) {
    auto info = fs::stat(up);
    if (!info || info->device != plugins->device) break;
    return up;
  }
  return *real;
}

std::string wrong_folder_message(std::string_view verb, std::string_view path) {
  std::string what = verb == "deleting" ? "removes" : "installs into";
  return "Not " + std::string(verb) + " " + std::string(path) + ": Kestrip only " + what +
         " a folder named Kestrip under a project's Plugins or an engine's Engine\\Plugins\\Marketplace.";
}

std::string explain_folder_error(FolderAction action, const OsError& error, std::string_view folder) {
  const std::string verb = action == FolderAction::replace ? "replace the current plugin" : "delete the plugin";
  std::string ue;
  for (const auto& r : read_install_records()) {
    if (text::iequals_ascii(r.plugin_dir, folder)) {
      ue = r.ue;
      break;
    }
  }
  auto blockers = blocking_processes(running_unreal(), folder, ue);
  const std::string head = "Could not " + verb + " (" + error.text() + ").";
  if (!blockers.empty())
    return head + " " +
           blocking_text(blockers, action == FolderAction::replace ? GuardAction::update : GuardAction::uninstall);
  if (error.access_denied())
    return head +
           " No Unreal editor that uses this folder is running, so Windows is refusing a file in it: check that "
           "it is not read-only or open in another program.";
  return head;
}

namespace {

// The file in a working folder that names the plugin folder it was made for: where Plugins folders
// are links to folders side by side on another volume, their swaps share one working root.
constexpr std::string_view kMadeFor = ".made-for";

// Whether an ended run's working folder holds the only copy of another plugin folder's old plugin:
// set aside, its new build still unplaced beside it, and made for that other folder.
bool holds_another_old_plugin(const std::filesystem::path& left, const std::filesystem::path& target) {
  for (const char* part : {"previous", "Kestrip"}) {
    auto info = fs::lstat(left / part);
    if (!info || !info->is_dir || info->is_symlink) return false;
  }
  auto made_for = fs::read_file(left / kMadeFor, 64u << 10);
  return made_for && *made_for != text::path_text(target);
}

}  // namespace

Status swap_in_plugin(const std::filesystem::path& archive, const std::filesystem::path& target,
                      const std::filesystem::path& working_root) {
  for (const auto& left : ended_work_folders(working_root, "kestrip-update"))
    if (!holds_another_old_plugin(left, target)) (void)fs::remove_all(left);
  sweep_work_folders(working_root, kUninstallWork);
  sweep_work_folders(working_root, kOldPluginWork);
  TempFolder work(HUB_TRY(make_work_folder(working_root, "kestrip-update")));
  // Unmarked, a folder this run leaves aside would count as every plugin folder's own.
  if (auto marked = fs::write_file(work.path() / kMadeFor, text::path_text(target)); !marked)
    return fail(work_folder_error(marked.error()));
  HUB_TRY_VOID(unzip_with_tar(archive, work.path()));
  const auto fresh = work.path() / "Kestrip";
  if (!fs::is_file(fresh / "Kestrip.uplugin"))
    return fail("The download has no Kestrip.uplugin inside. The installed Kestrip was not changed.");

  auto existing = fs::lstat(target);
  if (!existing) return swap_by_two_renames(fresh, target, work, false);
  // One exchange leaves no moment without a plugin folder: afterwards the old build sits in the
  // working folder and goes with it. File systems without the exchange take the two renames.
  auto swapped = fs::rename_exchange(fresh, target);
  if (swapped) return {};
  if (fs::exchange_unsupported(swapped.error())) return swap_by_two_renames(fresh, target, work, true);
  return fail(explain_folder_error(FolderAction::replace, swapped.error(), text::path_text(target)));
}

namespace {

// A run that ended between moving the old plugin aside and moving the new one in (it was killed, or
// its put-back failed) left the only copy of the old plugin in its working folder and none in its
// place: it goes back before anything of this install that can fail.
Status put_back_left_aside(const std::filesystem::path& target) {
  auto there = fs::lstat(target);
  if (there || !there.error().not_found()) return {};
  for (const auto& left : ended_work_folders(swap_root_of(target), "kestrip-update")) {
    const auto previous = left / "previous";
    auto info = fs::lstat(previous);
    if (!info || !info->is_dir || info->is_symlink) continue;
    // Its new build still unplaced beside it shows the run ended before that build moved in. Once
    // it had, the old one aside is no copy of anything missing (the plugin folder went since, by an
    // uninstall) and may be half cleared away: it only goes with the sweep.
    auto unplaced = fs::lstat(left / "Kestrip");
    if (!unplaced || !unplaced->is_dir || unplaced->is_symlink) continue;
    if (holds_another_old_plugin(left, target)) continue;
    auto back = fs::create_directories(target.parent_path());
    if (back) back = fs::rename_no_replace(previous, target);
    // Its working folder is then left alone (this answer names it) and no sweep reaches it.
    if (!back)
      return fail("Could not put the previous Kestrip back into place (" + back.error().text() + "). It is in " +
                  text::path_text(previous) + "; move it to " + text::path_text(target) + " and try again.");
    (void)fs::remove_all(left);  // its folder, now without the old plugin, goes as a sweep would take it
    return {};
  }
  return {};
}

}  // namespace

Result<std::string> install_plugin(const context::BuildConfig& config, std::string_view path, std::string_view ue,
                                   const InstallOptions& options) {
  auto installing = hold_install_lock();
  return install_plugin(installing, config, path, ue, options);
}

Result<std::string> install_plugin(const std::unique_lock<std::mutex>&, const context::BuildConfig& config,
                                   std::string_view path, std::string_view ue, const InstallOptions& options) {
  if (!is_plugin_folder(path)) return fail(wrong_folder_message("updating", path));
  const std::filesystem::path target = folder_path(path);
  HUB_TRY_VOID(put_back_left_aside(target));
  if (ue.empty()) return fail("No Unreal Engine version recorded for this install.");
  const std::filesystem::path plugins = target.parent_path();
  if (!folder_is_writable(target)) return fail("NOT_WRITABLE:" + text::path_text(plugins));

  const auto releases = list_release_files(config, options.release_list_limit);
  if (releases.empty()) return fail("Could not reach the release server. Check your connection and try again.");
  auto choice = newest_plugin_build(releases.names, ue);
  if (!choice) return fail("No Kestrip build is available for Unreal Engine " + std::string(ue) + " yet.");
  if (!is_plugin_build_name(choice->file_name)) return fail("Release server returned an unexpected file name.");

  const FetchedRelease download =
      HUB_TRY(fetch_release(config, choice->file_name, "dl", choice->file_name, kPluginDownloadCap, options.download));
  const auto& archive = download.file;
  // Checked before anything in the engine or project changes: the in-place path deletes first.
  HUB_TRY_VOID(check_archive_entries(archive, plugins));

  if (auto made = fs::create_directories(plugins); !made)
    return fail("Could not create the plugins folder (" + made.error().text() + ").");

  if (auto root = root_if_writable(swap_root_of(target))) {
    HUB_TRY_VOID(swap_in_plugin(archive, target, *root));
  } else {
    const bool had_plugin = fs::lstat(target).has_value();
    if (had_plugin) {
      if (auto removed = fs::remove_all(target); !removed)
        return fail(explain_folder_error(FolderAction::replace, removed.error(), text::path_text(target)));
    }
    auto unpacked = unzip_with_tar(archive, plugins);
    // The old plugin is gone by now: "not changed" would not be true.
    if (!unpacked && had_plugin && unpacked.error() == std::string_view(kExtractionFailed))
      return fail(
          "Extraction failed. The zip may be damaged or the disk full. The previous Kestrip was removed and "
          "the new one could not be unpacked; install Kestrip again from the Hub.");
    HUB_TRY_VOID(std::move(unpacked));
  }
  if (!fs::exists(target / "Kestrip.uplugin")) return fail("Install did not produce Kestrip.uplugin.");
  write_install_record(path, ue, choice->version);
  return choice->version;
}

}  // namespace hub::installs
