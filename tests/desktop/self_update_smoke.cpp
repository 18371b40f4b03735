// The program's own update, end to end: a test build of the program runs on a virtual display and
// a private session bus, the loopback backend publishes that same build as a newer version with its
// minisign signature, and the running program checks, notifies, downloads, verifies, swaps and
// restarts itself. The test plays the desktop: tray host, notification daemon, window viewer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/json.h"
#include "hubdata/settings.h"
#include "platform/spawn.h"
#include "support/plugin_fixture.h"
#include "support/program_run.h"
#include "support/temp_root.h"

namespace hub {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

constexpr const char* kBuild = "SkarnelHub_v2.1.8_linux64";
constexpr const char* kBridge = "dev.skarnel.hub.Test";

using test::eventually;

std::vector<std::string> command_line_of(std::uint32_t pid) {
  const std::string all = test::read_text("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

struct SelfUpdateDesktop : ::testing::Test {
  test::Sandbox box;
  test::DesktopRun run{box, {.notifications = true}};
  test::TrayHost& host = run.tray();
  test::NotificationService& daemon = run.notifications();
  test::PluginReleases releases;
  stdfs::path exe = box.local_app_data() / "Programs" / "Skarnel Hub" / "skarnel-hub";
  std::string program_bytes;

  void SetUp() override {
    ASSERT_EQ(run.problem(), "");
    // The copy that restarts is no child of ours once its parent ends: it comes back to us.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    program_bytes = test::read_text(HUB_TEST_PROGRAM);
    test::write_text(exe, program_bytes);
    stdfs::permissions(exe, stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::others_read);

    run.configure(test::window_test_config(releases.config()), {{300, 1500, 1000}});
  }

  void settings(bool auto_update_kestrip, bool auto_update_hub) {
    ASSERT_TRUE(hubdata::update_settings([&](hubdata::Settings& s) {
      s.setup_done = true;
      s.auto_update_kestrip = auto_update_kestrip;
      s.auto_update_hub = auto_update_hub;
    }));
  }

  void publish(bool good_signature) {
    releases.backend.put(kBuild, program_bytes);
    releases.backend.put(std::string(kBuild) + ".minisig",
                         releases.key.sign(good_signature ? program_bytes : "another build", kBuild));
  }

  // A command called as the page calls it, in the copy that owns the bridge now.
  json::Value invoke(const std::string& command, const std::string& args = "{}") { return run.invoke(command, args); }
  json::Value hub_notes() {
    auto r = invoke("hub_notes");
    return r.is_object() && r.value("ok", false) ? r["value"] : json::Value(nullptr);
  }

  // The restarted copy: it owns the bridge, runs our executable and is not the old process.
  std::optional<std::uint32_t> restarted(std::uint32_t old_pid) {
    std::optional<std::uint32_t> found;
    eventually(
        [&] {
          auto pid = host.owner_pid(kBridge);
          if (pid && *pid != old_pid) found = pid;
          return found.has_value();
        },
        60s);
    return found;
  }

  // Ends the restarted copy from its tray menu, as the user would, and reaps it.
  void quit(std::uint32_t pid, const std::string& item) {
    host.click_menu_item(item, 3);
    int status = 0;
    bool ended = eventually(
        [&] { return ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == static_cast<pid_t>(pid); }, 20s);
    if (!ended) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      ::waitpid(static_cast<pid_t>(pid), &status, 0);
    }
    EXPECT_TRUE(ended) << "Quit did not end the restarted program";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  void expect_swapped(std::uint32_t pid, const std::vector<std::string>& args) {
    EXPECT_EQ(command_line_of(pid), args);
    EXPECT_TRUE(eventually([&] { return !stdfs::exists(stdfs::path(exe).replace_extension("old")); }, 20s))
        << "the restarted program did not remove the old build";
    EXPECT_FALSE(stdfs::exists(stdfs::path(exe).replace_extension("new")));
    EXPECT_EQ(test::read_text(exe), program_bytes);
    EXPECT_TRUE((stdfs::status(exe).permissions() & stdfs::perms::owner_exec) != stdfs::perms::none);
  }
};

TEST_F(SelfUpdateDesktop, TheLoopNotifiesUpdatesItselfAndRestartsInTheTray) {
  settings(/*auto_update_kestrip=*/false, /*auto_update_hub=*/true);
  publish(/*good_signature=*/false);
  ASSERT_TRUE(run.start(exe, {"--tray"}));
  auto* hub = &run.child();
  const auto old_pid = hub->pid();
  const std::string item = run.wait_tray();
  ASSERT_FALSE(item.empty()) << "the tray item never registered";

  // The check counts the newer build: a notification and the tooltip.
  auto shown = daemon.wait_for(1, 60s);
  ASSERT_FALSE(shown.empty()) << "no notification arrived";
  EXPECT_EQ(shown[0], (test::NotificationService::Shown{"Skarnel Hub", "Kestrip updates available",
                                                        "1 item(s) can be updated. Open Skarnel Hub to update."}));
  EXPECT_TRUE(eventually(
      [&] { return host.property(item, "ToolTip").find("Skarnel Hub - 1 update(s) available") != std::string::npos; },
      20s))
      << host.property(item, "ToolTip");

  // A build whose signature does not verify moves nothing; the note says why, the program runs on.
  json::Value notes;
  ASSERT_TRUE(eventually(
      [&] {
        notes = hub_notes();
        return notes.is_object() && !notes["note"].get<std::string>().empty();
      },
      30s))
      << notes;
  EXPECT_TRUE(notes["note"].get<std::string>().starts_with(
      "The automatic Skarnel Hub update did not finish: Could not verify SkarnelHub_v2.1.8_linux64"))
      << notes;
  EXPECT_NE(notes["last_check"], 0);
  EXPECT_EQ(notes["updated_from"], "");
  EXPECT_EQ(test::read_text(exe), program_bytes);
  EXPECT_FALSE(stdfs::exists(stdfs::path(exe).replace_extension("new")));
  EXPECT_FALSE(stdfs::exists(stdfs::path(exe).replace_extension("old")));
  auto alive = hub->try_wait();
  ASSERT_TRUE(alive && !alive->has_value()) << "a failed update ended the program";

  // With the right signature the next pass swaps the build in and ends this copy with code 0.
  publish(/*good_signature=*/true);
  auto end = test::ends_within(*hub, 60s);
  ASSERT_TRUE(end) << "the program did not end for its update";
  EXPECT_EQ(end->code, 0);
  releases.backend.remove(kBuild);  // the restarted copy has nothing newer to find

  auto pid = restarted(old_pid);
  ASSERT_TRUE(pid) << "no restarted copy answers";
  expect_swapped(*pid, {exe.string(), "--updated-from", "2.1.7", "--tray"});
  notes = hub_notes();
  ASSERT_TRUE(notes.is_object());
  EXPECT_EQ(notes["updated_from"], "2.1.7");
  EXPECT_EQ(notes["note"], "");

  // It stays in the tray: its item registers and the window does not show.
  const std::string item2 = host.wait_item(1, 60s);
  ASSERT_FALSE(item2.empty());
  const xcb_window_t w = run.wait_window(30s, /*mapped=*/false);
  ASSERT_TRUE(w);
  EXPECT_FALSE(run.x().viewable(w));
  quit(*pid, item2);
}

TEST_F(SelfUpdateDesktop, ThePagesUpdateRestartsWithTheWindowShown) {
  settings(/*auto_update_kestrip=*/true, /*auto_update_hub=*/false);
  publish(/*good_signature=*/true);
  ASSERT_TRUE(run.start(exe));
  auto* hub = &run.child();
  const auto old_pid = hub->pid();
  const std::string item = run.wait_tray();
  ASSERT_FALSE(item.empty());

  // "Check for updates now" in the tray.
  host.click_menu_item(item, 2);
  auto shown = daemon.wait_for(1, 30s);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Kestrip updates available");
  EXPECT_TRUE(eventually(
      [&] { return host.property(item, "ToolTip").find("Skarnel Hub - 1 update(s) available") != std::string::npos; },
      20s));

  ASSERT_TRUE(eventually([&] { return hub_notes().is_object(); }, 30s)) << "the bridge does not answer";
  auto info = invoke("version_info");
  EXPECT_EQ(info["value"]["latest"], "2.1.8") << info;
  EXPECT_EQ(info["value"]["update"], true) << info;

  // The page's update never answers: the program ends and starts again.
  std::thread page([&] { (void)invoke("update_manager", R"({"url":"ignored"})"); });
  auto end = test::ends_within(*hub, 60s);
  page.join();
  ASSERT_TRUE(end) << "the program did not end for its update";
  EXPECT_EQ(end->code, 0);
  releases.backend.remove(kBuild);

  auto pid = restarted(old_pid);
  ASSERT_TRUE(pid) << "no restarted copy answers";
  expect_swapped(*pid, {exe.string(), "--updated-from", "2.1.7"});
  EXPECT_EQ(hub_notes()["updated_from"], "2.1.7");
  test::XView& x = run.x();
  const xcb_window_t w = run.wait_window(30s);
  EXPECT_TRUE(w) << "the restarted program did not show its window";
  // What the user sees after the update: the window back, painted.
  std::uint64_t last = 0;
  int steady = 0;
  eventually(
      [&] {
        auto now = x.look(w);
        steady = now.colours >= 3 && now.digest == last ? steady + 1 : 0;
        last = now.digest;
        return steady >= 20;
      },
      30s);
  EXPECT_TRUE(run.screenshot(stdfs::path(HUB_ARTIFACTS) / "self-update-restarted.png", /*whole_screen=*/true));
  const std::string item2 = host.wait_item(1, 60s);
  ASSERT_FALSE(item2.empty());
  quit(*pid, item2);
}

}  // namespace
}  // namespace hub
