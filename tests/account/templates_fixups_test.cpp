/*
 * Runs the fix-ups for an unpacked template project and checks the files, the install records and
 * the note they leave. The path is fixed: switch_off_dev_settings edits the config, its result
 * goes into adapt_template_project, which updates the plugin copy and removes debug symbols, and
 * that result goes to record_template_plugin. A step that fails does not stop the ones after it;
 * it adds a sentence to the note instead. The last test covers the clean-up at start, which uses
 * process ids in file names to tell ended jobs from running ones.
 */
#include "account/templates_fixups.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "installs/records.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "support/plugin_fixture.h"
#include "support/temp_root.h"

namespace hub::account {
namespace {

namespace fs = platform::fs;
using namespace std::chrono_literals;
using test::ZipEntry;

// Keys match by exact case and the value in any case. A changed line is rebuilt as key=False,
// which drops indentation, spacing and any comment. A "true" after the semicolon counts as well:
// "bDevPowerMode=False ; was true once" is reported as changed and loses its comment.
TEST(TemplateConfigLine, OnlyTheTwoKeysSetToTrueAreSwitchedOff) {
  struct Case {
    const char* line;
    const char* result;  // nullptr: unchanged
  } cases[] = {
      {"bDevPowerMode=True", "bDevPowerMode=False"},
      {"  bExposeMcpToExternalCallers  =  TRUE ; on for testing", "bExposeMcpToExternalCallers=False"},
      {"bDevPowerMode=False ; was true once", "bDevPowerMode=False"},
      {"bDevPowerMode=False", nullptr},
      {"bDevPowerMode=1", nullptr},
      {"bdevpowermode=True", nullptr},
      {";bDevPowerMode=True", nullptr},
      {"+bDevPowerMode=True", nullptr},
      {"bDevPowerMode True", nullptr},
      {"bOtherSetting=True", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto [line, changed] = switch_off_dev_setting(c.line);
    EXPECT_EQ(changed, c.result != nullptr) << c.line;
    // An unchanged line must come back exactly as it went in.
    EXPECT_EQ(line, c.result ? c.result : c.line) << c.line;
  }
}

// A placed project, and a release store that may publish builds.
struct Project {
  test::Sandbox box;
  test::PluginReleases releases;
  // Initialised from releases, which must therefore be declared before it.
  context::BuildConfig config = releases.config();
  installs::InstallOptions quick;
  std::filesystem::path folder = box.root() / "Projects" / "Forest";
  std::filesystem::path ini = folder / "Config" / "DefaultOrmandel.ini";
  std::filesystem::path plugin = folder / "Plugins" / "Kestrip";

  Project() {
    test::make_project(folder, "Forest", "5.4");
    // Short limits, so that an update that cannot get its data fails within seconds.
    quick.download.connect_limit = 2s;
    quick.download.low_speed_time = 1s;
    quick.release_list_limit = 5s;
  }
  void carry_plugin(const std::string& version) {
    test::put_plugin(plugin, version);
    // One symbol file beyond the plugin's own, which is why the notes of tests that keep the copy
    // speak of 1 removed file.
    test::write_text(plugin / "Binaries/Win64/A.pdb", "s");
  }
  // As the job runs the fix-ups, with the project standing where it is unpacked: the record last.
  std::string adapt(const std::string& engine = "5.4") {
    // The config is switched as an argument, so it is done before the adaptation starts, and its
    // sentence comes first in the note.
    auto adapted = adapt_template_project(config, folder, engine, switch_off_dev_settings(folder), quick);
    record_template_plugin(folder, engine, adapted);
    return adapted.note;
  }
  std::optional<installs::InstallRecord> record() {
    for (auto& r : installs::read_install_records())
      if (r.plugin_dir == plugin.string()) return r;
    return std::nullopt;
  }
};

// One changed line rewrites the whole file: lines that ended in LF, and a last line without an
// end, all get CRLF. With nothing to switch, LF stays LF. A byte that is not UTF-8 leaves the file
// alone even though it contains a matching key.
TEST(TemplateFixups, TheConfigIsRewrittenWithCrLfOnlyWhenALineChanged) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;  // "" when the file stays as it was
  } cases[] = {
      {"crlf", "[S]\r\nbDevPowerMode=True\r\nbOther=True\r\n", "[S]\r\nbDevPowerMode=False\r\nbOther=True\r\n"},
      {"lf without an end", "[S]\nbExposeMcpToExternalCallers=true", "[S]\r\nbExposeMcpToExternalCallers=False\r\n"},
      {"nothing to switch", "[S]\nbDevPowerMode=False\nbOther=True\n", ""},
      {"not utf-8", "[S]\nbDevPowerMode=True\n\xff\n", ""},
  };
  for (const auto& c : cases) {
    Project p;
    test::write_text(p.ini, c.before);
    std::string note = p.adapt();
    EXPECT_EQ(note, c.after.empty() ? "" : "Developer-only Kestrip settings in the project config were switched off.")
        << c.what;
    EXPECT_EQ(test::read_text(p.ini), c.after.empty() ? c.before : c.after) << c.what;
    // The config is the sole entry, so the rewrite left no temporary file behind.
    EXPECT_EQ(fs::list_dir(p.ini.parent_path())->size(), 1u) << c.what;
  }
  // Neither a config nor a plugin folder exists here, which is no error and gives an empty note.
  Project none;
  EXPECT_EQ(none.adapt(), "");
  // A project without the plugin never asks for the release list.
  EXPECT_TRUE(none.releases.backend.requests().empty());
}

TEST(TemplateFixups, AFailedConfigRewriteLeavesTheFileAndSaysSo) {
  // The new content is written beside the config and renamed over it, so either step can fail. In
  // both cases the old file must be whole and the temporary one gone.
  for (fs::Op op : {fs::Op::write, fs::Op::rename}) {
    Project p;
    test::write_text(p.ini, "bDevPowerMode=True\n");
    int fault = fs::add_fault({.ops = static_cast<unsigned>(op), .under = p.ini.parent_path()});
    std::string note = p.adapt();
    // Lifted before the checks so that a failing one cannot leave it active for the next round.
    fs::remove_fault(fault);
    EXPECT_EQ(note,
              "Developer-only Kestrip settings in the project config could not be switched off (Permission denied "
              "(os error 13)). Set bExposeMcpToExternalCallers and bDevPowerMode to False in "
              "Config\\DefaultOrmandel.ini before you open the project.");
    EXPECT_EQ(test::read_text(p.ini), "bDevPowerMode=True\n");
    EXPECT_EQ(*fs::list_dir(p.ini.parent_path()), std::vector<std::string>{"DefaultOrmandel.ini"});
  }
  // A file that cannot be read is no config to switch: no note.
  Project unreadable;
  test::write_text(unreadable.ini, "bDevPowerMode=True\n");
  int fault = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::read), .under = unreadable.ini});
  EXPECT_EQ(unreadable.adapt(), "");
  fs::remove_fault(fault);
}

TEST(TemplateFixups, ThePluginCopyIsUpdatedEvenWhenCurrentAndItsSymbolsRemoved) {
  Project p;
  test::write_text(p.ini, "bDevPowerMode=True\r\n");
  p.carry_plugin("1.5.0");
  auto entries = test::plugin_build_entries("1.5.0");
  // Covers upper case and a deeper folder. These three come with the new build; the A.pdb that
  // carry_plugin wrote goes with the replaced copy, which is why the note says 3 and not 4.
  for (const char* pdb : {"Kestrip/Binaries/A.pdb", "Kestrip/Binaries/B.PDB", "Kestrip/Binaries/Deep/C.pdb"})
    entries.push_back({pdb, "symbols"});
  p.releases.publish("1.5.0", "5.4", entries);
  // A higher version for another engine must not be chosen: the latest for 5.4 stays 1.5.0, the
  // version the project already has.
  p.releases.publish("1.6.0", "5.3");
  // Called step by step instead of through adapt(), so that the records can be looked at before
  // record_template_plugin runs.
  auto adapted = adapt_template_project(p.config, p.folder, "5.4", switch_off_dev_settings(p.folder), p.quick);
  EXPECT_EQ(adapted.note,
            "Developer-only Kestrip settings in the project config were switched off. Kestrip in this project was "
            "updated to 1.5.0 (the latest build for UE 5.4). Removed 3 debug symbol file(s) from Plugins\\Kestrip.");
  EXPECT_EQ(test::tree(p.plugin), test::build_tree("1.5.0"));
  // The project is not at its name yet: the update's own record of the copy is gone again.
  EXPECT_EQ(installs::read_install_records(), std::vector<installs::InstallRecord>{});
  // Writes the record for good, using the outcome of the adaptation.
  record_template_plugin(p.folder, "5.4", adapted);
  ASSERT_TRUE(p.record());
  EXPECT_EQ(p.record()->ue, "5.4");
}

TEST(TemplateFixups, WithoutABuildTheCopyStaysAndIsRecorded) {
  struct Case {
    const char* engine;
    bool list_readable;
    const char* note;
  } cases[] = {
      {"5.4", true, "No Kestrip build exists for UE 5.4 yet, so the project keeps the Kestrip copy it came with."},
      {"", true, "No Kestrip build exists for UE ? yet, so the project keeps the Kestrip copy it came with."},
      {"5.4", false, "The Kestrip release list could not be read, so the project keeps the Kestrip copy it came with."},
  };
  for (const auto& c : cases) {
    Project p;
    p.carry_plugin("1.2.0");
    // Keeps the list from being empty, so the first two cases fail on the engine and not for want
    // of releases.
    p.releases.publish("1.6.0", "5.3");
    if (!c.list_readable)
      p.releases.backend.route({{"path", "/storage/v1/object/list/plugin-releases"}, {"status", 500}});
    // The symbols are removed even though no update took place.
    EXPECT_EQ(p.adapt(c.engine), std::string(c.note) + " Removed 1 debug symbol file(s) from Plugins\\Kestrip.")
        << c.engine;
    EXPECT_EQ(test::read_text(p.plugin / "Binaries/Linux/libKestrip.so"), "build 1.2.0");
    auto record = p.record();
    ASSERT_TRUE(record) << c.note;
    // An unknown engine appears as "?" in the note but is recorded as an empty string.
    EXPECT_EQ(record->ue, c.engine);
    EXPECT_EQ(installs::plugin_version_at(p.plugin.string()), "1.2.0");
  }
}

TEST(TemplateFixups, AFailedUpdateKeepsTheCopyAndSaysWhy) {
  Project p;
  p.carry_plugin("1.2.0");
  auto name = p.releases.publish("1.5.0", "5.4");
  // Overwrites the published signature, so the build is found and the update then fails on
  // verification.
  p.releases.backend.put(name + ".minisig", "not a signature");
  std::string note = p.adapt();
  EXPECT_TRUE(note.starts_with("Kestrip in this project could not be updated (")) << note;
  // The reason inside the brackets is left open; the text around it is fixed. The symbol clean-up
  // still runs on the kept copy.
  EXPECT_TRUE(note.find("); it keeps the copy it came with. Removed 1 debug symbol file(s)") != std::string::npos)
      << note;
  EXPECT_EQ(test::read_text(p.plugin / "Binaries/Linux/libKestrip.so"), "build 1.2.0");
}

TEST(TemplateFixups, ALinkInThePluginTreeKeepsEverySymbolFile) {
  Project p;
  p.carry_plugin("1.2.0");
  // One symbolic link anywhere in the tree calls off the whole clean-up, even for A.pdb, which
  // lies outside the link. The note then has no sentence about removed files.
  std::filesystem::create_symlink("/etc", p.plugin / "Binaries" / "etc");
  p.releases.publish("1.6.0", "5.3");
  EXPECT_EQ(p.adapt(""), "No Kestrip build exists for UE ? yet, so the project keeps the Kestrip copy it came with.");
  EXPECT_TRUE(fs::exists(p.plugin / "Binaries/Win64/A.pdb"));
}

// At start, the records that killed jobs left for copies that are not there go: one written for a
// project's folder before a move that never came (its note names it), and one of a copy in the
// working folder of a job that has ended. A project the user deleted keeps its record, and so does
// what a running job has in hand.
TEST(TemplateFixups, AtStartTheRecordsKilledJobsLeftForCopiesNotThereAreForgotten) {
  test::Sandbox box;
  const auto parent = box.root() / "Projects";
  const auto downloads = parent / ".kestrip-hub-downloads";
  const std::string gone = test::ended_pid();
  // The test's own process is certainly alive, so its id plays the running job in the table.
  const std::string self = std::to_string(platform::current_process_id());
  auto plugin_in = [&](const std::string& project) { return (parent / project / "Plugins/Kestrip").string(); };
  auto copy_in = [&](const std::string& work) { return (downloads / work / "Forest/Plugins/Kestrip").string(); };
  // Each row differs in whether the copy stands and whose process id the note or working folder
  // carries. In a project folder, a record goes when the copy is missing and an ended job's note
  // names it. In a working folder, the ended job alone decides, whether the copy is there or not.
  struct Left {
    const char* what;
    std::string plugin;
    bool there;        // the Kestrip folder stands
    std::string note;  // a note naming it in the download folder
    bool stays;
  };
  const Left left[] = {
      {"a project never placed", plugin_in("Placed"), false, ".placing-" + gone + "-0", false},
      {"a project the user deleted", plugin_in("Deleted"), false, "", true},
      {"a project placed before the kill", plugin_in("Live"), true, ".placing-" + gone + "-1", true},
      {"a project a running job is placing", plugin_in("Busy"), false, ".placing-" + self + "-0", true},
      {"a copy in an ended job's working folder", copy_in(".extract-" + gone + "-1-0"), true, "", false},
      {"a copy in a running job's working folder", copy_in(".extract-" + self + "-1-0"), true, "", true},
      {"a copy in a working folder that is gone", copy_in(".extract-" + gone + "-2-0"), false, "", false},
  };
  std::vector<std::string> staying;
  for (const auto& l : left) {
    installs::write_install_record(l.plugin, "5.4", "1.0");
    if (l.there) test::put_plugin(l.plugin, "1.0");
    // The note's text is the plugin path, which ties it to its record; the process id is in the
    // file name.
    if (!l.note.empty()) test::write_text(downloads / l.note, l.plugin);
    if (l.stays) staying.push_back(l.plugin);
  }
  forget_unplaced_template_records();
  std::vector<std::string> kept;
  for (const auto& r : installs::read_install_records()) kept.push_back(r.plugin_dir);
  // The order of the records is not part of the check, so both lists are sorted before they are
  // compared.
  std::sort(kept.begin(), kept.end());
  std::sort(staying.begin(), staying.end());
  EXPECT_EQ(kept, staying);
  // Notes of ended jobs are cleared even where the record stays, as for "Live". The running job
  // still needs its own.
  EXPECT_EQ(test::entries_starting(downloads, ".placing-"), std::vector<std::string>{".placing-" + self + "-0"});
}

}  // namespace
}  // namespace hub::account
