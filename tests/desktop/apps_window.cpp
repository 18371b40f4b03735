// The Apps page in the real window (WebKitGTK under Xvfb) against the real native side, in English
// and in Arabic: a machine with fixture engines and projects, the loopback backend publishing signed
// builds, and a user who clicks and types through XTEST. Each state that matters is kept as a
// screenshot: the app list, the plugin view as a grid and as a list, a card's menu, the guard's
// dialog while a stand-in editor runs, and Update all running.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/json.h"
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

constexpr int kWidth = 1180, kHeight = 760;
// The page's own colours that the test looks for.
constexpr std::uint32_t kPage = 0x0a0a0a, kCard = 0x111111, kButton = 0x181818, kButtonBorder = 0x2c2c2c,
                        kWhite = 0xffffff;

struct Language {
  const char* lang;    // the page's language
  const char* locale;  // the desktop's locale, from which the web view takes its languages
  bool rtl;
};

// What the page shows, as a script in the page answers it: the view, the open menu and dialog,
// the focus and the toolbar's Update all.
constexpr const char* kShown = R"(
      const $ = (id) => document.getElementById(id);
      const visible = (el) => !!el && !el.hidden && el.getClientRects().length > 0;
      const holder = document.activeElement && document.activeElement.closest('[data-path]');
      const menu = visible($('menu')) ? [...$('menu').querySelectorAll('.menu-item')] : [];
      return {
        view: visible($('kestrip-detail')) ? 'plugin' : visible($('apps-overview')) ? 'apps' : 'none',
        summary: !!document.querySelector('#apps-grid [data-kestrip]'),
        list: $('installed-grid').classList.contains('list'),
        menu: menu.map((m) => m.classList.contains('danger') ? 'danger' : 'plain'),
        dialog: visible($('modal')) ? $('modal-body').textContent : null,
        dialog_buttons: $('modal-actions').querySelectorAll('button').length,
        focus: holder ? holder.dataset.path : '',
        focus_on_more: !!document.activeElement && document.activeElement.classList.contains('btn-more'),
        update_all: $('update-all').disabled ? 'disabled' : 'enabled',
        update_all_text: $('update-all').textContent,
      };)";

std::string language_name(const ::testing::TestParamInfo<Language>& info) { return info.param.lang; }

class AppsWindow : public ::testing::TestWithParam<Language> {
 protected:
  test::Sandbox box;
  test::DesktopRun run{box, {.locale = GetParam().locale, .page_console = true}};
  test::XView& x = run.x();
  test::PluginReleases releases;
  xcb_window_t window = 0;
  fs::path engines = box.home() / "Epic Games";

  void SetUp() override {
    ASSERT_EQ(run.problem(), "");
    run.configure(test::window_test_config(releases.config()), {{600000, 600000, 600000}});
    ASSERT_TRUE(test::set_up_without_updates());
  }

  // Engines under the user's "Epic Games", projects with their install records, signed builds.
  void machine() {
    test::make_engine(engines / "UE_5.6", 5, 6);
    test::put_plugin(engines / "UE_5.6" / "Engine" / "Plugins" / "Marketplace" / "Kestrip", "1.4.0");
    test::make_engine(engines / "UE_5.7", 5, 7);
    test::make_engine(engines / "UE_5.5", 5, 5);
    const auto projects = box.home() / "Unreal Projects";
    for (auto [name, version] : {std::pair{"Wasteland", "1.5.0"}, {"Workshop", "1.4.0"}}) {
      test::make_project(projects / name, name, "5.6");
      const auto plugin = projects / name / "Plugins" / "Kestrip";
      test::put_plugin(plugin, version);
      installs::write_install_record(plugin.string(), "5.6", version);
    }
    installs::write_install_record((projects / "Zeppelin" / "Plugins" / "Kestrip").string(), "5.6", "");
    releases.publish("1.5.0", "5.6");
    releases.publish("1.5.0", "5.7");
    test::publish_desktop(releases, "0.9.0");
  }

  std::optional<test::XView::Image> look() { return x.image(window); }
  std::uint32_t pixel(int px, int py) { return x.pixel(window, px, py).value_or(kWhite); }
  // A point of the page at px from the start edge of the window (left, or right when right to left).
  int from_start(int px) const { return GetParam().rtl ? kWidth - 1 - px : px; }

  // The window once it shows the same picture twice in a row (animations over).
  test::XView::Image settled() { return test::settled_image(x, window); }

  void screenshot(const std::string& state) {
    EXPECT_TRUE(
        run.screenshot(fs::path(HUB_ARTIFACTS) / ("apps-" + std::string(GetParam().lang) + "-" + state + ".png")))
        << "screenshot " << state;
  }

  // Whether the page comes to show what `want` says (keys of kShown), asked of its DOM.
  bool comes_to_show(const json::Value& want) { return run.page_shows(kShown, want, last_shown); }
  json::Value last_shown;

  bool dimmed() { return (pixel(6, kHeight / 2) & 0xff) <= 5; }

  // The first card's "…" button below the toolbar, in reading order: its centre. It is the one
  // 34-pixel button of the page's button colour inside a border of the button border colour.
  std::optional<std::pair<int, int>> more_button(const test::XView::Image& img) {
    for (int py = 110; py < img.height - 40; ++py) {
      std::optional<std::pair<int, int>> found;
      for (int px = 1; px + 34 < img.width; ++px) {
        if (img.at(px - 1, py) != kButtonBorder || img.at(px, py) != kButton) continue;
        int run = 0;
        while (px + run < img.width && img.at(px + run, py) == kButton) ++run;
        if (run == 32 && img.at(px + run, py) == kButtonBorder) {
          found = std::pair{px + 16, py + 15};
          if (!GetParam().rtl) return found;
        }
        px += run;
      }
      if (found) return found;
    }
    return std::nullopt;
  }

  // The toolbar's Update all button: the one wide white run just below the top of the toolbar's
  // buttons, above its dark text.
  std::optional<std::pair<int, int>> update_all_button(const test::XView::Image& img) {
    const int py = 63;
    for (int px = 0; px < img.width; ++px) {
      int run = 0;
      while (px + run < img.width && img.at(px + run, py) == kWhite) ++run;
      if (run > 60) return std::pair{px + run / 2, 77};
      px += run;
    }
    return std::nullopt;
  }
};

TEST_P(AppsWindow, EveryViewAndDialogAsTheUserSeesIt) {
  machine();
  ASSERT_TRUE(run.start(HUB_TEST_PROGRAM));
  ASSERT_FALSE(run.wait_tray().empty()) << "the tray item never registered";
  ASSERT_TRUE(window = run.wait_window());
  ASSERT_EQ(x.size(window), (std::pair<int, int>{kWidth, kHeight}));

  // The app list: the summary card stands at the start of the first row once the lists are read.
  ASSERT_TRUE(eventually([&] { return pixel(from_start(40), 250) == kCard; }, 30s)) << "no card was drawn";
  EXPECT_TRUE(comes_to_show({{"view", "apps"}, {"summary", true}, {"dialog", nullptr}})) << last_shown;
  settled();
  screenshot("list");

  // A click on the summary card (away from its buttons) opens the plugin view.
  const auto list = settled();
  ASSERT_TRUE(x.click(window, from_start(60), 185));
  ASSERT_TRUE(eventually([&] { return look() && look()->px != list.px; }, 10s)) << "the plugin view did not open";
  EXPECT_TRUE(comes_to_show({{"view", "plugin"}, {"list", false}})) << last_shown;
  settled();
  screenshot("plugin-grid");

  // The view switch at the end of the toolbar: the list button is the outer one.
  ASSERT_TRUE(x.click(window, GetParam().rtl ? 35 : kWidth - 35, 77));
  EXPECT_TRUE(comes_to_show({{"view", "plugin"}, {"list", true}})) << last_shown;
  const auto as_list = settled();
  screenshot("plugin-list");

  // The first card of "In Unreal" (Unreal Engine 5.6, behind) opens its menu: Open folder, and
  // Uninstall marked as the dangerous one (no Reinstall while an update is due).
  const auto more = more_button(as_list);
  ASSERT_TRUE(more) << "no \"…\" button found";
  ASSERT_TRUE(x.click(window, more->first, more->second));
  // The page's menu first, then its picture.
  EXPECT_TRUE(comes_to_show({{"menu", {"plain", "danger"}}})) << last_shown;
  EXPECT_TRUE(eventually([&] { return settled().px != as_list.px; }, 10s)) << "the menu did not show";
  const std::string ue56 = (engines / "UE_5.6" / "Engine" / "Plugins" / "Marketplace" / "Kestrip").string();
  screenshot("menu");

  // Escape closes the menu and gives the focus back to its button; Shift+Tab reaches the card's
  // Update button. With the stand-in editor running on this display, Update asks first.
  ASSERT_TRUE(x.press_key(window, 0xff1b));
  EXPECT_TRUE(comes_to_show({{"menu", json::Value::array()}, {"focus", ue56}, {"focus_on_more", true}})) << last_shown;
  const auto editor_program = test::add_editor(engines / "UE_5.6");
  const auto ready = box.root() / "editor-ready";
  box.env().set("FAKE_EDITOR_WINDOW", "1");
  box.env().set("FAKE_EDITOR_READY", ready.string());
  auto editor = platform::spawn({editor_program, {}});
  box.env().unset("FAKE_EDITOR_WINDOW");
  box.env().unset("FAKE_EDITOR_READY");
  ASSERT_TRUE(editor);
  ASSERT_TRUE(eventually([&] { return fs::exists(ready); }, 10s)) << "the stand-in editor did not start";
  ASSERT_TRUE(x.press_key(window, 0xff09, test::XView::Modifier::shift));  // Tab
  ASSERT_TRUE(x.press_key(window, 0xff0d));                                // Return
  ASSERT_TRUE(eventually([&] { return dimmed(); }, 10s)) << "the guard's dialog did not show";
  // The guard's dialog, about the 5.6 editor, with its two answers.
  ASSERT_TRUE(comes_to_show({{"dialog_buttons", 2}})) << last_shown;
  EXPECT_TRUE(last_shown["dialog"].is_string() &&
              last_shown["dialog"].get<std::string>().find("5.6") != std::string::npos)
      << last_shown;
  // The dialog stays once it is up; the editor's own window would stand over the picture.
  editor->kill();
  (void)editor->wait();
  settled();
  screenshot("guard");

  // Escape is Cancel. Update all runs over the two due installs, the first of whose downloads the
  // backend holds, so the progress stays on screen.
  ASSERT_TRUE(x.press_key(window, 0xff1b));
  ASSERT_TRUE(eventually([&] { return !dimmed(); }, 10s)) << "Escape did not close the dialog";
  EXPECT_TRUE(comes_to_show({{"dialog", nullptr}, {"update_all", "enabled"}})) << last_shown;
  const std::string before_update_all = last_shown["update_all_text"].get<std::string>();
  const std::string held = test::PluginReleases::build_name("1.5.0", "5.6");
  releases.backend.route({{"path", "/storage/v1/object/public/plugin-releases/" + held},
                          {"object", {{"bucket", "plugin-releases"}, {"name", held}}},
                          {"stall_after", 64},
                          {"stall_ms", 120000}});
  ASSERT_TRUE(x.click(window, GetParam().rtl ? 69 : kWidth - 69, 77));  // grid
  EXPECT_TRUE(comes_to_show({{"view", "plugin"}, {"list", false}})) << last_shown;
  const auto as_grid = settled();
  const auto update_all = update_all_button(as_grid);
  ASSERT_TRUE(update_all) << "no Update all button in the toolbar";
  ASSERT_TRUE(x.click(window, update_all->first, update_all->second));
  ASSERT_TRUE(eventually([&] { return look() && look()->px != as_grid.px; }, 10s)) << "Update all did not start";
  // The toolbar's button says how far the run is and takes no second click meanwhile.
  EXPECT_TRUE(comes_to_show({{"update_all", "disabled"}, {"dialog", nullptr}})) << last_shown;
  EXPECT_NE(last_shown["update_all_text"], before_update_all) << last_shown;
  std::this_thread::sleep_for(1500ms);
  settled();
  screenshot("update-all");
  EXPECT_FALSE(dimmed()) << "Update all asked something although no editor runs";
  EXPECT_TRUE(comes_to_show({{"dialog", nullptr}, {"update_all", "disabled"}})) << last_shown;

  run.quit_cleanly();
}

INSTANTIATE_TEST_SUITE_P(Languages, AppsWindow,
                         ::testing::Values(Language{"en", "en_US.UTF-8", false}, Language{"ar", "ar_SA.UTF-8", true}),
                         language_name);

}  // namespace
}  // namespace hub
