/*
 * These tests call the page's commands by name with JSON text through a harness and check the
 * answer together with its side effects: the stored settings, the start value in the registry and
 * what was handed to the opener. Each test begins with a sandbox, so settings, folders and
 * environment start from nothing, and then builds the harness on it. Several tests make a chain of
 * calls in which each step relies on the settings stored by the one before, so their order
 * matters.
 */
#include "shell/shell_commands.h"

#include <gtest/gtest.h>

#include "hubdata/settings.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "shell/autostart.h"
#include "support/harness.h"
#include "support/temp_root.h"

namespace hub::shell {
namespace {

namespace reg = platform::registry;
const std::string kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Turns a failed lookup into an empty optional, so tests can compare against std::nullopt or a
// text with one EXPECT_EQ. The reason for the failure is dropped.
std::optional<std::string> run_value() {
  auto v = reg::get_string(reg::Hive::current_user, kRun, "Skarnel Hub");
  return v ? std::optional(*v) : std::nullopt;
}

TEST(GetSettings, DefaultsInKeyOrder) {
  test::Sandbox box;
  test::Harness h;
  // The command takes no arguments, and members it does not know must not cause an error.
  auto a = h.call("get_settings", R"({"unrelated":1,"keys":[2]})");
  ASSERT_TRUE(a);
  // Comparing the dumped text pins the key order as well as the defaults. Keys are in snake case
  // here, while set_settings takes its arguments in camel case.
  EXPECT_EQ(json::dump(*a),
            R"({"auto_update_kestrip":true,"auto_update_hub":true,"start_with_windows":true,"start_minimized":true,)"
            R"("catalog_path":"","projects_dir":"","apps_catalog_url":"","setup_done":false})");
}

TEST(SetSettings, KeepsWhatItDoesNotSetAndOptionalMinimized) {
  test::Sandbox box;
  test::Harness h;
  // All three values differ from their defaults, so a save that rebuilt the settings from scratch
  // would show up as a lost value.
  ASSERT_TRUE(hubdata::update_settings([](hubdata::Settings& s) {
    s.catalog_path = "/c.json";
    s.start_minimized = false;
    s.setup_done = true;
  }));
  // The two forms are a missing key and an explicit null. Appended before the closing brace, both
  // give valid JSON, and both must leave the stored false alone.
  for (const char* minimized : {"", R"(,"startMinimized":null)"}) {
    auto a = h.call(
        "set_settings",
        std::string(R"({"autoUpdateKestrip":false,"autoUpdateHub":true,"startWithWindows":true)") + minimized + "}");
    ASSERT_TRUE(a) << a.error();
    // Success answers with JSON null, not with the new settings, so the stored file has to be
    // loaded to see the effect.
    EXPECT_TRUE(a->is_null());
    hubdata::Settings s = hubdata::load_settings();
    EXPECT_FALSE(s.auto_update_kestrip);
    EXPECT_FALSE(s.start_minimized);
    EXPECT_EQ(s.catalog_path, "/c.json");
    EXPECT_TRUE(s.setup_done);
  }
  ASSERT_TRUE(
      h.call("set_settings",
             R"({"autoUpdateKestrip":true,"autoUpdateHub":false,"startWithWindows":true,"startMinimized":true})"));
  EXPECT_TRUE(hubdata::load_settings().start_minimized);
  EXPECT_FALSE(hubdata::load_settings().auto_update_hub);
}

TEST(SetSettings, TouchesTheStartValueOnlyOnTheInstalledCopyAndOnlyOnAChange) {
  test::Sandbox box;
  test::Harness h;
  const auto installed = box.local_app_data() / "Programs" / "Skarnel Hub" / "skarnel-hub";
  const std::string on = R"({"autoUpdateKestrip":true,"autoUpdateHub":true,"startWithWindows":true})";
  const std::string off = R"({"autoUpdateKestrip":true,"autoUpdateHub":true,"startWithWindows":false})";

  platform::set_executable_path_for_testing(box.root() / "Downloads" / "skarnel-hub");
  // The stored default is on, so off and on again are two real changes. Even so, this copy must
  // not write the registry, and it leaves the stored setting on for the next step.
  ASSERT_TRUE(h.call("set_settings", off));
  ASSERT_TRUE(h.call("set_settings", on));
  EXPECT_EQ(run_value(), std::nullopt);  // not the installed copy

  platform::set_executable_path_for_testing(installed);
  ASSERT_TRUE(h.call("set_settings", on));  // unchanged: no write
  EXPECT_EQ(run_value(), std::nullopt);
  // Switching off and on again makes the stored value change, which is what finally lets the
  // installed copy write its start value.
  ASSERT_TRUE(h.call("set_settings", off));
  ASSERT_TRUE(h.call("set_settings", on));
  EXPECT_EQ(run_value(), "\"" + installed.string() + "\" --background");
  ASSERT_TRUE(h.call("set_settings", off));
  EXPECT_EQ(run_value(), std::nullopt);
}

TEST(SetSettings, SaveFailureStopsBeforeTheRegistry) {
  test::Sandbox box;
  test::Harness h;
  // The harness is built while these are still set. Without them there is no folder for the
  // settings, so the save fails, and startWithWindows false would have been a change from the
  // default.
  box.env().unset("LOCALAPPDATA");
  box.env().unset("XDG_DATA_HOME");
  box.env().unset("HOME");
  auto a = h.call("set_settings", R"({"autoUpdateKestrip":true,"autoUpdateHub":true,"startWithWindows":false})");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "LOCALAPPDATA is not set");
}

TEST(FinishSetup, SetsBothUpdatesAndSetupDoneAndTheStartValueRule) {
  test::Sandbox box;
  test::Harness h;
  // The executable lies directly in Programs here, without the "Skarnel Hub" folder used in the
  // other tests, and still counts as installed: the last step expects its start value.
  const auto installed = box.local_app_data() / "Programs" / "skarnel-hub";
  platform::set_executable_path_for_testing(installed);

  // Stored true (default) and new true: the registry is left alone.
  ASSERT_TRUE(h.call("finish_setup", R"({"startWithWindows":true,"startMinimized":false,"autoUpdate":false})"));
  hubdata::Settings s = hubdata::load_settings();
  // The single autoUpdate argument sets both update settings, which set_settings takes separately.
  EXPECT_FALSE(s.auto_update_kestrip);
  EXPECT_FALSE(s.auto_update_hub);
  EXPECT_FALSE(s.start_minimized);
  EXPECT_TRUE(s.setup_done);
  EXPECT_EQ(run_value(), std::nullopt);

  // This changes the stored value from on to off while no start value exists, so the removal must
  // accept that there is nothing to remove.
  ASSERT_TRUE(h.call("finish_setup", R"({"startWithWindows":false,"startMinimized":false,"autoUpdate":true})"));
  EXPECT_EQ(run_value(), std::nullopt);
  // Stays off: still removes, here a value left by another copy, and an absent one is fine too.
  ASSERT_TRUE(shell::set_start_with_windows(true));
  // Makes sure there is a value to remove, as otherwise the check after the next call would hold
  // without any removal.
  ASSERT_TRUE(run_value());
  ASSERT_TRUE(h.call("finish_setup", R"({"startWithWindows":false,"startMinimized":false,"autoUpdate":true})"));
  EXPECT_EQ(run_value(), std::nullopt);
  ASSERT_TRUE(h.call("finish_setup", R"({"startWithWindows":false,"startMinimized":false,"autoUpdate":true})"));
  // A change from off to on is the one case in this test where finish_setup itself writes the
  // value.
  ASSERT_TRUE(h.call("finish_setup", R"({"startWithWindows":true,"startMinimized":true,"autoUpdate":true})"));
  EXPECT_EQ(run_value(), "\"" + installed.string() + "\" --background");
  EXPECT_TRUE(hubdata::load_settings().auto_update_hub);
}

TEST(DefaultProjectsDir, StoredValueElseDocuments) {
  test::Sandbox box;
  test::Harness h;
  EXPECT_EQ(h.call("default_projects_dir").value(), (box.home() / "Documents" / "Unreal Projects").string());
  // The user's own folder settings take precedence over the plain Documents folder, and $HOME in
  // them is replaced by the sandbox's home.
  test::write_text(box.config_home() / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(h.call("default_projects_dir").value(), (box.home() / "Dokumente" / "Unreal Projects").string());
  // Blanks count as a stored value: they are returned untrimmed, and the Documents folder is not
  // used instead.
  ASSERT_TRUE(hubdata::update_settings([](hubdata::Settings& s) { s.projects_dir = "   "; }));
  EXPECT_EQ(h.call("default_projects_dir").value(), "   ");
}

TEST(OpenLinkAndVideo, AddressRulesTable) {
  test::Sandbox box;
  test::Harness h;
  struct Case {
    const char* command;
    const char* args;
    const char* opened;  // nullptr: the error below
    const char* error;
  };
  // A video id must have 11 characters from letters, digits, "-" and "_". The rows with 10 and 12
  // characters fail on length, those with "." and "&" on the character. The last row has 10
  // characters but 11 bytes in UTF-8, so a check of the byte length alone would let it through.
  const Case cases[] = {
      {"open_link", R"({"which":"site"})", "https://site.test", nullptr},
      {"open_link", R"({"which":"download"})", "https://site.test/download", nullptr},
      {"open_link", R"({"which":"Site"})", nullptr, "Unknown link."},
      {"open_link", R"({"which":""})", nullptr, "Unknown link."},
      {"open_video", R"({"id":"dQw4w9WgXcQ"})", "https://video.test/watch?v=dQw4w9WgXcQ", nullptr},
      {"open_video", R"({"id":"a_b-c_d-e_f"})", "https://video.test/watch?v=a_b-c_d-e_f", nullptr},
      {"open_video", R"({"id":"dQw4w9WgXc"})", nullptr, "Unknown video."},
      {"open_video", R"({"id":"dQw4w9WgXcQQ"})", nullptr, "Unknown video."},
      {"open_video", R"({"id":"dQw4w9WgX.Q"})", nullptr, "Unknown video."},
      {"open_video", R"({"id":"dQw4w9WgX&Q"})", nullptr, "Unknown video."},
      {"open_video", R"({"id":"dQw4w9WgXé"})", nullptr, "Unknown video."},
  };
  for (const auto& c : cases) {
    // All rows share one opener whose list keeps growing, so each row is judged by the difference:
    // one more entry on success, none on a refusal.
    size_t before = h.opener.opened().size();
    auto a = h.call(c.command, c.args);
    if (c.opened) {
      ASSERT_TRUE(a) << c.args << ": " << a.error();
      EXPECT_TRUE(a->is_null());
      ASSERT_EQ(h.opener.opened().size(), before + 1);
      EXPECT_EQ(h.opener.opened().back(), c.opened);
    } else {
      ASSERT_FALSE(a) << c.args;
      EXPECT_EQ(a.error(), c.error);
      EXPECT_EQ(h.opener.opened().size(), before);
    }
  }
  // The opener's own message must reach the page unchanged.
  h.opener.fail_with = "No application is registered for https.";
  EXPECT_EQ(h.call("open_link", R"({"which":"site"})").error(), "No application is registered for https.");
}

TEST(OpenFolder, OnlyExistingFolders) {
  test::Sandbox box;
  test::Harness h;
  test::write_text(box.root() / "file.txt", "x");
  // A file, a path that does not exist and an empty path all get the same answer, so the page
  // needs one message only.
  for (auto p : {box.root() / "file.txt", box.root() / "missing", std::filesystem::path()}) {
    auto a = h.call("open_folder", json::dump(json::Value{{"path", p.string()}}));
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "That folder does not exist.");
  }
  auto a = h.call("open_folder", json::dump(json::Value{{"path", box.root().string()}}));
  ASSERT_TRUE(a);
  // Comparing the whole list also shows that the three refused calls above opened nothing.
  EXPECT_EQ(h.opener.opened(), std::vector<std::string>{"file://" + box.root().string()});
}

TEST(OpenProject, RefusesWhatIsNotAProjectFile) {
  test::Sandbox box;
  test::Harness h;
  test::write_text(box.root() / "Game.txt", "{}");
  std::filesystem::create_directories(box.root() / "Folder.uproject");
  // Each path breaks one condition: an existing file with the wrong extension, a folder with the
  // right extension, and a right name with nothing behind it.
  for (auto p : {box.root() / "Game.txt", box.root() / "Folder.uproject", box.root() / "Missing.uproject"}) {
    auto a = h.call("open_project", json::dump(json::Value{{"uproject", p.string()}}));
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "That project file is missing.");
  }
}

}  // namespace
}  // namespace hub::shell
