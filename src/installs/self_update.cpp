#include "installs/self_update.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "command/template_job.h"
#include "common/job.h"
#include "common/locked.h"
#include "context/config.h"
#include "installs/apps.h"
#include "installs/guard.h"
#include "installs/install.h"
#include "installs/work_folders.h"
#include "platform/app.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/release_names.h"
#include "platform/spawn.h"

namespace hub::installs {

namespace fs = platform::fs;

namespace {

constexpr std::string_view kPluginPrefix = "Kestrip_v";
constexpr std::string_view kZip = ".zip";
constexpr std::string_view kUpdatedFromSwitch = "--updated-from";

// An empty text passes, since no character fails. updated_from_argument accepts an empty value
// that way; is_hub_build_name rules emptiness out by length before it calls this.
bool digits_and_dots(std::string_view s) {
  for (char c : s)
    if (c != '.' && (c < '0' || c > '9')) return false;
  return true;
}

// The host of "https://host[:port][/...]".
std::string host_of(std::string_view origin) {
  if (auto scheme = origin.find("://"); scheme != std::string_view::npos) origin.remove_prefix(scheme + 3);
  // The path, query and fragment go before the search for '@': one inside the path would otherwise
  // be mistaken for the end of the user information.
  origin = origin.substr(0, origin.find_first_of("/?#"));
  if (auto at = origin.rfind('@'); at != std::string_view::npos) origin.remove_prefix(at + 1);
  // A bracketed IPv6 host has colons of its own, so it is cut at the closing bracket and not at
  // the first colon.
  if (origin.starts_with('[')) return std::string(origin.substr(0, origin.find(']') + 1));
  return std::string(origin.substr(0, origin.find(':')));
}

struct NoteTag;
Locked<std::string>& note() { return process_wide<std::string, NoteTag>(); }
std::atomic<std::uint64_t> g_last_check{0};

// Two self-updates (the loop's and the page's) would write the same ".new" and ".old" files.
struct SelfUpdateTag;
Job& self_update_job() { return never_destroyed<Job, SelfUpdateTag>(); }

// What the swap keeps out while it moves files: a successful swap ends the process, which must not
// cut off a plugin install or a template download in the middle. Released when the swap fails.
struct OthersKeptOut {
  std::unique_lock<std::mutex> installs;
  std::shared_ptr<void> apps;
  std::shared_ptr<Job::Claim> templates;
};

Result<OthersKeptOut> keep_others_out() {
  // Each waits for an install that runs now to finish.
  auto installs = hold_install_lock();
  auto apps = hold_app_installs();
  auto templates = command::hold_template_jobs();
  if (!templates)
    return fail("A project template is still being downloaded. Skarnel Hub will update when it has finished.");
  return OthersKeptOut{std::move(installs), std::move(apps), std::move(templates)};
}

// One exchange puts the new build at the program's path with no moment between; the old build,
// then at ".new", moves on to ".old" (should that fail, start-up removes the ".new" it finds).
// File systems without the exchange take the two renames, old aside and new in.
Status swap_in_program(const std::filesystem::path& exe, const std::filesystem::path& fresh,
                       const std::filesystem::path& replaced) {
  auto swapped = fs::rename_exchange(fresh, exe);
  if (swapped) {
    (void)fs::rename_no_replace(fresh, replaced);
    return {};
  }
  if (!fs::exchange_unsupported(swapped.error()))
    return fail("Could not replace the app (" + swapped.error().text() + ").");
  if (auto parked = fs::rename_no_replace(exe, replaced); !parked)
    return fail("Could not replace the app (" + parked.error().text() + ").");
  if (auto moved = fs::rename_no_replace(fresh, exe); !moved) {
    (void)fs::rename_no_replace(replaced, exe);
    return fail(moved.error().text());
  }
  return {};
}

// The ".new" beside the program, whichever attempt left it; a folder of that name is not ours.
void remove_new_file(const std::filesystem::path& fresh) {
  auto info = fs::lstat(fresh);
  if (info && !info->is_dir) (void)fs::remove_file(fresh);
}

[[noreturn]] void end_this_process(platform::App* app) {
  // _Exit skips destructors and exit handlers, so nothing is torn down under threads that still
  // run.
  if (!app) std::_Exit(0);
  app->exit(0);
  // The event loop ends the process; until then this thread keeps everything it holds.
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

bool is_hub_build_name(std::string_view name) {
  constexpr auto prefix = platform::kHubBuildPrefix;
  constexpr auto suffix = platform::kHubBuildSuffix;
  // self_update accepts whatever follows the download prefix once it passes here, so a name that
  // could lead to another folder is refused, by separator or by "..".
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  // The length must exceed prefix and suffix together: this leaves at least one character for the
  // version and keeps the subtraction below from wrapping around.
  if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size())
    return false;
  std::string_view version = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // "1.4.2" passes, while ".4" and "1." fail here; "1..2" has already failed the ".." test.
  return digits_and_dots(version) && !version.starts_with('.') && !version.ends_with('.');
}

std::optional<BuildChoice> newest_hub_build(const std::vector<std::string>& names) {
  std::optional<BuildChoice> choice;
  for (const auto& name : names) {
    if (!is_hub_build_name(name)) continue;
    std::string_view n = name;
    std::string_view version = n.substr(platform::kHubBuildPrefix.size(),
                                        n.size() - platform::kHubBuildPrefix.size() - platform::kHubBuildSuffix.size());
    if (!choice || compare_versions(version, choice->version) == std::strong_ordering::greater)
      choice = BuildChoice{name, std::string(version)};
  }
  return choice;
}

std::string newest_plugin_version(const std::vector<std::string>& names) {
  std::string newest;
  for (const auto& name : names) {
    std::string_view n = name;
    if (!n.starts_with(kPluginPrefix) || !n.ends_with(kZip)) continue;
    if (n.find("_UE") == std::string_view::npos || n.find("_Fab") != std::string_view::npos) continue;
    const std::size_t v = n.find("_v");
    const std::size_t ue = n.find("_UE", v + 2);
    if (ue == std::string_view::npos) continue;
    // For "Kestrip_v1.8.0_UE5.4.zip", v is 7 and ue is 14, so five characters from position 9 are
    // taken: "1.8.0".
    std::string_view version = n.substr(v + 2, ue - v - 2);
    if (newest.empty() || compare_versions(version, newest) == std::strong_ordering::greater)
      newest = std::string(version);
  }
  return newest;
}

json::Value to_json(const VersionInfo& v) { return json::write_record(v); }

VersionInfo check_versions(const context::BuildConfig& config, std::chrono::milliseconds release_list_limit) {
  const auto names = list_release_files(config, release_list_limit).names;
  VersionInfo info;
  info.current = std::string(kHubVersion);
  if (auto build = newest_hub_build(names)) {
    info.latest = build->version;
    info.url = public_download_url(config, build->file_name);
    info.update = compare_versions(info.latest, kHubVersion) == std::strong_ordering::greater;
  }
  info.plugin_latest = newest_plugin_version(names);
  return info;
}

json::Value to_json(const HubNotes& n) { return json::write_record(n); }

std::string updated_from_argument(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != kUpdatedFromSwitch) continue;
    // The first switch decides: when its value is missing or is something like "--tray", the
    // answer is "" and a later switch is not looked at.
    if (i + 1 < args.size() && digits_and_dots(args[i + 1])) return args[i + 1];
    return "";
  }
  return "";
}

HubNotes hub_notes() {
  HubNotes n;
  n.version = std::string(kHubVersion);
  n.updated_from = updated_from_argument(platform::command_line());
  n.note = self_update_note();
  n.last_check = last_check();
  n.editor_open = unreal_editor_running();
  return n;
}

std::string self_update_note() { return note().get(); }

void set_self_update_note(std::string text) { note().set(std::move(text)); }

std::uint64_t last_check() { return g_last_check.load(); }
void set_last_check(std::uint64_t unix_seconds) { g_last_check.store(unix_seconds); }

std::filesystem::path new_executable_path(const std::filesystem::path& exe) {
  auto p = exe;
  // Only the last extension changes, and the folder stays: "SkarnelHub.exe" becomes
  // "SkarnelHub.new" beside it, so the swap is a pair of renames within one folder.
  p.replace_extension("new");
  return p;
}

std::filesystem::path replaced_executable_path(const std::filesystem::path& exe) {
  auto p = exe;
  p.replace_extension("old");
  return p;
}

void remove_unfinished_update() {
  auto one = self_update_job().try_begin();
  if (!one) return;
  const auto exe = platform::executable_path();
  if (!exe) return;
  const auto fresh = new_executable_path(*exe);
  if (fresh == *exe) return;
  remove_new_file(fresh);
}

Status self_update(const context::BuildConfig& config, platform::App* app, std::string_view url, bool hidden,
                   const SelfUpdateOptions& options) {
  const std::string prefix = public_download_url(config, "");
  if (!url.starts_with(prefix) || !is_hub_build_name(url.substr(prefix.size())))
    return fail("Refusing to update from an unexpected URL.");

  auto one = self_update_job().try_begin();
  if (!one) return fail("Skarnel Hub is already being updated.");

  const auto exe = platform::executable_path();
  if (!exe) return fail(exe.error().text());
  if (!folder_is_writable(*exe))
    return fail(
        "Skarnel Hub is in a folder it cannot write to without admin rights. Download the latest Skarnel Hub setup "
        "from " +
        host_of(config.site_origin) + " instead.");

  const auto fresh = new_executable_path(*exe);
  const auto replaced = replaced_executable_path(*exe);
  // A program itself named "*.new" or "*.old" would overwrite or delete its own file.
  if (fresh == *exe || replaced == *exe)
    return fail("Skarnel Hub cannot update itself while its file is named " + exe->filename().string() +
                ". Rename it and try again.");
  if (auto fetched =
          fetch_verified(config, std::string(url), url.substr(prefix.size()), fresh, kHubDownloadCap, options.download);
      !fetched) {
    // The download removes only what it wrote: an earlier attempt's ".new" (its swap failed) goes too.
    remove_new_file(fresh);
    return fetched;
  }
  // The download is written as a plain file; the swap must leave a program that can start.
  if (auto runnable = fs::make_executable(fresh); !runnable) {
    (void)fs::remove_file(fresh);
    return fail("Could not make the new Skarnel Hub runnable (" + runnable.error().text() + ").");
  }

  auto kept_out = keep_others_out();
  if (!kept_out) {
    (void)fs::remove_file(fresh);
    return std::unexpected(kept_out.error());
  }

  (void)fs::remove_file(replaced);
  HUB_TRY_VOID(swap_in_program(*exe, fresh, replaced));

  platform::Command restart{*exe, {std::string(kUpdatedFromSwitch), std::string(kHubVersion)}, std::nullopt};
  if (hidden) restart.args.push_back("--tray");
  if (auto started = platform::start_detached(restart); !started) return fail(started.error().text());

  if (options.end_process) {
    options.end_process();
    return {};
  }
  end_this_process(app);
}

}  // namespace hub::installs
