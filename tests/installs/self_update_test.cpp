#include "installs/self_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "account/state.h"
#include "installs/apps.h"
#include "installs/install.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "shell/startup.h"
#include "support/desktop_fixture.h"
#include "support/harness.h"
#include "support/plugin_fixture.h"
#include "support/temp_root.h"

namespace hub::installs {
namespace {

namespace fs = platform::fs;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

constexpr unsigned kRename = static_cast<unsigned>(fs::Op::rename);
constexpr unsigned kWrite = static_cast<unsigned>(fs::Op::write);

// Asks again every 20 ms until the condition holds or the time is up. The condition is tested
// before the clock, so it is tried at least once even with a timeout of zero.
template <class F>
bool eventually(F f, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!f()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A version is one or more numbers with single dots between them: v10 will do, while an empty part
// at the start, middle or end will not. The rest must match exactly, letter case included, with no
// folder in front and nothing after it, so a signature file is not taken for a build.
TEST(HubBuildNames, OnlyThisSystemsProgramBuildsCount) {
  const struct {
    const char* name;
    bool build;
  } cases[] = {
      {"SkarnelHub_v2.1.8_linux64", true},
      {"SkarnelHub_v10_linux64", true},
      {"SkarnelHub_v_linux64", false},
      {"SkarnelHub_v2..1_linux64", false},
      {"SkarnelHub_v.2.1_linux64", false},
      {"SkarnelHub_v2.1._linux64", false},
      {"SkarnelHub_v2.1.8_LINUX64", false},
      {"skarnelhub_v2.1.8_linux64", false},
      {"SkarnelHub_v2.1.8-beta_linux64", false},
      {"dir/SkarnelHub_v2.1.8_linux64", false},
      {"dir\\SkarnelHub_v2.1.8_linux64", false},
      {"SkarnelHub_v2.1.8.exe", false},  // the Windows build
      {"SkarnelHub_v2.1.8_linux64.minisig", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_hub_build_name(c.name), c.build) << c.name;
}

TEST(HubBuildNames, NewestComparesAsNumbersAndKeepsTheFirstOfEqualOnes) {
  // Compared as text, 2.1.9 would win over 2.1.10, because 9 sorts after 1. The plugin archive
  // carries a higher number still, but it is no hub build and is passed over.
  auto newest = newest_hub_build({"SkarnelHub_v2.1.9_linux64", "SkarnelHub_v2.1.10_linux64", "Kestrip_v9_UE5.4.zip"});
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->file_name, "SkarnelHub_v2.1.10_linux64");
  EXPECT_EQ(newest->version, "2.1.10");
  // 2.2 and 2.2.0 are equal as versions, so the first in the list stays and its file name is the
  // one answered.
  newest = newest_hub_build({"SkarnelHub_v2.2_linux64", "SkarnelHub_v2.2.0_linux64"});
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->file_name, "SkarnelHub_v2.2_linux64");
  EXPECT_FALSE(newest_hub_build({"SkarnelHub_v2.1.8.exe", "notes.txt"}));
}

// The highest version over all engine versions wins. In the second list 1.6.0 is a Fab build, so
// 1.5.2 is the answer. A name without an engine version, such as Kestrip_v2.zip, does not count
// either, and with nothing left the answer is empty.
TEST(PluginLatest, LeavesFabBuildsAndOtherFilesAside) {
  EXPECT_EQ(newest_plugin_version({"Kestrip_v1.5.2_UE5.3.zip", "Kestrip_v1.6.0_UE5.4.zip"}), "1.6.0");
  EXPECT_EQ(newest_plugin_version({"Kestrip_v1.6.0_UE5.4_Fab.zip", "Kestrip_v1.5.2_UE5.3.zip"}), "1.5.2");
  EXPECT_EQ(newest_plugin_version({"Kestrip_v1.6.0_UE5.4_Fab.zip", "Kestrip_v2.zip", "SkarnelHub_v3_linux64"}), "");
}

// Only the first switch counts: when x follows it, a valid version after a second switch is not
// looked at. The form with an equals sign is not recognised, and a switch at the very end has no
// word to read.
TEST(HubNotes, UpdatedFromIsTheWordAfterTheFirstSwitchWhenItIsAVersion) {
  const struct {
    std::vector<std::string> args;
    const char* from;
  } cases[] = {
      {{"hub", "--updated-from", "2.1.6"}, "2.1.6"}, {{"hub", "--tray", "--updated-from", "2.1.6", "--tray"}, "2.1.6"},
      {{"hub", "--updated-from", "2.1.6-beta"}, ""}, {{"hub", "--updated-from"}, ""},
      {{"hub", "--updated-from", ""}, ""},           {{"hub", "--updated-from", "x", "--updated-from", "2.1.6"}, ""},
      {{"hub", "--updated-from=2.1.6"}, ""},         {{"hub"}, ""},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(updated_from_argument(c.args), c.from) << joined;
  }
}

// The starting version is read from the command line on each call, so it vanishes once the line no
// longer has the switch. The note and the time of the last check are kept in the process and show
// up as soon as they are set.
TEST(HubNotes, AnswersTheVersionTheCommandLineAndTheLoopsRecords) {
  test::Sandbox box;
  test::Harness h;
  platform::set_command_line_for_testing(std::vector<std::string>{"/opt/hub", "--updated-from", "2.1.6", "--tray"});
  auto a = h.call("hub_notes");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(json::dump(*a),
            R"({"version":"2.1.7","updated_from":"2.1.6","note":"","last_check":0,"editor_open":false})");

  set_self_update_note("The automatic Skarnel Hub update did not finish: no");
  set_last_check(1700000000);
  platform::set_command_line_for_testing(std::vector<std::string>{"/opt/hub"});
  a = h.call("hub_notes");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(json::dump(*a), R"({"version":"2.1.7","updated_from":"",)"
                            R"("note":"The automatic Skarnel Hub update did not finish: no",)"
                            R"("last_check":1700000000,"editor_open":false})");
  // The posed command line belongs to the whole process and would otherwise be seen by the cases
  // that run later.
  platform::set_command_line_for_testing(std::nullopt);
}

// The release store with program builds, and a program folder in the sandbox whose executable the
// test poses as the running one. A published build is a script that records how it was started.
struct Scene {
  // Members are initialised in the order they are declared, and the later ones use the earlier:
  // config asks releases, and folder, exe and started build on box. Moving one up would make it
  // read a member that does not exist yet.
  test::Sandbox box;
  test::PluginReleases releases;
  context::BuildConfig config = releases.config();
  stdfs::path folder = box.root() / "Programs" / "Skarnel Hub";
  stdfs::path exe = folder / "skarnel-hub";
  stdfs::path started = box.root() / "started.txt";
  // Atomic because self_update, and with it end_process, runs on a second thread in some cases.
  std::atomic<int> ended{0};
  SelfUpdateOptions options;

  Scene() {
    config.site_origin = "https://skarnel.example";
    test::write_text(exe, "the running build");
    platform::set_executable_path_for_testing(exe);
    options.download.connect_limit = 2s;
    options.download.low_speed_time = 1s;
    options.end_process = [this] { ++ended; };
  }
  ~Scene() {
    platform::set_executable_path_for_testing(std::nullopt);
    fs::clear_faults();
  }
  std::string new_build() const { return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + started.string() + "'\n"; }
  // Publishes a build under the name, signed unless asked otherwise; answers its address.
  std::string publish(const std::string& name, const std::string& bytes, bool signed_build = true) {
    releases.backend.put(name, bytes);
    if (signed_build) releases.backend.put(name + ".minisig", releases.key.sign(bytes, name));
    return releases.backend.public_url(name);
  }
  std::string publish_newer() { return publish("SkarnelHub_v2.1.8_linux64", new_build()); }
  Status update(const std::string& url, bool hidden = false) {
    return self_update(config, nullptr, url, hidden, options);
  }
  std::string running() const { return test::read_text(exe); }
  bool has(const std::string& extension) const { return fs::exists(stdfs::path(exe).replace_extension(extension)); }
  int downloads() {
    int n = 0;
    for (const auto& r : releases.backend.requests())
      if (r.method == "GET") ++n;
    return n;
  }
};

TEST(SelfUpdate, SwapsInTheVerifiedBuildAndStartsIt) {
  Scene s;
  const auto url = s.publish_newer();
  ASSERT_TRUE(s.update(url, true));
  EXPECT_EQ(s.ended, 1);
  EXPECT_EQ(s.running(), s.new_build());
  // The replaced build is kept beside the new one and is not deleted by the update.
  EXPECT_EQ(test::read_text(replaced_executable_path(s.exe)), "the running build");
  EXPECT_FALSE(s.has("new"));
  struct ::stat st {};
  ASSERT_EQ(::stat(s.exe.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "the new build must be runnable";
  // The new build runs as a process of its own, so its output comes some time after the update
  // returns. Waiting first for the file and then for its content avoids reading it too early.
  ASSERT_TRUE(eventually([&] { return fs::exists(s.started); }));
  EXPECT_TRUE(eventually([&] { return test::read_text(s.started) == "--updated-from\n2.1.7\n--tray\n"; }))
      << test::read_text(s.started);
}

TEST(SelfUpdate, AShownWindowRestartsShown) {
  Scene s;
  ASSERT_TRUE(s.update(s.publish_newer(), false));
  // Waits for some content and not just for the file, which the shell creates empty.
  ASSERT_TRUE(eventually([&] { return fs::exists(s.started) && !test::read_text(s.started).empty(); }));
  // Without the hidden flag the --tray argument is left out, and the version passed on is that of
  // the build that was replaced.
  EXPECT_EQ(test::read_text(s.started), "--updated-from\n2.1.7\n");
}

TEST(SelfUpdate, RefusesAddressesOutsideTheReleaseStorageBeforeDownloading) {
  Scene s;
  // A valid build is on offer, so the refusals below can only be due to the address.
  const auto good = s.publish_newer();
  const std::string base = s.config.backend_url + "/storage/v1/object/public/";
  // Each address departs from the accepted one in a single way: another host, another bucket, a
  // plugin archive, the Windows build, a folder in between, a query at the end, and the bucket in
  // other letter case.
  for (const std::string& url : {
           std::string("https://127.0.0.2:1/storage/v1/object/public/plugin-releases/SkarnelHub_v2.1.8_linux64"),
           base + "other-bucket/SkarnelHub_v2.1.8_linux64",
           base + "plugin-releases/Kestrip_v1.4.2_UE5.4.zip",
           base + "plugin-releases/SkarnelHub_v2.1.8.exe",
           base + "plugin-releases/sub/SkarnelHub_v2.1.8_linux64",
           base + "plugin-releases/SkarnelHub_v2.1.8_linux64?download=1",
           base + "Plugin-Releases/SkarnelHub_v2.1.8_linux64",
       }) {
    auto r = s.update(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), "Refusing to update from an unexpected URL.") << url;
  }
  EXPECT_EQ(s.downloads(), 0);
  EXPECT_EQ(s.running(), "the running build");
  (void)good;
}

TEST(SelfUpdate, AFolderThatNeedsAdminRightsIsSaidBeforeDownloading) {
  Scene s;
  const auto url = s.publish_newer();
  fs::add_fault({.ops = kWrite, .under = s.folder});
  auto r = s.update(url);
  ASSERT_FALSE(r);
  // The site in the message is the host of site_origin, without the https part.
  EXPECT_EQ(r.error(),
            "Skarnel Hub is in a folder it cannot write to without admin rights. Download the latest Skarnel Hub "
            "setup from skarnel.example instead.");
  EXPECT_EQ(s.downloads(), 0);
}

TEST(SelfUpdate, FailedDownloadsAndSignaturesMoveNothing) {
  Scene s;
  const std::string name = "SkarnelHub_v2.1.8_linux64";
  struct Case {
    const char* what;
    // A function and not a ready address, because each case puts its own files into the store, and
    // that must happen after the clean-up in the loop.
    std::function<std::string()> prepare;
    std::string error_starts;
  };
  const std::vector<Case> cases = {
      {"missing build", [&] { return s.releases.backend.public_url(name); }, "Download failed: unexpected status 404"},
      {"over the cap",
       [&] {
         // The cap is 200 times 1024 times 1024, or 209715200 bytes. One byte more is the smallest
         // size to be refused, and the message gives that size.
         s.releases.backend.put_size(name, kHubDownloadCap + 1);
         return s.releases.backend.public_url(name);
       },
       "Refusing to download 209715201 bytes (over the 200 MB cap)."},
      {"no signature", [&] { return s.publish(name, s.new_build(), false); }, "Could not verify " + name},
      {"forged signature",
       [&] {
         auto url = s.publish(name, s.new_build(), false);
         // Bytes and name are the right ones here and only the key is another, so a check that
         // compared no more than key ids would let it through.
         s.releases.backend.put(name + ".minisig", s.releases.key.with_same_id().sign(s.new_build(), name));
         return url;
       },
       "Could not verify"},
      {"signature of another build",
       [&] {
         auto url = s.publish(name, s.new_build(), false);
         // The reverse of the case before: the right key and name, but over other bytes.
         s.releases.backend.put(name + ".minisig", s.releases.key.sign("other bytes", name));
         return url;
       },
       "Could not verify"},
  };
  for (const auto& c : cases) {
    // Build and signature both go, so that a valid signature or an oversized file from the case
    // before cannot decide this one.
    s.releases.backend.remove(name);
    s.releases.backend.remove(name + ".minisig");
    auto r = s.update(c.prepare());
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().starts_with(c.error_starts)) << c.what << ": " << r.error();
    EXPECT_EQ(s.running(), "the running build") << c.what;
    // A download that fails or does not verify leaves no .new file, and no .old file shows that
    // the running build was never moved aside.
    EXPECT_FALSE(s.has("new")) << c.what;
    EXPECT_FALSE(s.has("old")) << c.what;
  }
  EXPECT_EQ(s.ended, 0);
}

// A download that an earlier attempt left (its swap failed) goes too when a later one fails before
// its body arrives.
TEST(SelfUpdate, AFailedDownloadLeavesNoNewFileEvenOneAnEarlierAttemptLeft) {
  Scene s;
  const auto url = s.publish_newer();
  const std::string path = "/storage/v1/object/public/plugin-releases/SkarnelHub_v2.1.8_linux64";
  const json::Value routes[] = {
      {{"path", path}, {"status", 500}, {"body", "down"}},
      {{"path", path}, {"drop", "now"}},
      {{"path", path},
       {"drop", "after_headers"},
       {"object", {{"bucket", test::Backend::kBucket}, {"name", "SkarnelHub_v2.1.8_linux64"}}}},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(json::dump(route));
    test::write_text(new_executable_path(s.exe), "an earlier attempt's download");
    s.releases.backend.control({{"op", "routes_clear"}});
    s.releases.backend.route(route);
    auto r = s.update(url);
    ASSERT_FALSE(r);
    EXPECT_FALSE(s.has("new")) << r.error();
    EXPECT_EQ(s.running(), "the running build");
  }
  EXPECT_EQ(s.ended, 0);
}

TEST(SelfUpdate, AnExecutableThatCannotBeMovedAsideStaysAndTheDownloadWaits) {
  Scene s;
  const auto url = s.publish_newer();
  // Only moving the running executable fails. The condition keeps the fault to that very path, so
  // the files beside it work as usual.
  fs::add_fault({.ops = kRename, .under = s.exe, .only_if = [&](const stdfs::path& p) { return p == s.exe; }});
  auto r = s.update(url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not replace the app (Permission denied (os error 13)).");
  EXPECT_EQ(s.running(), "the running build");
  // The build was already verified when the move failed, and it is left where it is.
  EXPECT_TRUE(s.has("new"));
  EXPECT_EQ(s.ended, 0);

  // The next attempt overwrites the waiting download and goes through.
  fs::clear_faults();
  ASSERT_TRUE(s.update(url));
  EXPECT_EQ(s.running(), s.new_build());
}

// At every rename of the swap a program stands at the path: one exchange puts the new build there,
// and the old one moves on from ".new" to ".old" only after that.
TEST(SelfUpdate, TheSwapNeverLeavesThePathWithoutAProgram) {
  Scene s;
  const auto url = s.publish_newer();
  std::vector<std::string> at_path;
  fs::add_fault({.ops = kRename, .under = s.folder, .error = 0, .hook = [&](fs::Op, const stdfs::path&) {
                   at_path.push_back(fs::is_file(s.exe) ? test::read_text(s.exe) : "nothing");
                 }});
  ASSERT_TRUE(s.update(url));
  ASSERT_FALSE(at_path.empty());
  for (const auto& seen : at_path) EXPECT_TRUE(seen == "the running build" || seen == s.new_build()) << seen;
  EXPECT_EQ(s.running(), s.new_build());
  EXPECT_EQ(test::read_text(replaced_executable_path(s.exe)), "the running build");
  EXPECT_FALSE(s.has("new"));
}

TEST(SelfUpdate, AnExchangeThatFailsMovesNothing) {
  Scene s;
  const auto url = s.publish_newer();
  fs::add_fault({.ops = kRename, .under = new_executable_path(s.exe), .error = EIO});
  auto r = s.update(url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not replace the app (Input/output error (os error 5)).");
  EXPECT_EQ(s.running(), "the running build");
  EXPECT_TRUE(s.has("new"));
  EXPECT_FALSE(s.has("old"));
}

// A file system without the exchange takes the two renames, old aside and new in.
TEST(SelfUpdate, WithoutTheExchangeANewBuildThatCannotBeMovedInPutsTheOldOneBack) {
  Scene s;
  const auto url = s.publish_newer();
  const auto fresh = new_executable_path(s.exe);
  fs::add_fault({.ops = kRename, .under = fresh, .error = EINVAL, .remaining = 1});
  fs::add_fault({.ops = kRename, .under = fresh, .error = EIO});
  auto r = s.update(url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Input/output error (os error 5)");
  EXPECT_EQ(s.running(), "the running build");
  EXPECT_FALSE(s.has("old"));
  EXPECT_EQ(s.ended, 0);
}

TEST(SelfUpdate, ANewBuildThatCannotStartStaysInPlaceWithTheOldOneBesideIt) {
  Scene s;
  // Neither a program of this system nor a script: the start fails with the system's error.
  const std::string garbage(64, '\x7f');
  // Signed like a proper build, so it passes verification and is swapped in. Only the start can
  // fail.
  const auto url = s.publish("SkarnelHub_v2.1.8_linux64", garbage);
  auto r = s.update(url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Exec format error (os error 8)");
  // A failed start does not undo the swap. The update reports the error and does not end the
  // running hub, whose old file stays beside the new one.
  EXPECT_EQ(s.running(), garbage);
  EXPECT_EQ(test::read_text(replaced_executable_path(s.exe)), "the running build");
  EXPECT_EQ(s.ended, 0);
}

// The template job is seen and held with nothing registered at start-up.
TEST(SelfUpdate, WaitsForARunningInstallAndRefusesWhileATemplateDownloads) {
  Scene s;
  const auto url = s.publish_newer();
  // Until the process ends no template download may start.
  std::atomic<bool> template_started_during_swap{true};
  s.options.end_process = [&] {
    ++s.ended;
    template_started_during_swap = account::template_job().try_begin("late").has_value();
  };
  {
    auto job = account::template_job().try_begin("job-1");
    ASSERT_TRUE(job);
    auto r = s.update(url);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "A project template is still being downloaded. Skarnel Hub will update when it has finished.");
    EXPECT_EQ(s.running(), "the running build");
    EXPECT_FALSE(s.has("new"));
  }

  auto install = hold_install_lock();
  std::thread updater([&] { EXPECT_TRUE(s.update(url)); });
  // Verified and waiting: nothing moves while the install holds its lock.
  EXPECT_TRUE(eventually([&] { return s.has("new"); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(s.running(), "the running build");

  // A second self-update meanwhile is refused at once instead of sharing the files.
  auto second = s.update(url);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Skarnel Hub is already being updated.");

  install.unlock();
  updater.join();
  EXPECT_EQ(s.running(), s.new_build());
  EXPECT_EQ(s.ended, 1);
  EXPECT_FALSE(template_started_during_swap);
  // A self-update that comes back (a test's) lets template jobs start again.
  EXPECT_TRUE(account::template_job().try_begin("after").has_value());
}

TEST(SelfUpdate, AnUnreadableProgramPathAnswersTheSystemsText) {
  Scene s;
  const auto url = s.publish_newer();
  platform::set_executable_path_for_testing(std::nullopt);
  auto r = s.update(url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(s.downloads(), 0);
}

// A self-update killed before its swap leaves its download beside the program; the next start
// removes it, but never while a self-update of its own runs, and never the program itself.
TEST(SelfUpdate, StartUpRemovesTheDownloadOfAnUpdateThatNeverSwapped) {
  Scene s;
  const auto fresh = new_executable_path(s.exe);
  test::write_text(fresh, "half a build");
  remove_unfinished_update();
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(s.running(), "the running build");

  // A self-update that is writing its download keeps it.
  const auto url = s.publish_newer();
  std::mutex gate;
  std::unique_lock hold(gate);
  std::atomic<bool> writing{false};
  fs::add_fault({.ops = kWrite, .under = fresh, .error = 0, .remaining = 1, .hook = [&](fs::Op, const stdfs::path&) {
                   writing = true;
                   std::lock_guard wait(gate);
                 }});
  std::thread updater([&] { EXPECT_TRUE(s.update(url)); });
  ASSERT_TRUE(eventually([&] { return writing.load(); }));
  remove_unfinished_update();
  hold.unlock();
  updater.join();
  EXPECT_EQ(s.running(), s.new_build());

  const auto named_new = s.folder / "hub.new";
  test::write_text(named_new, "a program named so");
  platform::set_executable_path_for_testing(named_new);
  remove_unfinished_update();
  EXPECT_TRUE(fs::exists(named_new));
}

TEST(SelfUpdate, AProgramNamedLikeItsOwnSpareFilesIsLeftAlone) {
  Scene s;
  const auto url = s.publish_newer();
  // The running file would be its own parking place under the first name and its own download
  // target under the second. Both must be refused before anything is written.
  for (const char* name : {"skarnel-hub.old", "skarnel-hub.new"}) {
    const auto exe = s.folder / name;
    test::write_text(exe, "the running build");
    platform::set_executable_path_for_testing(exe);
    auto r = s.update(url);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), std::string("Skarnel Hub cannot update itself while its file is named ") + name +
                             ". Rename it and try again.");
    EXPECT_EQ(test::read_text(exe), "the running build") << name;
  }
  EXPECT_EQ(s.downloads(), 0);
}

TEST(SelfUpdate, ParksTheOldBuildWhereStartUpCleansUp) {
  for (const char* exe : {"/opt/hub/skarnel-hub", "/opt/hub/SkarnelHub_v2.1.7_linux64", "/opt/hub/hub.bin"}) {
    // The update parks the old build and start-up removes it, each with its own function for the
    // path. If the two disagreed, old builds would be left lying about. The names cover no dot,
    // dots within a version and an ordinary extension.
    EXPECT_EQ(replaced_executable_path(exe), shell::old_executable_path(exe)) << exe;
    // The same folder means the same file system in the usual case, so the swap can be done by
    // renaming.
    EXPECT_EQ(new_executable_path(exe).parent_path(), stdfs::path(exe).parent_path()) << exe;
  }
}

TEST(SelfUpdate, WaitsForARunningAppInstall) {
  Scene s;
  const auto url = s.publish_newer();
  test::publish_desktop(s.releases, "1.0");
  // The app install stops while it writes its download, until the test lets it go on.
  std::mutex gate;
  // Locked before the fault is added, so the app install cannot get past its hook before the test
  // is ready.
  std::unique_lock hold(gate);
  std::atomic<bool> in_install{false};
  // With an error of 0 the fault fails nothing. It serves as a pause: the hook runs once, on the
  // write of package.zip, and the install then goes on and succeeds.
  fs::add_fault({.ops = kWrite,
                 .under = s.box.root() / "tmp",
                 .error = 0,
                 .remaining = 1,
                 .hook =
                     [&](fs::Op, const stdfs::path&) {
                       // Set before waiting at the gate. The test can then be sure that the
                       // install is under way when it starts the update.
                       in_install = true;
                       std::lock_guard wait(gate);
                     },
                 .only_if = [](const stdfs::path& p) { return p.filename() == "package.zip"; }});
  std::thread app([&] { EXPECT_TRUE(install_app(s.config, "kestrip-desktop")); });
  ASSERT_TRUE(eventually([&] { return in_install.load(); }));

  std::thread updater([&] { EXPECT_TRUE(s.update(url)); });
  EXPECT_TRUE(eventually([&] { return s.has("new"); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(s.running(), "the running build") << "the swap must wait for the app install";
  hold.unlock();
  app.join();
  updater.join();
  EXPECT_EQ(s.running(), s.new_build());
  // The app install was completed too, so waiting for it did not cost it its result.
  EXPECT_TRUE(read_app_install_file("kestrip-desktop"));
}

// ---- the commands ------------------------------------------------------------------------------

TEST(VersionInfo, AnswersTheNewestBuildAndTheNewestPlugin) {
  test::Sandbox box;
  test::PluginReleases releases;
  test::Harness h;
  h.config = releases.config();
  for (const char* name : {"SkarnelHub_v2.1.8_linux64", "SkarnelHub_v2.1.10_linux64", "SkarnelHub_v9.exe",
                           "Kestrip_v1.5.2_UE5.3.zip", "Kestrip_v1.6.0_UE5.4_Fab.zip"})
    releases.backend.put(name, "x");
  auto a = h.call("version_info");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(json::dump(*a), R"({"current":"2.1.7","latest":"2.1.10","url":")" + releases.backend.url() +
                                R"(/storage/v1/object/public/plugin-releases/SkarnelHub_v2.1.10_linux64",)"
                                R"("update":true,"plugin_latest":"1.5.2","store":false})");
}

TEST(VersionInfo, TheSameVersionIsNoUpdateAndUpdateManagerSaysSo) {
  test::Sandbox box;
  test::PluginReleases releases;
  test::Harness h;
  h.config = releases.config();
  releases.backend.put("SkarnelHub_v2.1.7_linux64", "x");
  auto a = h.call("version_info");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ((*a)["latest"], "2.1.7");
  // The address of the newest build is given even when it is the running version. It is the update
  // field that says whether there is anything to do.
  EXPECT_NE((*a)["url"], "");
  EXPECT_EQ((*a)["update"], false);
  // The command searches for a build itself, so what it is given does not matter: the answer is
  // about the store and not about this address.
  auto u = h.call("update_manager", R"({"url":"https://127.0.0.1:1/anything"})");
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error(), "No newer Skarnel Hub is published.");
  EXPECT_FALSE(h.call("update_manager"));  // the argument is still required
}

// When the storage cannot be reached, version_info succeeds with empty fields, and update_manager
// gives the same answer as when nothing newer is published.
TEST(VersionInfo, AnUnreachableStorageIsNoUpdateAndNoError) {
  test::Sandbox box;
  test::Harness h;
  h.config.backend_url = "https://127.0.0.1:1";
  auto a = h.call("version_info");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(json::dump(*a),
            R"({"current":"2.1.7","latest":"","url":"","update":false,"plugin_latest":"","store":false})");
  auto u = h.call("update_manager", R"({"url":""})");
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error(), "No newer Skarnel Hub is published.");
}

TEST(UpdateManager, UpdatesFromTheAddressItFindsNotTheOneItIsGiven) {
  Scene s;
  s.publish_newer();
  test::Harness h;
  h.config = s.config;
  // A failing update comes back with its text: here the folder cannot be written.
  fs::add_fault({.ops = kWrite, .under = s.folder});
  auto u = h.call("update_manager", R"({"url":"https://127.0.0.2:1/evil"})");
  ASSERT_FALSE(u);
  // The address given would have been refused as unexpected. Getting as far as the folder check
  // shows that the one found in the store was used.
  EXPECT_TRUE(u.error().starts_with("Skarnel Hub is in a folder it cannot write to")) << u.error();
}

}  // namespace
}  // namespace hub::installs
