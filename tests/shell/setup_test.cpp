/*
 * These tests drive window fitting, the hidden-start decision, setup_app and second starts against
 * recording fakes, so no real window, tray or registry hive is assumed. Setup is called with an
 * app, the program arguments and a set of hooks; the fakes then expose the window actions in
 * order, the tray spec and the exit code, and the tests feed menu and icon events back through the
 * callbacks in that spec. The window's action list grows until it is cleared, so tests that look
 * at one step clear it after setup. Hooks may run on another thread, which is why those tests wait
 * on a condition variable.
 */
#include "shell/setup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hubdata/settings.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/fake_app.h"
#include "support/temp_root.h"

namespace hub::shell {
namespace {

using platform::ButtonState;
using platform::MouseButton;
using platform::TrayIconEvent;
using Kind = TrayIconEvent::Kind;
using Strings = std::vector<std::string>;

// Each side of the window becomes the smaller of window and area, and the result is centred from
// the area's own origin. In the first case the height drops from 760 to 728, x is (1366 - 1180) /
// 2 = 93 and y is (728 - 728) / 2 = 0.
TEST(WindowFitting, ShrinksAndCentresOnlyWhatDoesNotFit) {
  struct Case {
    platform::Size window;
    platform::WorkArea area;
    // No value means the window already fits and must not be touched, which includes a window
    // exactly as large as the area.
    std::optional<std::pair<platform::Size, platform::Position>> want;
    const char* why;
  } cases[] = {
      {{1180, 760}, {0, 0, 1366, 728}, {{{1180, 728}, {93, 0}}}, "taller than a small laptop screen"},
      {{1180, 760}, {1920, 40, 1366, 728}, {{{1180, 728}, {1920 + 93, 40}}}, "on a second monitor"},
      {{1180, 760}, {-1366, 0, 1366, 728}, {{{1180, 728}, {-1366 + 93, 0}}}, "monitor left of the primary"},
      {{1180, 760}, {0, 0, 1180, 760}, std::nullopt, "exactly as large"},
      {{1180, 760}, {0, 0, 1920, 1040}, std::nullopt, "fits"},
      {{1180, 760}, {0, 0, 1000, 1040}, {{{1000, 760}, {0, 140}}}, "wider only: shrunk that way, centred both ways"},
      {{1181, 760}, {0, 0, 1000, 700}, {{{1000, 700}, {0, 0}}}, "both ways"},
      {{1180, 760}, {10, 20, 1179, 900}, {{{1179, 760}, {10, 20 + 70}}}, "odd remainders are dropped"},
  };
  for (const auto& c : cases) {
    auto got = fit_into(c.window, c.area);
    // This has to be an ASSERT: once both sides agree on having a value, the dereferences of got
    // and c.want below are valid.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.why;
    if (!got) continue;
    EXPECT_EQ(got->size, c.want->first) << c.why;
    EXPECT_EQ(got->position, c.want->second) << c.why;
  }
}

TEST(WindowFitting, FallsBackToThePrimaryMonitorAndIgnoresFailures) {
  test::RecordingWindow w;
  // Only the primary area is set, so the fitting has to fall back to it. The result is the same as
  // in the first row of the table above.
  w.primary_area = platform::WorkArea{0, 0, 1366, 728};
  fit_window(w);
  EXPECT_EQ(w.actions(), (Strings{"size 1180x728", "position 93,0"}));

  test::RecordingWindow unknown;  // no monitor at all: left alone
  fit_window(unknown);
  EXPECT_TRUE(unknown.actions().empty());

  // A fitting area is known here but the window's size is not, so there is nothing to compare and
  // no action may be recorded.
  test::RecordingWindow no_size;
  no_size.current_area = platform::WorkArea{0, 0, 800, 600};
  no_size.fail_size_query = true;
  fit_window(no_size);
  EXPECT_TRUE(no_size.actions().empty());

  test::RecordingWindow failing;
  failing.current_area = platform::WorkArea{0, 0, 800, 600};
  // Actions named in this list fail but are still recorded, so the expected list shows that the
  // move was tried after the failed resize. The new size fills the whole 800x600 area, hence
  // position 0,0.
  failing.failing = {"size"};
  fit_window(failing);
  EXPECT_EQ(failing.actions(), (Strings{"size 800x600", "position 0,0"})) << "a failed resize still moves";
}

TEST(HiddenStart, TrayOrBackgroundWithStartMinimized) {
  test::Sandbox box;
  struct Case {
    Strings args;
    std::optional<bool> start_minimized;  // none: no hub.json
    bool hidden;
    const char* why;
  } cases[] = {
      {{"hub"}, false, false, "plain start"},
      {{"hub", "--tray"}, false, true, "--tray hides whatever the setting"},
      {{"hub", "--background"}, false, false, "--background with start_minimized off"},
      {{"hub", "--background"}, true, true, "--background with start_minimized on"},
      {{"hub", "--background"}, std::nullopt, true, "--background without hub.json (default on)"},
      {{"hub", "--Tray"}, std::nullopt, false, "switches are matched exactly"},
  };
  for (const auto& c : cases) {
    // Cases share one sandbox, so the hub.json of the previous case must go first. Otherwise the
    // rows without a stored setting would read the old value instead of the default.
    std::filesystem::remove_all(box.local_app_data());
    if (c.start_minimized) {
      ASSERT_TRUE(hubdata::update_settings([&](hubdata::Settings& s) { s.start_minimized = *c.start_minimized; }));
    }
    EXPECT_EQ(starts_hidden(c.args), c.hidden) << c.why;
  }
}

TEST(HiddenStart, TrayAndBackgroundTogetherDoNotReadTheSettings) {
  test::Sandbox box;
  test::write_text(box.local_app_data() / "Skarnel Hub" / "hub.json", R"({"start_minimized":false})");
  // The hook turns a read of anything below the sandbox root into a test failure. A correct result
  // alone would not show that the settings were left unread.
  int id = platform::fs::add_fault(
      {.ops = static_cast<unsigned>(platform::fs::Op::read),
       .under = box.root(),
       .error = 0,
       .hook = [](platform::fs::Op, const std::filesystem::path& p) { ADD_FAILURE() << "read " << p; }});
  // The file says start_minimized is false and --background comes first, so only --tray can make
  // this true, and its place in the list must not matter.
  EXPECT_TRUE(starts_hidden({"hub", "--background", "--tray"}));
  platform::fs::remove_fault(id);
}

// The work area is lower than the window, so setup has a resize to do in every test that leaves it
// as is. The executable path lies outside the install folder, so setup leaves the start value
// alone unless a test moves the path. The hooks start out empty and each test fills in just the
// one it watches.
struct SetupFixture : ::testing::Test {
  test::Sandbox box;
  test::RecordingApp app;
  UpdateHooks hooks;
  void SetUp() override {
    app.main_window.current_area = platform::WorkArea{0, 0, 1366, 728};
    platform::set_executable_path_for_testing(box.root() / "elsewhere" / "skarnel-hub");
  }
};

TEST_F(SetupFixture, BuildsTheTrayAndFitsTheWindow) {
  ASSERT_TRUE(setup_app(app, {"hub"}, hooks));
  // The whole list is compared, so this pins the order too: fitting first, then the icons, and no
  // hide or show on a plain start.
  EXPECT_EQ(app.main_window.actions(), (Strings{"size 1180x728", "position 93,0", "icons 32/16"}));
  auto* tray = app.tray();
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->spec.id, "main");
  EXPECT_EQ(tray->tooltip(), "Skarnel Hub");
  EXPECT_EQ(tray->spec.icon.width, 16u);
  // 16 x 16 pixels with 4 bytes each give 1024.
  EXPECT_EQ(tray->spec.icon.rgba.size(), 1024u);
  // A left click is handled by the icon callback, which brings the window forward, so it must not
  // open the menu as well.
  EXPECT_FALSE(tray->spec.menu_on_left_click);
  // An ASSERT, because the loop below indexes the menu up to 2. Items are compared by position, so
  // their order in the menu is part of the check.
  ASSERT_EQ(tray->spec.menu.size(), 3u);
  const std::pair<const char*, const char*> items[] = {
      {"open", "Open Skarnel Hub"}, {"check", "Check for updates now"}, {"quit", "Quit"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tray->spec.menu[i].id, items[i].first);
    EXPECT_EQ(tray->spec.menu[i].label, items[i].second);
  }
  EXPECT_EQ(app.tray_by_id("main"), tray);
  EXPECT_EQ(app.tray_by_id("other"), nullptr);
}

TEST_F(SetupFixture, CloseHidesAndTheProcessStays) {
  ASSERT_TRUE(setup_app(app, {"hub"}, hooks));
  app.main_window.clear_actions();
  // True means the close request was held back. It must stay true even when hiding fails, as
  // otherwise the window would be destroyed while the tray still refers to it.
  EXPECT_TRUE(app.main_window.send_close_request());
  EXPECT_EQ(app.main_window.actions(), Strings{"hide"});
  app.main_window.failing = {"hide"};
  EXPECT_TRUE(app.main_window.send_close_request()) << "a failed hide still keeps the window";
  EXPECT_FALSE(app.exit_code());
}

TEST_F(SetupFixture, ErrorsAndMissingParts) {
  // The tray's error text must come out of setup_app unchanged, since that is what the caller gets
  // to report.
  app.tray_fails_with = "no menu";
  auto r = setup_app(app, {"hub"}, hooks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no menu");

  test::RecordingApp bare;
  bare.has_main_window = false;
  bare.has_default_icon = false;
  ASSERT_TRUE(setup_app(bare, {"hub", "--tray"}, hooks)) << "no window and no icon: nothing to do, no error";
  EXPECT_EQ(bare.tray(), nullptr);
}

TEST_F(SetupFixture, HidesForTray) {
  ASSERT_TRUE(setup_app(app, {"hub", "--tray"}, hooks));
  // Only the last action is checked: hiding comes after the fitting and the icons, so nothing
  // later in setup may bring the window back.
  EXPECT_EQ(app.main_window.actions().back(), "hide");
  EXPECT_FALSE(app.main_window.visible);
}

TEST_F(SetupFixture, SyncsTheStartValueOnlyOnTheInstalledCopy) {
  namespace reg = platform::registry;
  const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  ASSERT_TRUE(reg::create_key(reg::Hive::current_user, run));
  // An outdated value is planted first, so that both leaving it alone and rewriting it can be told
  // apart from never having had one.
  ASSERT_TRUE(reg::set_string(reg::Hive::current_user, run, "Skarnel Hub", "\"/old/place\" --background"));
  ASSERT_TRUE(setup_app(app, {"hub"}, hooks));
  EXPECT_EQ(*reg::get_string(reg::Hive::current_user, run, "Skarnel Hub"), "\"/old/place\" --background")
      << "a copy elsewhere never touches the value";

  const auto installed = box.local_app_data() / "Programs" / "Skarnel Hub" / "skarnel-hub";
  platform::set_executable_path_for_testing(installed);
  // Each setup_app call gets a fresh app, as a new program start would, while the registry and the
  // settings carry over from the previous step.
  test::RecordingApp second;
  ASSERT_TRUE(setup_app(second, {"hub"}, hooks));
  // The path is written in quotes because the folder name contains a space; without them the
  // command line would be split there.
  EXPECT_EQ(*reg::get_string(reg::Hive::current_user, run, "Skarnel Hub"),
            "\"" + installed.string() + "\" --background");

  // With the setting off, the next start of the installed copy removes the value rather than
  // leaving it in place.
  ASSERT_TRUE(hubdata::update_settings([](hubdata::Settings& s) { s.start_with_windows = false; }));
  test::RecordingApp third;
  ASSERT_TRUE(setup_app(third, {"hub"}, hooks));
  EXPECT_FALSE(reg::get_string(reg::Hive::current_user, run, "Skarnel Hub"));
}

TEST_F(SetupFixture, StartsTheBackgroundLoopWithTheHandle) {
  std::mutex m;
  std::condition_variable cv;
  platform::App* seen = nullptr;
  // The notification is sent with the mutex held. The test can only leave its wait after taking
  // that mutex, so cv and m are not destroyed while notify_all is still running.
  hooks.background_loop = [&](platform::App& a) {
    std::lock_guard lock(m);
    seen = &a;
    cv.notify_all();
  };
  ASSERT_TRUE(setup_app(app, {"hub"}, hooks));
  std::unique_lock lock(m);
  // The predicate covers a loop that ran before the wait began, and the time limit turns a loop
  // that never starts into a failure instead of a hang.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen != nullptr; }));
  EXPECT_EQ(seen, &app);
}

TEST_F(SetupFixture, TrayMenuItems) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<bool> checks;
  // The flag tells a check chosen by the user from an automatic one, and menu choices must pass
  // true.
  hooks.check_updates = [&](platform::App&, bool manual) {
    std::lock_guard lock(m);
    checks.push_back(manual);
    cv.notify_all();
  };
  ASSERT_TRUE(setup_app(app, {"hub", "--tray"}, hooks));
  auto* tray = app.tray();
  ASSERT_NE(tray, nullptr);
  // Starting with --tray has already recorded a hide, which would otherwise precede the actions of
  // the menu choice.
  app.main_window.clear_actions();

  tray->spec.on_menu("open");
  EXPECT_EQ(app.main_window.actions(), (Strings{"show", "unminimize", "focus"}));
  app.main_window.clear_actions();

  tray->spec.on_menu("check");
  tray->spec.on_menu("check");
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return checks.size() == 2; }))
        << "each choice starts its own check";
    EXPECT_EQ(checks, (std::vector<bool>{true, true}));
  }

  // "Quit" is the label's spelling and not the id, so neither it nor an empty id may exit or touch
  // the window.
  tray->spec.on_menu("Quit");
  tray->spec.on_menu("");
  EXPECT_FALSE(app.exit_code()) << "ids are compared exactly";
  EXPECT_TRUE(app.main_window.actions().empty());
  tray->spec.on_menu("quit");
  EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(SetupFixture, TrayIconShowsOnlyOnLeftRelease) {
  ASSERT_TRUE(setup_app(app, {"hub", "--tray"}, hooks));
  auto* tray = app.tray();
  ASSERT_NE(tray, nullptr);
  app.main_window.clear_actions();
  // Each event differs from the accepted one (click, left, up) in exactly one field, so a handler
  // that skips one of the three comparisons fails here.
  const TrayIconEvent ignored[] = {
      {Kind::click, MouseButton::left, ButtonState::down}, {Kind::click, MouseButton::right, ButtonState::up},
      {Kind::click, MouseButton::middle, ButtonState::up}, {Kind::double_click, MouseButton::left, ButtonState::up},
      {Kind::enter, MouseButton::left, ButtonState::up},   {Kind::move, MouseButton::left, ButtonState::up},
      {Kind::leave, MouseButton::left, ButtonState::up},
  };
  for (const auto& e : ignored) tray->spec.on_icon(e);
  EXPECT_TRUE(app.main_window.actions().empty());
  // Two failing steps must not stop the third: focus is still tried after show and unminimize
  // fail.
  app.main_window.failing = {"show", "unminimize"};
  tray->spec.on_icon({Kind::click, MouseButton::left, ButtonState::up});
  EXPECT_EQ(app.main_window.actions(), (Strings{"show", "unminimize", "focus"})) << "failures are ignored";
}

TEST(SecondInstance, BringsTheWindowForwardUnlessTray) {
  test::RecordingApp app;
  // A second start meant for the tray must not pop up the window, even when --background stands
  // before --tray.
  on_second_instance(app, {"/opt/hub", "--background", "--tray"}, "/home/u");
  EXPECT_TRUE(app.main_window.actions().empty());
  on_second_instance(app, {"/opt/hub", "--background"}, "/home/u");
  EXPECT_EQ(app.main_window.actions(), (Strings{"show", "unminimize", "focus"}));
  // Without a window "main" there is nothing to bring forward, and nothing else is touched.
  app.has_main_window = false;
  on_second_instance(app, {"/opt/hub"}, "/");
  EXPECT_EQ(app.main_window.actions(), (Strings{"show", "unminimize", "focus"}));
}

}  // namespace
}  // namespace hub::shell
