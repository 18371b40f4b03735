/*
 * Checks registry calls that are kept in ordinary files: a key is a folder below hive_root(), and
 * its values are in a .values.json inside it. Two paths are mapped elsewhere, the Run key to
 * autostart entries and the Unreal builds key to Install.ini. Failures carry Windows codes, 2 for
 * not found and 5 for access denied. Many tests go behind the calls to the files themselves, to
 * damage them, inject faults or count writes, and then read back through the registry functions.
 * Each test makes its Sandbox before the first registry call.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "support/leftovers.h"
#include "support/temp_root.h"

namespace hub::platform {
namespace {

using registry::Hive;
constexpr auto kUser = Hive::current_user;
constexpr auto kMachine = Hive::local_machine;

TEST(Registry, NamesAreCaseInsensitiveAndCasePreserving) {
  test::Sandbox box;
  ASSERT_TRUE(registry::create_key(kUser, "Software\\Skarnel\\Kestrip\\Installs\\Game_A"));
  // The path differs from the created one only in case, so it must reach the same key; the single
  // subkey listed at the end shows that no second one was made.
  ASSERT_TRUE(registry::set_string(kUser, "software\\SKARNEL\\kestrip\\installs\\game_a", "PluginDir", "/g/a"));
  EXPECT_EQ(registry::get_string(kUser, "Software\\Skarnel\\Kestrip\\Installs\\GAME_A", "plugindir").value(), "/g/a");
  // Writing under another case replaces the data but keeps the name as it was first written,
  // "PluginDir".
  ASSERT_TRUE(registry::set_string(kUser, "Software\\Skarnel\\Kestrip\\Installs\\Game_A", "PLUGINDIR", "/g/b"));
  EXPECT_EQ(registry::value_names(kUser, "Software\\Skarnel\\Kestrip\\Installs\\Game_A").value(),
            std::vector<std::string>{"PluginDir"});
  EXPECT_EQ(registry::subkey_names(kUser, "Software\\Skarnel\\Kestrip\\Installs").value(),
            std::vector<std::string>{"Game_A"});
}

TEST(Registry, KeyNamesWithSlashesDotsAndPercentRoundTrip) {
  test::Sandbox box;
  // A slash cannot be part of a Linux file name, and a leading dot is how the store's own
  // .values.json starts. Such a name needs another form on disk, and listing must turn it back
  // exactly.
  const std::string odd = ".hidden/with%slash";
  ASSERT_TRUE(registry::create_key(kUser, "K\\" + odd));
  ASSERT_TRUE(registry::set_string(kUser, "K\\" + odd, "V", "x"));
  EXPECT_EQ(registry::subkey_names(kUser, "K").value(), std::vector<std::string>{odd});
  EXPECT_EQ(registry::get_string(kUser, "K\\" + odd, "V").value(), "x");
}

TEST(Registry, SubkeysEnumerateInCaseInsensitiveOrder) {
  test::Sandbox box;
  for (auto* n : {"beta", "Alpha", "gamma", "Delta"})
    ASSERT_TRUE(registry::create_key(kMachine, std::string("R\\") + n));
  // Plain byte order would put both capitals first: Alpha, Delta, beta, gamma.
  EXPECT_EQ(registry::subkey_names(kMachine, "R").value(),
            (std::vector<std::string>{"Alpha", "beta", "Delta", "gamma"}));
}

// All subkeys with their values in one reading, as subkey_names and get_string see them.
TEST(Registry, SubkeysWithTheirValues) {
  test::Sandbox box;
  for (auto* n : {"beta", "Alpha", "a/b.c%"}) ASSERT_TRUE(registry::create_key(kUser, std::string("R\\") + n));
  ASSERT_TRUE(registry::set_string(kUser, "R\\beta", "PluginDir", "/b"));
  ASSERT_TRUE(registry::set_string(kUser, "R\\beta", "UEVersion", "5.4"));
  ASSERT_TRUE(registry::set_string(kUser, "R\\a/b.c%", "PluginDir", "/slash"));
  // A plain file among the key folders must not be listed as a key.
  test::write_text(registry::hive_root(kUser) / "R" / "stray-file", "not a key");
  auto keys = registry::subkeys_with_values(kUser, "R").value();
  std::vector<std::string> names;
  for (const auto& k : keys) names.push_back(k.name);
  EXPECT_EQ(names, registry::subkey_names(kUser, "R").value());
  // The slash sorts before the "l" of "Alpha", so the odd name comes first. The indexes below rely
  // on this order.
  EXPECT_EQ(names, (std::vector<std::string>{"a/b.c%", "Alpha", "beta"}));
  EXPECT_EQ(*keys[0].value("plugindir"), "/slash");
  // A key without values is still listed, with an empty set.
  EXPECT_TRUE(keys[1].values.empty());
  EXPECT_EQ(*keys[2].value("UEVERSION"), "5.4");
  // A missing name gives a null pointer, so check the result before dereferencing it when the name
  // may be absent.
  EXPECT_EQ(keys[2].value("Version"), nullptr);
  EXPECT_EQ(registry::subkeys_with_values(kUser, "Nope").error().code, 2);
}

TEST(Registry, WindowsErrorCodes) {
  test::Sandbox box;
  // A missing key and a missing value give the same code, 2, so the code alone does not tell which
  // one was absent.
  EXPECT_EQ(registry::open_key(kUser, "Nope").error().code, 2);
  EXPECT_EQ(registry::get_string(kUser, "Nope", "v").error().code, 2);
  ASSERT_TRUE(registry::create_key(kUser, "K"));
  EXPECT_EQ(registry::get_string(kUser, "K", "missing").error().code, 2);
  EXPECT_EQ(registry::delete_value(kUser, "K", "missing").error().code, 2);
  EXPECT_EQ(registry::delete_tree(kUser, "Nope").error().code, 2);
  // The longest key name is 255 characters: 256 is refused and 255 is accepted.
  EXPECT_FALSE(registry::create_key(kUser, "K\\" + std::string(256, 'x')));
  EXPECT_TRUE(registry::create_key(kUser, "K\\" + std::string(255, 'x')));
}

TEST(Registry, MachineHiveThatCannotBeWrittenIsAccessDenied) {
  test::Sandbox box;
  // The fault is set on the parent folder so that making the hive's own root is covered as well.
  fs::add_fault({.ops = fs::Op::create_dir | fs::Op::write, .under = registry::hive_root(kMachine).parent_path()});
  auto r = registry::create_key(kMachine, "Software\\Skarnel");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, 5);
  EXPECT_EQ(r.error().text(), "Access is denied. (os error 5)");
  // The user hive lies outside the fault and stays writable.
  EXPECT_TRUE(registry::create_key(kUser, "Software\\Skarnel"));
}

TEST(Registry, CorruptValuesFileReadsAsMissingAndIsRepairedByAWrite) {
  test::Sandbox box;
  ASSERT_TRUE(registry::create_key(kUser, "K"));
  ASSERT_TRUE(registry::set_string(kUser, "K", "A", "1"));
  test::write_text(registry::hive_root(kUser) / "K" / ".values.json", "{\"A\": \"1\"");  // cut short
  EXPECT_EQ(registry::get_string(kUser, "K", "A").error().code, 2);
  // The key itself still exists, so listing succeeds with no names, while asking for one value
  // gives code 2.
  EXPECT_TRUE(registry::value_names(kUser, "K").value().empty());
  ASSERT_TRUE(registry::set_string(kUser, "K", "B", "2"));
  EXPECT_EQ(registry::get_string(kUser, "K", "B").value(), "2");
}

// Several values in one write of the key's store: all of them land, or (the write failing, or the
// process ending at it) none, and the values the write does not name stay.
TEST(Registry, SeveralValuesOfAKeyAreOneWrite) {
  test::Sandbox box;
  ASSERT_TRUE(registry::create_key(kUser, "K"));
  ASSERT_TRUE(registry::set_strings(kUser, "K", {{"PluginDir", "/old"}, {"Other", "kept"}}));
  const auto dir = registry::hive_root(kUser) / "K";
  using Values = std::vector<std::pair<std::string, std::string>>;

  // New values reach the store through a rename, so a fault there hits the step that would make
  // them visible.
  int failing = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::rename), .under = dir});
  EXPECT_EQ(registry::set_strings(kUser, "K", {{"plugindir", "/new"}, {"UEVersion", "5.4"}}).error().code, 5);
  fs::remove_fault(failing);
  EXPECT_EQ(registry::string_values(kUser, "K").value(), (Values{{"PluginDir", "/old"}, {"Other", "kept"}}));
  // The failed write also has to take its temporary file away.
  EXPECT_EQ(fs::list_dir(dir).value(), std::vector<std::string>{".values.json"});

  int writes = 0;
  // With an error of 0 the fault fails nothing, and its hook merely counts the writes. The hook
  // refers to local variables, so it is removed before they go out of scope.
  int counting = fs::add_fault(
      {.ops = static_cast<unsigned>(fs::Op::write), .under = dir, .error = 0, .hook = [&](fs::Op, const fs::path& p) {
         if (p != dir) ++writes;  // the key's own folder is looked at for its rights
       }});
  ASSERT_TRUE(registry::set_strings(kUser, "K", {{"plugindir", "/new"}, {"UEVersion", "5.4"}, {"Version", "2.0"}}));
  fs::remove_fault(counting);
  EXPECT_EQ(writes, 1);
  // "plugindir" replaced the value in its old place and under its old spelling, "Other" was not
  // named and stays, and the two new names follow in the order given.
  EXPECT_EQ(registry::string_values(kUser, "K").value(),
            (Values{{"PluginDir", "/new"}, {"Other", "kept"}, {"UEVersion", "5.4"}, {"Version", "2.0"}}));
}

// A values file that is there but cannot be read is not taken for an empty one: a write then
// would put the key's other values out of existence.
TEST(Registry, AWriteOverAValuesFileThatCannotBeReadKeepsItsValues) {
  test::Sandbox box;
  ASSERT_TRUE(registry::create_key(kUser, "K"));
  ASSERT_TRUE(registry::set_strings(kUser, "K", {{"PluginDir", "/old"}, {"Other", "kept"}}));
  const auto file = registry::hive_root(kUser) / "K" / ".values.json";
  using Values = std::vector<std::pair<std::string, std::string>>;
  // A read error is treated differently from damaged content. Damaged JSON reads as no values and
  // the next write succeeds, but after EIO the old values may still be intact, so the write has to
  // be refused.
  int unreadable = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::read), .under = file, .error = EIO});
  EXPECT_FALSE(registry::set_strings(kUser, "K", {{"PluginDir", "/new"}, {"UEVersion", "5.4"}}));
  EXPECT_FALSE(registry::set_string(kUser, "K", "Version", "2.0"));
  fs::remove_fault(unreadable);
  EXPECT_EQ(registry::string_values(kUser, "K").value(), (Values{{"PluginDir", "/old"}, {"Other", "kept"}}));
}

// A values file's temporary that a kill at its rename left goes with the key's next write.
TEST(Registry, AWriteTakesTheTemporariesOfEndedProcessesWithIt) {
  test::Sandbox box;
  ASSERT_TRUE(registry::create_key(kMachine, "K"));
  // The helper gets the folder, the start of the leftovers' names and the write that should sweep
  // them. An ASSERT that fails inside the lambda leaves only the lambda.
  test::expect_ended_leftovers_swept(registry::hive_root(kMachine) / "K", ".values.json.tmp-",
                                     [&] { ASSERT_TRUE(registry::set_string(kMachine, "K", "A", "1")); });
  EXPECT_EQ(registry::get_string(kMachine, "K", "A").value(), "1");
  EXPECT_TRUE(registry::subkey_names(kMachine, "K").value().empty());  // none of them reads as a key
}

TEST(Registry, DeleteTreeRemovesEverythingBelowButNeverAHive) {
  test::Sandbox box;
  ASSERT_TRUE(registry::create_key(kUser, "A\\B\\C"));
  ASSERT_TRUE(registry::set_string(kUser, "A\\B\\C", "v", "x"));
  // Lower case finds the key, and C goes along with B, but the parent A stays.
  ASSERT_TRUE(registry::delete_tree(kUser, "a\\b"));
  EXPECT_FALSE(registry::open_key(kUser, "A\\B"));
  EXPECT_TRUE(registry::open_key(kUser, "A"));
  // An empty path and a lone backslash both mean the hive itself, and deleting that would take
  // every key with it.
  EXPECT_FALSE(registry::delete_tree(kUser, ""));
  EXPECT_FALSE(registry::delete_tree(kUser, "\\"));
  EXPECT_TRUE(registry::open_key(kUser, "A"));
}

TEST(Registry, RunValueIsTheAutostartEntry) {
  test::Sandbox box;
  const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  ASSERT_TRUE(registry::create_key(kUser, run));
  // Quotes, spaces, a percent sign, a dollar sign and a backtick: characters that an Exec line
  // treats specially or splits on.
  const std::string value = "\"/home/u/My Apps/100% $real`/skarnel-hub\" --background";
  ASSERT_TRUE(registry::set_string(kUser, run, "Skarnel Hub", value));
  std::string entry = test::read_text(box.config_home() / "autostart" / "skarnel-hub.desktop");
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  // In a desktop entry "%%" stands for one percent sign. The dollar sign and the backtick need a
  // backslash inside quotes, and that backslash is itself escaped, so the file holds two before
  // each.
  EXPECT_NE(entry.find("Exec=\"/home/u/My Apps/100%% \\\\$real\\\\`/skarnel-hub\" --background\n"), std::string::npos)
      << entry;
  // Reading undoes the escaping, so the caller gets back exactly what was set.
  EXPECT_EQ(registry::get_string(kUser, run, "skarnel hub").value(), value);
  EXPECT_EQ(registry::value_names(kUser, run).value(), std::vector<std::string>{"Skarnel Hub"});
  ASSERT_TRUE(registry::delete_value(kUser, run, "Skarnel Hub"));
  EXPECT_FALSE(std::filesystem::exists(box.config_home() / "autostart" / "skarnel-hub.desktop"));
  EXPECT_EQ(registry::delete_value(kUser, run, "Skarnel Hub").error().code, 2);
}

TEST(Registry, UnrealBuildsComeFromInstallIni) {
  test::Sandbox box;
  const std::string builds = "Software\\Epic Games\\Unreal Engine\\Builds";
  // The key exists only through Install.ini, so it is not found until that file is written.
  EXPECT_EQ(registry::open_key(kUser, builds).error().code, 2);
  // The byte order mark stands right before the section header and must not hide it. The carriage
  // return must not end up in the path, and the comment and the entry of the other section must
  // not show up as builds.
  test::write_text(box.config_home() / "Epic" / "UnrealEngine" / "Install.ini",
                   "\xEF\xBB\xBF[Installations]\n{A1B2}=/opt/UnrealEngine\r\n; comment\nSource=/home/u/UE5\n"
                   "[Other]\nX=/nope\n");
  EXPECT_EQ(registry::value_names(kUser, builds).value(), (std::vector<std::string>{"{A1B2}", "Source"}));
  EXPECT_EQ(registry::get_string(kUser, builds, "{a1b2}").value(), "/opt/UnrealEngine");
  using Values = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(registry::string_values(kUser, builds).value(),
            (Values{{"{A1B2}", "/opt/UnrealEngine"}, {"Source", "/home/u/UE5"}}));
  // Builds can be read through the registry but not set, and the refusal is access denied, not
  // "not found".
  EXPECT_EQ(registry::set_string(kUser, builds, "X", "y").error().code, 5);
}

}  // namespace
}  // namespace hub::platform
