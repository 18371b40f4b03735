#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "context/config.h"
#include "installs/apps.h"
#include "installs/guard.h"
#include "installs/install.h"
#include "installs/self_update.h"

namespace hub::platform {
class App;
}

// The background update loop: it keeps the plugin installs and the companion program current while
// the program sits in the tray, tells the user what is due or was installed, and updates the
// program itself. Also the update check behind the tray's "Check for updates now".
namespace hub::installs {

struct LoopTiming {
  std::chrono::milliseconds first{std::chrono::seconds(15)};
  std::chrono::milliseconds normal{std::chrono::hours(3)};
  // While an update waits for Unreal or the companion program to close.
  std::chrono::milliseconds short_wait{std::chrono::minutes(2)};
};

// Waits that long; false ends the loop (only a test's sleep answers false).
using LoopSleep = std::function<bool(std::chrono::milliseconds)>;
bool sleep_plainly(std::chrono::milliseconds d);

struct BackgroundOptions {
  context::BuildConfig config;
  LoopTiming timing;
  LoopSleep sleep = sleep_plainly;
  InstallOptions install;  // the background installs and the lists they read
  AppInstallOptions apps;
  SelfUpdateOptions self_update;
};

inline constexpr std::string_view kInstallsChanged = "installs-changed";

// Tells the page to read its install lists again. Nothing to report: a page that is not there
// misses nothing it would not read at its next start.
Status emit_installs_changed(platform::App& app);

// The text after "waiting:" for the editors that block a folder; the first editor with a window
// speaks for them, else the first background process.
std::string waiting_text(const std::vector<RunningUnreal>& blockers);

// Counts what can be updated (plugin rows and a newer program build), shows at most one
// notification and sets the tray tooltip. manual: the user asked, so "up to date" is said too.
void check_updates_and_notify(platform::App& app, bool manual, const BackgroundOptions& options);

// One pass of the loop; answers how long to wait before the next one. A self-update that succeeds
// ends the process inside it.
std::chrono::milliseconds run_update_pass(platform::App& app, const BackgroundOptions& options);

// The thread body: the first pass after a while, then pass after pass with the waits they answer.
// The sleeps are plain: nothing wakes the thread early.
void auto_update_loop(platform::App& app, const BackgroundOptions& options);

}  // namespace hub::installs
