// The account menu in the real window (WebKitGTK under Xvfb) at the window's smallest size, for a
// user signed in on this PC with a very long e-mail address, in English, in German and in Arabic:
// opened with a real click on the chip, it lies inside the window with both items whole and the
// address cut with an ellipsis; Tab reaches its items and Escape gives the focus back to the chip
// and shuts it. The open menu is kept as a screenshot to be looked at.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/json.h"
#include "support/backend.h"
#include "support/program_run.h"
#include "support/temp_root.h"
#include "support/tokens.h"

namespace hub {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::eventually;

constexpr int kWidth = 820, kHeight = 560;
constexpr const char* kUser = "7d1f3b52-9a4c-4e8b-b6d0-2f5a8c9e1b34";
// 127 characters, no space to wrap at.
constexpr const char* kEmail =
    "augusta.ada.king.countess.of.lovelace.notes.on.the.analytical.engine.of.charles.babbage@example-engineering-"
    "studio-london.co.uk";

struct Language {
  const char* lang;
  const char* locale;  // the desktop's locale, from which the web view takes its languages
};

std::string language_name(const ::testing::TestParamInfo<Language>& info) { return info.param.lang; }
void PrintTo(const Language& l, std::ostream* os) { *os << l.lang; }

// What the page shows of the account and its menu, asked of its DOM.
constexpr const char* kShown = R"(
      const $ = (id) => document.getElementById(id);
      const menu = $('tb-menu');
      const line = $('tb-menu-email');
      const style = getComputedStyle(menu);
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)];
      };
      const inside = (el) => {
        const r = el.getBoundingClientRect();
        return r.left >= -0.5 && r.top >= -0.5 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5;
      };
      const items = [$('tb-account'), $('tb-signout')];
      return {
        lang: window.i18n ? window.i18n.lang : '',
        signed_in: !$('tb-user').hidden && $('tb-user').classList.contains('is-in'),
        email: line.textContent,
        tooltip: line.title,
        open: style.visibility === 'visible' && style.opacity === '1',
        focus: document.activeElement ? document.activeElement.id : '',
        inside: [menu, ...items].every(inside),
        // Each item's text shows whole in its button.
        whole: items.every((b) => b.scrollWidth <= b.clientWidth),
        cut: getComputedStyle(line).textOverflow === 'ellipsis' && line.scrollWidth > line.clientWidth,
        menu: box(menu),
        chip: box($('tb-chip')),
      };)";

class AccountMenuWindow : public ::testing::TestWithParam<Language> {
 protected:
  test::Sandbox box;
  test::DesktopRun run{box, {.screen = "820x560x24", .locale = GetParam().locale, .page_console = true}};
  test::XView& x = run.x();
  test::Backend backend;
  xcb_window_t window = 0;

  void SetUp() override {
    ASSERT_EQ(run.problem(), "");
    backend.profile(kUser, {{"display_name", "Ada Lovelace"}, {"avatar_url", ""}});
    const auto signin = box.local_app_data() / "Kestrip" / "SignIn";
    fs::create_directories(signin);
    test::write_token_file(signin / "Ormandel_AuthAccess.bin", test::access_token_for(kUser, {{"email", kEmail}}));
    test::write_token_file(signin / "Ormandel_AuthRefresh.bin", "refresh-1");
    run.configure(test::window_test_config(backend.config()), {{600000, 600000, 600000}});
    ASSERT_TRUE(test::set_up_without_updates());
  }

  bool comes_to_show(const json::Value& want) { return run.page_shows(kShown, want, last_shown); }
  json::Value last_shown;

  void screenshot() {
    const auto file = fs::path(HUB_ARTIFACTS) / ("account-menu-" + std::string(GetParam().lang) + "-" +
                                                 std::to_string(kWidth) + "x" + std::to_string(kHeight) + ".png");
    EXPECT_TRUE(run.screenshot(file)) << "screenshot " << file;
  }
};

TEST_P(AccountMenuWindow, ALongAddressKeepsTheMenuInsideTheWindow) {
  ASSERT_TRUE(run.start(HUB_TEST_PROGRAM));
  ASSERT_FALSE(run.wait_tray().empty()) << "the tray item never registered";
  ASSERT_TRUE(window = run.wait_window());
  ASSERT_EQ(x.size(window), (std::pair<int, int>{kWidth, kHeight}));

  ASSERT_TRUE(comes_to_show({{"lang", GetParam().lang}, {"signed_in", true}, {"email", kEmail}, {"open", false}}))
      << last_shown;
  const auto before = test::settled_image(x, window);

  // A real click on the chip opens the menu (and gives the chip the focus).
  const auto& chip = last_shown["chip"];
  const int chip_x = (chip[0].get<int>() + chip[2].get<int>()) / 2,
            chip_y = (chip[1].get<int>() + chip[3].get<int>()) / 2;
  ASSERT_TRUE(x.click(window, chip_x, chip_y));
  EXPECT_TRUE(comes_to_show(
      {{"open", true}, {"focus", "tb-chip"}, {"inside", true}, {"whole", true}, {"cut", true}, {"tooltip", kEmail}}))
      << last_shown;
  EXPECT_TRUE(eventually([&] { return x.image(window) && x.image(window)->px != before.px; }, 10s))
      << "the open menu changed nothing in the window";
  test::settled_image(x, window);
  screenshot();

  // Tab goes into the menu, where its first item is; Escape there gives the focus back to the chip
  // and shuts the menu, although the pointer still rests on the chip.
  ASSERT_TRUE(x.press_key(window, 0xff09));  // Tab
  EXPECT_TRUE(comes_to_show({{"open", true}, {"focus", "tb-account"}, {"inside", true}})) << last_shown;
  ASSERT_TRUE(x.press_key(window, 0xff1b));  // Escape
  EXPECT_TRUE(comes_to_show({{"open", false}, {"focus", "tb-chip"}})) << last_shown;

  run.quit_cleanly();
}

INSTANTIATE_TEST_SUITE_P(Languages, AccountMenuWindow,
                         ::testing::Values(Language{"en", "en_US.UTF-8"}, Language{"de", "de_DE.UTF-8"},
                                           Language{"ar", "ar_SA.UTF-8"}),
                         language_name);

}  // namespace
}  // namespace hub
