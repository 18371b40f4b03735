// The real program on a virtual display and a private session bus: the window, close-to-tray, the
// second start and the tray, each driven as the desktop would drive it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/spawn.h"
#include "support/program_run.h"
#include "support/temp_root.h"

namespace hub {
namespace {

using namespace std::chrono_literals;

using test::eventually;

struct DesktopFixture : ::testing::Test {
  test::Sandbox box;
  test::DesktopRun run{box};

  void SetUp() override { ASSERT_EQ(run.problem(), ""); }

  // A second start beside the running copy.
  platform::Child start(std::vector<std::string> args) {
    auto child = platform::spawn({HUB_PROGRAM, std::move(args)});
    EXPECT_TRUE(child) << "could not start " << HUB_PROGRAM;
    return child ? std::move(*child) : platform::Child{};
  }

  // Runs a start to its end; -2 when it did not end in time.
  int run_to_end(std::vector<std::string> args) {
    auto child = start(std::move(args));
    auto end = test::ends_within(child, 30s);
    if (!end) {
      child.kill();
      (void)child.wait();
      return -2;
    }
    return end->code;
  }

  void screenshot(const std::string& name) {
    EXPECT_TRUE(run.screenshot(std::filesystem::path(HUB_ARTIFACTS) / name, /*whole_screen=*/true)) << name;
  }
};

TEST_F(DesktopFixture, WindowCloseToTraySecondStartAndTrayQuit) {
  test::XView& x = run.x();
  ASSERT_TRUE(run.start(HUB_PROGRAM));
  auto& hub = run.child();

  const std::string item = run.wait_tray();
  ASSERT_FALSE(item.empty()) << "the tray item never registered";

  const xcb_window_t w = run.wait_window();
  ASSERT_TRUE(w) << "no window mapped";
  EXPECT_EQ(x.size(w), (std::pair<int, int>{1180, 760}));
  const auto motif = x.property32(w, x.atom("_MOTIF_WM_HINTS"));
  ASSERT_GE(motif.size(), 3u) << "the window must ask for no system frame";
  EXPECT_TRUE(motif[0] & 2) << "decorations field set";
  EXPECT_EQ(motif[2], 0u) << "no system title bar or frame";
  const auto hints = x.property32(w, XCB_ATOM_WM_NORMAL_HINTS);
  ASSERT_GE(hints.size(), 7u);
  EXPECT_TRUE(hints[0] & 16) << "a minimum size is set";
  EXPECT_EQ(hints[5], 820u);
  EXPECT_EQ(hints[6], 560u);

  // The page has painted once the picture holds text and stays the same for a second.
  std::uint64_t last = 0;
  int steady = 0;
  EXPECT_TRUE(eventually(
      [&] {
        auto now = x.look(w);
        steady = now.colours >= 3 && now.digest == last ? steady + 1 : 0;
        last = now.digest;
        return steady >= 20;
      },
      30s))
      << "the page never painted";
  screenshot("desktop-window.png");

  // Closing hides; the program lives on in the tray.
  x.request_close(w);
  ASSERT_TRUE(eventually([&] { return !x.viewable(w); }, 10s)) << "close did not hide the window";
  std::this_thread::sleep_for(500ms);
  auto alive = hub.try_wait();
  ASSERT_TRUE(alive);
  EXPECT_FALSE(alive->has_value()) << "closing the window ended the program";

  // A second start with --tray hands over and leaves the window alone.
  EXPECT_EQ(run_to_end({"--tray"}), 0);
  std::this_thread::sleep_for(700ms);
  EXPECT_FALSE(x.viewable(w));
  // Without --tray it shows the window.
  EXPECT_EQ(run_to_end({}), 0);
  EXPECT_TRUE(eventually([&] { return x.viewable(w); }, 10s)) << "a second start did not show the window";

  // A left click on the tray icon shows the hidden window.
  x.request_close(w);
  ASSERT_TRUE(eventually([&] { return !x.viewable(w); }, 10s));
  EXPECT_EQ(run.tray().activate(item), "()");
  EXPECT_TRUE(eventually([&] { return x.viewable(w); }, 10s)) << "Activate did not show the window";

  const std::string layout = run.tray().menu_layout(item);
  const auto open = layout.find("'Open Skarnel Hub'"), check = layout.find("'Check for updates now'"),
             quit = layout.find("'Quit'");
  ASSERT_NE(quit, std::string::npos) << layout;
  EXPECT_LT(open, check);
  EXPECT_LT(check, quit);

  // The menu's Quit ends the program with exit code 0.
  auto end = run.quit();
  ASSERT_TRUE(end) << "Quit did not end the program";
  EXPECT_EQ(end->code, 0);
  EXPECT_EQ(end->signal, 0);
}

TEST_F(DesktopFixture, HiddenStartForTrayShowsFromTheMenu) {
  test::XView& x = run.x();
  ASSERT_TRUE(run.start(HUB_PROGRAM, {"--tray"}));
  const std::string item = run.wait_tray();
  ASSERT_FALSE(item.empty());
  // The window exists but never appears, not even for a moment.
  const xcb_window_t w = run.wait_window(30s, /*mapped=*/false);
  ASSERT_TRUE(w);
  EXPECT_FALSE(eventually([&] { return x.viewable(w); }, 2s)) << "a hidden start showed the window";

  run.tray().click_menu_item(item, 1);  // "Open Skarnel Hub"
  EXPECT_TRUE(eventually([&] { return x.viewable(w); }, 10s));
  auto end = run.quit();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
}

TEST_F(DesktopFixture, WithoutADisplayItSaysSoAndEnds) {
  box.env().unset("DISPLAY");
  auto r = platform::run({"/bin/sh", {"-c", "exec \"$0\" 2>&1", HUB_PROGRAM}}, platform::Output::capture);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->signal, 0) << "it must not crash";
  EXPECT_EQ(r->code, 101);
  EXPECT_NE(r->output.find("error while running Skarnel Hub: no display could be opened"), std::string::npos)
      << r->output;
  EXPECT_NE(r->output.find("xvfb-run"), std::string::npos);
}

}  // namespace
}  // namespace hub
