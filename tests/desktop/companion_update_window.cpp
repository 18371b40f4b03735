// Kestrip Desktop updated by the background loop, in the real window (WebKitGTK under Xvfb) at the
// window's smallest size, against the real native side: the loop's pass finds a newer package on
// the loopback backend, whose download the backend holds, so the update lasts. The page shows the
// block busy with its write actions disabled, and Update all clicked meanwhile waits for that
// update and counts it without downloading the package a second time. The block while it updates
// is kept as a screenshot.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/json.h"
#include "hubdata/settings.h"
#include "installs/apps.h"
#include "support/desktop_fixture.h"
#include "support/plugin_fixture.h"
#include "support/program_run.h"
#include "support/temp_root.h"

namespace hub {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kWidth = 820, kHeight = 560;

// The companion block, its "…" menu when open, the toolbar's Update all and the last toast.
constexpr const char* kShown = R"(
      const block = document.querySelector('#desktop-slot [data-app="kestrip-desktop"]');
      const update = block && block.querySelector('.act-app-install');
      const menu = document.getElementById('menu');
      const open = !!menu && !menu.hidden && menu.getClientRects().length > 0;
      return {
        pill: block ? block.querySelector('.pill').textContent : null,
        update: update ? (update.disabled ? 'disabled' : 'enabled') : 'none',
        menu: open ? [...menu.querySelectorAll('.menu-item')].map((m) => m.textContent + (m.disabled ? ' (disabled)' : '')) : [],
        update_all: document.getElementById('update-all').disabled ? 'disabled' : 'enabled',
        toast: document.getElementById('toast').textContent,
      };)";

TEST(CompanionUpdateWindow, TheBlockShowsTheLoopsUpdateAndUpdateAllWaitsForIt) {
  test::Sandbox box;
  test::DesktopRun run{box, {.screen = "820x560x24", .locale = "en_US.UTF-8", .page_console = true}};
  ASSERT_EQ(run.problem(), "");
  test::PluginReleases releases;
  // A pass every 1.5 s, the first soon after the start.
  run.configure(test::window_test_config(releases.config()), {{1000, 1500, 1500}});
  ASSERT_TRUE(hubdata::update_settings([](hubdata::Settings& s) {
    s.setup_done = true;
    s.auto_update_kestrip = true;
    s.auto_update_hub = false;
  }));
  test::publish_desktop(releases, "1.0.0");
  ASSERT_TRUE(installs::install_app(releases.config(), "kestrip-desktop"));

  ASSERT_TRUE(run.start(HUB_TEST_PROGRAM));
  ASSERT_FALSE(run.wait_tray().empty()) << "the tray item never registered";
  const xcb_window_t window = run.wait_window();
  ASSERT_TRUE(window);
  ASSERT_EQ(run.x().size(window), (std::pair<int, int>{kWidth, kHeight}));
  json::Value shown;
  ASSERT_TRUE(run.page_shows("openKestrip(true); return {};", json::Value::object(), shown, 30s)) << shown;
  ASSERT_TRUE(run.page_shows(kShown, {{"pill", "Up to date"}}, shown, 30s)) << shown;

  // A newer package is published; the backend holds its download once it has begun.
  const std::string package = test::desktop_package_name("1.1.0");
  releases.backend.route({{"path", "/storage/v1/object/public/plugin-releases/" + package},
                          {"object", {{"bucket", "plugin-releases"}, {"name", package}}},
                          {"times", 1},
                          {"stall_after", 64}});
  releases.backend.clear_requests();
  test::publish_desktop(releases, "1.1.0");
  const auto downloads = [&] {
    int n = 0;
    for (const auto& r : releases.backend.requests())
      if (r.method == "GET" && r.target.ends_with(package)) ++n;
    return n;
  };

  // While the loop downloads it, the block is busy and its Update and Uninstall are disabled.
  ASSERT_TRUE(run.page_shows(kShown, {{"pill", "Updating…"}, {"update", "disabled"}}, shown, 30s)) << shown;
  ASSERT_TRUE(test::eventually([&] { return downloads() == 1; }, 10s)) << "the loop's download did not begin";
  (void)run.in_page("document.querySelector('#desktop-slot .btn-more').click(); return {};");
  EXPECT_TRUE(run.page_shows(kShown, {{"menu", {"Uninstall (disabled)"}}}, shown)) << shown;
  ASSERT_TRUE(run.x().press_key(window, 0xff1b));  // Escape
  ASSERT_TRUE(run.page_shows(kShown, {{"menu", json::Value::array()}, {"pill", "Updating…"}}, shown)) << shown;
  test::settled_image(run.x(), window);
  EXPECT_TRUE(run.screenshot(fs::path(HUB_ARTIFACTS) / "apps-en-820x560-desktop-updating.png"));

  // Update all, clicked meanwhile, waits for that update and counts it once it has ended.
  ASSERT_TRUE(run.page_shows(kShown, {{"update_all", "enabled"}}, shown)) << shown;
  (void)run.in_page("document.getElementById('update-all').click(); return {};");
  ASSERT_TRUE(run.page_shows(kShown, {{"toast", "Updating 1 install…"}, {"update_all", "disabled"}}, shown)) << shown;
  releases.backend.control({{"op", "stalls_end"}});
  EXPECT_TRUE(run.page_shows(kShown, {{"toast", "Updated 1 install"}, {"pill", "Up to date"}}, shown, 30s)) << shown;
  EXPECT_EQ(downloads(), 1) << "the package was downloaded again";
  auto installed = installs::read_app_install_file("kestrip-desktop");
  EXPECT_EQ(installed ? installed->version : std::string(), "1.1.0");

  run.quit_cleanly();
}

}  // namespace
}  // namespace hub
