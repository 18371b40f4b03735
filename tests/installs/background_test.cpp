/*
 * Runs the background update pass, the loop that repeats it and the update check against a
 * sandboxed machine with a test release server and a recording application. The tests then compare
 * what is left behind: an item's background status, the version on disk, notifications, change
 * events, the tray tooltip and the requests the server received. A Scene sets up this world, and a
 * test publishes builds and creates projects or apps in it before it starts a pass. Some state is
 * process-wide, such as the executable path and the file faults, so Scene resets it when it ends.
 * To look into the middle of an install, tests either hang a hook on a file write or hold the
 * install lock while a pass runs on another thread.
 */
#include "installs/background.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "account/state.h"
#include "common/json.h"
#include "hubdata/settings.h"
#include "installs/records.h"
#include "installs/rows.h"
#include "installs/status_map.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/spawn.h"
#include "support/desktop_fixture.h"
#include "support/fake_app.h"
#include "support/plugin_fixture.h"
#include "support/temp_root.h"
#include "support/virtual_display.h"

namespace hub::installs {
namespace {

namespace fs = platform::fs;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Notes = std::vector<std::pair<std::string, std::string>>;

constexpr unsigned kWrite = static_cast<unsigned>(fs::Op::write);
// The wait a pass answers when no update is held up by a running program. A failed install gives
// this wait too; only an item that waits for something to close gives the short one.
const milliseconds kNormal = std::chrono::hours(3);
const milliseconds kShort = std::chrono::minutes(2);

// One event as the recording application lists it: the name and the JSON payload. The tests expect
// this pair repeated, or just count the events.
const std::pair<std::string, std::string> kChanged{"installs-changed", "null"};

// A machine with served projects, a release store with signed builds, the program's own folder (so
// a self-update never touches the test program) and a recorded application.
struct Scene {
  // Must stay ahead of exe, whose initializer calls box.root(): members are initialized in the
  // order of their declaration.
  test::Sandbox box;
  test::PluginReleases releases;
  test::RecordingApp app;
  BackgroundOptions options;
  stdfs::path exe = box.root() / "Programs" / "Skarnel Hub" / "skarnel-hub";
  // Counts the calls of end_process, which the constructor replaces so that a finished self-update
  // cannot end the test process.
  std::atomic<int> self_updates{0};

  Scene() {
    options.config = releases.config();
    // Short limits keep the cases with an unreachable server down to seconds.
    options.install.download.connect_limit = 2s;
    options.install.download.low_speed_time = 1s;
    options.install.release_list_limit = 5s;
    // This copies the limits, so it has to come after they have been shortened above.
    options.self_update.download = options.install.download;
    options.self_update.end_process = [this] { ++self_updates; };
    // The self-update tests read this text back: if it is still there, the program was not
    // replaced.
    test::write_text(exe, "the running build");
    platform::set_executable_path_for_testing(exe);
    settings([](hubdata::Settings& s) { s.setup_done = true; });
    // Zero stands for no stored check, so a value other than zero after a pass shows that this
    // pass stored one.
    set_last_check(0);
    platform::TrayIconSpec tray;
    tray.id = "main";
    tray.tooltip = "Skarnel Hub";
    (void)app.add_tray_icon(std::move(tray));
  }
  // Both overrides belong to the process and not to this object. Left in place, they would reach
  // the next Scene, whose sandbox is another one.
  ~Scene() {
    platform::set_executable_path_for_testing(std::nullopt);
    fs::clear_faults();
  }
  void settings(const std::function<void(hubdata::Settings&)>& change) {
    // A failed ASSERT returns from this function only, and the test goes on. Having it in a void
    // function also lets constructors and lambdas that return a value use it.
    ASSERT_TRUE(hubdata::update_settings(change));
  }
  // A served project with the plugin of that version and its install record; answers the folder.
  std::string project(const std::string& name, const std::string& ue, const std::string& installed) {
    const auto folder = box.root() / "Projects" / name;
    test::make_project(folder, name, ue);
    const auto plugin = folder / "Plugins" / "Kestrip";
    test::put_plugin(plugin, installed);
    write_install_record(plugin.string(), ue, installed);
    // The same string is the key for background_status and plugin_version_at, so tests pass it on
    // unchanged.
    return plugin.string();
  }
  // Answers how long the loop should wait before the next pass.
  milliseconds pass() { return run_update_pass(app, options); }
  Notes notes() const { return app.notifications(); }
  std::string tooltip() { return app.tray()->tooltip(); }
  int requests() { return static_cast<int>(releases.backend.requests().size()); }
};

// ---- one pass in each situation ----------------------------------------------------------------

struct PassCase {
  // More than a label: the test searches this text for "Unreal 5.4" to start an editor and for
  // "admin rights" to pick the expected status. Rewording a situation can change what its case
  // does.
  const char* situation;
  // Runs after the project with plugin 1.0 for engine 5.4 exists and before the pass, so it can
  // change settings, releases, status or faults.
  std::function<void(Scene&, const std::string& plugin)> arrange;
  milliseconds wait;
  std::string status;     // of the project's plugin folder after the pass
  std::string installed;  // its version after the pass
  // 0 when the pass stops early, 1 for the event at the end of a pass, and 2 when an install was
  // started, because another event goes out before it.
  int events;             // "installs-changed" sent
  Notes notes;
  bool checked;  // LastCheck was stored
};

// Each row gets a fresh Scene with the same project, so the rows do not depend on each other or on
// their order. After a single pass the wait, status, version, events, notifications, stored check
// and tooltip are all compared, which also catches side effects a row was not written for.
TEST(UpdatePass, EachSituation) {
  const Notes none;
  const Notes installed_one = {{"Kestrip updated", "Kestrip 1.4.2 was installed in 1 place(s)."}};
  const Notes due_one = {{"Kestrip updates available", "1 item(s) can be updated. Open Skarnel Hub to update."}};
  auto publish = [](Scene& s, const std::string&) { s.releases.publish("1.4.2", "5.4"); };

  const std::vector<PassCase> cases = {
      {"setup not done",
       [&](Scene& s, const std::string& p) {
         publish(s, p);
         s.settings([](hubdata::Settings& x) { x.setup_done = false; });
       },
       kNormal, "", "1.0", 0, none, false},
      {"nothing published", [](Scene&, const std::string&) {}, kNormal, "", "1.0", 0, none, false},
      {"release server unreachable",
       [](Scene& s, const std::string&) {
         // The build is published all the same, so only the failing connection can explain that
         // 1.0 stays and that no check is stored.
         s.releases.publish("1.4.2", "5.4");
         s.options.config.backend_url = "https://127.0.0.1:1";
       },
       kNormal, "", "1.0", 0, none, false},
      {"auto-update on, an update due", publish, kNormal, "", "1.4.2", 2, installed_one, true},
      {"auto-update on, already current",
       [](Scene& s, const std::string& p) {
         s.releases.publish("1.0", "5.4");
         // An old failure is planted to show that a pass which finds the folder current clears it.
         set_background_status(p, "failed: earlier");
       },
       kNormal, "", "1.0", 1, none, true},
      {"auto-update off, an update due",
       [&](Scene& s, const std::string& p) {
         publish(s, p);
         s.settings([](hubdata::Settings& x) { x.auto_update_kestrip = false; });
         // With auto-update off the pass leaves the item's status alone, so the planted text must
         // survive. The update is only announced, by the notification and the count in the
         // tooltip.
         set_background_status(p, "failed: earlier");
       },
       kNormal, "failed: earlier", "1.0", 1, due_one, true},
      {"an Unreal 5.4 task runs in the background", publish, kShort, "waiting:Waiting for a 5.4 background task", "1.0",
       1, none, true},
      {"the build's signature is missing",
       [](Scene& s, const std::string&) {
         // Only the zip is put on the server, without its .minisig, so the signature request is
         // answered with 404 and that number ends up in the status. The install had already begun,
         // hence two events.
         s.releases.backend.put("Kestrip_v1.4.2_UE5.4.zip", test::zip_data(test::plugin_build_entries("1.4.2")));
       },
       kNormal,
       "failed: Could not verify Kestrip_v1.4.2_UE5.4.zip: its signature could not be downloaded (status 404).", "1.0",
       2, none, true},
      {"the plugins folder cannot be written",
       [&](Scene& s, const std::string& p) {
         publish(s, p);
         // The planted status must survive: the pass finds that it cannot write beside the plugin
         // and passes the item over before any install, so only the closing event is sent.
         set_background_status(p, "waiting:earlier");
         fs::add_fault({.ops = kWrite, .under = stdfs::path(p).parent_path()});
       },
       kNormal, "waiting:earlier", "1.0", 1, none, true},
      {"the install finds the folder needs admin rights",
       [&](Scene& s, const std::string& p) {
         publish(s, p);
         // The loop's own probe passes; the install's, a moment later, does not.
         auto probes = std::make_shared<int>(0);
         fs::add_fault({.ops = kWrite, .under = stdfs::path(p).parent_path(), .only_if = [probes](const stdfs::path&) {
                          return ++*probes > 1;
                        }});
       },
       kNormal, "", "1.0", 2, none, true},
      {"an old-name folder waits to be replaced by it",
       [&](Scene& s, const std::string& p) {
         publish(s, p);
         // A second folder with its own install record for the same engine in the same project.
         // While it is there the pass starts no install, so the plugin stays at 1.0 although 1.4.2
         // is published.
         const auto old = stdfs::path(p).parent_path() / "Ormandel";
         test::write_text(old / "Ormandel.uplugin", "{}");
         write_install_record(old.string(), "5.4", "0.9");
       },
       kNormal, "", "1.0", 1, none, true},
  };

  for (const auto& c : cases) {
    Scene s;
    const std::string plugin = s.project("Shooter", "5.4", "1.0");
    std::optional<platform::Child> editor;
    if (std::string_view(c.situation).find("Unreal 5.4") != std::string_view::npos) {
      const auto engine = s.box.root() / "drive" / "Epic Games" / "UE_5.4";
      test::make_engine(engine, 5, 4);
      // Without DISPLAY the editor cannot open a window, and the pass then reports it as a
      // background task instead of an open editor.
      test::EnvGuard no_display;
      no_display.unset("DISPLAY");
      auto child = platform::spawn({test::add_editor(engine), {}});
      ASSERT_TRUE(child) << c.situation;
      editor.emplace(std::move(*child));
    }
    c.arrange(s, plugin);

    EXPECT_EQ(s.pass(), c.wait) << c.situation;
    std::string status = background_status(plugin);
    // The expected text contains the sandbox path, which is not known when the table is built, so
    // this one status is put together here.
    if (std::string_view(c.situation).find("admin rights") != std::string_view::npos)
      EXPECT_EQ(status, "failed: " + stdfs::path(plugin).parent_path().string() + " needs administrator rights");
    else
      EXPECT_EQ(status, c.status) << c.situation;
    EXPECT_EQ(plugin_version_at(plugin), c.installed) << c.situation;
    // Builds as many copies of the event as the row says; 0 gives an empty list, so an event too
    // many fails as surely as a missing one.
    EXPECT_EQ(s.app.events(), std::vector(c.events, kChanged)) << c.situation;
    EXPECT_EQ(s.notes(), c.notes) << c.situation;
    EXPECT_EQ(last_check() != 0, c.checked) << c.situation;
    // Only the row that announces a due update leaves a count in the tooltip. After an installed
    // update it is back to the plain name.
    EXPECT_EQ(s.tooltip(), c.notes == due_one ? "Skarnel Hub - 1 update(s) available" : "Skarnel Hub") << c.situation;
    if (editor) {
      editor->kill();
      (void)editor->wait();
    }
    fs::clear_faults();
  }
}

// Goes further than the table row: not even the release list may be requested before first-run
// setup is done.
TEST(UpdatePass, SetupNotDoneAsksNothingOfTheServer) {
  Scene s;
  s.settings([](hubdata::Settings& x) { x.setup_done = false; });
  EXPECT_EQ(s.pass(), kNormal);
  EXPECT_EQ(s.requests(), 0);
}

TEST(UpdatePass, AnOpenEditorMakesTheUpdateWaitUntilItCloses) {
  // The editor needs a display to show a window on, since the window is what separates this case
  // from the background task in the table.
  test::VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb is a test dependency";
  Scene s;
  s.releases.publish("1.4.2", "5.6");
  const std::string plugin = s.project("Racer", "5.6", "1.0");
  const auto engine = s.box.root() / "drive" / "UE_5.6";
  test::make_engine(engine, 5, 6);
  test::EnvGuard env;
  env.set("FAKE_EDITOR_WINDOW", "1");
  const auto ready = s.box.root() / "editor.ready";
  env.set("FAKE_EDITOR_READY", ready.string());
  auto editor = platform::spawn({test::add_editor(engine), {}});
  ASSERT_TRUE(editor);
  // Up to 2000 rounds of 10 ms, about 20 seconds. A pass started before the window exists could
  // take the editor for a background task and report another status.
  for (int i = 0; i < 2000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(ready)) << "the stand-in editor did not show its window";

  EXPECT_EQ(s.pass(), kShort);
  EXPECT_EQ(background_status(plugin), "waiting:Will update when Unreal 5.6 closes");
  EXPECT_EQ(plugin_version_at(plugin), "1.0");

  editor->kill();
  (void)editor->wait();
  // The process has been waited for, so this pass no longer finds it: the update goes in, the
  // waiting status is cleared and the normal wait returns.
  EXPECT_EQ(s.pass(), kNormal);
  EXPECT_EQ(background_status(plugin), "");
  EXPECT_EQ(plugin_version_at(plugin), "1.4.2");
}

TEST(UpdatePass, OneNotificationNamesTheFirstVersionAndCountsEveryPlace) {
  Scene s;
  s.releases.publish("1.4.2", "5.4");
  s.releases.publish("1.4.2", "5.3");
  s.releases.publish("1.4.1", "5.2");
  // Three engines with different newest builds: A and B get 1.4.2 and C gets 1.4.1. The single
  // notification names 1.4.2 from the first install and counts 3 places, although one of them
  // received another version.
  const auto a = s.project("A", "5.4", "1.0"), b = s.project("B", "5.3", "1.0"), c = s.project("C", "5.2", "1.0");
  EXPECT_EQ(s.pass(), kNormal);
  EXPECT_EQ(s.notes(), (Notes{{"Kestrip updated", "Kestrip 1.4.2 was installed in 3 place(s)."}}));
  EXPECT_EQ(plugin_version_at(c), "1.4.1");
  // One event before each install and one at the end.
  EXPECT_EQ(s.app.events().size(), 4u);
}

// What the page reads of a key: the background state of its install row or its app row.
std::string listed_state(const Scene& s, const std::string& key) {
  // Keys with this prefix name an app and the rest is its id: "app:kestrip-desktop" is looked up
  // as "kestrip-desktop". Other keys are plugin folder paths. A missing row answers "(no row)", so
  // it cannot be mistaken for a row with an empty state.
  constexpr std::string_view kApp = "app:";
  if (!key.starts_with(kApp)) {
    for (const auto& r : list_project_rows(s.options.config))
      if (r.path == key) return r.auto_status;
    return "(no row)";
  }
  for (const auto& r : list_app_rows(s.options.config, list_release_files(s.options.config)))
    if (r.id == key.substr(kApp.size())) return r.auto_status;
  return "(no row)";
}

TEST(UpdatePass, ItsListEntryReadsUpdatingAndThePageHasBeenToldWhileItInstalls) {
  struct Case {
    const char* item;
    // The install of 1.0.0 has to come before 1.1.0 is published, or the newest version would be
    // installed at once and nothing would be due. EXPECT is used there because ASSERT cannot
    // return from a lambda that answers a string.
    std::function<std::string(Scene&)> arrange;  // answers the key of the item that is due
  } cases[] = {
      {"a plugin folder",
       [](Scene& s) {
         s.releases.publish("1.4.2", "5.4");
         return s.project("Shooter", "5.4", "1.0");
       }},
      {"the companion program",
       [](Scene& s) {
         test::publish_desktop(s.releases, "1.0.0");
         EXPECT_TRUE(install_app(s.options.config, "kestrip-desktop"));
         test::publish_desktop(s.releases, "1.1.0");
         return std::string("app:kestrip-desktop");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    Scene s;
    const std::string key = c.arrange(s);
    // This text and the empty optional below stay as they are if the hook never runs, so the
    // comparisons after the pass fail instead of succeeding by accident.
    std::string listed_then = "(not reached)";
    std::optional<std::size_t> events_then;
    // The download's file is written inside the install: look at what the page would see then.
    fs::add_fault({.ops = kWrite,
                   .under = s.box.root() / "tmp",
                   .error = 0,
                   .remaining = 1,
                   .hook = [&](fs::Op, const stdfs::path&) {
                     events_then = s.app.events().size();
                     listed_then = listed_state(s, key);
                   }});
    s.pass();
    EXPECT_EQ(events_then, 1u) << "the page is told before the download starts";
    EXPECT_EQ(listed_then, "updating");
    EXPECT_EQ(background_status(key), "");
    EXPECT_EQ(s.app.events().size(), 2u) << "and once more at the pass's end";
  }
}

// The pass decides on an update before it holds the lock, so the folder may have changed by the
// time it gets it. The test thread plays the page: it holds the lock, changes the folder and lets
// go, and the pass must then drop its plan without downloading, notifying or leaving a status.
TEST(UpdatePass, AnUpdateThatWaitedForTheInstallLockLooksAtTheFolderAgain) {
  struct Case {
    const char* meanwhile;
    std::function<void(const std::string& plugin)> act;  // what the page did under the lock
    std::string installed;                               // the folder's version after the pass
  } cases[] = {
      {"the page updated it to that build", [](const std::string& p) { test::put_plugin(p, "1.4.2"); }, "1.4.2"},
      {"the page put a newer build in", [](const std::string& p) { test::put_plugin(p, "1.5.0"); }, "1.5.0"},
      {"the plugin was uninstalled", [](const std::string& p) { stdfs::remove_all(p); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meanwhile);
    Scene s;
    // The file name of the published build, used at the end to search the server's requests for a
    // download.
    const std::string build = s.releases.publish("1.4.2", "5.4");
    const auto plugin = s.project("Shooter", "5.4", "1.0");
    // Wrapped in an optional so that reset() can release the lock in the middle of the test.
    std::optional<std::unique_lock<std::mutex>> page = hold_install_lock();
    std::thread pass([&] { s.pass(); });
    // The pass planned the update and now waits for the page's install to end.
    auto end = std::chrono::steady_clock::now() + 20s;
    // The status is written before the pass waits for the lock, so it can be watched from here
    // while the pass is held up.
    while (background_status(plugin) != "updating" && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(background_status(plugin), "updating");
    // The status only shows that the pass is on its way to the lock; this gives it time to arrive
    // there.
    std::this_thread::sleep_for(50ms);
    c.act(plugin);
    // Released only after the folder has changed, so whatever the pass reads under the lock is
    // already the new state.
    page.reset();
    pass.join();

    // An uninstalled folder reads as an empty version, so this also proves that the pass did not
    // bring the plugin back. The 1.5.0 row proves that a newer build is not replaced by 1.4.2.
    EXPECT_EQ(plugin_version_at(plugin), c.installed);
    EXPECT_EQ(background_status(plugin), "");
    EXPECT_TRUE(s.notes().empty()) << "the pass installed nothing";
    for (const auto& r : s.releases.backend.requests())
      EXPECT_FALSE(r.target.ends_with(build)) << "no second download of the build: " << r.target;
  }
}

TEST(UpdatePass, TheCompanionProgramIsUpdatedOrWaitsForItToClose) {
  Scene s;
  const std::string key = "app:kestrip-desktop";
  // Reads the version from the app's install file; an empty string means there is no such file.
  auto installed = [] {
    auto file = read_app_install_file("kestrip-desktop");
    return file ? file->version : std::string();
  };
  test::publish_desktop(s.releases, "1.0");
  ASSERT_TRUE(install_app(s.options.config, "kestrip-desktop"));
  test::publish_desktop(s.releases, "1.1");

  // Off: nothing changes, and the companion is not counted by the check either.
  s.settings([](hubdata::Settings& x) { x.auto_update_kestrip = false; });
  set_background_status(key, "failed: earlier");
  EXPECT_EQ(s.pass(), kNormal);
  EXPECT_EQ(installed(), "1.0");
  EXPECT_EQ(background_status(key), "failed: earlier");
  EXPECT_EQ(s.notes(), Notes{});

  // On: installed and announced to nobody; the page is told before the install and at the end.
  s.settings([](hubdata::Settings& x) { x.auto_update_kestrip = true; });
  EXPECT_EQ(s.pass(), kNormal);
  EXPECT_EQ(installed(), "1.1");
  EXPECT_EQ(background_status(key), "");
  EXPECT_EQ(s.notes(), Notes{});
  EXPECT_EQ(s.app.events().size(), 3u);  // the first pass's end, and two of the second

  // Running: it waits, and the next pass comes sooner.
  test::publish_desktop(s.releases, "1.2");
  const auto record = s.box.root() / "started.txt";
  // Set before the launch so the program inherits them. The record tells its process id, and the
  // second variable keeps it running while the pass looks.
  s.box.env().set("FAKE_DESKTOP_RECORD", record.string());
  s.box.env().set("FAKE_DESKTOP_STAY", "1");
  ASSERT_TRUE(launch_app("kestrip-desktop"));
  auto started = test::wait_for_record(record);
  ASSERT_TRUE(started);
  test::EndAtExit running;
  running.add(started->pid);
  EXPECT_EQ(s.pass(), kShort);
  EXPECT_EQ(background_status(key), "waiting");
  EXPECT_EQ(installed(), "1.1");

  // Closed, but the package does not verify: the failure stays on the card.
  ::kill(started->pid, SIGTERM);
  // The process must be gone first, or the pass would answer "waiting" again and never reach the
  // signature.
  ASSERT_TRUE(test::wait_until_gone(started->pid));
  // Only the signature goes away; 1.2 stays on offer, so the pass still tries the update and fails
  // at verifying it.
  s.releases.backend.remove(test::desktop_package_name("1.2") + ".minisig");
  EXPECT_EQ(s.pass(), kNormal);
  EXPECT_TRUE(background_status(key).starts_with("failed: Could not verify " + test::desktop_package_name("1.2")))
      << background_status(key);
  EXPECT_EQ(installed(), "1.1");
}

// The same race as for plugin folders, but with the lock of the app installs and the app's install
// file as the thing to look at again.
TEST(UpdatePass, ACompanionUpdateThatWaitedForItsAppLockLooksAtTheAppAgain) {
  struct Case {
    const char* meanwhile;
    std::function<void(const stdfs::path& folder)> act;  // what the page did under the app's lock
    std::string installed;                               // the app's version after the pass
  } cases[] = {
      {"the page updated it to that version",
       [](const stdfs::path& folder) {
         auto file = read_app_install_file("kestrip-desktop");
         ASSERT_TRUE(file);
         // Only the recorded version changes and the program file stays as it was: the install
         // file alone decides what the pass takes as installed. The path goes through json::dump
         // so that it is quoted and escaped properly.
         test::write_text(folder / "hub-install.json",
                          "{\"exe\":" + json::dump(json::Value(file->exe.string())) + ",\"version\":\"1.1\"}");
       },
       "1.1"},
      {"the app was uninstalled", [](const stdfs::path& folder) { stdfs::remove_all(folder); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meanwhile);
    Scene s;
    const std::string key = "app:kestrip-desktop";
    test::publish_desktop(s.releases, "1.0");
    ASSERT_TRUE(install_app(s.options.config, "kestrip-desktop"));
    test::publish_desktop(s.releases, "1.1");
    const auto folder = app_folder("kestrip-desktop");
    ASSERT_TRUE(folder);
    std::optional<std::shared_ptr<void>> page = hold_app_installs();
    std::thread pass([&] { s.pass(); });
    auto end = std::chrono::steady_clock::now() + 20s;
    while (background_status(key) != "updating" && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(background_status(key), "updating");
    std::this_thread::sleep_for(50ms);
    c.act(*folder);
    page.reset();
    pass.join();

    auto file = read_app_install_file("kestrip-desktop");
    EXPECT_EQ(file ? file->version : std::string(), c.installed);
    EXPECT_EQ(background_status(key), "");
    // The update's package must not be requested even once, since the pass has to notice the
    // change before it downloads.
    for (const auto& r : s.releases.backend.requests())
      EXPECT_FALSE(r.target.ends_with(test::desktop_package_name("1.1"))) << "no download of the update: " << r.target;
  }
}

// Whether that thread of this process comes to sleep in a futex (a contended lock) and stays
// there for a while, within the limit.
bool sleeps_on_a_lock(const std::atomic<pid_t>& thread, milliseconds limit) {
  const auto in_futex = [&] {
    // Zero means the thread has not stored its id yet.
    if (thread == 0) return false;
    // For a blocked thread Linux starts this file with the number of the system call it is in. For
    // a running one it holds a word, so reading a number fails and the answer is false.
    std::ifstream in("/proc/self/task/" + std::to_string(thread.load()) + "/syscall");
    long number = -1;
    return (in >> number) && number == SYS_futex;
  };
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (in_futex()) {
      // A thread can pass through a futex for a moment, for example on a briefly held mutex. Only
      // one that is found there again after 100 ms counts as waiting.
      std::this_thread::sleep_for(100ms);
      if (in_futex()) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(UpdatePass, AnAppInstallThatWaitedForTheBackgroundUpdateDoesNotInstallTheSameVersionAgain) {
  Scene s;
  test::publish_desktop(s.releases, "1.0.0");
  ASSERT_TRUE(install_app(s.options.config, "kestrip-desktop"));
  const std::string package = test::desktop_package_name("1.1.0");
  test::publish_desktop(s.releases, "1.1.0");
  // Requests for the signature end in ".minisig" and so are not counted.
  const auto downloads = [&] {
    int n = 0;
    for (const auto& r : s.releases.backend.requests())
      if (r.method == "GET" && r.target.ends_with(package)) ++n;
    return n;
  };
  s.releases.backend.clear_requests();
  // The page's install comes while the pass downloads, and waits for the app's lock.
  std::optional<Result<std::string>> page;
  // Atomic because the page's thread writes it while the thread of the pass polls it.
  std::atomic<pid_t> page_thread{0};
  std::thread clicked;
  bool page_waited = false;
  // The hook runs on the pass's own thread, in the middle of its download and with the app's lock
  // held. It starts the page's install on a second thread and returns only when that one sleeps on
  // the lock or 20 seconds are over. This fixes the order: the page always asks before the pass
  // has finished.
  fs::add_fault({.ops = kWrite,
                 .under = s.box.root() / "tmp",
                 .error = 0,
                 .remaining = 1,
                 .hook = [&](fs::Op, const stdfs::path&) {
                   clicked = std::thread([&] {
                     // Stored before the install is called, because the hook needs the id to watch
                     // this thread while it is blocked.
                     page_thread = ::gettid();
                     page = install_app(s.options.config, "kestrip-desktop");
                   });
                   page_waited = sleeps_on_a_lock(page_thread, 20s);
                 }});
  s.pass();
  ASSERT_TRUE(clicked.joinable()) << "the pass did not download";
  clicked.join();
  ASSERT_TRUE(page_waited) << "the page's install never waited for the app's lock";
  ASSERT_TRUE(page.has_value());
  ASSERT_TRUE(*page) << page->error();
  EXPECT_EQ(**page, "1.1.0");
  // One download serves both: after the wait the page's install finds 1.1.0 in place and answers
  // that version without fetching it.
  EXPECT_EQ(downloads(), 1) << "the waited install downloaded the package again";
  auto file = read_app_install_file("kestrip-desktop");
  EXPECT_EQ(file ? file->version : std::string(), "1.1.0");

  // Not waiting for anyone, an install of an app at the newest package installs it again.
  ASSERT_TRUE(install_app(s.options.config, "kestrip-desktop"));
  EXPECT_EQ(downloads(), 2);
}

// ---- the program's own update in a pass --------------------------------------------------------

struct SelfUpdateScene : Scene {
  std::string hub_build = "#!/bin/sh\nexit 0\n";
  SelfUpdateScene() {
    const std::string name = "SkarnelHub_v2.1.8_linux64";
    releases.backend.put(name, hub_build);
    // The signature covers the build's bytes and is made for this file name, so both have to match
    // what is put on the server.
    releases.backend.put(name + ".minisig", releases.key.sign(hub_build, name));
  }
  int hub_downloads() {
    int n = 0;
    for (const auto& r : releases.backend.requests())
      if (r.method == "GET" && r.target.ends_with("SkarnelHub_v2.1.8_linux64")) ++n;
    return n;
  }
};

TEST(UpdatePass, UpdatesTheProgramAfterTheCheckWhenAllowed) {
  SelfUpdateScene s;
  s.app.main_window.visible = false;
  EXPECT_EQ(s.pass(), kNormal);
  // Three traces of a complete update: the end of the process was asked for once, the file at the
  // executable path holds the new build, and the check was stored.
  EXPECT_EQ(s.self_updates, 1);
  EXPECT_EQ(test::read_text(s.exe), s.hub_build);
  EXPECT_NE(last_check(), 0u);
  EXPECT_EQ(s.app.events().size(), 1u);  // sent before the program updates itself
}

TEST(UpdatePass, TheProgramStaysWhileATemplateDownloadsOrWhenNotAllowed) {
  {
    SelfUpdateScene s;
    // The job lasts as long as this variable, so it is still under way during the whole pass.
    auto job = account::template_job().try_begin("job-7");
    ASSERT_TRUE(job);
    s.pass();
    EXPECT_EQ(s.hub_downloads(), 0);
  }
  {
    SelfUpdateScene s;
    s.settings([](hubdata::Settings& x) { x.auto_update_hub = false; });
    s.pass();
    EXPECT_EQ(s.hub_downloads(), 0);
    EXPECT_EQ(test::read_text(s.exe), "the running build");
  }
}

// The build is fetched before its signature is found missing, so each pass leaves one download:
// two passes make 2. The failure neither replaces the program nor stops the next attempt.
TEST(UpdatePass, AFailedProgramUpdateLeavesItsNoteAndIsTriedAgain) {
  SelfUpdateScene s;
  s.releases.backend.remove("SkarnelHub_v2.1.8_linux64.minisig");
  s.pass();
  EXPECT_EQ(self_update_note(),
            "The automatic Skarnel Hub update did not finish: Could not verify SkarnelHub_v2.1.8_linux64: its "
            "signature could not be downloaded (status 404).");
  EXPECT_EQ(test::read_text(s.exe), "the running build");
  s.pass();
  EXPECT_EQ(s.hub_downloads(), 2);
}

// ---- the loop's timing -------------------------------------------------------------------------

// The waits it asks for; then the loop's own sleep with the waits shortened: signals that keep
// arriving at its thread do not cut a wait short, and no pass reads the release list before the
// wait ahead of it is over.
TEST(UpdateLoop, WaitsFifteenSecondsThenThreeHoursAndNeverWakesEarly) {
  {
    Scene s;
    s.settings([](hubdata::Settings& x) { x.setup_done = false; });
    s.releases.publish("1.4.2", "5.4");
    const auto plugin = s.project("Shooter", "5.4", "1.0");
    std::vector<milliseconds> sleeps;
    // Stands in for the real sleep: it notes the wait and returns at once, and answering false
    // ends the loop.
    s.options.sleep = [&](milliseconds d) {
      sleeps.push_back(d);
      // First-run setup is finished during the first long sleep: the next pass, not an earlier one,
      // does the work.
      if (sleeps.size() == 2) s.settings([](hubdata::Settings& x) { x.setup_done = true; });
      // The third call answers false. Two passes have run by then: one after the 15 s wait, which
      // does nothing, and one after the first three-hour wait, which installs 1.4.2.
      return sleeps.size() < 3;
    };
    auto_update_loop(s.app, s.options);
    EXPECT_EQ(sleeps, (std::vector<milliseconds>{15s, kNormal, kNormal}));
    EXPECT_EQ(plugin_version_at(plugin), "1.4.2");
  }
  {
    Scene s;
    s.releases.publish("1.4.2", "5.4");
    s.project("Shooter", "5.4", "1.0");
    // First wait, normal wait and short wait, in this order.
    s.options.timing = {300ms, 400ms, 350ms};
    // Static because the handler is a lambda without captures, as sigaction requires, and cannot
    // reach a local variable.
    static std::atomic<int> signals{0};
    struct sigaction handler = {}, previous = {};
    handler.sa_handler = [](int) { ++signals; };
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = 0;  // no restart: a sleep that gives up on a signal would end early
    // Installed before the loop's thread starts, since the default action of SIGUSR1 would end the
    // whole test process. The old handler returns only after the thread has been joined.
    ASSERT_EQ(::sigaction(SIGUSR1, &handler, &previous), 0);

    const auto list_requests = [&] {
      // A pass shows itself by reading the release list, so an unchanged count means that no pass
      // ran in between.
      int n = 0;
      for (const auto& r : s.releases.backend.requests())
        if (r.target.starts_with("/storage/v1/object/list/")) ++n;
      return n;
    };
    struct Slept {
      milliseconds wait;
      std::chrono::steady_clock::duration took;
      int lists_before, lists_after;
    };
    std::vector<Slept> slept;
    s.options.sleep = [&](milliseconds d) {
      const int before = list_requests();
      const auto t0 = std::chrono::steady_clock::now();
      sleep_plainly(d);
      slept.push_back({d, std::chrono::steady_clock::now() - t0, before, list_requests()});
      return slept.size() < 3;
    };
    std::atomic<bool> done{false};
    std::thread loop([&] {
      auto_update_loop(s.app, s.options);
      done = true;
    });
    // Sends a signal about every 10 ms. The waits add up to at least a second, so far more than
    // the 20 required below should arrive. The thread is joined only after this loop, which keeps
    // its handle valid for pthread_kill.
    while (!done) {
      ::pthread_kill(loop.native_handle(), SIGUSR1);
      std::this_thread::sleep_for(10ms);
    }
    loop.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_GT(signals.load(), 20);
    ASSERT_EQ(slept.size(), 3u);
    EXPECT_EQ(slept[0].wait, 300ms);
    for (const auto& w : slept) {
      EXPECT_GE(w.took, w.wait) << "a wait of " << w.wait.count() << " ms ended early";
      EXPECT_EQ(w.lists_after, w.lists_before) << "a pass ran during a wait";
    }
    EXPECT_EQ(slept[0].lists_after, 0) << "a pass ran before the first wait was over";
    EXPECT_GT(slept[1].lists_before, 0) << "no pass ran after the first wait";
  }
}

TEST(UpdateLoop, AWaitingUpdateShortensTheNextWait) {
  Scene s;
  s.releases.publish("1.4.2", "5.4");
  s.project("Shooter", "5.4", "1.0");
  const auto engine = s.box.root() / "drive" / "UE_5.4";
  test::make_engine(engine, 5, 4);
  test::EnvGuard env;
  env.unset("DISPLAY");
  auto editor = platform::spawn({test::add_editor(engine), {}});
  ASSERT_TRUE(editor);
  std::vector<milliseconds> sleeps;
  s.options.timing = {5ms, 50ms, 7ms};
  s.options.sleep = [&](milliseconds d) {
    sleeps.push_back(d);
    // The editor is closed during the third sleep. The passes after the first and second sleep
    // find it and ask for 7 ms; the one after the third installs and asks for the normal 50 ms.
    if (sleeps.size() == 3) {
      editor->kill();
      (void)editor->wait();
    }
    return sleeps.size() < 4;
  };
  auto_update_loop(s.app, s.options);
  EXPECT_EQ(sleeps, (std::vector<milliseconds>{5ms, 7ms, 7ms, 50ms}));
}

// ---- the update check --------------------------------------------------------------------------

TEST(UpdateCheck, SaysUpToDateOnlyWhenAskedAndAlwaysSetsTheTooltip) {
  Scene s;
  s.releases.publish("1.0", "5.4");
  s.project("Shooter", "5.4", "1.0");
  // The second argument says whether the user asked. Without it, a check that finds nothing due
  // stays silent and only sets the tooltip.
  check_updates_and_notify(s.app, false, s.options);
  EXPECT_EQ(s.notes(), Notes{});
  EXPECT_EQ(s.tooltip(), "Skarnel Hub");
  check_updates_and_notify(s.app, true, s.options);
  EXPECT_EQ(s.notes(), (Notes{{"Kestrip is up to date", "All your installs are on the latest version."}}));

  // An unreachable server finds nothing due either.
  s.options.config.backend_url = "https://127.0.0.1:1";
  check_updates_and_notify(s.app, true, s.options);
  EXPECT_EQ(s.notes().size(), 2u);
  EXPECT_EQ(s.notes().back().first, "Kestrip is up to date");
}

TEST(UpdateCheck, CountsDueEnginesProjectsAndANewerProgram) {
  Scene s;
  for (int minor : {3, 4}) {
    const std::string ue = "5." + std::to_string(minor);
    const auto engine = s.box.root() / "drive" / "Epic Games" / ("UE_" + ue);
    test::make_engine(engine, 5, minor);
    // Put straight into the engine without an install record, and still counted as due.
    test::put_plugin(engine / "Engine/Plugins/Marketplace/Kestrip", "1.0");
    s.releases.publish("1.4.2", ue);
  }
  s.releases.backend.put("SkarnelHub_v2.1.8_linux64", "x");
  s.releases.backend.put("SkarnelHub_v2.1.7_linux64", "x");
  check_updates_and_notify(s.app, false, s.options);
  // The 3 items are the two engines and the program itself. The two published program builds count
  // as one, since there is only one program to update.
  EXPECT_EQ(s.notes(), (Notes{{"Kestrip updates available", "3 item(s) can be updated. Open Skarnel Hub to update."}}));
  EXPECT_EQ(s.tooltip(), "Skarnel Hub - 3 update(s) available");

  // Without a tray icon the check still notifies.
  test::RecordingApp bare;
  check_updates_and_notify(bare, false, s.options);
  EXPECT_EQ(bare.notifications().size(), 1u);
}

TEST(WaitingText, TheFirstEditorWithAWindowSpeaks) {
  // The last field is true for a process without a window. One with a window wins even from second
  // place, because closing it is something the user can do. Otherwise the first entry speaks, and
  // without a version it gives the general text, even when a later entry has one.
  const struct {
    std::vector<RunningUnreal> blockers;
    const char* text;
  } cases[] = {
      {{{"/e", "5.6", false}}, "Will update when Unreal 5.6 closes"},
      {{{"/e", "5.6", true}}, "Waiting for a 5.6 background task"},
      {{{"/e", "5.6", true}, {"/e", "5.6", false}}, "Will update when Unreal 5.6 closes"},
      {{{"/e", "", false}}, "Waiting for Unreal"},
      {{{"/e", "", true}, {"/f", "5.4", true}}, "Waiting for Unreal"},
  };
  for (const auto& c : cases) EXPECT_EQ(waiting_text(c.blockers), c.text) << c.text;
}

}  // namespace
}  // namespace hub::installs
