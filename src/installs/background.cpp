#include "installs/background.h"

#include <algorithm>
#include <thread>

#include "command/template_job.h"
#include "common/text.h"
#include "hubdata/settings.h"
#include "installs/records.h"
#include "installs/rows.h"
#include "installs/status_map.h"
#include "installs/versions.h"
#include "installs/work_folders.h"
#include "platform/app.h"

namespace hub::installs {

namespace {

using std::chrono::milliseconds;

constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kTrayId = "main";
constexpr std::string_view kNotWritable = "NOT_WRITABLE:";

// What the plugin updates of one pass leave for the rest of it.
struct PassResult {
  std::vector<std::string> installed;  // versions of the successful installs, in record order
  bool waiting = false;                // an update waits for a program to close
};

// The Kestrip folders that wait for the user's replace of an old-name folder beside them.
std::vector<std::string> replace_targets(const std::vector<InstallRecord>& records) {
  std::vector<std::string> targets;
  for (const auto& r : records) {
    auto check = old_plugin_target(r.plugin_dir);
    if (check.kind == OldPluginCheck::Kind::replace) targets.push_back(std::move(check.target));
  }
  return targets;
}

std::string failed_status(const std::string& error) {
  // The prefix is a marker, not text for the user: "NOT_WRITABLE:D:/UE" becomes "failed: D:/UE
  // needs administrator rights".
  if (error.starts_with(kNotWritable))
    return "failed: " + error.substr(kNotWritable.size()) + " needs administrator rights";
  return "failed: " + error;
}

// The page shows the key busy, and disables its write actions, from here until the pass's end.
void mark_updating(platform::App& app, const std::string& key) {
  set_background_status(key, "updating");
  (void)emit_installs_changed(app);
}

void update_plugins(platform::App& app, const BackgroundOptions& o, const std::vector<std::string>& names,
                    PassResult& result) {
  const auto records = read_install_records();
  const auto waiting_for_replace = replace_targets(records);
  for (const auto& record : records) {
    const std::string& path = record.plugin_dir;
    if (!is_plugin_folder(path)) continue;
    if (std::any_of(waiting_for_replace.begin(), waiting_for_replace.end(),
                    [&](const std::string& t) { return text::iequals_ascii(t, path); }))
      continue;
    const std::string installed = plugin_version_at(path);
    if (installed.empty()) continue;
    const auto build = newest_plugin_build(names, record.ue);
    if (!build) continue;
    if (compare_versions(build->version, installed) != std::strong_ordering::greater) {
      set_background_status(path, std::nullopt);
      continue;
    }
    if (!folder_is_writable(folder_path(path))) continue;
    const auto blockers = blocking_processes(running_unreal(), path, record.ue);
    if (!blockers.empty()) {
      set_background_status(path, "waiting:" + waiting_text(blockers));
      result.waiting = true;
      continue;
    }
    mark_updating(app, path);
    auto installing = hold_install_lock();
    // The page (or a template job) may have installed here, or uninstalled, while this waited.
    const std::string now = plugin_version_at(path);
    if (now.empty() || compare_versions(build->version, now) != std::strong_ordering::greater) {
      set_background_status(path, std::nullopt);
      continue;
    }
    auto done = install_plugin(installing, o.config, path, record.ue, o.install);
    installing.unlock();
    if (done) {
      set_background_status(path, std::nullopt);
      result.installed.push_back(std::move(*done));
    } else {
      set_background_status(path, failed_status(done.error()));
    }
  }
}

void update_apps(platform::App& app, const BackgroundOptions& o, const ReleaseList& releases, PassResult& result) {
  struct Due {
    std::string id;
    std::string latest;
    bool running;
  };
  std::vector<Due> due;
  for (const auto& row : list_app_rows(o.config, releases))
    if (row.kind == "desktop_app" && row.status == "update") due.push_back({row.id, row.latest, false});
  // Asked of every app before the first install starts.
  for (auto& d : due) d.running = app_is_running(d.id);
  for (const auto& d : due) {
    const std::string key = "app:" + d.id;
    if (d.running) {
      set_background_status(key, "waiting");
      result.waiting = true;
      continue;
    }
    mark_updating(app, key);
    auto done = update_app(o.config, d.id, d.latest, o.apps);
    set_background_status(key, done ? std::nullopt : std::optional<std::string>("failed: " + done.error()));
  }
}

void announce_installed(platform::App& app, const std::vector<std::string>& installed) {
  // Names the first install's version and counts them all: three installs led by 1.4 read "Kestrip
  // 1.4 was installed in 3 place(s)."
  if (installed.empty()) return;
  (void)app.notify("Kestrip updated", "Kestrip " + installed.front() + " was installed in " +
                                          std::to_string(installed.size()) + " place(s).");
}

// The restart stays in the tray unless the window is known to be shown.
bool window_hidden(platform::App& app) {
  platform::Window* w = app.window(kMainWindow);
  if (!w) return true;
  auto visible = w->is_visible();
  return !visible || !*visible;
}

void update_program(platform::App& app, const BackgroundOptions& o) {
  const VersionInfo info = check_versions(o.config, o.install.release_list_limit);
  if (!info.update) return;
  auto updated = self_update(o.config, &app, info.url, window_hidden(app), o.self_update);
  if (!updated) set_self_update_note("The automatic Skarnel Hub update did not finish: " + updated.error());
}

}  // namespace

bool sleep_plainly(milliseconds d) {
  std::this_thread::sleep_for(d);
  return true;
}

Status emit_installs_changed(platform::App& app) {
  app.emit(std::string(kInstallsChanged), json::Value(nullptr));
  return {};
}

std::string waiting_text(const std::vector<RunningUnreal>& blockers) {
  if (blockers.empty()) return "Waiting for Unreal";
  auto speaker = std::find_if(blockers.begin(), blockers.end(), [](const RunningUnreal& r) { return !r.background; });
  // The list is not empty here, so begin() can be read. A background 5.4 and a windowed 5.3 give
  // "Will update when Unreal 5.3 closes"; the 5.4 alone gives "Waiting for a 5.4 background task".
  if (speaker == blockers.end()) speaker = blockers.begin();
  if (speaker->ue.empty()) return "Waiting for Unreal";
  if (speaker->background) return "Waiting for a " + speaker->ue + " background task";
  return "Will update when Unreal " + speaker->ue + " closes";
}

void check_updates_and_notify(platform::App& app, bool manual, const BackgroundOptions& o) {
  const auto limit = o.install.release_list_limit;
  std::size_t n = 0;
  for (const auto& rows : {list_engine_rows(o.config, limit), list_project_rows(o.config, limit)})
    n += static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const InstallRow& r) { return r.status == "update"; }));
  if (auto hub = newest_hub_build(list_release_files(o.config, limit).names);
      hub && compare_versions(hub->version, kHubVersion) == std::strong_ordering::greater)
    ++n;

  std::string tooltip = "Skarnel Hub";
  if (n > 0) {
    const std::string count = std::to_string(n);
    (void)app.notify("Kestrip updates available", count + " item(s) can be updated. Open Skarnel Hub to update.");
    tooltip = "Skarnel Hub - " + count + " update(s) available";
  } else if (manual) {
    (void)app.notify("Kestrip is up to date", "All your installs are on the latest version.");
  }
  if (platform::TrayIcon* tray = app.tray_by_id(kTrayId)) (void)tray->set_tooltip(tooltip);
}

milliseconds run_update_pass(platform::App& app, const BackgroundOptions& o) {
  const hubdata::Settings settings = hubdata::load_settings();
  if (!settings.setup_done) return o.timing.normal;
  const auto releases = list_release_files(o.config, o.install.release_list_limit);
  if (releases.empty()) return o.timing.normal;

  milliseconds wait = o.timing.normal;
  if (settings.auto_update_kestrip) {
    PassResult result;
    update_plugins(app, o, releases.names, result);
    update_apps(app, o, releases, result);
    announce_installed(app, result.installed);
    if (result.waiting) wait = o.timing.short_wait;
  } else {
    check_updates_and_notify(app, false, o);
  }

  set_last_check(unix_nanos() / 1'000'000'000u);
  (void)emit_installs_changed(app);
  if (settings.auto_update_hub && command::current_template_job().empty()) update_program(app, o);
  return wait;
}

void auto_update_loop(platform::App& app, const BackgroundOptions& o) {
  if (!o.sleep(o.timing.first)) return;
  while (true) {
    // Reset on each round, so a pass that throws is followed by the normal wait even if the one
    // before asked for the short one.
    milliseconds wait = o.timing.normal;
    try {
      wait = run_update_pass(app, o);
    } catch (...) {
      // A pass that failed unexpectedly is tried again at the normal time; the thread lives on.
    }
    if (!o.sleep(wait)) return;
  }
}

}  // namespace hub::installs
