#include "installs/records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/text.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "support/harness.h"
#include "support/leftovers.h"
#include "support/plugin_fixture.h"
#include "support/temp_root.h"

namespace hub::installs {
namespace {

namespace fs = platform::fs;
namespace reg = platform::registry;
using reg::Hive;
using Records = std::vector<InstallRecord>;

// The key name holds no separators, so each folder's record is a single key directly below
// kInstallsKey.
std::string key_of(std::string_view folder) { return std::string(kInstallsKey) + "\\" + record_key_name(folder); }

// Writes a record without write_install_record, so the key name need not match the folder and
// PluginDir can be left out. A failed ASSERT ends this helper but not the test that called it.
void raw_record(Hive hive, const std::string& name, std::optional<std::string> dir, std::string ue = "5.4") {
  const std::string key = std::string(kInstallsKey) + "\\" + name;
  ASSERT_TRUE(reg::create_key(hive, key));
  if (dir) {
    ASSERT_TRUE(reg::set_string(hive, key, "PluginDir", *dir));
  }
  ASSERT_TRUE(reg::set_string(hive, key, "UEVersion", ue));
}

// Keys are folders and values are files, so both creating folders and writing must be refused. The
// user's hive stays writable. The fault lasts until it is cleared, so records meant for the
// machine's hive have to be written before it.
void make_machine_hive_read_only() {
  fs::add_fault(
      {.ops = fs::Op::create_dir | fs::Op::write, .under = reg::hive_root(Hive::local_machine).parent_path()});
}

// Creates missing parent folders as well, which the ForgetInstall test relies on.
void write_descriptor_text(const std::filesystem::path& folder, const std::string& text) {
  test::write_text(folder / "Kestrip.uplugin", text);
}

// None of these folders needs to exist. A path passes if it is absolute, has no . or .. part and
// ends in Plugins/Kestrip or Engine/Plugins/Marketplace/Kestrip, whatever the letter case and with
// doubled or trailing slashes allowed. UE_5.4/Plugins/Marketplace/Kestrip fails because
// Marketplace counts only below Engine/Plugins.
TEST(PluginFolders, FolderRuleOnTheTextAlone) {
  struct Case {
    const char* path;
    bool want;
  } cases[] = {
      {"/d/Projects/Shooter/Plugins/Kestrip", true},
      {"/d/projects/shooter/PLUGINS/kestrip", true},
      {"/d/Projects/Shooter/Plugins/Kestrip/", true},
      {"/d/Projects/Shooter/Plugins//Kestrip", true},
      {"//server/share/Shooter/Plugins/Kestrip", true},
      {"/d/UE_5.4/Engine/Plugins/Marketplace/Kestrip", true},
      {"/d/UE_5.4/engine/plugins/MARKETPLACE/KESTRIP", true},
      {"/d/UE_5.4/Engine/Plugins/Kestrip", true},  // passes as the project form
      {"/Engine/Plugins/Marketplace/Kestrip", true},
      {"/Plugins/Kestrip", true},
      {"Projects/Shooter/Plugins/Kestrip", false},
      {"./Shooter/Plugins/Kestrip", false},
      {"/d/Kestrip", false},
      {"/Kestrip", false},
      {"/d/Projects/Shooter/Plugins/Kestrip2", false},
      {"/d/Projects/Shooter/Plugins/../Plugins/Kestrip", false},
      {"/d/Projects/Shooter/./Plugins/Kestrip", false},
      {"/d/UE_5.4/Plugins/Marketplace/Kestrip", false},
      {"/d/UE_5.4/Engine/Marketplace/Kestrip", false},
      {"C:\\Projects\\Shooter\\Plugins\\Kestrip", false},  // not a path of this system
      {"/d/Projects/Shooter/Plugins/Ormandel", false},
      {"", false},
      {"/", false},
  };
  // The quotes make the empty path visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(is_plugin_folder(c.path), c.want) << '"' << c.path << '"';
}

// The engine check looks for Engine/Plugins/Marketplace followed by a slash, in any letter case,
// and accepts any plugin name after it. It is narrower than the folder rule:
// Engine/Plugins/Kestrip passes there but is no engine path here.
TEST(PluginFolders, EnginePluginPathAndRecordKeyName) {
  EXPECT_TRUE(is_engine_plugin_path("/c/UE/ENGINE/Plugins/MarketPlace/Kestrip"));
  EXPECT_TRUE(is_engine_plugin_path("/c/UE/Engine/Plugins/Marketplace/Ormandel"));
  EXPECT_FALSE(is_engine_plugin_path("/c/UE/Engine/Plugins/Marketplace"));  // no separator after it
  EXPECT_FALSE(is_engine_plugin_path("\\c\\UE\\Engine\\Plugins\\Marketplace\\Kestrip"));
  EXPECT_FALSE(is_engine_plugin_path("/d/Projects/Shooter/Plugins/Kestrip"));
  EXPECT_FALSE(is_engine_plugin_path("/c/UE/Engine/Plugins/Kestrip"));

  // Slashes, backslashes and colons each become one underscore, while spaces, dots and letter case
  // stay. That is why "C:\" turns into "C__" below.
  EXPECT_EQ(record_key_name("/opt/Epic Games/UE_5.4/Engine/Plugins/Marketplace/Kestrip"),
            "_opt_Epic Games_UE_5.4_Engine_Plugins_Marketplace_Kestrip");
  EXPECT_EQ(record_key_name("C:\\Program Files\\UE_5.4"), "C__Program Files_UE_5.4");
  EXPECT_EQ(record_key_name("C:/Program Files/UE_5.4"), record_key_name("C:\\Program Files\\UE_5.4"));
  EXPECT_NE(record_key_name("/d/x/Kestrip"), record_key_name("/D/X/Kestrip"));
}

// A folder that exists is resolved on disk and then lower-cased; for one that cannot be found the
// text alone is used. Code that compares folders by this key depends on both routes giving the
// same result for the same folder.
TEST(PluginFolders, PathKeyMakesTwoSpellingsOfOneFolderEqual) {
  test::TempRoot root;
  const auto folder = root / "Games" / "Shooter";
  std::filesystem::create_directories(folder);
  // The spelling that goes through x/.. can be resolved on disk only if x exists.
  std::filesystem::create_directories(root / "Games" / "x");
  std::filesystem::create_directory_symlink(folder, root / "link");
  const std::string base = folder.string();
  const std::string want = path_key(base);
  EXPECT_EQ(want, text::unicode_lower(base));
  // On a case-sensitive disk the last spelling, GAMES/shooter, is not found, so it matches through
  // its lower-cased text and not through the disk.
  for (const std::string& spelling : {base + "/", base + "//", (root / "Games" / "." / "Shooter").string(),
                                      (root / "Games" / "x" / ".." / "Shooter").string(), (root / "link").string(),
                                      (root / "GAMES" / "shooter").string()})
    EXPECT_EQ(path_key(spelling), want) << spelling;

  // A folder that does not exist: the text, trailing separators removed, lower-cased.
  EXPECT_EQ(path_key("/NoSuch/X/Y/"), "/nosuch/x/y");
  EXPECT_EQ(path_key("/nosuch/x/y"), "/nosuch/x/y");
  EXPECT_EQ(path_key("/NoSuch/ÄÖ"), "/nosuch/äö");
  // A folder that cannot be looked at counts as one that does not exist.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::stat), .under = folder});
  // With the lookup blocked, the text route drops the trailing slash and lower-cases the rest,
  // which here gives the same key as the lookup did.
  EXPECT_EQ(path_key(base + "/"), text::unicode_lower(base));
}

// A record goes to one hive: the machine's if it can be written, else the user's. Reading joins
// the two, with the machine's records first.
TEST(InstallRecords, MachineHiveWhenWritableElseTheUsers) {
  test::Sandbox box;
  write_install_record("/e/UE_5.4/Engine/Plugins/Marketplace/Kestrip", "5.4", "1.4.2");
  const std::string key = key_of("/e/UE_5.4/Engine/Plugins/Marketplace/Kestrip");
  EXPECT_EQ(reg::get_string(Hive::local_machine, key, "PluginDir"), "/e/UE_5.4/Engine/Plugins/Marketplace/Kestrip");
  EXPECT_EQ(reg::get_string(Hive::local_machine, key, "UEVersion"), "5.4");
  EXPECT_EQ(reg::get_string(Hive::local_machine, key, "Version"), "1.4.2");
  // A successful write to the machine's hive leaves no copy in the user's.
  EXPECT_FALSE(reg::open_key(Hive::current_user, key));

  make_machine_hive_read_only();
  write_install_record("/p/Shooter/Plugins/Kestrip", "5.3", "1.4.0");
  EXPECT_FALSE(reg::open_key(Hive::local_machine, key_of("/p/Shooter/Plugins/Kestrip")));
  EXPECT_EQ(reg::get_string(Hive::current_user, key_of("/p/Shooter/Plugins/Kestrip"), "Version"), "1.4.0");

  // Writing the same folder again rewrites its values in the hive it can write.
  write_install_record("/p/Shooter/Plugins/Kestrip", "5.4", "1.5.0");
  EXPECT_EQ(reg::get_string(Hive::current_user, key_of("/p/Shooter/Plugins/Kestrip"), "UEVersion"), "5.4");

  EXPECT_EQ(read_install_records(),
            (Records{{"/e/UE_5.4/Engine/Plugins/Marketplace/Kestrip", "5.4"}, {"/p/Shooter/Plugins/Kestrip", "5.4"}}));
}

TEST(InstallRecords, AKeyNameTooLongForTheRegistryGetsNoRecord) {
  test::Sandbox box;
  // The folder text has 317 characters, and so has its key name, since each separator is replaced
  // one for one. The registry allows 255, so no record is made and the caller is not told.
  const std::string folder = "/" + std::string(300, 'x') + "/Plugins/Kestrip";
  write_install_record(folder, "5.4", "1.0");
  EXPECT_TRUE(read_install_records().empty());
}

// Eight records go in and three come out: z, e and g. Folders are compared in full Unicode lower
// case, and the first one met keeps its spelling and engine version.
TEST(InstallRecords, ReadingSkipsEmptyAndRepeatedFoldersAndPrefersTheMachineHive) {
  test::Sandbox box;
  EXPECT_TRUE(read_install_records().empty());
  // Written first and with the earlier key name, yet it loses to the machine's record for the same
  // folder, so 5.4 is read and not 5.2.
  raw_record(Hive::current_user, "a", "/p/A/Plugins/Kestrip", "5.2");
  raw_record(Hive::local_machine, "z", "/p/A/Plugins/Kestrip", "5.4");
  raw_record(Hive::local_machine, "b-no-dir", std::nullopt);
  raw_record(Hive::local_machine, "c-empty", "");
  raw_record(Hive::current_user, "d", "/P/a/PLUGINS/kestrip", "5.1");  // same folder in other case
  raw_record(Hive::current_user, "e", "/p/Ä/Plugins/Kestrip", "5.0");
  raw_record(Hive::current_user, "f", "/p/ä/Plugins/Kestrip", "5.0");  // equal in full lower case
  // An empty engine version does not disqualify a record; a missing or empty folder does.
  raw_record(Hive::current_user, "g", "/p/G/Plugins/Kestrip", "");
  EXPECT_EQ(read_install_records(),
            (Records{{"/p/A/Plugins/Kestrip", "5.4"}, {"/p/Ä/Plugins/Kestrip", "5.0"}, {"/p/G/Plugins/Kestrip", ""}}));
}

// A record's values file, or a recorded folder's descriptor, that is a named pipe or holds a value
// nested hundreds of thousands deep reads as nothing: no list or install waits on it or crashes.
TEST(InstallRecords, HostileRecordFilesReadAsNothing) {
  test::Sandbox box;
  const auto installs = reg::hive_root(Hive::current_user) / "Software" / "Skarnel" / "Kestrip" / "Installs";
  raw_record(Hive::current_user, "deep", "/p/Deep/Plugins/Kestrip");
  // PluginDir is good here, but the value beside it is nested 300000 deep, so the whole file is
  // rejected and not just that member.
  test::write_text(installs / "deep" / ".values.json", R"({"PluginDir":"/p/Deep/Plugins/Kestrip","X":)" +
                                                           std::string(300000, '[') + std::string(300000, ']') + "}");
  // The normal record is made first to get its key folder; then the values file is swapped for a
  // pipe. Opening a pipe for reading normally blocks until something opens it for writing, which
  // nothing does here.
  raw_record(Hive::current_user, "pipe", "/p/Pipe/Plugins/Kestrip");
  std::filesystem::remove(installs / "pipe" / ".values.json");
  test::make_fifo(installs / "pipe" / ".values.json");
  const auto piped = box.root() / "Game" / "Plugins" / "Kestrip";
  write_install_record(piped.string(), "5.4", "1.4.2");
  test::make_fifo(piped / "Kestrip.uplugin");

  Records records;
  // A start value that differs from the expected empty text, so the check below proves that the
  // version was really read.
  std::string version = "unread";
  ASSERT_TRUE(test::returns_within(std::chrono::seconds(10), [&] {
    records = read_install_records();
    version = plugin_version_at(piped.string());
  }));
  EXPECT_EQ(records, (Records{{piped.string(), "5.4"}}));
  EXPECT_EQ(version, "");
}

// Removal compares the recorded folder text without regard to case, in both hives. It does not
// resolve the path, so the record with a trailing slash is another text and stays.
TEST(InstallRecords, RemoveMatchesByFolderWhateverTheKeyNameAndReportsTheLastFailure) {
  test::Sandbox box;
  const std::string dir = "/e/UE/Engine/Plugins/Ormandel";
  raw_record(Hive::local_machine, "own-name", dir);
  raw_record(Hive::current_user, "other-name", "/E/ue/ENGINE/plugins/ormandel");
  raw_record(Hive::current_user, "slash", dir + "/");
  raw_record(Hive::current_user, "unrelated", "/e/UE/Engine/Plugins/Marketplace/Kestrip");
  EXPECT_EQ(remove_install_records(dir), std::nullopt);
  EXPECT_EQ(read_install_records(), (Records{{dir + "/", "5.4"}, {"/e/UE/Engine/Plugins/Marketplace/Kestrip", "5.4"}}));
  // Finding nothing to remove is no failure.
  EXPECT_EQ(remove_install_records("/nothing/matches"), std::nullopt);

  raw_record(Hive::local_machine, "m", dir);
  raw_record(Hive::current_user, "u", dir);
  // Only the user's hive refuses now. The machine's record must still go, and the failure is
  // returned with the name of its hive in front.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write), .under = reg::hive_root(Hive::current_user)});
  EXPECT_EQ(remove_install_records(dir), "HKCU: Access is denied. (os error 5)");
  fs::clear_faults();
  // The three are the slash record, the unrelated one and the user's record that could not be
  // removed.
  EXPECT_EQ(read_install_records().size(), 3u) << "the user's record stays, the machine's is gone";
  EXPECT_FALSE(reg::open_key(Hive::local_machine, std::string(kInstallsKey) + "\\m"));
}

// Forgetting works from the key name made from the given text, not from the recorded folder, and
// clears that key in both hives.
TEST(InstallRecords, ForgetRemovesExactlyTheRecordOfThatTextAndABlankTextNothing) {
  test::Sandbox box;
  const std::string dir = "/p/Shooter/Plugins/Kestrip";
  write_install_record(dir, "5.4", "1.0");
  make_machine_hive_read_only();
  write_install_record(dir, "5.3", "1.0");  // lands in the user's hive beside the machine's
  fs::clear_faults();
  write_install_record("/p/Other/Plugins/Kestrip", "5.4", "1.0");
  // A key whose name is nothing but spaces: forgetting blank texts must not reach it.
  raw_record(Hive::current_user, "   ", "/p/Spaces/Plugins/Kestrip");

  forget_install_record(dir + "/");  // another text, another key
  // Four records are stored, but the two for the same folder are read as one, which leaves three.
  EXPECT_EQ(read_install_records().size(), 3u);
  forget_install_record("/P/SHOOTER/Plugins/Kestrip");  // key names compare without case: the same key
  // Both copies are gone. Had the user's copy survived, it would now be read in place of the
  // machine's and the count would still be three.
  EXPECT_EQ(read_install_records().size(), 2u);
  write_install_record(dir, "5.4", "1.0");
  EXPECT_EQ(read_install_records().size(), 3u);
  forget_install_record(dir);
  // The last text is a no-break space in UTF-8, which counts as blank too.
  for (const char* blank : {"", " ", "\t\n", "\xC2\xA0"}) forget_install_record(blank);
  EXPECT_EQ(read_install_records(),
            (Records{{"/p/Other/Plugins/Kestrip", "5.4"}, {"/p/Spaces/Plugins/Kestrip", "5.4"}}));
  // An empty name would point at the parent key of all records, so that key must still be there.
  EXPECT_TRUE(reg::open_key(Hive::local_machine, std::string(kInstallsKey)));
}

// Writes of records that a kill ended leave a temporary of the values file, or a key made and never
// filled, in keys that may never be written again. The start and every forgetting of a record
// clear them in both hives; the records, and what a running writer has in hand, stay.
TEST(InstallRecords, WhatKilledWritesLeftIsSweptAtStartAndWhenARecordIsForgotten) {
  const std::function<void()> sweeps[] = {[] { sweep_install_records(); },
                                          [] { forget_install_record("/p/Unrelated/Plugins/Kestrip"); },
                                          [] { (void)remove_install_records("/p/Unrelated/Plugins/Kestrip"); }};
  for (const auto& sweep : sweeps) {
    test::Sandbox box;
    const std::string whole = "/p/Shooter/Plugins/Kestrip";
    write_install_record(whole, "5.4", "1.0");
    const auto folder_of = [](Hive hive, std::string_view name) {
      return reg::hive_root(hive) / "Software/Skarnel/Kestrip/Installs" / record_key_name(name);
    };
    // The ended, running, linked and near-miss temporaries beside a whole record.
    test::expect_ended_leftovers_swept(folder_of(Hive::local_machine, whole), ".values.json.tmp-", sweep);
    EXPECT_EQ(read_install_records(), (Records{{whole, "5.4"}}));

    const std::string gone = test::ended_pid();
    const std::string self = std::to_string(platform::current_process_id());
    struct Left {
      Hive hive;
      const char* name;
      std::vector<std::string> files;  // in the key's folder
      bool stays;
    };
    const Left left[] = {
        {Hive::local_machine, "/p/Empty/Plugins/Kestrip", {}, false},
        {Hive::current_user, "/p/EmptyToo/Plugins/Kestrip", {}, false},
        {Hive::local_machine, "/p/Ended/Plugins/Kestrip", {".values.json.tmp-" + gone + "-3"}, false},
        {Hive::current_user, "/p/EndedToo/Plugins/Kestrip", {".values.json.tmp-" + gone + "-0"}, false},
        {Hive::local_machine, "/p/Running/Plugins/Kestrip", {".values.json.tmp-" + self + "-9"}, true},
        {Hive::local_machine, "/p/Other/Plugins/Kestrip", {"notes.txt"}, true},
    };
    for (const auto& l : left) {
      ASSERT_TRUE(reg::create_key(l.hive, key_of(l.name)));
      for (const auto& f : l.files) test::write_text(folder_of(l.hive, l.name) / f, "{}");
    }
    ASSERT_TRUE(reg::create_key(Hive::local_machine, key_of("/p/Parent/Plugins/Kestrip") + "\\Below"));
    sweep();
    for (const auto& l : left) EXPECT_EQ(fs::exists(folder_of(l.hive, l.name)), l.stays) << l.name;
    EXPECT_TRUE(reg::open_key(Hive::local_machine, key_of("/p/Parent/Plugins/Kestrip") + "\\Below"));
    EXPECT_EQ(read_install_records(), (Records{{whole, "5.4"}}));
  }
}

// Whatever is wrong with the descriptor, the answer is an empty text and not an error, which
// callers take as no version installed.
TEST(PluginVersion, OnlyAStringVersionNameOfAStrictDescriptorCounts) {
  test::TempRoot root;
  struct Case {
    const char* what;
    std::optional<std::string> descriptor;
    std::string want;
  } cases[] = {
      {"string", R"({"FileVersion":3,"VersionName":"1.4.2"})", "1.4.2"},
      {"kept as written", R"({"VersionName":" 1.4.2-beta "})", " 1.4.2-beta "},
      {"number", R"({"VersionName":142})", ""},
      {"null", R"({"VersionName":null})", ""},
      {"other case of the name", R"({"versionName":"1.4.2"})", ""},
      {"missing member", R"({"Version":2})", ""},
      {"array on top", R"([{"VersionName":"1.4.2"}])", ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"VersionName\":\"1.4.2\"}", ""},
      {"not JSON", "VersionName=1.4.2", ""},
      {"trailing text", R"({"VersionName":"1.4.2"} x)", ""},
      {"invalid UTF-8", "{\"VersionName\":\"1.4\xFF\"}", ""},
      {"empty file", "", ""},
      {"no descriptor", std::nullopt, ""},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Each case gets its own numbered folder, so no descriptor carries over to the next case.
    const auto folder = root / std::to_string(i++) / "Plugins" / "Kestrip";
    std::filesystem::create_directories(folder);
    if (c.descriptor) write_descriptor_text(folder, *c.descriptor);
    EXPECT_EQ(plugin_version_at(folder.string()), c.want) << c.what;
  }
  // A descriptor that cannot be read.
  const auto locked = root / "locked" / "Plugins" / "Kestrip";
  write_descriptor_text(locked, R"({"VersionName":"1.0"})");
  // The descriptor is valid here, so the empty answer comes from the blocked read alone.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::read), .under = locked});
  EXPECT_EQ(plugin_version_at(locked.string()), "");
}

// The command refuses as long as plugin_version_at finds a version in the folder, since forgetting
// the record then would hide a plugin that is still there.
TEST(ForgetInstall, RefusesWhileAVersionIsInstalledAndForgetsOtherwise) {
  test::Sandbox box;
  test::Harness h;
  const auto folder = box.root() / "Shooter" / "Plugins" / "Kestrip";
  write_descriptor_text(folder, R"({"VersionName":"1.4.2"})");
  write_install_record(folder.string(), "5.4", "1.4.2");

  auto refused = h.call("forget_install", json::dump({{"path", folder.string()}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Kestrip is still installed there. Use Uninstall to remove it.");
  EXPECT_EQ(read_install_records().size(), 1u);

  // With the folder gone its version reads as empty, and the same request goes through.
  std::filesystem::remove_all(folder);
  auto forgotten = h.call("forget_install", json::dump({{"path", folder.string()}}));
  ASSERT_TRUE(forgotten) << forgotten.error();
  EXPECT_EQ(*forgotten, "forgotten");
  EXPECT_TRUE(read_install_records().empty());

  // A blank path answers as for a folder without a record and leaves every record alone.
  write_install_record(folder.string(), "5.4", "1.4.2");
  for (const char* blank : {"", "  "}) {
    auto a = h.call("forget_install", json::dump({{"path", blank}}));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, "forgotten");
  }
  EXPECT_EQ(read_install_records().size(), 1u);

  // Not a folder of the rule: still forgotten by its key name.
  write_install_record("/somewhere/else", "5.4", "1.0");
  ASSERT_TRUE(h.call("forget_install", R"({"path":"/somewhere/else"})"));
  EXPECT_EQ(read_install_records().size(), 1u);
}

}  // namespace
}  // namespace hub::installs
