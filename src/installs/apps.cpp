#include "installs/apps.h"

#include <map>
#include <mutex>

#include "common/locked.h"
#include "common/text.h"
#include "context/config.h"
#include "installs/archive.h"
#include "installs/status_map.h"
#include "installs/versions.h"
#include "installs/work_folders.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/spawn.h"

namespace hub::installs {

namespace fs = platform::fs;

namespace {

constexpr const char* kInstallFileName = "hub-install.json";
// hub-install.json holds two short texts; a larger file is not one we wrote.
constexpr std::uint64_t kInstallFileCap = 1u << 20;
constexpr const char* kUnpackFailed = "The app package did not unpack as expected.";

// Installs of one app run one after the other (a click on Update all and the background loop
// may ask at once): two swaps in one folder would delete each other's roll-back copy. Removal
// waits for a running install too. Different apps do not wait for each other.
struct AppLocks {
  std::map<std::string, std::mutex, std::less<>> by_id;  // a map never moves its mutexes
};
// Finds or creates the mutex of one app. The table is locked only for the lookup; the caller locks
// the returned mutex afterwards. The reference stays good after the table is unlocked because
// entries are never erased, and code that erased one would break this.
std::mutex& app_lock(std::string_view id) {
  return process_wide<AppLocks>().with([&](AppLocks& locks) -> std::mutex& {
    auto it = locks.by_id.find(id);
    // try_emplace builds the mutex inside the map, as a mutex can be neither copied nor moved.
    if (it == locks.by_id.end()) it = locks.by_id.try_emplace(std::string(id)).first;
    return it->second;
  });
}

// A whole new file or none: a kill or a full disk leaves the one before as it was.
SysStatus write_whole_file(const std::filesystem::path& file, std::string_view text) {
  return fs::write_file_atomic(file, text);
}

// hub-install.json as written: compact.
struct InstallFile {
  std::string exe;
  std::string version;
};
// Both keys are required, so a file lacking either one does not read and the app counts as not
// installed.
constexpr auto record_fields(const InstallFile*) {
  return std::to_array<json::Field<InstallFile>>({
      {"exe", &InstallFile::exe, json::Presence::required},
      {"version", &InstallFile::version, json::Presence::required},
  });
}

// {id}.json: indented.
struct AppRecord {
  std::string exe;
  std::string id;
  std::string version;
};
constexpr auto record_fields(const AppRecord*) {
  return std::to_array<json::Field<AppRecord>>({
      {"exe", &AppRecord::exe},
      {"id", &AppRecord::id},
      {"version", &AppRecord::version},
  });
}

Status write_install_file(const std::filesystem::path& folder, const AppInstall& install) {
  const InstallFile file{text::path_text(install.exe), install.version};
  if (auto w = write_whole_file(folder / kInstallFileName, json::dump(json::write_record(file))); !w)
    return fail(w.error().text());
  return {};
}

// The unpacker keeps the execute bits a zip carries: every file below the folder but the program
// loses them, so the package runs exactly the program it names.
bool only_program_runnable(const std::filesystem::path& folder, const std::filesystem::path& program) {
  auto names = fs::list_dir(folder);
  if (!names) return false;
  for (const auto& name : *names) {
    // Paths are compared, not names: with the program at work/tool, a file work/bin/tool still
    // loses its execute bit.
    const auto entry = folder / name;
    // lstat looks at the entry itself, not at what a link points to.
    auto info = fs::lstat(entry);
    if (!info) return false;
    if (info->is_dir) {
      if (!only_program_runnable(entry, program)) return false;
    } else if (entry != program && !fs::make_not_executable(entry)) {
      return false;
    }
  }
  return true;
}

// Unpacks the package into the working folder and checks that its executable is at the root,
// runnable, and the only file that is.
Status unpack_package(const std::filesystem::path& zip, const std::filesystem::path& work, const std::string& exe) {
  if (!unzip_with_tar(zip, work)) return fail(kUnpackFailed);
  const auto program = work / exe;
  // The file must exist at the root before it is marked runnable; a package that wraps everything
  // in a subfolder fails here.
  if (!fs::is_file(program) || !fs::make_executable(program)) return fail(kUnpackFailed);
  if (!only_program_runnable(work, program)) return fail(kUnpackFailed);
  return {};
}

// One exchange puts the new version in place with no moment between: the previous one is then in
// the working folder and goes with it. Without the exchange, the previous version moves aside, the
// new one moves in, and the previous one goes back when that fails.
Status swap_in_app(const std::filesystem::path& folder, TempFolder& work) {
  const auto app = folder / "app";
  const auto old = folder / "app.old";
  (void)fs::remove_all(old);  // a remnant of an update whose clean-up failed
  if (fs::lstat(app)) {
    auto swapped = fs::rename_exchange(work.path(), app);
    if (swapped) return {};
    if (!fs::exchange_unsupported(swapped.error()))
      return fail("Could not replace the app; is it still open? (" + swapped.error().text() + ")");
    if (auto moved = fs::rename_no_replace(app, old); !moved)
      return fail("Could not replace the app; is it still open? (" + moved.error().text() + ")");
  }
  if (auto in = fs::rename_no_replace(work.path(), app); !in) {
    (void)fs::rename_no_replace(old, app);
    return fail("Could not put the new version in place (" + in.error().text() + ")");
  }
  work.release();  // it is the app folder now
  (void)fs::remove_all(old);
  return {};
}

}  // namespace

// The id becomes part of a path, so it is checked before anything is joined. The program lives in
// the "app" subfolder with hub-install.json beside it, which is why swapping "app" leaves that
// file alone.
std::optional<std::filesystem::path> app_folder(std::string_view id) {
  if (!is_app_id(id)) return std::nullopt;
  auto base = platform::local_app_data();
  if (!base) return std::nullopt;
  return *base / "Programs" / "Skarnel" / std::string(id);
}

std::optional<AppInstall> read_app_install_file(std::string_view id) {
  auto folder = app_folder(id);
  if (!folder) return std::nullopt;
  auto bytes = fs::read_file(*folder / kInstallFileName, kInstallFileCap);
  if (!bytes) return std::nullopt;
  auto value = json::parse(*bytes, {.unique_top_level_key = json::is_record_key<InstallFile>});
  // A record can also be read from an array by position; this file has to be an object.
  if (!value || !value->is_object()) return std::nullopt;
  auto file = json::read_record<InstallFile>(*value);
  if (!file || file->exe.empty()) return std::nullopt;
  std::filesystem::path program(file->exe);
  // The file alone does not prove an install: when the program it names is gone, the app counts as
  // not installed.
  if (!fs::is_file(program)) return std::nullopt;
  return AppInstall{std::move(file->version), std::move(program)};
}

std::optional<std::filesystem::path> app_record_path(std::string_view id) {
  if (!is_app_id(id)) return std::nullopt;
  auto base = platform::local_app_data();
  if (!base) return std::nullopt;
  return *base / "Skarnel" / "apps" / (std::string(id) + ".json");
}

void write_app_record(std::string_view id, std::string_view version, const std::filesystem::path& exe) {
  auto file = app_record_path(id);
  if (!file || !fs::create_directories(file->parent_path())) return;
  const AppRecord record{text::path_text(exe), std::string(id), std::string(version)};
  (void)write_whole_file(*file, json::dump_indented(json::write_record(record)));
}

// Compares only the file name, without regard to case, so a process of the same name from another
// folder counts as well. No install, or no process list, gives false.
bool app_is_running(std::string_view id) {
  auto install = read_app_install_file(id);
  if (!install) return false;
  const std::string name = text::unicode_lower(text::path_text(install->exe.filename()));
  auto processes = platform::process_snapshot();
  if (!processes) return false;
  for (const auto& p : *processes)
    if (text::unicode_lower(p.image_name) == name) return true;
  return false;
}

json::Value to_json(const AppRow& row) { return json::write_record(row); }

json::Value to_json(const std::vector<AppRow>& rows) { return json::write_records(rows); }

std::vector<AppRow> list_app_rows(const context::BuildConfig& config, const ReleaseList& releases) {
  std::vector<AppRow> rows;
  for (const auto& e : load_app_catalog(config)) {
    AppRow r{e.id, e.name, e.tagline, e.icon, e.kind, e.link};
    r.auto_status = background_status("app:" + e.id);
    r.status = "plugin";
    if (e.kind == "desktop_app" && e.package) {
      auto choice = newest_app_package(releases.names, e.package->prefix, e.package->suffix);
      if (auto install = read_app_install_file(e.id)) r.installed = install->version;
      if (choice) {
        r.latest = choice->version;
        r.download_size = releases.size_of(choice->file_name).value_or(0);
      }
      if (r.installed.empty())
        r.status = "notinstalled";
      else if (r.latest.empty())
        r.status = "unknown";
      else if (compare_versions(r.latest, r.installed) == std::strong_ordering::greater)
        r.status = "update";
      else
        r.status = "current";
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

namespace {

// The install itself; the caller holds the app's lock. After another install of the app (the
// background pass's) that this one waited for, an app that it left at the newest package is not
// installed again.
Result<std::string> install_locked(const context::BuildConfig& config, const DesktopApp& app,
                                   const AppInstallOptions& options, bool waited) {
  const auto releases = list_release_files(config, options.release_list_limit);
  auto choice = newest_app_package(releases.names, app.package.prefix, app.package.suffix);
  if (waited && choice)
    if (auto now = read_app_install_file(app.entry.id);
        now && compare_versions(choice->version, now->version) != std::strong_ordering::greater)
      return now->version;

  if (app_is_running(app.entry.id)) return fail("Close the app first, then update it.");
  if (!choice) return fail("No build of this app is published yet.");

  const FetchedRelease download =
      HUB_TRY(fetch_release(config, choice->file_name, "app", "package.zip", kAppDownloadCap, options.download));
  const auto& zip = download.file;

  auto folder = app_folder(app.entry.id);
  if (!folder) return fail("LOCALAPPDATA is not set.");
  if (auto made = fs::create_directories(*folder); !made)
    return fail("Could not create " + text::path_text(*folder) + " (" + made.error().text() + ")");
  sweep_work_folders(*folder, "new");
  TempFolder work(HUB_TRY(make_work_folder(*folder, "new")));
  HUB_TRY_VOID(unpack_package(zip, work.path(), app.package.exe));
  HUB_TRY_VOID(swap_in_app(*folder, work));

  const AppInstall installed{choice->version, *folder / "app" / app.package.exe};
  HUB_TRY_VOID(write_install_file(*folder, installed));
  write_app_record(app.entry.id, installed.version, installed.exe);
  return installed.version;
}

}  // namespace

Result<std::string> install_app(const context::BuildConfig& config, std::string_view id,
                                const AppInstallOptions& options) {
  const DesktopApp app = HUB_TRY(find_desktop_app(config, id, options.catalog_limit));
  std::unique_lock lock(app_lock(app.entry.id), std::try_to_lock);
  const bool waited = !lock.owns_lock();
  if (waited) lock.lock();
  return install_locked(config, app, options, waited);
}

Result<std::optional<std::string>> update_app(const context::BuildConfig& config, std::string_view id,
                                              std::string_view planned, const AppInstallOptions& options) {
  const DesktopApp app = HUB_TRY(find_desktop_app(config, id, options.catalog_limit));
  std::lock_guard lock(app_lock(app.entry.id));
  // The page may have updated or removed the app while this waited for the lock.
  auto now = read_app_install_file(app.entry.id);
  if (!now || compare_versions(planned, now->version) != std::strong_ordering::greater) return std::nullopt;
  return install_locked(config, app, options, false);
}

// Waits for running installs and removals, then keeps new ones from starting until the last copy
// of the result is dropped. That must happen on the thread that called, as a std::mutex is
// unlocked by the thread that locked it. That thread must not install or remove an app meanwhile,
// since it would wait for itself.
std::shared_ptr<void> hold_app_installs() {
  struct Held {
    // Declared before the app locks so that it is destroyed after them: the table opens last.
    Locked<AppLocks>::Guard table;  // no app gets a lock of its own meanwhile
    std::vector<std::unique_lock<std::mutex>> apps;
  };
  auto held = std::make_shared<Held>(Held{process_wide<AppLocks>().lock(), {}});
  // An install holds its app's lock without the table's, so waiting for it here cannot deadlock.
  for (auto& [id, mutex] : held->table->by_id) held->apps.emplace_back(mutex);
  return held;
}

// Starts the app from what hub-install.json says, without the catalog or the app's lock. The
// working directory is the program's own folder.
Status launch_app(std::string_view id) {
  auto install = read_app_install_file(id);
  if (!install) return fail("This app is not installed.");
  platform::Command command{install->exe, {}, std::nullopt};
  if (install->exe.has_parent_path()) command.cwd = install->exe.parent_path();
  if (auto started = platform::start_detached(command); !started)
    return fail("Could not start it (" + started.error().text() + ")");
  write_app_record(id, install->version, install->exe);
  return {};
}

Status uninstall_app(const context::BuildConfig& config, std::string_view id, std::chrono::milliseconds catalog_limit) {
  // Removal also goes by the catalog: an id that is no longer listed gives "Unknown app." and its
  // files stay.
  const DesktopApp app = HUB_TRY(find_desktop_app(config, id, catalog_limit));
  std::lock_guard lock(app_lock(app.entry.id));
  if (app_is_running(app.entry.id)) return fail("Close the app first.");
  // A folder that is already gone is not an error, so removing twice succeeds and still clears a
  // leftover record.
  if (auto folder = app_folder(app.entry.id); folder && fs::lstat(*folder)) {
    if (auto removed = fs::remove_all(*folder); !removed)
      return fail("Could not remove it (" + removed.error().text() + ")");
  }
  // Comes after the folder, so a removal that failed keeps its record.
  if (auto record = app_record_path(app.entry.id)) (void)fs::remove_file(*record);
  return {};
}

}  // namespace hub::installs
