/*
 * Checks how install rows are put together from engines found on the machine, install records in
 * the registry and the builds on the release server. The tests lay out folders and records in a
 * sandbox, then compare whole lists or call the functions for a single row directly. Listing also
 * has a side effect: a record under the plugin's old name becomes a replacement, is kept, or is
 * removed with a log line, so several tests count the records afterwards. File system faults stand
 * for denied access, and a failing release server must still leave the rows.
 */
#include "installs/rows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/text.h"
#include "hubdata/settings.h"
#include "installs/records.h"
#include "installs/status_map.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "support/backend.h"
#include "support/engines.h"
#include "support/harness.h"

namespace hub::installs {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
namespace fs = platform::fs;
using Kind = OldPluginCheck::Kind;
using test::make_engine;
using test::write_descriptor;

// Append this to an engine root as a string, not with the path operator: it starts with a slash,
// so stdfs::path would take it as a rooted path and drop the engine root in front.
const std::string kMarket = "/Engine/Plugins/Marketplace/Kestrip";

std::string s(const stdfs::path& p) { return p.string(); }

// The rows as the page gets them: path, status, and the fields a case looks at.
std::vector<std::string> paths_of(const std::vector<InstallRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.path);
  return out;
}

// Gives an empty text when there is no data folder or no log yet, so a count on it is 0. The
// error_code form of exists keeps a failed lookup from throwing.
std::string hub_log() {
  auto dir = hubdata::hub_data_dir();
  std::error_code ec;
  if (!dir || !stdfs::exists(*dir / "hub.log", ec)) return "";
  return test::read_text(*dir / "hub.log");
}

// The search goes on one character after each hit, so overlapping hits count as well: "aa" is
// found twice in "aaa".
int count_of(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

TEST(InstallRow, FieldsOfADiscoveredEngineWithoutThePlugin) {
  test::FixtureMachine m;
  test::Backend b;
  // Two builds fit this engine. The row must take the higher version together with the size of
  // that same file, 4321 and not 1.
  b.put("Kestrip_v1.5.0_UE5.4.zip", std::string(4321, 'z'));
  b.put("Kestrip_v1.4.2_UE5.4.zip", "z");
  // No install record is written, so the row comes from discovery alone and managed stays false.
  make_engine(m.c / "Epic Games" / "UE_5.4", 5, 4);

  auto rows = list_engine_rows(b.config());
  ASSERT_EQ(rows.size(), 1u);
  const auto& r = rows[0];
  EXPECT_EQ(r.path, s(m.c / "Epic Games" / "UE_5.4") + kMarket);
  EXPECT_EQ(r.ue, "5.4");
  EXPECT_EQ(r.installed, "");
  EXPECT_EQ(r.latest, "1.5.0");
  EXPECT_EQ(r.status, "notinstalled");
  EXPECT_EQ(r.label, "Unreal Engine 5.4");
  EXPECT_TRUE(r.writable);
  EXPECT_FALSE(r.managed);
  EXPECT_EQ(r.auto_status, "");
  EXPECT_EQ(r.download_size, 4321u);
  EXPECT_EQ(r.updated, 0);
  EXPECT_EQ(r.replaces, "");
}

TEST(InstallRow, ASizeAnEarlierListGaveStaysWhenALaterOneListsTheBuildWithout) {
  test::FixtureMachine m;
  test::Backend b;
  b.put("Kestrip_v1.5.0_UE5.4.zip", std::string(4321, 'z'));
  make_engine(m.c / "Epic Games" / "UE_5.4", 5, 4);
  auto rows = list_engine_rows(b.config());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].download_size, 4321u);

  // For the next request only, the same build is listed with null metadata, so the 4321 expected
  // below can only come from what the first call learned.
  b.route({{"path", "/storage/v1/object/list/plugin-releases"},
           {"body", R"([{"name":"Kestrip_v1.5.0_UE5.4.zip","metadata":null}])"},
           {"times", 1}});
  rows = list_engine_rows(b.config());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].latest, "1.5.0");
  EXPECT_EQ(rows[0].download_size, 4321u);
}

TEST(InstallRow, StatusFromTheInstalledAndTheNewestVersion) {
  test::Sandbox box;
  const auto folder = box.root() / "P" / "Plugins" / "Kestrip";
  struct Case {
    std::optional<std::string> installed;
    // No test puts a UE9.9 file on the server. Sizes are remembered by file name for the whole
    // run, so a name used elsewhere could bring a size with it and break the check for 0. The row
    // takes the build as given: the 5.4 passed to install_row is not matched against the name.
    std::optional<BuildChoice> newest;
    const char* status;
  } cases[] = {
      {"1.4.2", BuildChoice{"Kestrip_v1.5.0_UE9.9.zip", "1.5.0"}, "update"},
      {"1.4.2", BuildChoice{"Kestrip_v1.4.2_UE9.9.zip", "1.4.2"}, "current"},
      {"1.4.2", BuildChoice{"Kestrip_v1.4.2.0_UE9.9.zip", "1.4.2.0"}, "current"},
      {"1.4.2", BuildChoice{"Kestrip_v1.3.9_UE9.9.zip", "1.3.9"}, "current"},
      {"1.4.2", std::nullopt, "unknown"},
      {std::nullopt, BuildChoice{"Kestrip_v1.5.0_UE9.9.zip", "1.5.0"}, "notinstalled"},
      {std::nullopt, std::nullopt, "notinstalled"},
  };
  for (const auto& c : cases) {
    // Without this, the descriptor of an earlier case would still give the last two cases an
    // installed version.
    stdfs::remove_all(folder);
    stdfs::create_directories(folder);
    if (c.installed) write_descriptor(folder, *c.installed);
    auto r = install_row(s(folder), "5.4", "Unreal Engine 5.4", c.newest);
    EXPECT_EQ(r.status, c.status) << c.installed.value_or("none") << " / " << (c.newest ? c.newest->version : "none");
    EXPECT_EQ(r.latest, c.newest ? c.newest->version : "");
    EXPECT_EQ(r.download_size, 0u) << "no list answer sized these names";
  }
}

TEST(InstallRow, ManagedWritableAutoAndUpdated) {
  test::Sandbox box;
  const auto folder = box.root() / "Shooter" / "Plugins" / "Kestrip";
  write_descriptor(folder, "1.4.2");
  // The time goes through from_sys because the file clock may count from another epoch. The row
  // reports seconds since 1970, so 1700000000 must come back unchanged.
  stdfs::last_write_time(folder / "Kestrip.uplugin",
                         stdfs::file_time_type::clock::from_sys(std::chrono::sys_seconds(1700000000s)));
  write_install_record(s(box.root() / "Other" / "Plugins" / "Kestrip"), "5.4", "1.4.2");
  // The status is stored under the lowercased path while install_row gets the path as spelled, so
  // the row has to lowercase it in the same way to find the entry.
  set_background_status(text::ascii_lower(s(folder)), "updating");

  auto r = install_row(s(folder), "5.4", "Shooter", std::nullopt);
  EXPECT_EQ(r.updated, 1700000000);
  EXPECT_EQ(r.auto_status, "updating");
  {
    // A descriptor that cannot be read is no version, but its time still shows.
    const int unreadable = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::read), .under = folder});
    auto blind = install_row(s(folder), "5.4", "Shooter", std::nullopt);
    // This fault has to go before the next one is added; with reads still failing,
    // timeless.installed would be empty instead of 1.4.2.
    fs::remove_fault(unreadable);
    EXPECT_EQ(blind.installed, "");
    EXPECT_EQ(blind.updated, 1700000000);
    // One whose time cannot be read shows none.
    const int no_time = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::stat), .under = folder});
    auto timeless = install_row(s(folder), "5.4", "Shooter", std::nullopt);
    fs::remove_fault(no_time);
    EXPECT_EQ(timeless.installed, "1.4.2");
    EXPECT_EQ(timeless.updated, 0);
  }
  EXPECT_FALSE(r.managed) << "only a record of another folder";
  write_install_record(s(box.root() / "SHOOTER" / "plugins" / "Kestrip"), "5.4", "1.4.2");
  EXPECT_TRUE(install_row(s(folder), "5.4", "Shooter", std::nullopt).managed) << "ASCII case is ignored";

  // A descriptor written before 1970 reads as no time.
  stdfs::last_write_time(folder / "Kestrip.uplugin",
                         stdfs::file_time_type::clock::from_sys(std::chrono::sys_seconds(-100s)));
  // A time of -100 has to show as 0, the same value a row has when there is no descriptor or its
  // time cannot be read.
  EXPECT_EQ(install_row(s(folder), "5.4", "Shooter", std::nullopt).updated, 0);

  // The writability probe runs in the nearest existing folder; a folder that refuses writes is not writable.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write), .under = folder.parent_path()});
  EXPECT_FALSE(install_row(s(folder), "5.4", "Shooter", std::nullopt).writable);
  // Nothing of this path exists below the sandbox root, so the root is probed. It lies outside the
  // faulted folder and takes writes, which makes a folder still to be created count as writable.
  EXPECT_TRUE(install_row(s(box.root() / "Gone" / "Plugins" / "Kestrip"), "5.4", "Gone", std::nullopt).writable);
}

TEST(InstallRow, ProjectLabelAndMissing) {
  test::Sandbox box;
  const auto project = box.root() / "Projects" / "Shooter";
  const auto plugin = project / "Plugins" / "Kestrip";
  stdfs::create_directories(plugin);
  // The label is the name of the folder two levels above the plugin folder: from
  // Shooter/Plugins/Kestrip it is Shooter.
  auto r = project_row(s(plugin), "5.4", std::nullopt);
  EXPECT_EQ(r.label, "Shooter");
  EXPECT_EQ(r.status, "notinstalled");

  // It takes the loss of the project folder itself to turn notinstalled into missing. The label
  // stays, as it is read from the path and not from the disk.
  stdfs::remove_all(project);
  r = project_row(s(plugin), "5.4", std::nullopt);
  EXPECT_EQ(r.label, "Shooter");
  EXPECT_EQ(r.status, "missing");

  // Two levels above this path is the root, which has no name, so the label falls back to a fixed
  // word. The root does exist, hence notinstalled, while the relative path below counts as
  // missing.
  EXPECT_EQ(project_row("/Plugins/Kestrip", "5.4", std::nullopt).label, "Project");
  EXPECT_EQ(project_row("/Plugins/Kestrip", "5.4", std::nullopt).status, "notinstalled");
  EXPECT_EQ(project_row("Plugins/Kestrip", "5.4", std::nullopt).status, "missing");
  // The byte FF cannot occur in UTF-8, so the label carries U+FFFD (EF BF BD) in its place. Labels
  // end up in JSON, which needs valid UTF-8.
  EXPECT_EQ(project_row(s(box.root() / "a\xFF" / "Plugins" / "Kestrip"), "", std::nullopt).label, "a\xEF\xBF\xBD");
}

TEST(OldPlugin, WhatTheCheckSaysOfAFolder) {
  test::FixtureMachine m;
  test::EnvGuard env;
  // The /media path below contains this name, so USER is pinned to keep that case independent of
  // who runs the tests.
  env.set("USER", "hub-test-user");
  const auto ue = m.box.root() / "UE";
  const auto market_old = ue / "Engine" / "Plugins" / "Marketplace" / "Ormandel";
  const auto plugins_old = ue / "Engine" / "Plugins" / "Ormandel";
  const auto project_old = m.box.root() / "Shooter" / "Plugins" / "Ormandel";
  // A content of {} is enough, as what makes these folders replaceable is that the descriptor
  // exists. The emptied folder below has none and is left alone.
  for (const auto& d : {market_old, plugins_old, project_old}) test::write_text(d / "Ormandel.uplugin", "{}");
  const auto emptied = m.box.root() / "Emptied" / "Plugins" / "Ormandel";
  stdfs::create_directories(emptied);
  const auto kestrip = ue / "Engine" / "Plugins" / "Marketplace" / "Kestrip";
  stdfs::create_directories(kestrip);

  // The target is set only for replace. An old folder inside an engine, directly in Plugins or in
  // Marketplace, leads to the Marketplace folder of the new name; one inside a project leads to
  // its neighbour in the same Plugins folder. A trailing slash changes nothing.
  struct Case {
    // The listings delete a record when its folder is gone, so that answer is kept narrow. It
    // takes the old name, in any letter case, under a Plugins folder, an absolute path without
    // "..", and a place that can be looked at. A relative path, a drive that is not there, or a
    // missing folder of the new name all give other.
    std::string path;
    OldPluginCheck want;
  } cases[] = {
      {s(market_old), {Kind::replace, s(ue) + kMarket}},
      {s(market_old) + "/", {Kind::replace, s(ue) + kMarket}},
      {s(plugins_old), {Kind::replace, s(ue) + kMarket}},
      {s(project_old), {Kind::replace, s(m.box.root() / "Shooter" / "Plugins" / "Kestrip")}},
      {s(m.box.root() / "SHOOTER" / "plugins" / "ORMANDEL"), {Kind::gone, ""}},
      {s(emptied), {Kind::other, ""}},  // still there, without its descriptor
      {s(m.box.root() / "Deleted" / "Plugins" / "Ormandel"), {Kind::gone, ""}},
      {"/media/hub-test-user/USB/Shooter/Plugins/Ormandel", {Kind::other, ""}},  // an unplugged drive
      {s(m.box.root() / "x" / ".." / "Plugins" / "Ormandel"), {Kind::other, ""}},
      {"Plugins/Ormandel", {Kind::other, ""}},
      {s(m.box.root() / "Ormandel"), {Kind::other, ""}},
      {s(kestrip), {Kind::present, ""}},
      {s(kestrip) + "/", {Kind::present, ""}},
      {s(m.box.root() / "Nope" / "Plugins" / "Kestrip"), {Kind::other, ""}},
      {s(ue), {Kind::other, ""}},
  };
  for (const auto& c : cases) {
    auto got = old_plugin_target(c.path);
    EXPECT_EQ(got.kind, c.want.kind) << c.path;
    EXPECT_EQ(got.target, c.want.target) << c.path;
  }

  // A folder that cannot be looked at is not gone.
  const auto locked = m.box.root() / "Locked" / "Plugins" / "Ormandel";
  // The folder does not exist, so without the fault the answer would be gone. A failed stat proves
  // nothing about that, hence other.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::stat), .under = locked});
  EXPECT_EQ(old_plugin_target(s(locked)).kind, Kind::other);
}

TEST(EngineList, OrderNewestFirstStableWithinAVersionAndRecordsOfOtherEngines) {
  test::FixtureMachine m;
  test::Backend b;
  // The older engine is created first and on the first drive, so neither creation order nor drive
  // order yields the expected list by chance.
  const auto e53 = m.c / "Epic Games" / "UE_5.3";
  const auto e54 = m.e / "Epic Games" / "UE_5.4";
  const auto other54 = m.box.root() / "Custom" / "UE54";
  make_engine(e53, 5, 3);
  make_engine(e54, 5, 4);
  // An empty folder will do, but it has to exist: an engine known only from a record gets a row
  // only while its Kestrip folder is there.
  stdfs::create_directories(other54.string() + kMarket);
  write_install_record(s(other54) + kMarket, "5.4", "1.0");
  // A record of a discovered engine's folder in other letter case adds no row but marks it managed.
  std::string upper = s(e54) + kMarket;
  // Replaces the last 7 characters, the length of Kestrip, with the same letters in capitals, so
  // the record differs from the discovered folder in letter case alone.
  upper.replace(upper.size() - 7, 7, "KESTRIP");
  write_install_record(upper, "5.4", "1.0");
  // An engine record whose Kestrip folder is gone is not shown, and kept.
  write_install_record(s(m.box.root() / "Removed") + kMarket, "5.2", "1.0");
  // A record without an engine version.
  stdfs::create_directories(s(m.box.root() / "NoVersion") + kMarket);
  write_install_record(s(m.box.root() / "NoVersion") + kMarket, "", "1.0");

  // Within 5.4 the discovered engine comes before the one known from a record, then follows 5.3,
  // and the engine without a version goes last.
  auto rows = list_engine_rows(b.config());
  EXPECT_EQ(paths_of(rows), (std::vector<std::string>{s(e54) + kMarket, s(other54) + kMarket, s(e53) + kMarket,
                                                      s(m.box.root() / "NoVersion") + kMarket}));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[0].managed);
  EXPECT_TRUE(rows[1].managed);
  EXPECT_FALSE(rows[2].managed);
  // The version is appended to a fixed text, so an empty one leaves the space at the end.
  EXPECT_EQ(rows[3].label, "Unreal Engine ");
  EXPECT_EQ(rows[3].status, "notinstalled");
  // The four are Custom, the one in capitals, Removed and NoVersion. A missing folder deletes a
  // record only under the old plugin name.
  EXPECT_EQ(read_install_records().size(), 4u);

  // The same machine gives the same list on every call.
  auto again = list_engine_rows(b.config());
  // Comparing the JSON text covers the order of the rows and each field sent to the page in one
  // step.
  EXPECT_EQ(json::dump(to_json(again)), json::dump(to_json(rows)));
}

TEST(EngineList, OldNameRecordsGiveReplacementsAndStaleOnesAreRemovedOnce) {
  test::FixtureMachine m;
  test::EnvGuard env;
  env.set("USER", "hub-test-user");
  test::Backend b;
  const auto ue = m.c / "Epic Games" / "UE_5.4";
  make_engine(ue, 5, 4);
  // This engine is also discovered, so the old record has to fill replaces in the existing row and
  // not add a second row for the same engine.
  const auto old_discovered = ue / "Engine" / "Plugins" / "Ormandel";
  test::write_text(old_discovered / "Ormandel.uplugin", "{}");
  // No engine is made here. The row for it rests on the record alone, which also supplies the
  // version 5.3 and with it the label.
  const auto lone = m.box.root() / "Lone" / "UE";
  const auto old_lone = lone / "Engine" / "Plugins" / "Marketplace" / "Ormandel";
  test::write_text(old_lone / "Ormandel.uplugin", "{}");
  const auto old_project = m.box.root() / "Shooter" / "Plugins" / "Ormandel";
  test::write_text(old_project / "Ormandel.uplugin", "{}");
  const std::string stale = s(m.box.root() / "Deleted" / "UE" / "Engine" / "Plugins" / "Ormandel");
  const std::string unplugged = "/media/hub-test-user/USB/UE/Engine/Plugins/Ormandel";
  // Of these five records, the first three point to folders with a descriptor and become
  // replacements. The stale one is missing from a place that can be looked at and is removed; the
  // one on the absent drive is kept. That leaves four.
  write_install_record(s(old_discovered), "5.4", "0.9");
  write_install_record(s(old_lone), "5.3", "0.9");
  write_install_record(s(old_project), "5.4", "0.9");
  write_install_record(stale, "5.1", "0.9");
  write_install_record(unplugged, "5.1", "0.9");

  // This first listing also does the cleanup, so the log and the records can be checked only after
  // it.
  auto rows = list_engine_rows(b.config());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].path, s(ue) + kMarket);
  EXPECT_EQ(rows[0].replaces, s(old_discovered));
  EXPECT_EQ(rows[1].path, s(lone) + kMarket);
  EXPECT_EQ(rows[1].ue, "5.3");
  EXPECT_EQ(rows[1].label, "Unreal Engine 5.3");
  EXPECT_EQ(rows[1].replaces, s(old_lone));

  const std::string line = "Removed the old install record for " + stale + " (the folder is gone).";
  EXPECT_EQ(count_of(hub_log(), line), 1);
  std::vector<std::string> kept;
  for (const auto& r : read_install_records()) kept.push_back(r.plugin_dir);
  EXPECT_EQ(kept.size(), 4u);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), stale), 0);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), unplugged), 1) << "the unplugged drive's record stays";

  // The same stale record again in this run: removed, but the line is not written twice.
  write_install_record(stale, "5.1", "0.9");
  // Called for its cleanup alone: the records fall from five back to four, while the log still
  // holds a single line for this path.
  list_engine_rows(b.config());
  EXPECT_EQ(count_of(hub_log(), line), 1);
  EXPECT_EQ(read_install_records().size(), 4u);

  // The project's replacement is listed by the project list only.
  auto projects = list_project_rows(b.config());
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0].path, s(m.box.root() / "Shooter" / "Plugins" / "Kestrip"));
  EXPECT_EQ(projects[0].label, "Shooter");
  EXPECT_EQ(projects[0].replaces, s(old_project));
}

TEST(EngineList, NoListingDeletesARecordOfAFolderThatExists) {
  test::FixtureMachine m;
  test::Backend b;
  const auto old_dir = m.box.root() / "UE" / "Engine" / "Plugins" / "Ormandel";
  stdfs::create_directories(old_dir);  // there, without its descriptor
  const auto locked = m.box.root() / "Locked" / "Plugins" / "Ormandel";
  // This folder really exists. The fault added further down hides that from the check, which must
  // then treat it neither as gone nor as replaceable.
  stdfs::create_directories(locked);
  write_install_record(s(old_dir), "5.4", "0.9");
  write_install_record(s(locked), "5.4", "0.9");
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::stat), .under = locked});  // access denied
  // Both lists are run before the records are counted, so a deletion by either of them would show.
  EXPECT_TRUE(list_engine_rows(b.config()).empty());
  EXPECT_TRUE(list_project_rows(b.config()).empty());
  EXPECT_EQ(read_install_records().size(), 2u);
}

TEST(EngineList, AStaleRecordThatCannotBeRemovedIsLoggedAndTheListStillComes) {
  test::FixtureMachine m;
  test::Backend b;
  make_engine(m.c / "Epic Games" / "UE_5.4", 5, 4);
  const std::string stale = s(m.box.root() / "Deleted" / "Plugins" / "Ormandel");
  write_install_record(stale, "5.4", "0.9");
  // Added after the record is written, as that write goes to this same hive. Reading still works,
  // so the listing finds the record and fails only when it tries to remove it.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write),
                 .under = platform::registry::hive_root(platform::registry::Hive::local_machine)});
  EXPECT_EQ(list_engine_rows(b.config()).size(), 1u);
  // The expected text runs up to the line end, so the hive and the system's reason have to be in
  // the message, and the line may appear only once.
  EXPECT_EQ(count_of(hub_log(), "Skipped the old install record for " + stale +
                                    " (the folder is gone, but the record could not be removed: HKLM: Access is "
                                    "denied. (os error 5)).\n"),
            1);
  // A failed removal leaves the record whole, and the discovered engine above still gets its row.
  EXPECT_EQ(read_install_records().size(), 1u);
}

TEST(ProjectList, RecordOrderMissingAndNotInstalledInBothHives) {
  test::FixtureMachine m;
  test::Backend b;
  // The body lengths serve as download sizes: 7 bytes for the 5.4 build, 2 for the 5.3 one.
  b.put("Kestrip_v1.5.0_UE5.4.zip", "1234567");
  b.put("Kestrip_v1.4.9_UE5.3.zip", "12");
  const auto shooter = m.box.root() / "Projects" / "Shooter";
  const auto racer = m.box.root() / "Projects" / "Racer";
  const auto gone = m.box.root() / "Projects" / "Gone";
  write_descriptor(shooter / "Plugins" / "Kestrip", "1.4.2");
  // Only the Plugins folder is made, so Racer is a project without the plugin and reads
  // notinstalled. Nothing is made for Gone, which reads missing.
  stdfs::create_directories(racer / "Plugins");
  write_install_record(s(shooter / "Plugins" / "Kestrip"), "5.4", "1.4.2");
  // The machine hive refuses writes: the next records land in the user's.
  fs::add_fault({.ops = fs::Op::create_dir | fs::Op::write,
                 .under = platform::registry::hive_root(platform::registry::Hive::local_machine).parent_path()});
  write_install_record(s(racer / "Plugins" / "Kestrip"), "5.4", "1.4.2");
  write_install_record(s(gone / "Plugins" / "Kestrip"), "5.3", "1.4.2");
  write_install_record(s(m.box.root() / "Other" / "Plugins" / "Something"), "5.3", "1.4.2");  // not a plugin folder

  auto rows = list_project_rows(b.config());
  // The record in the machine hive comes first, then those in the user's. There Gone stands before
  // Racer although it was written later, so the order of writing does not decide.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].label, "Shooter");
  EXPECT_EQ(rows[0].status, "update");
  EXPECT_EQ(rows[0].latest, "1.5.0");
  EXPECT_EQ(rows[0].download_size, 7u);
  EXPECT_TRUE(rows[0].managed);
  EXPECT_EQ(rows[1].label, "Gone");
  EXPECT_EQ(rows[1].status, "missing");
  EXPECT_EQ(rows[1].latest, "1.4.9") << "each row takes the newest build of its own engine version";
  EXPECT_EQ(rows[2].label, "Racer");
  EXPECT_EQ(rows[2].status, "notinstalled");
  EXPECT_EQ(rows[2].latest, "1.5.0");
  // A project without the plugin still shows the build it could get and its size, chosen by the
  // engine version in its record.
  EXPECT_EQ(rows[2].download_size, 7u);
  EXPECT_TRUE(rows[2].managed);
  EXPECT_TRUE(list_engine_rows(b.config()).empty()) << "project records never become engine rows";
}

TEST(Lists, TheReleaseServerFailingStillGivesRowsWithinTheLimit) {
  test::FixtureMachine m;
  test::Backend b;
  b.put("Kestrip_v1.5.0_UE5.4.zip", "1234567");
  make_engine(m.c / "Epic Games" / "UE_5.4", 5, 4);
  // Both folders hold 1.4.2 while the server has 1.5.0, so a list that got through would give
  // update. The expected unknown therefore shows that the failure was met and not taken for
  // current.
  write_descriptor(m.c / "Epic Games" / "UE_5.4" / "Engine" / "Plugins" / "Marketplace" / "Kestrip", "1.4.2");
  const auto project = m.box.root() / "P" / "Plugins" / "Kestrip";
  write_descriptor(project, "1.4.2");
  write_install_record(s(project), "5.4", "1.4.2");

  const std::string list = "/storage/v1/object/list/plugin-releases";
  struct Case {
    const char* what;
    json::Value route;
  } cases[] = {
      {"unreachable", nullptr},
      {"slow past the limit", {{"path", list}, {"delay_ms", 5000}}},
      {"503", {{"path", list}, {"status", 503}}},
      {"404 of a missing bucket", {{"path", list}, {"status", 404}, {"json", {{"error", "not_found"}}}}},
      {"garbage", {{"path", list}, {"body", "<html>"}}},
  };
  for (auto& c : cases) {
    auto config = b.config();
    if (c.route.is_null())
      config.backend_url = "https://127.0.0.1:1";
    else {
      // Each case asks for the list twice, once for engines and once for projects. With a single
      // use, the second request would reach the backend's own list and give update.
      c.route["times"] = 2;
      b.route(c.route);
    }
    auto start = std::chrono::steady_clock::now();
    auto engines = list_engine_rows(config, 300ms);
    auto projects = list_project_rows(config, 300ms);
    // One bound covers both calls of 300 ms each, and it still lies below a single delay of 5000
    // ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.what;
    for (const auto* rows : {&engines, &projects}) {
      ASSERT_EQ(rows->size(), 1u) << c.what;
      EXPECT_EQ((*rows)[0].status, "unknown") << c.what;
      EXPECT_EQ((*rows)[0].latest, "") << c.what;
      // Other tests may have had this build's size remembered, but with no build chosen there is
      // no file name to look it up by.
      EXPECT_EQ((*rows)[0].download_size, 0u) << c.what;
      EXPECT_EQ((*rows)[0].installed, "1.4.2") << c.what;
    }
  }
}

TEST(ListCommands, AnswerArraysOfRowsWithTwelveKeysAndNoNull) {
  test::FixtureMachine m;
  test::Backend b;
  test::Harness h;
  h.config = b.config();

  // Run before any engine or record exists: the answer has to be an empty array, not null or an
  // error.
  for (const char* command : {"list_engines", "list_projects"}) {
    auto a = h.call(command);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(json::dump(*a), "[]") << command;
  }

  make_engine(m.c / "Epic Games" / "UE_5.4", 5, 4);
  // The project folder is never created and the record carries no engine version, which gives the
  // missing status and the empty ue and latest in the full row compared at the end.
  write_install_record(s(m.box.root() / "P" / "Plugins" / "Kestrip"), "", "1.0");
  for (const char* command : {"list_engines", "list_projects"}) {
    auto a = h.call(command);
    ASSERT_TRUE(a) << a.error();
    ASSERT_EQ(a->size(), 1u) << command;
    std::vector<std::string> keys;
    for (auto it = (*a)[0].begin(); it != (*a)[0].end(); ++it) {
      keys.push_back(it.key());
      // A value that is not known goes out as an empty string or 0, so each key keeps its type for
      // the page.
      EXPECT_FALSE(it.value().is_null()) << command << " " << it.key();
    }
    // The expected order is not alphabetical, so this also checks that the keys stay in the order
    // in which the row writes them.
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "ue", "installed", "latest", "status", "label", "writable",
                                              "managed", "auto", "download_size", "updated", "replaces"}));
  }
  auto projects = h.call("list_projects");
  // Writable is true although folder P does not exist, since the probe climbs to the nearest
  // existing folder, the sandbox root. Managed is true because the record names this very folder.
  EXPECT_EQ(json::dump((*projects)[0]), json::dump({{"path", s(m.box.root() / "P" / "Plugins" / "Kestrip")},
                                                    {"ue", ""},
                                                    {"installed", ""},
                                                    {"latest", ""},
                                                    {"status", "missing"},
                                                    {"label", "P"},
                                                    {"writable", true},
                                                    {"managed", true},
                                                    {"auto", ""},
                                                    {"download_size", 0},
                                                    {"updated", 0},
                                                    {"replaces", ""}}));
}

}  // namespace
}  // namespace hub::installs
