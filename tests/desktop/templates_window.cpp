// The Templates page, the Settings panes, the update banner and the language list in the real
// window (WebKitGTK under Xvfb) against the real native side, in English and in Arabic: a user
// signed in on this PC, the loopback backend with the template catalog, a slow template download
// and a newer build of the program, and a user who points, clicks and types through XTEST. Each
// state is kept as a screenshot in build/artifacts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/json.h"
#include "hubdata/settings.h"
#include "platform/spawn.h"
#include "support/backend.h"
#include "support/program_run.h"
#include "support/temp_root.h"
#include "support/tokens.h"

namespace hub {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::eventually;

constexpr int kWidth = 1180, kHeight = 760;
// The page's own colours that the test looks for.
constexpr std::uint32_t kActiveTab = 0x222222, kWhite = 0xffffff;
constexpr const char* kUser = "3c5e7a90-2b4d-4f6e-8a1c-9e0f1a2b3c4d";

struct Language {
  const char* lang;
  const char* locale;
  bool rtl;
};

// What the page shows, as a script in the page answers it: the tab, the cards and their view, the
// open template, the Settings pane, the language list, the dialog and the download's progress.
constexpr const char* kShown = R"(
      const $ = (id) => document.getElementById(id);
      const visible = (el) => !!el && !el.hidden && el.getClientRects().length > 0;
      const cards = [...document.querySelectorAll('#tpl-grid .tpl-card')];
      const pane = [...document.querySelectorAll('#set-content .set-pane')].find(visible);
      const detail = $('tpl-detail').querySelector('[role="dialog"]');
      const first = cards[0];
      return {
        tab: document.querySelector('.tb-tab.active')?.dataset.page ?? '',
        cards: cards.length,
        first: first ? first.dataset.tpl : '',
        list: !!document.querySelector('#tpl-grid .tpl-grid.is-list'),
        detail: visible($('tpl-detail')) && detail ? detail.getAttribute('aria-label') : null,
        settings: visible($('settings-overlay')) ? (pane ? pane.dataset.pane : '') : null,
        languages: visible($('lp-pop')) ? $('lp-list').querySelectorAll('.lp-row').length : 0,
        chosen: $('lp-list').querySelector('[aria-selected="true"]')?.id ?? '',
        dialog: visible($('modal')) ? !!$('tpl-name') : null,
        progress: first && first.querySelector('.progress') ? first.dataset.tpl : '',
      };)";

std::string language_name(const ::testing::TestParamInfo<Language>& info) { return info.param.lang; }
void PrintTo(const Language& l, std::ostream* os) { *os << l.lang; }

// Templates of every category, with and without thumbnails, as the catalog function lists them.
json::Value catalog() {
  json::Value list = json::Value::array();
  const std::pair<const char*, const char*> rows[] = {
      {"climbing-system", "Climbing System"},         {"wall-run-system", "Wall Run System"},
      {"grappling-hook", "Grappling Hook"},           {"swimming-and-diving", "Swimming and Diving"},
      {"horse-riding-system", "Horse Riding System"}, {"motion-matching-starter", "Motion Matching Starter"},
      {"melee-combo-system", "Melee Combo System"},   {"bow-and-arrow-combat", "Bow and Arrow Combat"},
      {"stealth-takedowns", "Stealth Takedowns"},     {"door-and-lever-interaction", "Door and Lever Interaction"},
      {"day-night-cycle", "Day Night Cycle"},         {"photo-mode", "Photo Mode"},
  };
  int i = 0;
  for (auto [id, title] : rows) {
    list.push_back({{"id", id},
                    {"title", title},
                    {"engine", i % 3 == 0 ? "5.5" : "5.4"},
                    {"size_bytes", (i % 4 == 3) ? 0 : 350 * 1048576ull + i * 97 * 1048576ull},
                    {"live", true}});
    ++i;
  }
  return list;
}

class TemplatesWindow : public ::testing::TestWithParam<Language> {
 protected:
  test::Sandbox box;
  test::DesktopRun run{box, {.locale = GetParam().locale, .page_console = true}};
  test::XView& x = run.x();
  test::Backend backend;
  xcb_window_t window = 0;

  void SetUp() override {
    ASSERT_EQ(run.problem(), "");

    // A newer build of the program (the banner), the catalog, and one template whose store answers
    // slowly, so that its download stays on screen.
    backend.put("SkarnelHub_v2.1.8_linux64", "a newer build");
    backend.control({{"op", "template_list"}, {"list", catalog()}});
    backend.put_size("climbing.zip", 350 * 1048576ull, "template-store");
    backend.control(
        {{"op", "template"}, {"id", "climbing-system"}, {"name", "climbing.zip"}, {"sha256", std::string(64, 'a')}});
    backend.control({{"op", "store"}, {"rate", 262144}});
    backend.profile(kUser, {{"display_name", "Ada Lovelace"}, {"avatar_url", ""}});
    const auto signin = box.local_app_data() / "Kestrip" / "SignIn";
    fs::create_directories(signin);
    test::write_token_file(signin / "Ormandel_AuthAccess.bin",
                           test::access_token_for(kUser, {{"email", "ada@example.com"}}));
    test::write_token_file(signin / "Ormandel_AuthRefresh.bin", "refresh-1");

    auto config = test::window_test_config(backend.config());
    config.template_host = "127.0.0.1";
    config.public_key = "";
    run.configure(config, {{600000, 600000, 600000}});
    const auto projects = box.home() / "Unreal Projects";
    fs::create_directories(projects);
    ASSERT_TRUE(hubdata::update_settings([&](hubdata::Settings& s) {
      s.setup_done = true;
      s.auto_update_kestrip = false;
      s.auto_update_hub = false;
      s.projects_dir = projects.string();
    }));
  }

  std::optional<test::XView::Image> look() { return x.image(window); }
  std::uint32_t pixel(int px, int py) { return x.pixel(window, px, py).value_or(kWhite); }
  // A point at px from the start edge of the window (left, or right when right to left).
  int from_start(int px) const { return GetParam().rtl ? kWidth - 1 - px : px; }
  int from_end(int px) const { return from_start(kWidth - 1 - px); }

  // The window once it shows the same picture twice in a row (animations over).
  test::XView::Image settled() { return test::settled_image(x, window); }

  // Clicks and waits until the picture changed and settled again.
  test::XView::Image click_and_settle(int px, int py, const char* what) {
    const auto before = settled();
    EXPECT_TRUE(x.click(window, px, py)) << what;
    EXPECT_TRUE(eventually([&] { return look() && look()->px != before.px; }, 10s)) << what << " changed nothing";
    return settled();
  }

  void screenshot(const std::string& state) {
    EXPECT_TRUE(
        run.screenshot(fs::path(HUB_ARTIFACTS) / ("templates-" + std::string(GetParam().lang) + "-" + state + ".png")))
        << "screenshot " << state;
  }

  // Whether the page comes to show what `want` says (keys of kShown), asked of its DOM.
  bool comes_to_show(const json::Value& want) { return run.page_shows(kShown, want, last_shown); }
  json::Value last_shown;

  // The title bar's active tab (Apps at first): the end of its box, in reading order.
  std::optional<int> active_tab_end(const test::XView::Image& img) {
    const int py = 12;
    if (!GetParam().rtl) {
      for (int px = 160; px < img.width / 2; ++px)
        if (img.at(px, py) == kActiveTab && img.at(px + 1, py) != kActiveTab) return px;
    } else {
      for (int px = img.width - 160; px > img.width / 2; --px)
        if (img.at(px, py) == kActiveTab && img.at(px - 1, py) != kActiveTab) return px;
    }
    return std::nullopt;
  }

  // The first card's primary Get button: the first row below the toolbar with a wide white run,
  // and in it the run nearest the start edge.
  std::optional<std::pair<int, int>> get_button(const test::XView::Image& img) {
    for (int py = 150; py < img.height - 40; ++py) {
      std::optional<std::pair<int, int>> found;
      for (int px = 0; px < img.width; ++px) {
        int run = 0;
        while (px + run < img.width && img.at(px + run, py) == kWhite) ++run;
        if (run > 150 && run < 300) {
          found = std::pair{px + run / 2, py + 10};
          if (!GetParam().rtl) return found;
        }
        px += run;
      }
      if (found) return found;
    }
    return std::nullopt;
  }

  bool dimmed() { return (pixel(6, kHeight / 2) & 0xff) <= 5; }

  // The first row of cards starts under the toolbar, the banner and the first section's head.
  int banner_height(const test::XView::Image& img) {
    // The banner's button is white at the end of its row, 8 pixels below the title bar.
    return img.at(from_end(30), 62) == kWhite ? 47 : 0;
  }
};

TEST_P(TemplatesWindow, EveryStateAsTheUserSeesIt) {
  ASSERT_TRUE(run.start(HUB_TEST_PROGRAM));
  ASSERT_FALSE(run.wait_tray().empty()) << "the tray item never registered";
  ASSERT_TRUE(window = run.wait_window());
  ASSERT_EQ(x.size(window), (std::pair<int, int>{kWidth, kHeight}));

  // The banner comes with the version check at start.
  ASSERT_TRUE(eventually([&] { return look() && banner_height(*look()) > 0; }, 30s))
      << "the update banner never showed";
  // The page's state first (the Apps tab, nothing over it), then its picture: a picture taken
  // before the page has drawn its tabs has none to find.
  ASSERT_TRUE(comes_to_show({{"tab", "apps"}, {"dialog", nullptr}, {"settings", nullptr}})) << last_shown;
  test::XView::Image img;
  // The Templates tab follows the active Apps tab.
  std::optional<int> apps_end;
  ASSERT_TRUE(eventually(
      [&] {
        img = settled();
        return (apps_end = active_tab_end(img)).has_value();
      },
      10s))
      << "no active tab in the title bar";
  const int down = banner_height(img);
  img = click_and_settle(GetParam().rtl ? *apps_end - 20 : *apps_end + 20, 22, "the Templates tab");
  ASSERT_TRUE(eventually([&] { return get_button(settled()).has_value(); }, 20s)) << "no template card was drawn";
  // Every template of the catalog as a card, in the grid.
  EXPECT_TRUE(comes_to_show({{"tab", "templates"}, {"cards", catalog().size()}, {"list", false}})) << last_shown;
  const std::string first = last_shown["first"].get<std::string>();
  std::string first_title;
  for (const auto& t : catalog())
    if (t["id"] == first) first_title = t["title"].get<std::string>();
  ASSERT_FALSE(first_title.empty()) << last_shown;
  img = settled();
  screenshot("grid");

  // The pointer over the first card: its hover clip plays (and so never settles).
  const int card_x = from_start(169), card_y = 250 + down;
  ASSERT_TRUE(x.move_pointer(window, card_x, card_y));
  std::this_thread::sleep_for(1200ms);
  screenshot("hover");
  ASSERT_TRUE(x.move_pointer(window, kWidth / 2, kHeight - 10));

  // A click on the card opens its details window; Escape closes it. The pointer then rests on the
  // status bar, away from the cards and their clips.
  click_and_settle(card_x, card_y, "the first card");
  EXPECT_TRUE(comes_to_show({{"detail", first_title}})) << last_shown;
  screenshot("detail");
  ASSERT_TRUE(x.press_key(window, 0xff1b));
  EXPECT_TRUE(comes_to_show({{"detail", nullptr}})) << last_shown;
  ASSERT_TRUE(x.move_pointer(window, kWidth / 2, kHeight - 10));
  settled();

  // The view switch at the end of the toolbar: list, then grid again.
  click_and_settle(from_end(35), 77 + down, "the list button");
  EXPECT_TRUE(comes_to_show({{"list", true}, {"cards", catalog().size()}})) << last_shown;
  screenshot("list");
  img = click_and_settle(from_end(69), 77 + down, "the grid button");
  EXPECT_TRUE(comes_to_show({{"list", false}})) << last_shown;

  // Every Settings pane, from the gear in the title bar: each click shows that pane alone.
  click_and_settle(from_end(161), 22, "the Settings button");
  EXPECT_TRUE(comes_to_show({{"settings", "account"}})) << last_shown;
  screenshot("settings-account");
  const std::pair<const char*, int> panes[] = {
      {"updates", 218}, {"templates", 254}, {"startup", 336}, {"language", 372}, {"about", 408}};
  for (auto [pane, y] : panes) {
    click_and_settle(from_start(290), y, pane);
    EXPECT_TRUE(comes_to_show({{"settings", pane}})) << last_shown;
    screenshot(std::string("settings-") + pane);
  }
  // The language list, open on the Language pane with all 30 languages and the page's own chosen;
  // Escape closes it, and Settings after it.
  click_and_settle(from_start(290), 372, "the Language pane");
  click_and_settle(from_end(220), 151, "the language button");
  EXPECT_TRUE(
      comes_to_show({{"settings", "language"}, {"languages", 30}, {"chosen", std::string("lp-") + GetParam().lang}}))
      << last_shown;
  screenshot("language-list");
  ASSERT_TRUE(x.press_key(window, 0xff1b));
  EXPECT_TRUE(comes_to_show({{"settings", "language"}, {"languages", 0}})) << last_shown;
  ASSERT_TRUE(x.press_key(window, 0xff1b));
  EXPECT_TRUE(comes_to_show({{"settings", nullptr}})) << last_shown;
  ASSERT_TRUE(x.move_pointer(window, kWidth / 2, kHeight - 10));
  img = settled();

  // Get on the first card, Return for the proposed folder: the slow store keeps the download on
  // screen (its bar moves, so the picture never settles).
  const auto get = get_button(img);
  ASSERT_TRUE(get) << "no Get button";
  ASSERT_TRUE(x.click(window, get->first, get->second));
  ASSERT_TRUE(eventually([&] { return dimmed(); }, 10s)) << "Get did not open the folder dialog";
  EXPECT_TRUE(comes_to_show({{"dialog", true}})) << last_shown;
  settled();
  screenshot("folder-dialog");
  ASSERT_TRUE(x.press_key(window, 0xff0d));
  ASSERT_TRUE(eventually([&] { return !dimmed(); }, 10s)) << "Return did not start the download";
  // The first card's download runs: its progress on the card, and the program's one job is it.
  EXPECT_TRUE(comes_to_show({{"dialog", nullptr}, {"progress", first}})) << last_shown;
  EXPECT_EQ(run.invoke("template_job"), (json::Value{{"ok", true}, {"value", first}}));
  ASSERT_TRUE(x.move_pointer(window, kWidth / 2, kHeight - 10));
  std::this_thread::sleep_for(2500ms);
  screenshot("downloading");

  run.quit_cleanly();
}

INSTANTIATE_TEST_SUITE_P(Languages, TemplatesWindow,
                         ::testing::Values(Language{"en", "en_US.UTF-8", false}, Language{"ar", "ar_SA.UTF-8", true}),
                         language_name);

}  // namespace
}  // namespace hub
