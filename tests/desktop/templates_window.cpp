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
#include "support/dbus_session.h"
#include "support/program_run.h"
#include "support/temp_root.h"
#include "support/tokens.h"
#include "support/tray_host.h"
#include "support/virtual_display.h"
#include "support/x_view.h"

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
  test::VirtualDisplay display{"1600x1000x24"};
  test::PrivateBus bus;
  std::optional<test::TrayHost> tray;
  test::Backend backend;
  test::XView x;
  xcb_window_t window = 0;

  void SetUp() override {
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    test::use_private_session(box);
    box.env().set("NO_AT_BRIDGE", "1");
    box.env().set("SKARNEL_HUB_PAGE_CONSOLE", "1");
    const std::string locale = GetParam().locale;
    ASSERT_TRUE(test::use_locale(box, locale)) << "localedef could not build " << locale;
    tray.emplace();
    ASSERT_TRUE(tray->ok());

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

    auto config = backend.config();
    json::Value file = {{"backend_url", config.backend_url},
                        {"api_key", config.api_key},
                        {"site_origin", "https://skarnel.test"},
                        {"template_host", "127.0.0.1"},
                        {"avatar_hosts", json::Value::array()},
                        {"video_base", "https://video.test"},
                        {"public_key", ""},
                        {"ca_file", config.ca_file},
                        {"loop_ms", {600000, 600000, 600000}}};
    const auto config_file = box.root() / "test-config.json";
    test::write_text(config_file, json::dump(file));
    box.env().set("HUB_TEST_CONFIG", config_file.string());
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

  test::XView::Image settled() {
    std::optional<test::XView::Image> last;
    std::optional<test::XView::Image> now;
    eventually(
        [&] {
          last = std::move(now);
          std::this_thread::sleep_for(300ms);
          now = look();
          return last && now && last->px == now->px;
        },
        10s);
    EXPECT_TRUE(now.has_value()) << "the window could not be read";
    return now.value_or(test::XView::Image{});
  }

  // Clicks and waits until the picture changed and settled again.
  test::XView::Image click_and_settle(int px, int py, const char* what) {
    const auto before = settled();
    EXPECT_TRUE(x.click(window, px, py)) << what;
    EXPECT_TRUE(eventually([&] { return look() && look()->px != before.px; }, 10s)) << what << " changed nothing";
    return settled();
  }

  void screenshot(const std::string& state) {
    fs::create_directories(HUB_ARTIFACTS);
    const auto file = fs::path(HUB_ARTIFACTS) / ("templates-" + std::string(GetParam().lang) + "-" + state + ".png");
    char id[32];
    std::snprintf(id, sizeof id, "0x%x", window);
    auto shot = platform::run({"/usr/bin/import", {"-display", display.name(), "-window", id, file.string()}});
    EXPECT_TRUE(shot && shot->code == 0) << "screenshot " << file;
  }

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
  const fs::path console = box.root() / "console.txt";
  auto hub = platform::spawn({"/bin/sh", {"-c", "exec \"$0\" >\"$1\" 2>&1", HUB_TEST_PROGRAM, console.string()}});
  ASSERT_TRUE(hub);
  const std::string item = tray->wait_registered(60s);
  ASSERT_FALSE(item.empty()) << "the tray item never registered";
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(eventually([&] { return (window = x.find("Skarnel Hub")) && x.viewable(window); }, 60s));
  ASSERT_EQ(x.size(window), (std::pair<int, int>{kWidth, kHeight}));

  // The banner comes with the version check at start.
  ASSERT_TRUE(eventually([&] { return look() && banner_height(*look()) > 0; }, 30s))
      << "the update banner never showed";
  auto img = settled();
  const int down = banner_height(img);

  // The Templates tab follows the active Apps tab.
  const auto apps_end = active_tab_end(img);
  ASSERT_TRUE(apps_end) << "no active tab in the title bar";
  img = click_and_settle(GetParam().rtl ? *apps_end - 20 : *apps_end + 20, 22, "the Templates tab");
  ASSERT_TRUE(eventually([&] { return get_button(settled()).has_value(); }, 20s)) << "no template card was drawn";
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
  screenshot("detail");
  ASSERT_TRUE(x.press_key(window, 0xff1b));
  ASSERT_TRUE(x.move_pointer(window, kWidth / 2, kHeight - 10));
  settled();

  // The view switch at the end of the toolbar: list, then grid again.
  click_and_settle(from_end(35), 77 + down, "the list button");
  screenshot("list");
  img = click_and_settle(from_end(69), 77 + down, "the grid button");

  // Every Settings pane, from the gear in the title bar.
  click_and_settle(from_end(161), 22, "the Settings button");
  screenshot("settings-account");
  const std::pair<const char*, int> panes[] = {
      {"updates", 218}, {"templates", 254}, {"startup", 336}, {"language", 372}, {"about", 408}};
  for (auto [pane, y] : panes) {
    click_and_settle(from_start(290), y, pane);
    screenshot(std::string("settings-") + pane);
  }
  // The language list, open on the Language pane; Escape closes it, and Settings after it.
  click_and_settle(from_start(290), 372, "the Language pane");
  click_and_settle(from_end(220), 151, "the language button");
  screenshot("language-list");
  ASSERT_TRUE(x.press_key(window, 0xff1b));
  ASSERT_TRUE(x.press_key(window, 0xff1b));
  ASSERT_TRUE(x.move_pointer(window, kWidth / 2, kHeight - 10));
  img = settled();

  // Get on the first card, Return for the proposed folder: the slow store keeps the download on
  // screen (its bar moves, so the picture never settles).
  const auto get = get_button(img);
  ASSERT_TRUE(get) << "no Get button";
  ASSERT_TRUE(x.click(window, get->first, get->second));
  ASSERT_TRUE(eventually([&] { return dimmed(); }, 10s)) << "Get did not open the folder dialog";
  settled();
  screenshot("folder-dialog");
  ASSERT_TRUE(x.press_key(window, 0xff0d));
  ASSERT_TRUE(eventually([&] { return !dimmed(); }, 10s)) << "Return did not start the download";
  ASSERT_TRUE(x.move_pointer(window, kWidth / 2, kHeight - 10));
  std::this_thread::sleep_for(2500ms);
  screenshot("downloading");

  tray->click_menu_item(item, 3);  // Quit
  auto end = test::ends_within(*hub, 20s);
  if (!end) hub->kill();
  ASSERT_TRUE(end) << "Quit did not end the program";
  EXPECT_EQ(end->code, 0);

  EXPECT_EQ(test::page_console_problems(console), "") << "the page's console in WebKitGTK";
}

INSTANTIATE_TEST_SUITE_P(Languages, TemplatesWindow,
                         ::testing::Values(Language{"en", "en_US.UTF-8", false}, Language{"ar", "ar_SA.UTF-8", true}),
                         language_name);

}  // namespace
}  // namespace hub
