// The real page in the real window (WebKitGTK under Xvfb), at the window's own size and at its
// minimum, in English and in Arabic: it starts without a console error, runs in the language's
// direction, and its screenshots are kept as build artifacts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/spawn.h"
#include "support/program_run.h"
#include "support/temp_root.h"

namespace hub {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::eventually;

struct Shot {
  const char* screen;  // Xvfb's screen; the program fits its window into it
  int width, height;   // the window it gets
  const char* lang;    // the page's language
  const char* locale;  // the desktop's locale, from which the web view takes its languages
  bool rtl;
};

void PrintTo(const Shot& s, std::ostream* os) { *os << s.lang << " at " << s.width << "x" << s.height; }

std::string shot_name(const ::testing::TestParamInfo<Shot>& info) {
  return std::string(info.param.lang) + "_" + std::to_string(info.param.width) + "x" +
         std::to_string(info.param.height);
}

class PageWindow : public ::testing::TestWithParam<Shot> {
 protected:
  test::Sandbox box;
  // The web view takes its languages from the process's locale, built here as a user's desktop has
  // it.
  test::DesktopRun run{box, {.screen = GetParam().screen, .locale = GetParam().locale, .page_console = true}};

  void SetUp() override { ASSERT_EQ(run.problem(), ""); }

  void screenshot(const std::string& name) {
    EXPECT_TRUE(run.screenshot(fs::path(HUB_ARTIFACTS) / name, /*whole_screen=*/true)) << name;
  }
};

// Channels of a 0xRRGGBB colour.
int red(std::uint32_t c) { return static_cast<int>(c >> 16 & 0xff); }
int green(std::uint32_t c) { return static_cast<int>(c >> 8 & 0xff); }
int blue(std::uint32_t c) { return static_cast<int>(c & 0xff); }

TEST_P(PageWindow, StartsWithoutConsoleErrorsInItsLanguageAndDirection) {
  const Shot& p = GetParam();
  ASSERT_TRUE(run.start(HUB_PROGRAM));
  ASSERT_FALSE(run.wait_tray().empty()) << "the tray item never registered";

  test::XView& x = run.x();
  const xcb_window_t w = run.wait_window();
  ASSERT_TRUE(w);
  ASSERT_EQ(x.size(w), (std::pair<int, int>{p.width, p.height}));

  // A fresh sandbox is not set up: once the page has started it shows the first-run dialog, whose
  // card (#181818) stands in the middle over the dimmed page.
  const int card_inside = (p.width - 480) / 2 + 8, middle = p.height / 2;
  const auto pixel = [&](int px, int py) { return x.pixel(w, px, py).value_or(0xffffff); };
  ASSERT_TRUE(eventually([&] { return pixel(card_inside, middle) == 0x181818 && red(pixel(10, middle)) <= 5; }, 30s))
      << "the first-run dialog never showed";
  std::this_thread::sleep_for(300ms);
  const std::string base =
      std::string("desktop-") + p.lang + "-" + std::to_string(p.width) + "x" + std::to_string(p.height);
  screenshot(base + "-first-run.png");

  // Escape closes it unsaved; the page's own background comes back.
  ASSERT_TRUE(x.press_key(w, 0xff1b));
  ASSERT_TRUE(eventually([&] { return pixel(10, middle) == 0x0a0a0a; }, 10s)) << "Escape did not close the dialog";
  std::this_thread::sleep_for(300ms);
  screenshot(base + ".png");

  // The brand's cube (its orange face) stands at the start of the title bar: left, or right in a
  // right-to-left language.
  const auto cube_between = [&](int from, int to) {
    for (int px = from; px < to; ++px)
      for (int py = 8; py < 38; ++py) {
        const std::uint32_t c = pixel(px, py);
        if (red(c) > 150 && green(c) < 120 && blue(c) < 90) return true;
      }
    return false;
  };
  EXPECT_EQ(cube_between(8, 48), !p.rtl) << "cube at the left";
  EXPECT_EQ(cube_between(p.width - 48, p.width - 8), p.rtl) << "cube at the right";

  run.quit_cleanly();
}

INSTANTIATE_TEST_SUITE_P(Shots, PageWindow,
                         ::testing::Values(Shot{"1600x1000x24", 1180, 760, "en", "en_US.UTF-8", false},
                                           Shot{"820x560x24", 820, 560, "en", "en_US.UTF-8", false},
                                           Shot{"1600x1000x24", 1180, 760, "ar", "ar_SA.UTF-8", true},
                                           Shot{"820x560x24", 820, 560, "ar", "ar_SA.UTF-8", true}),
                         shot_name);

}  // namespace
}  // namespace hub
