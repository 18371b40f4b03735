/*
 * Checks how Unreal engines are discovered and how their version files and project files are read.
 * The discovery tests build a fake machine from registry keys, the launcher's list, Install.ini
 * and engine folders, then compare the whole result of discover_engines, order included. Sources
 * are taken in a fixed order, and an engine met again later is dropped, so the expected list also
 * shows which source won. Faults placed on the file layer count reads or make a folder fail. The
 * remaining tests call the readers directly with small files, where input that cannot be read
 * gives an empty string.
 */
#include "installs/unreal.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/json.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "support/engines.h"
#include "support/temp_root.h"

namespace hub::installs {

// Stays outside the unnamed namespace, because gtest finds it by argument-dependent lookup, and
// that does not follow into an unnamed namespace.
void PrintTo(const EngineInstall& e, std::ostream* os) { *os << "{" << e.ue << ", " << e.root << "}"; }

namespace {

namespace stdfs = std::filesystem;
namespace reg = platform::registry;
using Engines = std::vector<EngineInstall>;

using test::make_engine;

// A failed ASSERT here returns from this helper and not from the calling test, which goes on and
// fails later on its own expectations.
void machine_engine_key(const std::string& version, const std::string& dir) {
  const std::string key = "SOFTWARE\\EpicGames\\Unreal Engine\\" + version;
  ASSERT_TRUE(reg::create_key(reg::Hive::local_machine, key));
  ASSERT_TRUE(reg::set_string(reg::Hive::local_machine, key, "InstalledDirectory", dir));
}

// Takes raw text instead of JSON, so that tests can also write lists that do not parse.
void launcher_file(const test::Sandbox& box, const std::string& text) {
  test::write_text(box.program_data() / "Epic" / "UnrealEngineLauncher" / "LauncherInstalled.dat", text);
}

// Supplies the section header; callers give the entries below it, each with its own line end.
void install_ini(const test::Sandbox& box, const std::string& lines) {
  test::write_text(box.config_home() / "Epic" / "UnrealEngine" / "Install.ini", "[Installations]\n" + lines);
}

using Machine = test::FixtureMachine;

// Unreal's list of custom builds is read once per discovery, whatever its length (read again for
// every build, 10,000 of them took 45 seconds).
TEST(EngineDiscovery, TheBuildsListIsReadOncePerDiscovery) {
  Machine m;
  std::string lines;
  // These 300 entries point at a folder that does not exist, so they add no engine, but a read of
  // the file for each entry would show in the count.
  for (int i = 0; i < 300; ++i) lines += "{ID" + std::to_string(i) + "}=" + (m.box.root() / "none").string() + "\n";
  make_engine(m.box.root() / "custom", 5, 7);
  lines += "{ID0}=" + (m.box.root() / "custom").string() + "\n";  // a repeated name reads as its first line
  lines += "{Real}=" + (m.box.root() / "custom").string() + "\n";
  install_ini(m.box, lines);
  int reads = 0;
  // With an error of 0 the hook counts the read and the read still succeeds, as the engine found
  // below shows. It is set after install_ini, so that it sees discovery's own reads.
  platform::fs::add_fault({.ops = static_cast<unsigned>(platform::fs::Op::read),
                           .under = m.box.config_home() / "Epic" / "UnrealEngine" / "Install.ini",
                           .error = 0,
                           .hook = [&](platform::fs::Op, const stdfs::path&) { ++reads; }});
  EXPECT_EQ(discover_engines(), (Engines{{"5.7", (m.box.root() / "custom").string()}}));
  EXPECT_EQ(reads, 1);
}

// An engine folder whose path is not UTF-8 cannot become a row; discovery leaves it out and says
// so in the log, once.
TEST(EngineDiscovery, AnEnginePathThatIsNotTextIsLoggedAndLeftOut) {
  Machine m;
  make_engine(m.e / "Epic Games" / "UE_5.4 G\xE4me", 5, 4);
  make_engine(m.e / "Epic Games" / "UE_5.3", 5, 3);
  // The same folder is now reachable from two sources, the folder scan and the builds list, and
  // must still give a single log line.
  install_ini(m.box, "{L1}=" + (m.e / "Epic Games" / "UE_5.4 G\xE4me").string() + "\n");
  EXPECT_EQ(discover_engines(), (Engines{{"5.3", (m.e / "Epic Games" / "UE_5.3").string()}}));
  // A second discovery before the log is read, so "once" holds across runs as well as across
  // sources.
  EXPECT_EQ(discover_engines().size(), 1u);
  const std::string log = test::read_text(m.box.local_app_data() / "Skarnel Hub" / "hub.log");
  // The byte that is not valid UTF-8 appears in the log as the replacement character U+FFFD.
  const std::string line = " Skipped the Unreal Engine at " + (m.e / "Epic Games" / "UE_5.4 G\uFFFDme").string() +
                           " (its path is not valid UTF-8 text).\n";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // The first and the last match are at the same place exactly when the line occurs once.
  EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once";
}

// Named pipes in place of the launcher's list, the builds list and an engine's Build.version (on
// any disk under /mnt or /media anyone may leave one) skip that source or engine; discovery goes on.
TEST(EngineDiscovery, NamedPipesInPlaceOfItsFilesAreSkipped) {
  Machine m;
  make_engine(m.c / "Epic Games" / "UE_5.3", 5, 3);
  make_engine(m.e / "Epic Games" / "UE_5.4", 5, 4);
  // The regular file has to go first, since a pipe cannot be created under a name that is taken.
  stdfs::remove(m.e / "Epic Games" / "UE_5.4" / "Engine" / "Build" / "Build.version");
  test::make_fifo(m.e / "Epic Games" / "UE_5.4" / "Engine" / "Build" / "Build.version");
  test::make_fifo(m.box.program_data() / "Epic" / "UnrealEngineLauncher" / "LauncherInstalled.dat");
  test::make_fifo(m.box.config_home() / "Epic" / "UnrealEngine" / "Install.ini");
  Engines found;
  // Opening a pipe for reading blocks until a writer comes, and none ever does here. The time
  // limit turns such a hang into a failed test.
  ASSERT_TRUE(test::returns_within(std::chrono::seconds(10), [&] { found = discover_engines(); }));
  EXPECT_EQ(found, (Engines{{"5.3", (m.c / "Epic Games" / "UE_5.3").string()}}));
}

// The order shown is registry, launcher's list, Install.ini, drive folders, then the home folder.
// The first spelling of a path is the one kept: UE_5.4 keeps the "/" the launcher wrote, although
// {A} names it without one.
TEST(EngineDiscovery, EverySourceInOrderWithDuplicatesDroppedBeforeAnyFileIsRead) {
  Machine m;
  const stdfs::path launcher_53 = m.c / "Program Files" / "Epic Games" / "UE_5.3";
  const stdfs::path engines = m.box.root() / "d" / "Engines";
  make_engine(launcher_53, 5, 3);
  make_engine(engines / "UE_5.4", 5, 4);
  make_engine(engines / "MyUE", 5, 5);
  make_engine(m.e / "Epic Games" / "UE_5.2", 5, 2);
  // The folder scan wants names that start with "UE_" in this very case. This folder and "Unreal
  // 5.0" hold complete engines yet stay out of the result, and so does the plain file UE_file.
  make_engine(m.e / "Epic Games" / "ue_5.1", 5, 1);
  make_engine(m.e / "Epic Games" / "Unreal 5.0", 5, 0);
  test::write_text(m.e / "Epic Games" / "UE_file", "not a folder");
  make_engine(m.c / "Epic Games" / "UE_4.27", 4, 27);
  make_engine(m.box.home() / "Epic Games" / "UE_5.6", 5, 6);
  make_engine(m.box.root() / "linux" / "UnrealEngine", 5, 4);

  machine_engine_key("5.1", "/gone/UE_5.1");  // taken without a Build.version, named by its key
  // A key with an empty directory adds no row.
  machine_engine_key("Empty", "");
  // Entries with a wrong type, an empty location or a folder without an engine are passed over one
  // by one, without losing the rest. "ue_5.2" is not accepted as an engine name, which is why 5.2
  // appears late in the result, from the folder scan. The last entry repeats UE_5.3 with a "/"
  // added and is dropped as a duplicate.
  launcher_file(m.box,
                json::dump({{"InstallationList",
                             {{{"AppName", "UE_5.3"}, {"InstallLocation", launcher_53.string()}},
                              {{"AppName", "UE_5.4"}, {"InstallLocation", (engines / "UE_5.4").string() + "/"}},
                              {{"AppName", "ue_5.2"}, {"InstallLocation", (m.e / "Epic Games" / "UE_5.2").string()}},
                              {{"AppName", "Fortnite"}, {"InstallLocation", (engines / "MyUE").string()}},
                              {{"AppName", "UE"}, {"InstallLocation", (engines / "MyUE").string()}},
                              {{"AppName", "UE_5.0"}, {"InstallLocation", (m.box.root() / "no-engine").string()}},
                              {{"AppName", "UE_5.9"}, {"InstallLocation", ""}},
                              {{"AppName", "UE_5.9"}, {"InstallLocation", 5}},
                              {{"AppName", 5}, {"InstallLocation", (engines / "MyUE").string()}},
                              {{"AppName", "UE_5.3"}, {"InstallLocation", launcher_53.string() + "/"}}}}}));
  // Spaces, quotes and the closing "/" are stripped from a value, so {B} becomes the plain path of
  // MyUE. {C} and {D} have nothing left after that and add no row, and {F} names a folder that
  // does not exist.
  install_ini(m.box, "{A}=" + (engines / "UE_5.4").string() + "\n" +  // the launcher's, spelled without "/"
                         "{B}=  \"" + (engines / "MyUE").string() + "/\"  \n" + "{C}=\"///\"\n" + "{D}=   \n" +
                         "{E}=" + (m.box.root() / "linux" / "UnrealEngine").string() + "\n" +
                         "{F}=" + (m.box.root() / "nothing-here").string() + "\n");

  // The custom build naming the launcher's engine again is dropped before its Build.version is read.
  int reads = 0;
  platform::fs::add_fault({.ops = static_cast<unsigned>(platform::fs::Op::read),
                           .under = engines / "UE_5.4",
                           .error = 0,
                           .hook = [&](platform::fs::Op, const stdfs::path&) { ++reads; }});
  EXPECT_EQ(discover_engines(), (Engines{
                                    {"5.1", "/gone/UE_5.1"},
                                    {"5.3", launcher_53.string()},
                                    {"5.4", (engines / "UE_5.4").string() + "/"},
                                    {"5.5", (engines / "MyUE").string()},
                                    {"5.4", (m.box.root() / "linux" / "UnrealEngine").string()},
                                    {"4.27", (m.c / "Epic Games" / "UE_4.27").string()},
                                    {"5.2", (m.e / "Epic Games" / "UE_5.2").string()},
                                    {"5.6", (m.box.home() / "Epic Games" / "UE_5.6").string()},
                                }));
  // The one read belongs to the launcher's entry; a second would mean that {A} was opened before
  // it was compared.
  EXPECT_EQ(reads, 1);
}

TEST(EngineDiscovery, ARealLinuxEngineRegisteredInInstallIniIsFound) {
  Machine m;
  const stdfs::path engine = m.box.home() / "UnrealEngine";
  // A fuller Build.version than the other tests use. The patch number is 4 as well, yet the
  // version is "5.4": the fields beyond major and minor do not enter it.
  make_engine(engine, R"({"MajorVersion":5,"MinorVersion":4,"PatchVersion":4,"Changelist":0,)"
                      R"("CompatibleChangelist":0,"IsLicenseeVersion":1,"IsPromotedBuild":0,"BranchName":"UE5"})");
  install_ini(m.box, "{6A0B7F2E-4C71-4B67-9A4A-2D3C7E5B8F10}=" + engine.string() + "\n");
  EXPECT_EQ(discover_engines(), (Engines{{"5.4", engine.string()}}));
}

TEST(EngineDiscovery, BrokenSourcesAreSkippedAndTheRestStillCounts) {
  Machine m;
  make_engine(m.c / "Epic Games" / "UE_5.3", 5, 3);
  // Each text replaces the one before it. The engine comes from the folder scan, so a broken list
  // must neither hide it nor add a row.
  for (const char* launcher : {"", "not json", "\xEF\xBB\xBF{\"InstallationList\":[]}", R"({"InstallationList":{}})",
                               R"({"InstallationList":null})", R"([])", R"({"InstallationList":[1,"x",null]})"}) {
    launcher_file(m.box, launcher);
    EXPECT_EQ(discover_engines(), (Engines{{"5.3", (m.c / "Epic Games" / "UE_5.3").string()}})) << launcher;
  }
  // A drive folder that cannot be listed yields nothing; the others still do.
  platform::fs::add_fault({.ops = static_cast<unsigned>(platform::fs::Op::stat), .under = m.c / "Epic Games"});
  make_engine(m.e / "Epic Games" / "UE_5.2", 5, 2);
  // The fault covers the folder that held UE_5.3, so 5.3 drops out and 5.2 alone remains.
  EXPECT_EQ(discover_engines(), (Engines{{"5.2", (m.e / "Epic Games" / "UE_5.2").string()}}));
}

TEST(EngineDiscovery, MachineSourcesComeFromTheEnvironment) {
  test::Sandbox box;
  set_engine_sources_for_testing(std::nullopt);  // the sandbox's own override, off for this test
  EXPECT_EQ(engine_sources().program_data, box.program_data());
  EXPECT_EQ(engine_sources().user_profile, box.home());
  // Without the variable, program data falls back to a fixed folder.
  box.env().unset("ProgramData");
  EXPECT_EQ(engine_sources().program_data, "/var/lib");
  EXPECT_FALSE(engine_sources().drive_roots.empty());
  EXPECT_EQ(engine_sources().drive_roots.front(), "/");
}

TEST(EngineVersion, BuildVersionIsReadStrictly) {
  test::TempRoot root;
  // The file is optional so that "no file" stays distinct from an empty one. Both numbers must be
  // written as integers within the signed 64-bit range: 9223372036854775807 is kept and one more
  // gives "", as do 3.0 and 3e0, although both equal 3. A byte-order mark or a trailing comma
  // spoils the whole file, while white space after the object does not.
  struct Case {
    const char* what;
    std::optional<std::string> file;
    std::string want;
  } cases[] = {
      {"major, minor and more", R"({"MajorVersion":5,"MinorVersion":3,"PatchVersion":2})", "5.3"},
      {"negative numbers", R"({"MajorVersion":-1,"MinorVersion":0})", "-1.0"},
      {"largest", R"({"MajorVersion":9223372036854775807,"MinorVersion":1})", "9223372036854775807.1"},
      {"above the largest", R"({"MajorVersion":9223372036854775808,"MinorVersion":1})", ""},
      {"fraction", R"({"MajorVersion":5,"MinorVersion":3.0})", ""},
      {"exponent", R"({"MajorVersion":5,"MinorVersion":3e0})", ""},
      {"text", R"({"MajorVersion":5,"MinorVersion":"3"})", ""},
      {"missing minor", R"({"MajorVersion":5})", ""},
      {"null", R"({"MajorVersion":5,"MinorVersion":null})", ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"MajorVersion\":5,\"MinorVersion\":3}", ""},
      {"trailing text", R"({"MajorVersion":5,"MinorVersion":3},)", ""},
      {"white space after it", "{\"MajorVersion\":5,\"MinorVersion\":3}\r\n", "5.3"},
      {"not an object", R"([5,3])", ""},
      {"empty", "", ""},
      {"invalid UTF-8", "{\"MajorVersion\":5,\"MinorVersion\":3,\"B\":\"\xC3\"}", ""},
      {"no file", std::nullopt, ""},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A folder of its own for each case, so that none can read the file an earlier case left.
    auto engine = root / std::to_string(i++);
    stdfs::create_directories(engine);
    // For "no file" the engine folder exists but stays empty.
    if (c.file) make_engine(engine, *c.file);
    EXPECT_EQ(read_engine_version(engine.string()), c.want) << c.what;
  }
}

// The association is returned exactly as written, so " 5.3 " keeps its spaces. A number in place
// of text, a key in other letter case or a file that does not parse gives "".
TEST(EngineVersion, ProjectAssociation) {
  test::TempRoot root;
  struct Case {
    const char* file;
    std::string want;
  } cases[] = {
      {R"({"FileVersion":3,"EngineAssociation":"5.3","Modules":[]})", "5.3"},
      {R"({"EngineAssociation":"{6A0B7F2E-4C71-4B67-9A4A-2D3C7E5B8F10}"})", "{6A0B7F2E-4C71-4B67-9A4A-2D3C7E5B8F10}"},
      {R"({"EngineAssociation":" 5.3 "})", " 5.3 "},
      {R"({"EngineAssociation":""})", ""},
      {R"({"EngineAssociation":5.3})", ""},
      {R"({"engineassociation":"5.3"})", ""},
      {"not json", ""},
      {"\xEF\xBB\xBF{\"EngineAssociation\":\"5.3\"}", ""},
  };
  int i = 0;
  for (const auto& c : cases) {
    auto file = root / (std::to_string(i++) + ".uproject");
    test::write_text(file, c.file);
    EXPECT_EQ(read_engine_association(file), c.want) << c.file;
  }
  // A missing file reads the same as an empty association, so a caller cannot tell them apart by
  // the result.
  EXPECT_EQ(read_engine_association(root / "missing.uproject"), "");

  // Separates a version such as "5.3" from the id of a custom build in braces. Braces rule a text
  // out even around "5.3", and a single number without a dot is not enough.
  EXPECT_TRUE(looks_like_version("5.3"));
  EXPECT_FALSE(looks_like_version("{6A0B7F2E-4C71-4B67-9A4A-2D3C7E5B8F10}"));
  EXPECT_FALSE(looks_like_version("{5.3}"));
  EXPECT_FALSE(looks_like_version("5"));
  EXPECT_FALSE(looks_like_version(""));
}

}  // namespace
}  // namespace hub::installs
