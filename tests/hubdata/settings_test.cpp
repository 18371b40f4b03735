/*
 * Pins how hub.json is read and written. Each test works in a sandbox, puts something at
 * settings_path() and mostly compares what load_settings() returns with a whole Settings value, so
 * a wrong member anywhere shows up. A file that cannot be read or parsed gives the defaults as a
 * whole, not a half-filled value, while save_settings() and update_settings() report failures as
 * text and leave the old file in place.
 */
#include "hubdata/settings.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/fs.h"
#include "support/temp_root.h"

namespace hub::hubdata {
namespace {

namespace fs = platform::fs;

const Settings kDefaults{};

TEST(SettingsRead, CasesTable) {
  Settings only_setup;
  only_setup.setup_done = true;
  // The array form fills members in the order they are saved: false lands in auto_update_kestrip,
  // "c" in the fifth place, catalog_path, and the three that are not given keep their defaults.
  Settings from_array;
  from_array.auto_update_kestrip = false;
  from_array.catalog_path = "c";
  struct Case {
    const char* name;
    std::string bytes;
    Settings want;
  };
  const Case cases[] = {
      {"one member", R"({"setup_done": true})", only_setup},
      {"null is a wrong type", R"({"setup_done": true, "auto_update_hub": null})", kDefaults},
      {"text for a boolean", R"({"setup_done": "true"})", kDefaults},
      {"known key twice", R"({"setup_done": true, "setup_done": true})", kDefaults},
      {"unknown key twice is skipped", R"({"x": 1, "x": {"y": [1, 2]}, "setup_done": true})", only_setup},
      {"other letter case is another key", R"({"Setup_Done": true})", kDefaults},
      {"trailing comma", R"({"setup_done": true,})", kDefaults},
      {"byte-order mark", "\xEF\xBB\xBF{\"setup_done\": true}", kDefaults},
      {"trailing data", R"({"setup_done": true} {})", kDefaults},
      {"not an object", R"("setup_done")", kDefaults},
      {"empty file", "", kDefaults},
      {"array in key order", R"([false, true, true, true, "c"])", from_array},
      {"array too long", R"([true, true, true, true, "", "", "", false, 1])", kDefaults},
      {"array with a wrong type", R"([1])", kDefaults},
      {"number out of range under another key", R"({"x": -1e400, "y": [1e999], "setup_done": true})", only_setup},
      {"number out of range under a known key", R"({"setup_done": 1e400})", kDefaults},
      {"deep value under another key",
       "{\"x\": " + std::string(5000, '[') + std::string(5000, ']') + ", \"setup_done\": true}", only_setup},
      {"broken value under another key", R"({"x": [1,], "setup_done": true})", kDefaults},
  };
  // A new sandbox per case, so no file from the case before can answer for this one.
  for (const auto& c : cases) {
    test::Sandbox box;
    test::write_text(*settings_path(), c.bytes);
    EXPECT_EQ(load_settings(), c.want) << c.name;
  }
}

TEST(SettingsRead, MissingFileFolderInItsPlaceAndNoDataFolder) {
  test::Sandbox box;
  EXPECT_EQ(load_settings(), kDefaults);
  // A folder where hub.json belongs makes the read fail in a different way from a missing file,
  // with the same result.
  std::filesystem::create_directories(*settings_path());
  EXPECT_EQ(load_settings(), kDefaults);
  // The next save still writes a correct file; the folder is moved aside, not deleted.
  Settings s;
  s.setup_done = true;
  ASSERT_TRUE(save_settings(s));
  EXPECT_EQ(load_settings(), s);

  box.env().unset("LOCALAPPDATA");
  box.env().unset("XDG_DATA_HOME");
  box.env().unset("HOME");
  EXPECT_EQ(hub_data_dir(), std::nullopt);
  EXPECT_EQ(load_settings(), kDefaults);
  // With no data folder there is no path to save to, and the text names just one of the three
  // variables.
  EXPECT_EQ(save_settings(s).error(), "LOCALAPPDATA is not set");
}

// A file that grew large under keys of its own (another tool's notes) still holds the user's
// settings; one beyond all reason is kept as it is rather than overwritten with the defaults.
TEST(SettingsRead, LargeFilesAreReadAndHugeOnesKept) {
  test::Sandbox box;
  // 3 << 20 is 3 MiB of notes, well under the 64 MB limit, and setup_done comes after them, so the
  // whole file must be parsed to find it.
  test::write_text(*settings_path(), R"({"notes": ")" + std::string(3 << 20, 'n') + R"(", "setup_done": true})");
  EXPECT_TRUE(load_settings().setup_done);
  ASSERT_TRUE(update_settings([](Settings& s) { s.projects_dir = "p"; }));
  EXPECT_TRUE(load_settings().setup_done);

  const std::string huge = R"({"notes": ")" + std::string(65 << 20, 'n') + R"(", "setup_done": true})";
  test::write_text(*settings_path(), huge);
  // Reading gives the defaults here, so an update built on them would wipe the user's file;
  // update_settings() has to tell this apart and refuse.
  EXPECT_EQ(load_settings(), kDefaults);
  auto r = update_settings([](Settings& s) { s.projects_dir = "q"; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not save the settings (hub.json is larger than 64 MB, so it was left as it is)");
  EXPECT_EQ(std::filesystem::file_size(*settings_path()), huge.size());
}

// The autostart start with --background reads the settings first; a named pipe in the file's
// place must not hold it there.
TEST(SettingsRead, NamedPipeReadsAsTheDefaults) {
  test::Sandbox box;
  test::make_fifo(*settings_path());
  // Starts different from the defaults, so the comparison fails if the load returned nothing new.
  Settings got{.setup_done = true};
  ASSERT_TRUE(test::returns_within(std::chrono::seconds(10), [&] { got = load_settings(); }));
  EXPECT_EQ(got, kDefaults);
}

TEST(SettingsWrite, ExactBytesAndOnlyTheEightKeys) {
  test::Sandbox box;
  // "extra" is dropped by the save: a Settings has no place for keys it does not know.
  test::write_text(*settings_path(), R"({"extra": 1, "setup_done": true})");
  Settings s = load_settings();
  s.catalog_path = "/home/u/\"cat\"\\x.json";
  s.projects_dir = "Ünïcode";
  ASSERT_TRUE(save_settings(s));
  EXPECT_EQ(test::read_text(*settings_path()),
            "{\n  \"auto_update_kestrip\": true,\n  \"auto_update_hub\": true,\n  \"start_with_windows\": true,\n"
            "  \"start_minimized\": true,\n  \"catalog_path\": \"/home/u/\\\"cat\\\"\\\\x.json\",\n"
            "  \"projects_dir\": \"Ünïcode\",\n  \"apps_catalog_url\": \"\",\n  \"setup_done\": true\n}");
  EXPECT_EQ(load_settings(), s);
}

TEST(SettingsWrite, FailuresLeaveHubJsonAsItWas) {
  test::Sandbox box;
  Settings s;
  s.setup_done = true;
  ASSERT_TRUE(save_settings(s));
  const std::string before = test::read_text(*settings_path());
  auto dir = *hub_data_dir();

  // Saving writes hub.json.tmp and renames it over hub.json, so a failed rename leaves the old
  // bytes whole and the temporary file behind.
  int id = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::rename), .under = dir / "hub.json"});
  Settings changed = s;
  changed.projects_dir = "x";
  auto r = save_settings(changed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not save the settings (Permission denied (os error 13))");
  EXPECT_EQ(test::read_text(*settings_path()), before);
  fs::remove_fault(id);

  // A leftover hub.json.tmp plays no part and is overwritten by the next save.
  ASSERT_TRUE(std::filesystem::exists(dir / "hub.json.tmp"));
  EXPECT_EQ(load_settings(), s);
  ASSERT_TRUE(save_settings(changed));
  EXPECT_EQ(load_settings(), changed);

  // Here the failure comes a step earlier, while the temporary file is written, so hub.json is not
  // reached.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write), .under = dir / "hub.json.tmp", .error = ENOSPC});
  EXPECT_EQ(save_settings(s).error(), "Could not save the settings (No space left on device (os error 28))");
  EXPECT_EQ(load_settings(), changed);
}

TEST(SettingsWrite, ConcurrentWritersKeepEachOthersChange) {
  test::Sandbox box;
  constexpr int kRounds = 50;
  std::thread a([] {
    // Each thread changes one member, but the whole file is written back. If reading and writing
    // were not one step that shuts the other thread out, a thread could put back an old value of
    // the other's member and the last round's 49 could be lost.
    for (int i = 0; i < kRounds; ++i)
      ASSERT_TRUE(update_settings([&](Settings& s) { s.catalog_path = "catalog-" + std::to_string(i); }));
  });
  std::thread b([] {
    for (int i = 0; i < kRounds; ++i)
      ASSERT_TRUE(update_settings([&](Settings& s) { s.projects_dir = "projects-" + std::to_string(i); }));
  });
  a.join();
  b.join();
  Settings s = load_settings();
  EXPECT_EQ(s.catalog_path, "catalog-" + std::to_string(kRounds - 1));
  EXPECT_EQ(s.projects_dir, "projects-" + std::to_string(kRounds - 1));
}

}  // namespace
}  // namespace hub::hubdata
