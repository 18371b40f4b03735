// The Apps page and the Settings pop-up in the real window (WebKitGTK under Xvfb) at the window's
// smallest size, in the languages whose texts run longest and in Arabic, and once at its own size:
// the app list, the plugin view as a grid and as a list, and Settings on the Updates pane, each
// kept as a screenshot to be looked at. Due updates put Refresh and Update all into the toolbar,
// and a long project name stands in a card.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "installs/records.h"
#include "platform/spawn.h"
#include "support/desktop_fixture.h"
#include "support/plugin_fixture.h"
#include "support/program_run.h"
#include "support/temp_root.h"

namespace hub {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::eventually;

constexpr std::uint32_t kCard = 0x111111, kWhite = 0xffffff;

struct Window {
  const char* screen;  // Xvfb's screen; the program fits its window into it
  int width, height;   // the window it gets
  const char* lang;
  const char* locale;  // the desktop's locale, from which the web view takes its languages
  bool rtl;
};

void PrintTo(const Window& w, std::ostream* os) { *os << w.lang << " at " << w.width << "x" << w.height; }
std::string window_name(const ::testing::TestParamInfo<Window>& info) {
  return std::string(info.param.lang) + "_" + std::to_string(info.param.width) + "x" +
         std::to_string(info.param.height);
}

class NarrowWindow : public ::testing::TestWithParam<Window> {
 protected:
  test::Sandbox box;
  test::DesktopRun run{box, {.screen = GetParam().screen, .locale = GetParam().locale, .page_console = true}};
  test::PluginReleases releases;
  test::XView* x = &run.x();
  xcb_window_t window = 0;

  void SetUp() override {
    ASSERT_EQ(run.problem(), "");
    run.configure(test::window_test_config(releases.config()), {{600000, 600000, 600000}});
    ASSERT_TRUE(test::set_up_without_updates());

    const auto engines = box.home() / "Epic Games";
    test::make_engine(engines / "UE_5.6", 5, 6);
    test::put_plugin(engines / "UE_5.6" / "Engine" / "Plugins" / "Marketplace" / "Kestrip", "1.4.0");
    test::make_engine(engines / "UE_5.7", 5, 7);
    test::make_engine(engines / "UE_5.5", 5, 5);
    const auto projects = box.home() / "Unreal Projects";
    for (auto [name, version] : {std::pair{"Wasteland", "1.5.0"},
                                 {"Workshop", "1.4.0"},
                                 {"TheHarborOfForgottenLighthousesRemastered", "1.5.0"}}) {
      test::make_project(projects / name, name, "5.6");
      const auto plugin = projects / name / "Plugins" / "Kestrip";
      test::put_plugin(plugin, version);
      installs::write_install_record(plugin.string(), "5.6", version);
    }
    releases.publish("1.5.0", "5.6");
    releases.publish("1.5.0", "5.7");
    test::publish_desktop(releases, "0.9.0");
  }

  int width() const { return GetParam().width; }
  // A point at px from the start edge of the window (left, or right when right to left), or from
  // its end edge.
  int from_start(int px) const { return GetParam().rtl ? width() - 1 - px : px; }
  int from_end(int px) const { return GetParam().rtl ? px : width() - 1 - px; }
  std::uint32_t pixel(int px, int py) { return x->pixel(window, px, py).value_or(kWhite); }

  // The window once it shows the same picture twice in a row (animations over).
  test::XView::Image settled() { return test::settled_image(*x, window); }
  // Waits for the picture to change from `before`, then for it to settle.
  test::XView::Image changed_from(const test::XView::Image& before, const char* what) {
    EXPECT_TRUE(eventually([&] { return x->image(window) && x->image(window)->px != before.px; }, 10s)) << what;
    return settled();
  }

  void screenshot(const std::string& state) {
    const auto file = fs::path(HUB_ARTIFACTS) / ("window-" + window_name({GetParam(), 0}) + "-" + state + ".png");
    EXPECT_TRUE(run.screenshot(file)) << "screenshot " << file;
  }
};

TEST_P(NarrowWindow, AppsAndSettingsAsTheUserSeesThem) {
  ASSERT_TRUE(run.start(HUB_TEST_PROGRAM));
  ASSERT_FALSE(run.wait_tray().empty()) << "the tray item never registered";
  ASSERT_TRUE(window = run.wait_window());
  ASSERT_EQ(x->size(window), (std::pair<int, int>{GetParam().width, GetParam().height}));

  // The app list: the summary card's head is the first card colour below the toolbar, whose
  // height depends on whether it needed a second line.
  int card_top = 0;
  ASSERT_TRUE(eventually(
      [&] {
        for (int py = 100; py < 260 && !card_top; ++py)
          if (pixel(from_start(40), py) == kCard) card_top = py;
        return card_top != 0;
      },
      30s))
      << "no card was drawn";
  const auto list = settled();
  screenshot("list");

  // The summary card's icon (away from its buttons) opens the plugin view.
  ASSERT_TRUE(x->click(window, from_start(60), card_top + 60));
  const auto grid = changed_from(list, "the plugin view did not open");
  screenshot("plugin-grid");

  // The view switch ends the toolbar, on its first line or on its second; the active button is
  // white (read beside its icon).
  const auto active = [&](int centre_from_end, int y) {
    return pixel(from_end(centre_from_end - 13), y - 12) == kWhite;
  };
  const int view_y = active(71, 77) ? 77 : 121;
  ASSERT_TRUE(active(71, view_y)) << "no view switch at the end of the toolbar";
  ASSERT_TRUE(x->click(window, from_end(36), view_y));
  const auto as_list = changed_from(grid, "the list view did not show");
  EXPECT_TRUE(active(36, view_y) && !active(71, view_y)) << "the list button is not the active one";
  screenshot("plugin-list");

  // Settings from the title bar opens on Account with the focus on its navigation item; the next
  // item is "Installs and updates".
  ASSERT_TRUE(x->click(window, from_end(162), 23));
  changed_from(as_list, "Settings did not open");
  const auto account = settled();
  ASSERT_TRUE(x->press_key(window, 0xff09));  // Tab
  ASSERT_TRUE(x->press_key(window, 0xff0d));  // Return
  changed_from(account, "the Updates pane did not open");
  screenshot("settings-updates");

  run.quit_cleanly();
}

INSTANTIATE_TEST_SUITE_P(Languages, NarrowWindow,
                         ::testing::Values(Window{"820x560x24", 820, 560, "de", "de_DE.UTF-8", false},
                                           Window{"820x560x24", 820, 560, "es", "es_ES.UTF-8", false},
                                           Window{"820x560x24", 820, 560, "ar", "ar_SA.UTF-8", true},
                                           Window{"1600x1000x24", 1180, 760, "es", "es_ES.UTF-8", false}),
                         window_name);

}  // namespace
}  // namespace hub
