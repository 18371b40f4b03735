#include "installs/manage.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "hubdata/settings.h"
#include "installs/records.h"
#include "platform/fs.h"
#include "support/harness.h"
#include "support/plugin_fixture.h"
#include "support/temp_root.h"

namespace hub::installs {
namespace {

namespace fs = platform::fs;
namespace stdfs = std::filesystem;

// The path goes into the JSON text unescaped, so it must hold no quote or backslash; the sandbox
// paths used here meet that.
std::string args_path(const stdfs::path& p) { return R"({"path":")" + p.string() + R"("})"; }

// Uninstalling deletes the plugin folder and drops its record, and the same call on a folder that
// is already gone still succeeds, so a stale record can be cleared the same way.
TEST(UninstallInstall, RemovesTheFolderAndItsRecord) {
  test::Sandbox box;
  test::Harness h;
  auto plugin = box.root() / "Shooter/Plugins/Kestrip";
  test::put_plugin(plugin, "1.0");
  write_install_record(plugin.string(), "5.4", "1.0");
  auto a = h.call("uninstall_install", args_path(plugin));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, json::Value("removed"));
  EXPECT_FALSE(fs::exists(plugin));
  // Deletion stops at the plugin's own folder: the Plugins folder stays, even though nothing is
  // left in it.
  EXPECT_TRUE(fs::is_dir(box.root() / "Shooter/Plugins"));
  EXPECT_TRUE(read_install_records().empty());

  // Already gone: only the record goes.
  write_install_record(plugin.string(), "5.4", "1.0");
  auto again = h.call("uninstall_install", args_path(plugin));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, json::Value("removed"));
  EXPECT_TRUE(read_install_records().empty());
}

// The refusal is an error for the caller, yet it has a side effect: the record of the refused
// folder is dropped, so a folder that may not be deleted does not stay listed as an install.
TEST(UninstallInstall, RefusesOtherFoldersButDropsTheirRecord) {
  test::Sandbox box;
  auto other = box.root() / "Proj/Plugins/Other";
  test::write_text(other / "keep.txt", "x");
  write_install_record(other.string(), "5.4", "1.0");
  auto r = uninstall_install(other.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not deleting " + other.string() +
                           ": Kestrip only removes a folder named Kestrip under a project's Plugins or an engine's "
                           "Engine\\Plugins\\Marketplace.");
  // The file inside shows that nothing was deleted before the folder's name and place were
  // checked.
  EXPECT_TRUE(fs::exists(other / "keep.txt"));
  EXPECT_TRUE(read_install_records().empty());
}

TEST(UninstallInstall, ReadOnlyPluginsFolderAndFailedDeletes) {
  test::Sandbox box;
  auto engine = box.root() / "UE_5.4";
  auto plugin = engine / "Engine/Plugins/Marketplace/Kestrip";
  test::put_plugin(plugin, "1.0");
  write_install_record(plugin.string(), "5.4", "1.0");
  int id = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write), .under = plugin.parent_path()});
  auto r = uninstall_install(plugin.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "NOT_WRITABLE:" + plugin.parent_path().string());
  fs::remove_fault(id);

  // A folder in use can be neither moved nor deleted.
  fs::add_fault({.ops = fs::Op::rename | fs::Op::remove, .under = plugin, .error = EBUSY});
  auto busy = uninstall_install(plugin.string());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "Could not delete the plugin (Device or resource busy (os error 16)).");
  EXPECT_EQ(test::tree(plugin), test::build_tree("1.0"));
  EXPECT_EQ(read_install_records().size(), 1u);
  fs::clear_faults();

  // Where the plugin cannot be moved aside, it goes where it stands: no working folder can be made
  // above the plug-ins folder, or that folder is another mount of the same volume (a bind mount has
  // the same device number, and a rename out of it fails as across volumes).
  const struct {
    const char* name;
    fs::Fault fault;
  } in_place_cases[] = {
      {"no working folder", {.ops = static_cast<unsigned>(fs::Op::create_dir), .under = engine / "Engine"}},
      {"a bind-mounted plug-ins folder",
       {.ops = static_cast<unsigned>(fs::Op::rename), .under = plugin, .error = EXDEV, .remaining = 1}},
  };
  for (const auto& c : in_place_cases) {
    SCOPED_TRACE(c.name);
    test::put_plugin(plugin, "1.0");
    write_install_record(plugin.string(), "5.4", "1.0");
    fs::add_fault(c.fault);
    auto in_place = uninstall_install(plugin.string());
    fs::clear_faults();
    ASSERT_TRUE(in_place) << in_place.error();
    EXPECT_EQ(*in_place, "removed");
    EXPECT_FALSE(fs::exists(plugin));
    EXPECT_TRUE(read_install_records().empty());
    EXPECT_EQ(test::entries_starting(engine / "Engine", ".kestrip-"), std::vector<std::string>{});
  }
}

// Members are built in this order and destroyed in reverse, so the sandbox is there before the
// release server and the harness and outlives both.
struct AddScene {
  test::Sandbox box;
  test::PluginReleases releases;
  test::Harness h;
  // Points the commands at the test's release server; without it they would not see what publish()
  // adds.
  AddScene() { h.config = releases.config(); }
};

TEST(AddProject, InstallsIntoThePickedProject) {
  AddScene s;
  s.releases.publish("1.4.2", "5.4");
  // Folder and project file have different names on purpose: the answer says "My Game", so it is
  // taken from the folder and not from MyGame.uproject.
  auto file = test::make_project(s.box.root() / "My Game", "MyGame", "5.4");
  s.h.dialogs.answer(file);
  auto a = s.h.call("add_project");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, json::Value("Installed Kestrip 1.4.2 into My Game"));
  EXPECT_EQ(test::tree(s.box.root() / "My Game/Plugins/Kestrip"), test::build_tree("1.4.2"));
  auto shown = s.h.dialogs.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, "file");
  EXPECT_EQ(shown[0].title, "Select a .uproject to install Kestrip into");
  ASSERT_EQ(shown[0].filters.size(), 1u);
  EXPECT_EQ(shown[0].filters[0].name, "Unreal project");
  EXPECT_EQ(shown[0].filters[0].extensions, std::vector<std::string>{"uproject"});
  // No start folder is passed to the dialog.
  EXPECT_FALSE(shown[0].start);
}

// Each refusal has its own text, and a cancelled dialog is no refusal but a success with an empty
// text.
TEST(AddProject, AnswersItsTexts) {
  AddScene s;
  s.releases.publish("1.0", "5.4");
  // An engine association in braces is not a version number. It is looked up like one, finds no
  // build and is repeated in the message as written.
  auto custom = test::make_project(s.box.root() / "Custom", "Custom", "{A1B2-C3}");
  auto none = s.box.root() / "None/None.uproject";
  // This descriptor names no engine at all, which gets a different answer from an engine without a
  // build.
  test::write_text(none, R"({"FileVersion":3})");
  auto old = test::make_project(s.box.root() / "Old", "Old", "5.4");
  // An old plugin folder stops the install. The answer carries its path and the engine version,
  // separated by a bar, which are the two values replace_old_install takes as "old" and "ue".
  test::write_text(s.box.root() / "Old/Plugins/Ormandel/Ormandel.uplugin", "{}");
  struct Case {
    stdfs::path file;
    std::string text;
  } cases[] = {
      {custom, "No Kestrip build is available for Unreal Engine {A1B2-C3}."},
      {none,
       "This project uses a custom/source engine build, so its Unreal version can't be read from the .uproject. "
       "Install from inside the editor instead."},
      {old, "OLD_PLUGIN:" + (s.box.root() / "Old/Plugins/Ormandel").string() + "|5.4"},
  };
  for (const auto& c : cases) {
    s.h.dialogs.answer(c.file);
    auto a = s.h.call("add_project");
    ASSERT_FALSE(a) << c.file;
    EXPECT_EQ(a.error(), c.text);
  }
  EXPECT_FALSE(fs::exists(s.box.root() / "Old/Plugins/Kestrip"));
  // The loop has used up the queued answers, so this dialog comes back without a pick.
  auto cancelled = s.h.call("add_project");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, json::Value(""));
}

// A folder name that is not UTF-8 (a Latin-1 name from an old disk or a network share) cannot be
// shown or recorded as it is: the pick is refused with one sentence, and nothing is written
// anywhere (it once went into a new folder named with U+FFFD in its place).
TEST(AddProjectAndEngine, RefuseAFolderNameThatIsNotText) {
  AddScene s;
  s.releases.publish("1.4.2", "5.4");
  // The escape ends at the "m", which is no hex digit. The byte E4 would open a three-byte UTF-8
  // sequence, but "m" cannot continue one, so the name is not valid UTF-8.
  const auto project = s.box.root() / "G\xE4me";
  auto file = test::make_project(project, "Game", "5.4");
  const auto engine = s.box.root() / "UE_5.4 \xE4";
  test::make_engine(engine, 5, 4);
  struct Case {
    const char* command;
    // What the message shows: the picked path with U+FFFD in place of the bad byte. For a project
    // that is the path of the .uproject file, not of its folder.
    stdfs::path pick, shown_as;
  } cases[] = {
      {"add_project", file, s.box.root() / "G\uFFFDme" / "Game.uproject"},
      {"add_engine", engine, s.box.root() / "UE_5.4 \uFFFD"},
  };
  for (const auto& c : cases) {
    s.h.dialogs.answer(c.pick);
    auto a = s.h.call(c.command);
    ASSERT_FALSE(a) << c.command;
    EXPECT_EQ(a.error(), "The name of " + c.shown_as.string() +
                             " is not valid UTF-8 text, so Skarnel Hub cannot install Kestrip there; rename the folder "
                             "and try again.");
  }
  EXPECT_FALSE(fs::exists(s.box.root() / "G\uFFFDme"));
  // The real folders, whose names hold the raw byte, must be untouched too.
  EXPECT_FALSE(fs::exists(project / "Plugins"));
  EXPECT_FALSE(fs::exists(engine / "Engine" / "Plugins" / "Marketplace" / "Kestrip"));
  EXPECT_TRUE(read_install_records().empty());
}

// An engine install goes under Engine/Plugins/Marketplace, while a project install goes straight
// under Plugins.
TEST(AddEngine, InstallsIntoThePickedEngine) {
  AddScene s;
  s.releases.publish("2.0", "5.6");
  auto engine = s.box.root() / "UE_5.6";
  test::make_engine(engine, 5, 6);
  s.h.dialogs.answer(engine);
  auto a = s.h.call("add_engine");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, json::Value("Installed Kestrip 2.0 into Unreal Engine 5.6"));
  EXPECT_EQ(test::tree(engine / "Engine/Plugins/Marketplace/Kestrip"), test::build_tree("2.0"));
  auto shown = s.h.dialogs.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, "folder");
  EXPECT_EQ(shown[0].title, "Select your Unreal Engine folder (the one containing the Engine subfolder)");
}

TEST(AddEngine, AnswersItsTexts) {
  AddScene s;
  // Published out of order, with 5.10 twice and a desktop archive besides. The message must still
  // give 5.4 / 5.6 / 5.10: each version once, in number order (as text 5.10 would come first), and
  // nothing for the desktop archive.
  s.releases.publish("1.0", "5.6");
  s.releases.publish("1.0", "5.4");
  s.releases.publish("1.1", "5.10");
  s.releases.publish("1.0", "5.10");
  s.releases.backend.put("KestripDesktop_v0.9.1_linux64.zip", "app");
  auto e57 = s.box.root() / "UE_5.7";
  test::make_engine(e57, 5, 7);
  auto not_engine = s.box.root() / "Downloads";
  ASSERT_TRUE(fs::create_directories(not_engine));

  s.h.dialogs.answer(not_engine);
  auto a = s.h.call("add_engine");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(),
            "That folder isn't an Unreal Engine install (no Engine\\Build\\Build.version inside it). Pick the "
            "engine root, e.g. C:\\Program Files\\Epic Games\\UE_5.6.");
  s.h.dialogs.answer(e57);
  auto b = s.h.call("add_engine");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "No Kestrip build is available for Unreal Engine 5.7. Published builds: 5.4 / 5.6 / 5.10.");

  // With the list request failing, the answer must not claim to know the published builds; it
  // reports that the list could not be read instead.
  s.releases.backend.route({{"path", "/storage/v1/object/list/plugin-releases"}, {"status", 503}});
  s.h.dialogs.answer(e57);
  auto c = s.h.call("add_engine");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(),
            "No Kestrip build is available for Unreal Engine 5.7, and the published build list could not be "
            "read. Check your internet connection and try again.");
  auto cancelled = s.h.call("add_engine");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, json::Value(""));
}

// Versions are compared as numbers, so 5.10 follows 5.6. The repeated 5.6 is merged, but 5.4 and
// 5.4.0 are equal in value and different as text, so both stay in the order given. Names without a
// version after UE add nothing.
TEST(PublishedEngineVersions, AscendingOnceEachKeepingListOrderOfEquals) {
  EXPECT_EQ(published_engine_versions({"Kestrip_v1_UE5.10.zip", "Kestrip_v1_UE5.6.zip", "Kestrip_v2_UE5.6.zip",
                                       "Kestrip_v1_UE5.4.zip", "Kestrip_v1_UE5.4.0.zip", "SkarnelHub_v2.1.7_linux64",
                                       "Kestrip_v1_UE.zip"}),
            (std::vector<std::string>{"5.4", "5.4.0", "5.6", "5.10"}));
}

}  // namespace
}  // namespace hub::installs

namespace hub::installs {
namespace {

// The base is built first, so box can be used in the member initializers, and each path must be
// declared after the one it extends. Neither old folder has a record yet; tests that need one
// write it themselves.
struct OldScene : AddScene {
  stdfs::path project = box.root() / "Shooter";
  stdfs::path old = project / "Plugins/Ormandel";
  stdfs::path engine = box.root() / "UE_5.4";
  stdfs::path engine_old = engine / "Engine/Plugins/Ormandel";
  OldScene() {
    releases.publish("2.0", "5.4");
    test::make_project(project, "Game", "5.4");
    test::write_text(old / "Ormandel.uplugin", "{}");
    test::make_engine(engine, 5, 4);
    test::write_text(engine_old / "Ormandel.uplugin", "{}");
  }
  // Asks for engine 5.4, the one version published here. The path is unescaped, as in args_path.
  command::Answer replace(const stdfs::path& p) {
    return h.call("replace_old_install", R"({"old":")" + p.string() + R"(","ue":"5.4"})");
  }
};

// In a project, the old folder with its descriptor is enough to allow the replacement.
TEST(ReplaceOldInstall, ReplacesAProjectsOldFolderWithoutARecord) {
  OldScene s;
  auto a = s.replace(s.old);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, json::Value("2.0"));
  EXPECT_EQ(test::tree(s.project / "Plugins/Kestrip"), test::build_tree("2.0"));
  EXPECT_FALSE(fs::exists(s.old));
  // Names starting with .kestrip- would be working folders left behind by the install or the
  // removal.
  EXPECT_TRUE(test::entries_starting(s.box.root(), ".kestrip-").empty());
}

// For an engine the descriptor alone does not do: the same call is refused first and succeeds once
// a record exists.
TEST(ReplaceOldInstall, AnEngineOldFolderNeedsItsRecord) {
  OldScene s;
  auto a = s.replace(s.engine_old);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "Nothing to replace: " + s.engine_old.string() + " has no install record.");
  EXPECT_FALSE(fs::exists(s.engine / "Engine/Plugins/Marketplace/Kestrip"));

  write_install_record(s.engine_old.string(), "5.4", "0.9");
  auto b = s.replace(s.engine_old);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(test::tree(s.engine / "Engine/Plugins/Marketplace/Kestrip"), test::build_tree("2.0"));
  EXPECT_FALSE(fs::exists(s.engine_old));
  // One record remains: the new folder's record takes the place of the old one, with the new path
  // under Marketplace.
  EXPECT_EQ(read_install_records(),
            (std::vector<InstallRecord>{{(s.engine / "Engine/Plugins/Marketplace/Kestrip").string(), "5.4"}}));
  EXPECT_TRUE(test::entries_starting(s.engine / "Engine", ".kestrip-").empty());
}

TEST(ReplaceOldInstall, RefusesWhatIsNoOldPluginFolder) {
  OldScene s;
  // Without its descriptor the old folder is just a folder with the right name; the second path in
  // the loop has the wrong name.
  ASSERT_TRUE(fs::remove_file(s.old / "Ormandel.uplugin"));
  for (const auto& p : {s.old, s.project / "Plugins/Kestrip"}) {
    auto a = s.replace(p);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "Nothing to replace: " + p.string() + " is not an old Kestrip plugin folder.");
  }
  // The folder is checked before the release server is contacted.
  EXPECT_TRUE(s.releases.backend.requests().empty());
}

// The new version has to be installed before the old one is touched, so an engine without a build
// costs the user nothing.
TEST(ReplaceOldInstall, AFailedInstallLeavesTheOldFolder) {
  OldScene s;
  auto a = s.h.call("replace_old_install", R"({"old":")" + s.old.string() + R"(","ue":"5.9"})");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "No Kestrip build is available for Unreal Engine 5.9 yet.");
  EXPECT_TRUE(fs::exists(s.old / "Ormandel.uplugin"));
}

TEST(ReplaceOldInstall, AnOldFolderThatCannotMoveStaysWithItsRecords) {
  OldScene s;
  write_install_record(s.old.string(), "5.4", "0.9");
  // A blocked rename is enough to fail the removal, because the old folder is moved before it is
  // deleted. No error is set, so the fault's default, os error 13, shows up in the message.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::rename), .under = s.old});
  auto a = s.replace(s.old);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(),
            "Kestrip 2.0 was installed, but the old plugin at " + s.old.string() +
                " is still there. Could not delete the plugin (Permission denied (os error 13)). No Unreal "
                "editor that uses this folder is running, so Windows is refusing a file in it: check that it "
                "is not read-only or open in another program.");
  EXPECT_EQ(test::tree(s.project / "Plugins/Kestrip"), test::build_tree("2.0"));
  EXPECT_TRUE(fs::exists(s.old / "Ormandel.uplugin"));
  // Both plugins are on disk now, so both records are right: the new one was added and the old one
  // kept.
  EXPECT_EQ(read_install_records().size(), 2u);
  EXPECT_TRUE(test::entries_starting(s.project, ".kestrip-").empty());
}

TEST(ReplaceOldInstall, ARecordThatCannotBeRemovedIsLogged) {
  OldScene s;
  write_install_record(s.old.string(), "5.4", "0.9");
  // Blocks removals where the machine's records are stored; the old plugin folder lies elsewhere
  // and can still be deleted.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::remove), .under = s.box.program_data()});
  auto a = s.replace(s.old);
  ASSERT_TRUE(a) << a.error();
  EXPECT_FALSE(fs::exists(s.old));
  auto log = test::read_text(hubdata::hub_data_dir().value() / "hub.log");
  // The command succeeds because the plugin itself was replaced, so the log is where the leftover
  // record shows. The search text stops after the hive name, leaving the system's own error text
  // open.
  EXPECT_NE(log.find("Skipped the old install record for " + s.old.string() +
                     " (the folder is gone, but the record could not be removed: HKLM: "),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace hub::installs
