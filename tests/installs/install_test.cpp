#include "installs/install.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "installs/archive.h"
#include "installs/records.h"
#include "platform/fs.h"
#include "platform/spawn.h"
#include "support/file_size_limit.h"
#include "support/harness.h"
#include "support/plugin_fixture.h"
#include "support/temp_root.h"

namespace hub::installs {
namespace {

namespace fs = platform::fs;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using test::ZipEntry;

// Fault masks are plain unsigned bit sets, so the enum values are cast once here and can then be
// joined with | in a fault's ops.
constexpr unsigned kRename = static_cast<unsigned>(fs::Op::rename);
constexpr unsigned kWrite = static_cast<unsigned>(fs::Op::write);
constexpr unsigned kCreateDir = static_cast<unsigned>(fs::Op::create_dir);

// A build of that version whose Kestrip folder lacks its Kestrip.uplugin (the second entry).
std::vector<ZipEntry> build_without_descriptor(const std::string& version) {
  auto entries = test::plugin_build_entries(version);
  entries.erase(entries.begin() + 1);
  return entries;
}

// A machine with one engine and one project, and a release store serving signed builds.
struct Scene {
  // Members are initialized in declaration order. The paths below call box.root() and config calls
  // releases.config(), so box and releases must stay above them.
  test::Sandbox box;
  test::PluginReleases releases;
  context::BuildConfig config = releases.config();
  // Short limits for tests that wait for a timeout. Without them the stalled download below would
  // hold the suite for as long as the normal limits allow.
  InstallOptions quick;
  stdfs::path engine = box.root() / "UE_5.4";
  stdfs::path engine_plugin = engine / "Engine/Plugins/Marketplace/Kestrip";
  stdfs::path project = box.root() / "Shooter";
  stdfs::path project_plugin = project / "Plugins/Kestrip";

  Scene() {
    test::make_engine(engine, 5, 4);
    test::make_project(project, "Shooter", "5.4");
    quick.download.connect_limit = 2s;
    quick.download.low_speed_time = 1s;
    quick.release_list_limit = 5s;
  }
  Result<std::string> install(const stdfs::path& p, const std::string& ue = "5.4") {
    return install_plugin(config, p.string(), ue, quick);
  }
  // Temporary and working folders that should never outlive an install.
  std::vector<std::string> leftovers() {
    auto out = test::entries_starting(box.root() / "tmp", "kestrip_");
    for (const auto& dir : {engine / "Engine", engine / "Engine/Plugins/Marketplace", project, project / "Plugins"})
      for (auto& n : test::entries_starting(dir, ".kestrip-")) out.push_back(n);
    return out;
  }
  std::string build_path(const std::string& name) { return "/storage/v1/object/public/plugin-releases/" + name; }
  // With the release list answering again, the engine's next install puts the new build in and
  // leaves nothing behind.
  void next_install_goes_through() {
    releases.backend.control({{"op", "routes_clear"}});
    releases.publish("2.0", "5.4");
    auto ok = install(engine_plugin);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(test::tree(engine_plugin), test::build_tree("2.0"));
    EXPECT_TRUE(leftovers().empty());
  }
};

TEST(InstallPlugin, InstallsIntoAProjectWithoutAPluginsFolder) {
  Scene s;
  // The newer build is published first on purpose: picking the last one published would answer
  // 1.3.0 and fail here.
  s.releases.publish("1.4.2", "5.4");
  s.releases.publish("1.3.0", "5.4");
  auto r = s.install(s.project_plugin);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "1.4.2");
  EXPECT_EQ(test::tree(s.project_plugin), test::build_tree("1.4.2"));
  // A record holds the plugin path and the engine version it was installed for, not the plugin
  // version.
  EXPECT_EQ(read_install_records(), (std::vector<InstallRecord>{{s.project_plugin.string(), "5.4"}}));
  EXPECT_TRUE(s.leftovers().empty());
}

TEST(InstallPlugin, UpdatesAnEngineToTheBuildAsNamed) {
  Scene s;
  test::put_plugin(s.engine_plugin, "1.0");
  // The version comes from the file name; the descriptor inside is not compared with it.
  auto entries = test::plugin_build_entries("2.0");
  // Entry 1 is Kestrip.uplugin. The tests that erase begin() + 1 rely on the same order, so a
  // change to plugin_build_entries must keep the descriptor there.
  entries[1].data = R"({"VersionName":"9.9"})";
  s.releases.publish("2.0", "5.4", entries);
  auto r = s.install(s.engine_plugin);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "2.0");
  auto t = test::tree(s.engine_plugin);
  // The fixture puts a file named after the version into each build. If an update merged into the
  // old folder instead of replacing it, the 1.0 file would still be present.
  EXPECT_EQ(t.count("Config/Build-1.0.ini"), 0u);
  EXPECT_EQ(t.count("Config/Build-2.0.ini"), 1u);
  // This reads the descriptor on disk, hence 9.9, while the install answered 2.0 from the file
  // name.
  EXPECT_EQ(plugin_version_at(s.engine_plugin.string()), "9.9");
  EXPECT_TRUE(s.leftovers().empty());
}

TEST(InstallPlugin, RefusesBeforeAnyNetworkAccess) {
  Scene s;
  s.releases.publish("1.0", "5.4");
  auto marketplace = s.engine / "Engine/Plugins/Marketplace";
  ASSERT_TRUE(fs::create_directories(marketplace));
  // The write fault sits on the parent of the plugin folder, and the expected NOT_WRITABLE text
  // names that parent too. The folder is created first so that the refusal comes from the fault
  // and not from a missing directory.
  fs::add_fault({.ops = kWrite, .under = marketplace});
  struct Case {
    std::string path, ue, text;
  } cases[] = {
      {(s.project / "Plugins/Other").string(), "5.4",
       "Not updating " + (s.project / "Plugins/Other").string() +
           ": Kestrip only installs into a folder named Kestrip under a project's Plugins or an engine's "
           "Engine\\Plugins\\Marketplace."},
      {"Plugins/Kestrip", "5.4",
       "Not updating Plugins/Kestrip: Kestrip only installs into a folder named Kestrip under a project's Plugins or "
       "an engine's Engine\\Plugins\\Marketplace."},
      {s.engine_plugin.string(), "", "No Unreal Engine version recorded for this install."},
      {s.engine_plugin.string(), "5.4", "NOT_WRITABLE:" + marketplace.string()},
      {s.engine_plugin.string() + "/", "5.4", "NOT_WRITABLE:" + marketplace.string()},
  };
  // The last case differs from the one before only by a trailing slash. In std::filesystem the
  // parent of "a/Kestrip/" is "a/Kestrip", so a plain parent_path() would name the wrong folder;
  // both forms must give the same text.
  for (const auto& c : cases) {
    auto r = install_plugin(s.config, c.path, c.ue, s.quick);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.text);
  }
  // A build is published and would be found, so an empty request log shows that these refusals
  // come before the release list is asked for.
  EXPECT_TRUE(s.releases.backend.requests().empty());
}

TEST(InstallPlugin, NeedsAReadableListWithABuildForTheEngineAsWritten) {
  Scene s;
  s.releases.publish("1.0", "5.3");
  s.releases.publish("1.0", "5.4");
  // "5.4.0" must not match the 5.4 build: versions are compared as written, with no trimming of a
  // trailing zero. "5.5" simply has no build.
  for (const std::string ue : {"5.5", "5.4.0"}) {
    auto r = s.install(s.project_plugin, ue);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No Kestrip build is available for Unreal Engine " + ue + " yet.");
  }
  // Overrides the list address only. A server error has to read as an unreachable server, not as
  // "no build available".
  s.releases.backend.route({{"path", "/storage/v1/object/list/plugin-releases"}, {"status", 500}});
  auto r = s.install(s.project_plugin);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not reach the release server. Check your connection and try again.");
  // None of the three failed installs may create the Plugins folder; it is made only once there is
  // something to install.
  EXPECT_FALSE(fs::exists(s.project / "Plugins"));
}

TEST(InstallPlugin, DownloadAndSignatureFailuresChangeNothing) {
  Scene s;
  test::put_plugin(s.engine_plugin, "1.0");
  const auto before = test::tree(s.engine_plugin);
  const std::string name = test::PluginReleases::build_name("2.0", "5.4");
  // Built from the same entries that publish() uses below. The case signed for another name needs
  // a signature that fits the stored file, otherwise it would stop at the mismatch text, so
  // zip_data has to give the same bytes for the same entries.
  const std::string bytes = test::zip_data(test::plugin_build_entries("2.0"));
  test::SigningKey stranger;
  struct Case {
    const char* what;
    // Runs after a good release has been published, so it spoils exactly one part of it.
    std::function<void()> arrange;
    std::string text;  // ends in "*": the start of the text
  };
  auto& b = s.releases.backend;
  const Case cases[] = {
      {"build missing",
       [&] {
         b.route({{"path", s.build_path(name)}, {"status", 404}, {"json", {{"error", "not_found"}}}});
       },
       "Download failed: unexpected status 404."},
      {"stalled download",
       [&] {
         b.route({{"path", s.build_path(name)}, {"body_size", 100000}, {"stall_after", 500}});
       },
       "Download failed: Operation too slow*"},
      {"signature missing", [&] { b.remove(name + ".minisig"); },
       "Could not verify " + name + ": its signature could not be downloaded (status 404)."},
      {"malformed signature", [&] { b.put(name + ".minisig", "untrusted comment: x\n"); },
       "Could not verify " + name + ": its signature is not a minisign signature."},
      {"foreign key", [&] { b.put(name + ".minisig", stranger.sign(bytes, name)); },
       "Could not verify " + name + ": it was signed with another key."},
      {"tampered build", [&] { b.put(name, bytes + "tail"); },
       "Could not verify " + name + ": its signature does not match the file."},
      {"signed for another name",
       [&] { b.put(name + ".minisig", s.releases.key.sign(bytes, "Kestrip_v1.0_UE5.4.zip")); },
       "Could not verify " + name + ": its signature was made for another file."},
  };
  for (const auto& c : cases) {
    // Routes outlive the case that set them. The 404 route of the first case would otherwise
    // answer the build request of the later ones.
    b.control({{"op", "routes_clear"}});
    // Publishing again restores the build and the signature that an earlier case removed or
    // overwrote.
    s.releases.publish("2.0", "5.4");
    c.arrange();
    auto r = s.install(s.engine_plugin);
    ASSERT_FALSE(r) << c.what;
    // Only the start is compared for the stalled download, because the transfer library goes on
    // with details of its own. substr drops the star: "slow*" is matched as "slow".
    if (c.text.ends_with("*"))
      EXPECT_TRUE(r.error().starts_with(c.text.substr(0, c.text.size() - 1))) << r.error();
    else
      EXPECT_EQ(r.error(), c.text) << c.what;
    EXPECT_EQ(test::tree(s.engine_plugin), before) << c.what;
    EXPECT_TRUE(s.leftovers().empty()) << c.what;
    // No record may be written for a failed install, even though the 1.0 plugin is still in place.
    EXPECT_TRUE(read_install_records().empty()) << c.what;
  }
}

TEST(InstallPlugin, BadArchivesChangeNothingOnTheSwapPath) {
  Scene s;
  test::put_plugin(s.engine_plugin, "1.0");
  const auto before = test::tree(s.engine_plugin);
  const auto no_descriptor = build_without_descriptor("2.0");
  auto with_link = test::plugin_build_entries("2.0");
  with_link.push_back({"Kestrip/Binaries/evil", "/etc/passwd", ZipEntry::Kind::symlink});
  auto escaping = test::plugin_build_entries("2.0");
  escaping.push_back({"Kestrip/../../../escaped", "x"});
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string text;
  } cases[] = {
      {"no descriptor", no_descriptor,
       "The download has no Kestrip.uplugin inside. The installed Kestrip was not changed."},
      {"a link", with_link, kUnsafeArchive},
      {"an escaping entry", escaping, kUnsafeArchive},
  };
  for (const auto& c : cases) {
    s.releases.publish("2.0", "5.4", c.entries);
    auto r = s.install(s.engine_plugin);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.text) << c.what;
    EXPECT_EQ(test::tree(s.engine_plugin), before) << c.what;
    EXPECT_TRUE(s.leftovers().empty()) << c.what;
  }
  // A damaged zip, signed as it is.
  const std::string name = test::PluginReleases::build_name("2.0", "5.4");
  const std::string junk(4096, '\x42');
  s.releases.backend.put(name, junk);
  s.releases.backend.put(name + ".minisig", s.releases.key.sign(junk, name));
  auto r = s.install(s.engine_plugin);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kExtractionFailed);
  EXPECT_EQ(test::tree(s.engine_plugin), before);
  EXPECT_FALSE(fs::exists(s.box.root() / "escaped"));
}

// The engine's Engine folder cannot take a file, its Marketplace folder can.
void lock_engine_folder_itself(const stdfs::path& engine) {
  auto folder = engine / "Engine";
  // "under" covers the whole Engine tree, and only_if narrows it to direct children: Engine/x is
  // refused, Engine/Plugins/Marketplace/x is not. The lambda copies folder because the fault is
  // still in use after this function has returned.
  fs::add_fault(
      {.ops = kWrite, .under = folder, .only_if = [folder](const fs::path& p) { return p.parent_path() == folder; }});
}

TEST(InstallPlugin, UnpacksInPlaceWhenTheWorkingRootIsNotWritable) {
  Scene s;
  test::put_plugin(s.engine_plugin, "1.0");
  lock_engine_folder_itself(s.engine);
  s.releases.publish("2.0", "5.4");
  auto r = s.install(s.engine_plugin);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::tree(s.engine_plugin), test::build_tree("2.0"));
  EXPECT_TRUE(s.leftovers().empty());

  // In place, the old folder is gone before the unpack: a build without a descriptor leaves none.
  const auto no_descriptor = build_without_descriptor("3.0");
  s.releases.publish("3.0", "5.4", no_descriptor);
  auto bad = s.install(s.engine_plugin);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Install did not produce Kestrip.uplugin.");
  EXPECT_FALSE(fs::exists(s.engine_plugin / "Kestrip.uplugin"));

  // A signed zip that lists but does not unpack: the old plugin was deleted first, and the answer
  // says so rather than that nothing changed.
  ASSERT_TRUE(fs::remove_all(s.engine_plugin));
  test::put_plugin(s.engine_plugin, "2.0");
  auto entries = test::plugin_build_entries("3.1");
  entries.push_back({"Kestrip/Content/data.bin", "DAMAGED-HERE-0123456789"});
  std::string damaged = test::zip_data(entries);
  damaged[damaged.find("DAMAGED-HERE")] = 'X';  // its checksum no longer fits
  const std::string name = test::PluginReleases::build_name("3.1", "5.4");
  s.releases.backend.put(name, damaged);
  s.releases.backend.put(name + ".minisig", s.releases.key.sign(damaged, name));
  auto cut = s.install(s.engine_plugin);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(),
            "Extraction failed. The zip may be damaged or the disk full. The previous Kestrip was removed and the new "
            "one could not be unpacked; install Kestrip again from the Hub.");

  // An unsafe archive is refused before the old folder is touched.
  ASSERT_TRUE(fs::remove_all(s.engine_plugin));
  test::put_plugin(s.engine_plugin, "2.0");
  auto with_link = test::plugin_build_entries("4.0");
  with_link.push_back({"Kestrip/link", "/", ZipEntry::Kind::symlink});
  s.releases.publish("4.0", "5.4", with_link);
  auto unsafe = s.install(s.engine_plugin);
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error(), kUnsafeArchive);
  EXPECT_EQ(test::tree(s.engine_plugin), test::build_tree("2.0"));

  // So is a name within the path limit by itself that the Plugins folder puts past it.
  auto long_name = test::plugin_build_entries("4.1");
  std::string long_path = "Kestrip/";
  while (PATH_MAX - 1 - long_path.size() > 201) long_path += std::string(200, 'd') + '/';
  long_path += std::string(PATH_MAX - 1 - long_path.size(), 'f');
  long_name.push_back({long_path, "x"});
  s.releases.publish("4.1", "5.4", long_name);
  auto too_long = s.install(s.engine_plugin);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), kExtractionFailed);
  EXPECT_EQ(test::tree(s.engine_plugin), test::build_tree("2.0"));
}

// A signed build read as a stream, whose entry of unknown length hides entries from the check: a
// large file past the free space and a name that climbs out. Neither path writes them, and the
// in-place answer says that the old plugin is gone.
TEST(InstallPlugin, EntriesHiddenFromTheCheckAreNeverWritten) {
  Scene s;
  test::put_plugin(s.engine_plugin, "1.0");
  const auto before = test::tree(s.engine_plugin);
  const std::string bytes = test::zip_hiding_entries(
      test::plugin_build_entries("2.0"), "Kestrip/Content/cover.bin", {{"Kestrip/Content/small.txt", "small"}},
      {{"Kestrip/Content/Large.bin", std::string(8u << 20, '\0'), ZipEntry::Kind::file, true},
       {"Kestrip/../../../escaped", "x"}});
  const std::string name = test::PluginReleases::build_name("2.0", "5.4");
  s.releases.backend.put(name, bytes);
  s.releases.backend.put(name + ".minisig", s.releases.key.sign(bytes, name));
  // What the check sees fits; the hidden file would not.
  platform::fs::set_free_space_for_testing(4u << 20);
  for (bool in_place : {false, true}) {
    if (in_place) lock_engine_folder_itself(s.engine);
    auto r = s.install(s.engine_plugin);
    ASSERT_FALSE(r) << in_place;
    if (in_place) {
      EXPECT_EQ(r.error(),
                "Extraction failed. The zip may be damaged or the disk full. The previous Kestrip was removed and the "
                "new one could not be unpacked; install Kestrip again from the Hub.");
      EXPECT_FALSE(fs::exists(s.engine_plugin / "Content/Large.bin"));
    } else {
      EXPECT_EQ(r.error(), kExtractionFailed);
      EXPECT_EQ(test::tree(s.engine_plugin), before);
    }
    EXPECT_TRUE(s.leftovers().empty()) << in_place;
    for (const auto& escaped : {s.engine / "escaped", s.engine / "Engine/escaped", s.engine / "Engine/Plugins/escaped"})
      EXPECT_FALSE(fs::exists(escaped)) << in_place << " " << escaped;
  }
  fs::clear_faults();
  platform::fs::set_free_space_for_testing(std::nullopt);
}

TEST(InstallPlugin, ABuildThatUnpacksPastTheFreeSpaceChangesNothing) {
  Scene s;
  test::put_plugin(s.engine_plugin, "1.0");
  const auto before = test::tree(s.engine_plugin);
  // A small signed zip that unpacks to far more than the disk has left.
  auto entries = test::plugin_build_entries("2.0");
  entries.push_back({"Kestrip/Content/Large.bin", std::string(64u << 20, '\0'), ZipEntry::Kind::file, true});
  s.releases.publish("2.0", "5.4", entries);
  platform::fs::set_free_space_for_testing(16u << 20);
  for (bool in_place : {false, true}) {
    if (in_place) lock_engine_folder_itself(s.engine);
    auto r = s.install(s.engine_plugin);
    ASSERT_FALSE(r) << in_place;
    EXPECT_EQ(r.error(), kExtractionFailed) << in_place;
    EXPECT_EQ(test::tree(s.engine_plugin), before) << in_place;
    EXPECT_TRUE(s.leftovers().empty()) << in_place;
  }
  fs::clear_faults();
  platform::fs::set_free_space_for_testing(std::nullopt);
  auto r = s.install(s.engine_plugin);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fs::stat(s.engine_plugin / "Content/Large.bin")->size, 64u << 20);
}

TEST(InstallPlugin, ExplainsAFolderThatCannotBeReplaced) {
  Scene s;
  test::put_plugin(s.engine_plugin, "1.0");
  const auto before = test::tree(s.engine_plugin);
  s.releases.publish("2.0", "5.4");
  const std::string head = "Could not replace the current plugin (";

  // With no "remaining" count the fault stays active until remove_fault. EACCES gets the longer
  // advice because a refused file has causes the user can look for.
  int id = fs::add_fault({.ops = kRename, .under = s.engine_plugin, .error = EACCES});
  auto denied = s.install(s.engine_plugin);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), head +
                                "Permission denied (os error 13)). No Unreal editor that uses this folder is running, "
                                "so Windows is refusing a file in it: check that it is not read-only or open in "
                                "another program.");
  fs::remove_fault(id);

  id = fs::add_fault({.ops = kRename, .under = s.engine_plugin, .error = EIO});
  auto io = s.install(s.engine_plugin);
  ASSERT_FALSE(io);
  // Any advice about open files would be misleading for EIO, so with no editor running the text
  // ends after the error itself.
  EXPECT_EQ(io.error(), head + "Input/output error (os error 5)).");

  // An editor of this engine runs (without a window here): it is named as the likely holder.
  test::EnvGuard env;
  // Without a display the spawned editor counts as having no window, which selects the "background
  // task" wording.
  env.unset("DISPLAY");
  auto editor = platform::spawn({test::add_editor(s.engine), {}});
  ASSERT_TRUE(editor);
  // Gives the child time to start its program, so that a search of running processes can recognize
  // it.
  std::this_thread::sleep_for(50ms);
  auto held = s.install(s.engine_plugin);
  // The editor is ended before the assertions: a failing ASSERT returns from the test at once and
  // would leave the process running.
  editor->kill();
  (void)editor->wait();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), head +
                              "Input/output error (os error 5)). A background Unreal 5.4 task is running (no window). "
                              "Updating 5.4 waits until it ends; other engines can update now.");
  EXPECT_EQ(test::tree(s.engine_plugin), before);
  EXPECT_TRUE(s.leftovers().empty());
}

// Without the exchange (a file system that lacks it) the old plugin moves aside and back.
TEST(InstallPlugin, TwoRenameSwapPutsThePreviousPluginBack) {
  Scene s;
  test::put_plugin(s.engine_plugin, "1.0");
  const auto before = test::tree(s.engine_plugin);
  s.releases.publish("2.0", "5.4");
  auto no_exchange = [&] {
    // EINVAL is what Linux answers when a file system does not support the exchange flag, so the
    // install falls back to two renames. With remaining = 1 only that first attempt fails.
    fs::add_fault({.ops = kRename, .under = s.engine_plugin, .error = EINVAL, .remaining = 1});
  };
  // The plugin folder's checks in order: the exchange, moving it aside, moving the new one in,
  // putting the old one back.
  auto let_one_pass = [&] { fs::add_fault({.ops = kRename, .under = s.engine_plugin, .error = 0, .remaining = 1}); };

  no_exchange();
  auto ok = s.install(s.engine_plugin);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(test::tree(s.engine_plugin), test::build_tree("2.0"));
  EXPECT_TRUE(s.leftovers().empty());
  fs::clear_faults();

  test::put_plugin(s.engine_plugin, "1.0");
  // The 2.0 install above left its version file and put_plugin does not clear the folder. Without
  // this removal the tree could not equal "before" at the end.
  ASSERT_TRUE(fs::remove_all(s.engine_plugin / "Config/Build-2.0.ini"));
  no_exchange();
  let_one_pass();
  // Faults are used up in the order they were added. Check 1 (exchange) gets EINVAL, check 2 (move
  // aside) passes because error 0 only spends a turn, check 3 (move in) gets EACCES, and check 4
  // (put back) meets no fault and succeeds.
  fs::add_fault({.ops = kRename, .under = s.engine_plugin, .error = EACCES, .remaining = 1});
  auto kept = s.install(s.engine_plugin);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(),
            "Could not move the new Kestrip into place (Permission denied (os error 13)). The previous one was kept.");
  EXPECT_EQ(test::tree(s.engine_plugin), before);
  EXPECT_TRUE(s.leftovers().empty());
  fs::clear_faults();

  no_exchange();
  let_one_pass();
  // The same sequence with one failure more: checks 3 and 4 both get EACCES, so the old plugin
  // cannot return either.
  fs::add_fault({.ops = kRename, .under = s.engine_plugin, .error = EACCES, .remaining = 2});
  auto stuck = s.install(s.engine_plugin);
  ASSERT_FALSE(stuck);
  // Here the working folder must survive. It holds the only copy of the previous plugin, and the
  // usual cleanup would destroy it.
  auto work = test::entries_starting(s.engine / "Engine", ".kestrip-update-");
  ASSERT_EQ(work.size(), 1u);
  auto previous = s.engine / "Engine" / work[0] / "previous";
  EXPECT_EQ(stuck.error(),
            "Could not move the new Kestrip into place (Permission denied (os error 13)), and the previous one "
            "could not be put back. It is in " +
                previous.string() + "; reinstall Kestrip from the Hub.");
  EXPECT_FALSE(fs::exists(s.engine_plugin));
  EXPECT_EQ(test::tree(previous), before);
  // The new build stays whole beside the old one, since its move was refused before anything
  // changed.
  EXPECT_EQ(test::tree(s.engine / "Engine" / work[0] / "Kestrip"), test::build_tree("2.0"));
}

// The working folder of a run that ended between the two renames: the old plugin aside in it and
// no plugin folder in its place.
stdfs::path leave_aside(const stdfs::path& engine, const std::string& version) {
  const auto left = engine / "Engine" / (".kestrip-update-" + test::ended_pid() + "-1-0");
  test::put_plugin(left / "Kestrip", version);
  stdfs::rename(left / "Kestrip", left / "previous");
  test::put_plugin(left / "Kestrip", "2.0");  // its new build, not yet moved in
  return left;
}

// A run killed while its working folder was cleared, after its new build had moved in: what stands
// aside there (maybe half removed) is no copy of a plugin that is missing, even once the plugin
// folder has gone since (uninstalled), and is never put into its place.
TEST(InstallPlugin, AnOldPluginAsideAfterItsRunMovedInStaysOut) {
  Scene s;
  const auto left = s.engine / "Engine" / (".kestrip-update-" + test::ended_pid() + "-1-0");
  test::put_plugin(left / "Kestrip", "1.0");
  stdfs::rename(left / "Kestrip", left / "previous");
  ASSERT_TRUE(fs::remove_file(left / "previous/Config/Build-1.0.ini"));
  s.releases.backend.route({{"path", "/storage/v1/object/list/plugin-releases"}, {"status", 500}});
  auto failed = s.install(s.engine_plugin);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not reach the release server. Check your connection and try again.");
  EXPECT_FALSE(fs::exists(s.engine_plugin));

  s.next_install_goes_through();
}

// The next install puts that old plugin back before anything of its own that can fail, so a
// failing install loses nothing.
TEST(InstallPlugin, AnOldPluginLeftAsideByAnEndedRunGoesBackFirst) {
  Scene s;
  const std::string name = test::PluginReleases::build_name("2.0", "5.4");
  const std::string junk(4096, '\x42');
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string text;
  } cases[] = {
      {"the release list answers 500",
       [&] {
         s.releases.backend.route({{"path", "/storage/v1/object/list/plugin-releases"}, {"status", 500}});
       },
       "Could not reach the release server. Check your connection and try again."},
      {"a damaged build",
       [&] {
         s.releases.backend.put(name, junk);
         s.releases.backend.put(name + ".minisig", s.releases.key.sign(junk, name));
       },
       kExtractionFailed},
      {"a build without its descriptor", [&] { s.releases.publish("2.0", "5.4", build_without_descriptor("2.0")); },
       "The download has no Kestrip.uplugin inside. The installed Kestrip was not changed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s.releases.backend.control({{"op", "routes_clear"}});
    s.releases.publish("2.0", "5.4");
    c.arrange();
    ASSERT_TRUE(fs::remove_all(s.engine_plugin));
    leave_aside(s.engine, "1.0");
    auto failed = s.install(s.engine_plugin);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.text);
    EXPECT_EQ(test::tree(s.engine_plugin), test::build_tree("1.0"));
    EXPECT_TRUE(s.leftovers().empty());
  }
  s.next_install_goes_through();
}

// An old plugin that cannot go back stays where it is, with its working folder, and the answer
// says where; once it can, the next install puts it back.
TEST(InstallPlugin, AnOldPluginThatCannotGoBackIsNeverSwept) {
  Scene s;
  s.releases.publish("2.0", "5.4");
  const auto left = leave_aside(s.engine, "1.0");
  const auto previous = left / "previous";
  int refused = fs::add_fault({.ops = kRename, .under = previous, .error = EACCES});
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = s.install(s.engine_plugin);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Could not put the previous Kestrip back into place (Permission denied (os error 13)). It is in " +
                  previous.string() + "; move it to " + s.engine_plugin.string() + " and try again.");
    EXPECT_EQ(test::tree(previous), test::build_tree("1.0"));
    EXPECT_FALSE(fs::exists(s.engine_plugin));
  }
  EXPECT_TRUE(s.releases.backend.requests().empty());
  fs::remove_fault(refused);

  auto back = s.install(s.engine_plugin, "");
  ASSERT_FALSE(back);
  EXPECT_EQ(test::tree(s.engine_plugin), test::build_tree("1.0"));
  auto ok = s.install(s.engine_plugin);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(test::tree(s.engine_plugin), test::build_tree("2.0"));
  EXPECT_TRUE(s.leftovers().empty());
}

TEST(InstallPlugin, FirstInstallThatCannotMoveInLeavesNothing) {
  Scene s;
  s.releases.publish("2.0", "5.4");
  // Nothing is installed yet, so no old plugin has to move aside and the fault meets the move of
  // the new build.
  fs::add_fault({.ops = kRename, .under = s.project_plugin, .error = EACCES});
  auto r = s.install(s.project_plugin);
  ASSERT_FALSE(r);
  // There was no plugin before, so there is none that was kept.
  EXPECT_EQ(r.error(), "Could not move the new Kestrip into place (Permission denied (os error 13)).");
  EXPECT_FALSE(fs::exists(s.project_plugin));
  EXPECT_TRUE(s.leftovers().empty());
}

// A project whose Plugins folder is a link to another file system (a second disk, a share): the
// swap works on that file system, so every move is still a rename ("Invalid cross-device link"
// otherwise, for every install).
TEST(InstallPlugin, APluginsFolderOnAnotherFileSystemStillGetsThePlugin) {
  Scene s;
  const stdfs::path shm = "/dev/shm";
  // With both folders on one device a rename would succeed wherever the working folder was, and
  // the test would prove nothing.
  if (!fs::is_dir(shm) || fs::stat(shm)->device == fs::stat(s.box.root())->device)
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  test::TempRoot other_root;  // a private folder on the other file system
  // Only the unique name of the temporary root is reused, to keep parallel runs apart in the
  // shared folder.
  const stdfs::path other = shm / other_root.path().filename();
  stdfs::create_directories(other / "Plugins");
  // This folder lies outside the sandbox, so it needs its own cleanup. A destructor also runs when
  // an ASSERT leaves the test early.
  struct Gone {
    stdfs::path p;
    ~Gone() { stdfs::remove_all(p); }
  } gone{other};
  stdfs::create_directory_symlink(other / "Plugins", s.project / "Plugins");

  s.releases.publish("1.0", "5.4");
  auto first = s.install(s.project_plugin);
  ASSERT_TRUE(first) << first.error();
  s.releases.publish("2.0", "5.4");
  // The first install moves into an empty place and this one replaces an existing folder; both
  // kinds of move have to stay on the other file system.
  auto update = s.install(s.project_plugin);
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ(test::tree(other / "Plugins" / "Kestrip"), test::build_tree("2.0"));
  EXPECT_TRUE(s.leftovers().empty());
  // leftovers() looks beside the link, in the project. This looks beside the link's target, where
  // a working folder on the other file system could remain.
  EXPECT_TRUE(test::entries_starting(other, ".kestrip-").empty());
}

// Two projects whose Plugins folders are links to folders side by side on another file system
// share the folder their swaps work in: what a killed run of one left aside is never put into, or
// swept by an install of, the other.
TEST(InstallPlugin, AnOldPluginLeftAsideForOneLinkedProjectStaysWithIt) {
  Scene s;
  const stdfs::path shm = "/dev/shm";
  if (!fs::is_dir(shm) || fs::stat(shm)->device == fs::stat(s.box.root())->device)
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  test::TempRoot other_root;
  const stdfs::path other = shm / other_root.path().filename();
  struct Gone {
    stdfs::path p;
    ~Gone() { stdfs::remove_all(p); }
  } gone{other};
  const stdfs::path arena = s.box.root() / "Arena";
  test::make_project(arena, "Arena", "5.4");
  for (const auto& [project, name] : {std::pair{s.project, "Shooter"}, std::pair{arena, "Arena"}}) {
    stdfs::create_directories(other / name);
    stdfs::create_directory_symlink(other / name, project / "Plugins");
  }
  // Arena's run was killed between its two renames.
  const auto left = other / (".kestrip-update-" + test::ended_pid() + "-1-0");
  test::put_plugin(left / "Kestrip", "1.0");
  stdfs::rename(left / "Kestrip", left / "previous");
  test::put_plugin(left / "Kestrip", "2.0");
  test::write_text(left / ".made-for", (arena / "Plugins/Kestrip").string());

  s.releases.backend.route({{"path", "/storage/v1/object/list/plugin-releases"}, {"status", 500}});
  EXPECT_FALSE(s.install(s.project_plugin));
  EXPECT_FALSE(fs::exists(s.project_plugin));
  s.releases.backend.control({{"op", "routes_clear"}});
  s.releases.publish("2.0", "5.4");
  auto shooter = s.install(s.project_plugin);
  ASSERT_TRUE(shooter) << shooter.error();
  EXPECT_EQ(test::tree(s.project_plugin), test::build_tree("2.0"));
  EXPECT_EQ(test::tree(left / "previous"), test::build_tree("1.0"));

  s.releases.backend.route({{"path", "/storage/v1/object/list/plugin-releases"}, {"status", 500}});
  EXPECT_FALSE(s.install(arena / "Plugins/Kestrip"));
  EXPECT_EQ(test::tree(arena / "Plugins/Kestrip"), test::build_tree("1.0"));
}

// An uninstall killed once its plugin was out of its place left the plugin's copy in its working
// folder; the row then offers an install, which takes that folder away.
// A killed uninstall or replace leaves the plugin it took out of its place in its working folder;
// neither runs again there on its own, so the next install sweeps them.
TEST(InstallPlugin, SweepsWhatAKilledUninstallOrReplaceLeftInItsWorkingRoot) {
  for (const auto& [prefix, inside] :
       std::vector<std::pair<std::string, std::string>>{{".kestrip-uninstall-", "Kestrip"}, {".kestrip-old-", "old"}}) {
    SCOPED_TRACE(prefix);
    Scene s;
    s.releases.publish("2.0", "5.4");
    const auto left = s.project / (prefix + test::ended_pid() + "-1-0");
    test::put_plugin(left / inside, "1.0");
    auto installed = s.install(s.project_plugin);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(test::tree(s.project_plugin), test::build_tree("2.0"));
    EXPECT_EQ(s.leftovers(), std::vector<std::string>{});
  }
}

// The mark is what keeps a folder that this run leaves aside from counting as another plugin
// folder's own. Where it cannot be written (here the disk takes no file past 400 bytes, and the
// plugin folder's path, its text, is longer than any file of the build), nothing is unpacked or
// moved.
TEST(InstallPlugin, AWorkingFolderThatCannotBeMarkedStopsTheSwapBeforeAnythingMoves) {
  test::Sandbox box;
  const auto project = box.root() / std::string(200, 'p') / std::string(200, 'q') / "Shooter";
  const auto plugin = project / "Plugins/Kestrip";
  test::put_plugin(plugin, "1.0");
  const auto archive = box.root() / "build.zip";
  test::write_zip(archive, test::plugin_build_entries("2.0"));
  ASSERT_GT(plugin.string().size(), 400u);

  Status swapped;
  {
    test::NoFileGrowth full(400);
    swapped = swap_in_plugin(archive, plugin, working_root_of(plugin));
  }
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error(), "Could not create a working folder (File too large (os error 27))");
  EXPECT_EQ(test::tree(plugin), test::build_tree("1.0"));
  EXPECT_EQ(test::entries_starting(project, ".kestrip-"), std::vector<std::string>{});
}

TEST(InstallPlugin, FolderCreationFailuresUseTheirTexts) {
  Scene s;
  s.releases.publish("2.0", "5.4");
  // No error is given, so the fault answers with its default, which shows up as os error 13 in the
  // texts below.
  int id = fs::add_fault({.ops = kCreateDir, .under = s.project / "Plugins"});
  auto plugins = s.install(s.project_plugin);
  ASSERT_FALSE(plugins);
  EXPECT_EQ(plugins.error(), "Could not create the plugins folder (Permission denied (os error 13)).");
  fs::remove_fault(id);

  // Matches the working folder by its name prefix. A fault on the whole project would already stop
  // the creation of Plugins and give the previous text again.
  id = fs::add_fault({.ops = kCreateDir, .under = s.project, .only_if = [](const fs::path& p) {
                        return p.filename().string().starts_with(".kestrip-update-");
                      }});
  auto work = s.install(s.project_plugin);
  ASSERT_FALSE(work);
  EXPECT_EQ(work.error(), "Could not create a working folder (Permission denied (os error 13))");
  fs::remove_fault(id);

  // Hits the download folder, which is made under the sandbox's tmp.
  fs::add_fault({.ops = kCreateDir, .under = s.box.root() / "tmp"});
  auto temp = s.install(s.project_plugin);
  ASSERT_FALSE(temp);
  EXPECT_EQ(temp.error(), "Could not create a private temp folder: Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(s.project_plugin));
}

TEST(InstallPlugin, AFailedRecordWriteDoesNotFailTheInstall) {
  Scene s;
  s.releases.publish("2.0", "5.4");
  // Both places are blocked, so the record cannot be saved in one of them when the other refuses.
  // The plugin is already in place by then, and the install must still answer its version.
  fs::add_fault({.ops = kWrite | fs::Op::create_dir, .under = s.box.program_data()});
  fs::add_fault({.ops = kWrite | fs::Op::create_dir, .under = s.box.config_home()});
  auto r = s.install(s.project_plugin);
  ASSERT_TRUE(r) << r.error();
  fs::clear_faults();
  EXPECT_TRUE(read_install_records().empty());
}

TEST(InstallPlugin, InstallsRunOneAfterTheOther) {
  Scene s;
  s.releases.publish("2.0", "5.4");
  std::atomic<bool> held{false}, release{false};
  // The hook stops the first install at its first rename check, in the middle of the swap, until
  // release is set. With error 0 the rename then goes ahead normally.
  fs::add_fault(
      {.ops = kRename, .under = s.engine_plugin, .error = 0, .remaining = 1, .hook = [&](fs::Op, const fs::path&) {
         held = true;
         while (!release) std::this_thread::sleep_for(5ms);
       }});
  auto lists = [&] {
    int n = 0;
    // Adds one for a list request and zero for others, so the result tells how many installs have
    // got as far as asking for the list.
    for (const auto& r : s.releases.backend.requests()) n += r.target.starts_with("/storage/v1/object/list/");
    return n;
  };
  Result<std::string> first, second;
  std::thread a([&] { first = s.install(s.engine_plugin); });
  while (!held) std::this_thread::sleep_for(5ms);
  // The second install goes to a different folder, which shows that installs wait for each other
  // whatever their targets are.
  std::thread b([&] { second = s.install(s.project_plugin); });
  std::this_thread::sleep_for(300ms);
  // EXPECT and not ASSERT: returning here would destroy two running std::thread objects, which
  // terminates the program.
  EXPECT_EQ(lists(), 1);  // the second waits for the lock before it asks for the list
  // Must come before the joins, or the first install would stay in its hook and join would never
  // return.
  release = true;
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(lists(), 2);
}

TEST(UpdateInstall, AnswersTheVersionOrTheErrorText) {
  Scene s;
  s.releases.publish("2.0", "5.4");
  test::Harness h;
  // Points the command at the sandbox's release store. The Scene's short limits are not passed on,
  // so these calls run with the command's own options.
  h.config = s.config;
  auto ok = h.call("update_install", R"({"path":")" + s.project_plugin.string() + R"(","ue":"5.4"})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, json::Value("2.0"));
  // An empty "ue" is still a valid argument, so it reaches the install and comes back with that
  // function's text. The call further down leaves the field out and must fail as well.
  auto bad = h.call("update_install", R"({"path":")" + s.project_plugin.string() + R"(","ue":""})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "No Unreal Engine version recorded for this install.");
  EXPECT_FALSE(h.call("update_install", R"({"path":")" + s.project_plugin.string() + R"("})"));
}

}  // namespace
}  // namespace hub::installs
