/*
 * Checks the whole life of an installed desktop app: finding its folder, downloading and verifying
 * its package, swapping versions, writing the install file and the record, launching, listing and
 * removing. Nearly all of it works on real files and processes inside a sandbox, with a test
 * backend that publishes the packages and a fake program that stands in for the app. A scene
 * bundles these pieces, so a test usually publishes a version, installs it, and then compares the
 * folder tree, both JSON files and the error text. Failures are brought about by faults hooked
 * into the file system layer, which a test removes before its next step needs that operation to
 * work. The last test goes through the command dispatcher instead of calling the functions
 * directly.
 */
#include "installs/apps.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "installs/status_map.h"
#include "platform/fs.h"
#include "platform/spawn.h"
#include "support/desktop_fixture.h"
#include "support/file_size_limit.h"
#include "support/harness.h"
#include "support/plugin_fixture.h"
#include "support/temp_root.h"

namespace hub::installs {
namespace {

namespace fs = platform::fs;
namespace stdfs = std::filesystem;
using test::read_text;
using test::write_text;

// The id doubles as the name of the app's folder and of its record file, so the literal paths in
// the tests below have to follow if it changes.
constexpr const char* kId = "kestrip-desktop";

// Maps each file's path in the zip to its content, in the form test::tree gives for a folder on
// disk. Comparing the two for equality therefore also catches files that are missing or left over.
// Folder entries are skipped because they have no content.
std::map<std::string, std::string> package_tree(const std::string& version) {
  std::map<std::string, std::string> out;
  for (const auto& e : test::desktop_package_entries(version))
    if (e.kind == test::ZipEntry::Kind::file) out[e.name] = e.data;
  return out;
}

// Kestrip Desktop's places in a sandbox, and the backend that publishes its packages.
struct AppScene {
  // Members are built in this order and destroyed in reverse: the sandbox has to exist before the
  // rest and outlive it.
  test::Sandbox box;
  test::PluginReleases releases;
  // Taken from the releases above, so it has to stay declared after them.
  context::BuildConfig config = releases.config();
  // Declared last so that it is destroyed first: started programs are dealt with while the sandbox
  // they run in still exists.
  test::EndAtExit running;

  stdfs::path folder() const { return box.local_app_data() / "Programs/Skarnel" / kId; }
  stdfs::path exe() const { return folder() / "app/Kestrip"; }
  stdfs::path install_file() const { return folder() / "hub-install.json"; }
  stdfs::path record() const { return box.local_app_data() / "Skarnel/apps/kestrip-desktop.json"; }
  stdfs::path record_of_start() const { return box.root() / "started.txt"; }

  // An ASSERT in here leaves only this function, not the calling test. After a failed install the
  // test goes on and its later checks fail too, so read the first failure.
  void install(const std::string& version) {
    test::publish_desktop(releases, version);
    auto r = install_app(config, kId);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(*r, version);
  }
  // Launches the installed app, which stays running until the test ends.
  test::DesktopRecord launch_staying() {
    // The fake program gets its orders through the environment, so both variables have to be set
    // before the launch.
    box.env().set("FAKE_DESKTOP_RECORD", record_of_start().string());
    box.env().set("FAKE_DESKTOP_STAY", "1");
    std::error_code ec;
    // A record from an earlier start would satisfy the wait below at once and give the pid of the
    // wrong process.
    stdfs::remove(record_of_start(), ec);
    auto launched = launch_app(kId);
    EXPECT_TRUE(launched) << launched.error();
    auto seen = test::wait_for_record(record_of_start());
    EXPECT_TRUE(seen);
    if (!seen) return {};
    running.add(seen->pid);
    return *seen;
  }
  // Whatever is left in the app folder besides the app and its install file, and in the temp folder.
  std::vector<std::string> leftovers() const {
    // The prefixes are chosen to miss what belongs there: "." finds work folders such as ".new-…",
    // "app." finds "app.old" but not "app" itself, and "kestrip_" finds download folders in the
    // temp folder.
    auto out = test::entries_starting(folder(), ".");
    for (auto& n : test::entries_starting(folder(), "app.")) out.push_back(n);
    for (auto& n : test::entries_starting(box.root() / "tmp", "kestrip_")) out.push_back(n);
    return out;
  }
};

TEST(AppFolder, OnlyCatalogIdsNameAFolder) {
  test::Sandbox box;
  EXPECT_EQ(app_folder(kId), box.local_app_data() / "Programs/Skarnel/kestrip-desktop");
  EXPECT_EQ(app_record_path(kId), box.local_app_data() / "Skarnel/apps/kestrip-desktop.json");
  // Besides climbing paths and separators, the list holds ids that are merely close: "Kestrip"
  // differs in case and "kestrip desktop" has a space for the hyphen. An id has to match exactly,
  // and the empty one would otherwise name the parent folder of all apps.
  for (const char* id : {"", "..", "../..", "../../etc", "a/b", "Kestrip", "kestrip desktop", "x\\y", "c:"}) {
    EXPECT_FALSE(app_folder(id)) << id;
    EXPECT_FALSE(app_record_path(id)) << id;
    EXPECT_FALSE(read_app_install_file(id)) << id;
  }
  // With none of the three variables set there is no base folder, so even a valid id gets no path
  // rather than a relative one.
  box.env().unset("LOCALAPPDATA");
  box.env().unset("XDG_DATA_HOME");
  box.env().unset("HOME");
  EXPECT_FALSE(app_folder(kId));
  EXPECT_FALSE(app_record_path(kId));
}

TEST(AppInstallFile, InstalledExactlyWhenValidAndItsExeExists) {
  test::Sandbox box;
  const auto folder = box.local_app_data() / "Programs/Skarnel/kestrip-desktop";
  const std::string exe = (folder / "app/Kestrip").string();
  write_text(folder / "app/Kestrip", "program");
  // The program exists in every row, so only the text decides. A repeated "exe" is refused even
  // though both values agree, while a repeated unknown key does no harm. The folder row shows that
  // "exe" must name a file, not just something that exists.
  struct Case {
    const char* name;
    std::string text;
    bool installed;
  } cases[] = {
      {"as written", R"({"exe":")" + exe + R"(","version":"1.2"})", true},
      {"other keys ignored", R"({"x":1,"exe":")" + exe + R"(","version":"1.2","x":2})", true},
      {"exe names a deleted file", R"({"exe":")" + exe + R"(.gone","version":"1.2"})", false},
      {"exe names a folder", R"({"exe":")" + folder.string() + R"(/app","version":"1.2"})", false},
      {"version a number", R"({"exe":")" + exe + R"(","version":1.2})", false},
      {"exe missing", R"({"version":"1.2"})", false},
      {"exe given twice", R"({"exe":")" + exe + R"(","exe":")" + exe + R"(","version":"1.2"})", false},
      {"not JSON", "exe=" + exe, false},
      {"a byte-order mark", "\xEF\xBB\xBF{\"exe\":\"" + exe + R"(","version":"1.2"})", false},
      {"an array", R"([")" + exe + R"(","1.2"])", false},
  };
  for (const auto& c : cases) {
    write_text(folder / "hub-install.json", c.text);
    auto read = read_app_install_file(kId);
    EXPECT_EQ(read.has_value(), c.installed) << c.name;
    if (read && c.installed) {
      EXPECT_EQ(read->version, "1.2");
      EXPECT_EQ(read->exe, folder / "app/Kestrip");
    }
  }
  // The loop's last row left an array in the install file, so the app counts as not installed
  // although its program is still on disk.
  EXPECT_FALSE(app_is_running(kId)) << "an app that is not installed never runs";
  stdfs::remove(folder / "hub-install.json");
  EXPECT_FALSE(read_app_install_file(kId));
}

TEST(AppRows, StatusesAgainstThePublishedPackages) {
  test::Sandbox box;
  test::Backend backend;
  auto config = backend.config();
  // The 1234 bytes come back as the size in the listing, which is what the rows below expect as
  // download_size.
  backend.put(test::desktop_package_name("1.2"), std::string(1234, 'z'));
  const auto releases = list_release_files(config);
  const auto folder = box.local_app_data() / "Programs/Skarnel/kestrip-desktop";
  write_text(folder / "app/Kestrip", "program");
  auto installed_as = [&](const std::string& version) {
    write_text(folder / "hub-install.json",
               R"({"exe":")" + (folder / "app/Kestrip").string() + R"(","version":")" + version + R"("})");
  };
  // Versions compare by number: 1.2 equals 1.2.0, and 2.0 is ahead of 1.9, so both count as
  // current. The fifth row publishes a package for another system and one whose version is no
  // number; neither counts, so the status is the same as with nothing published. The listing has a
  // size for the 1.2 package only, and the rows that offer it expect 1234.
  struct Case {
    const char* installed;  // none: no install file
    std::vector<std::string> published;
    std::string status, latest;
    std::uint64_t size;
  } cases[] = {
      {"1.0", {test::desktop_package_name("1.2")}, "update", "1.2", 1234},
      {"1.2", {test::desktop_package_name("1.2.0")}, "current", "1.2.0", 0},
      {"2.0", {test::desktop_package_name("1.9")}, "current", "1.9", 0},
      {"1.0", {}, "unknown", "", 0},
      {"1.0", {"KestripDesktop_v1.9_win64.zip", "KestripDesktop_vx_linux64.zip"}, "unknown", "", 0},
      {nullptr, {test::desktop_package_name("1.2")}, "notinstalled", "1.2", 1234},
      {nullptr, {}, "notinstalled", "", 0},
  };
  for (const auto& c : cases) {
    if (c.installed)
      installed_as(c.installed);
    else
      stdfs::remove(folder / "hub-install.json");
    // The names of the case with the sizes of the one answer.
    auto rows = list_app_rows(config, ReleaseList{c.published, releases.sizes});
    // The catalog's order is fixed: the plugin comes first and the desktop app second. The
    // plugin's row has to stay the same in every case, whatever desktop packages are published.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (AppRow{"kestrip", "Kestrip", "The AI copilot inside Unreal Engine", "kestrip.png",
                               "unreal_plugin", "https://site.test", "", "", "plugin", 0, ""}));
    const AppRow& d = rows[1];
    const std::string label = std::string(c.installed ? c.installed : "none") + " / " + c.latest;
    EXPECT_EQ(d.status, c.status) << label;
    EXPECT_EQ(d.installed, c.installed ? c.installed : "") << label;
    EXPECT_EQ(d.latest, c.latest) << label;
    EXPECT_EQ(d.download_size, c.size) << label;
  }
  EXPECT_EQ(releases.names, std::vector<std::string>{test::desktop_package_name("1.2")});

  // The key is written with capitals on purpose: it still has to reach the row with the lower-case
  // id. The status is not tied to this test's sandbox, so it is cleared again right after the
  // listing, which already holds its own copy.
  set_background_status("app:Kestrip-Desktop", "waiting");
  auto rows = list_app_rows(config, releases);
  set_background_status("app:kestrip-desktop", std::nullopt);
  EXPECT_EQ(rows[1].auto_status, "waiting");
  EXPECT_EQ(rows[0].auto_status, "");
  // The last case above removed the install file, hence "notinstalled" with an empty version. The
  // whole text is compared, so it also pins the key names and their order; auto_status goes out as
  // "auto".
  EXPECT_EQ(json::dump(to_json(rows[1])),
            R"({"id":"kestrip-desktop","name":"Kestrip Desktop","tagline":"Kestrip in its own window, connected to )"
            R"(the Unreal editor you have open","icon":"kestrip.png","kind":"desktop_app","link":"https://site.test",)"
            R"("installed":"","latest":"1.2","status":"notinstalled","download_size":1234,"auto":"waiting"})");
}

TEST(InstallApp, FirstInstallMakesTheFolderTheFileAndTheRecord) {
  AppScene s;
  s.install("0.9.1");
  EXPECT_EQ(test::tree(s.folder() / "app"), package_tree("0.9.1"));
  // The two files differ in form: the install file is compact and holds only the program's path
  // and the version, while the record is indented and carries the id as well. Both are compared as
  // text, so a change of layout fails here too.
  EXPECT_EQ(read_text(s.install_file()), R"({"exe":")" + s.exe().string() + R"(","version":"0.9.1"})");
  EXPECT_EQ(read_text(s.record()),
            "{\n  \"exe\": \"" + s.exe().string() + "\",\n  \"id\": \"kestrip-desktop\",\n  \"version\": \"0.9.1\"\n}");
  EXPECT_TRUE(s.leftovers().empty());
  // The archive carries no modes: only the program becomes runnable.
  EXPECT_EQ(stdfs::status(s.exe()).permissions() & stdfs::perms::all, stdfs::perms(0755));
  EXPECT_EQ(stdfs::status(s.folder() / "app/version.txt").permissions() & stdfs::perms::all, stdfs::perms(0644));
  EXPECT_EQ(stdfs::status(s.folder() / "app/resources/kestrip.png").permissions() & stdfs::perms::all,
            stdfs::perms(0644));
  auto read = read_app_install_file(kId);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, "0.9.1");
}

TEST(InstallApp, ADiskThatFillsUpKeepsTheInstallFileAndTheRecordWhole) {
  AppScene s;
  s.install("1.0");
  const std::string install_file = read_text(s.install_file()), record = read_text(s.record());
  // The disk fills up as the install file, then as the record, is written.
  std::optional<test::NoFileGrowth> full;
  // Makes a real write fail instead of faking its result. With error 0 the fault itself lets the
  // write through, but its hook first stops files from growing, so the system call fails with
  // EFBIG (27). Matching by prefix also takes in a temporary file whose name starts with the
  // target's. The hook holds a reference to `full`, so the fault must be removed before that goes
  // away.
  auto fill_up_at = [&](const stdfs::path& folder, const std::string& name) {
    return fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write),
                          .under = folder,
                          .error = 0,
                          .hook =
                              [&](fs::Op, const stdfs::path&) {
                                // Several writes may match; the limit is set at the first one and
                                // stays until the test resets it.
                                if (!full) full.emplace();
                              },
                          .only_if = [name](const stdfs::path& p) { return p.filename().string().starts_with(name); }});
  };

  int id = fill_up_at(s.folder(), "hub-install.json");
  test::publish_desktop(s.releases, "1.1");
  auto r = install_app(s.config, kId);
  // The limit is lifted before anything is checked, since it would also hit other files written
  // from here on.
  full.reset();
  fs::remove_fault(id);
  EXPECT_EQ(r, fail("File too large (os error 27)"));
  EXPECT_EQ(read_text(s.install_file()), install_file);
  EXPECT_TRUE(read_app_install_file(kId)) << "the app still counts as installed";
  // Nothing half-written may stay beside the install file, under any name that starts like it.
  EXPECT_EQ(test::entries_starting(s.folder(), "hub-install"), std::vector<std::string>{"hub-install.json"});

  // Launching rewrites the record. That write now fails, yet the launch itself has to succeed and
  // the old record has to stay whole.
  id = fill_up_at(s.record().parent_path(), s.record().filename().string());
  s.box.env().set("FAKE_DESKTOP_RECORD", s.record_of_start().string());
  s.box.env().unset("FAKE_DESKTOP_STAY");
  ASSERT_TRUE(launch_app(kId));
  full.reset();
  fs::remove_fault(id);
  auto seen = test::wait_for_record(s.record_of_start());
  ASSERT_TRUE(seen);
  EXPECT_TRUE(test::wait_until_gone(seen->pid));
  EXPECT_EQ(read_text(s.record()), record);
  EXPECT_EQ(*fs::list_dir(s.record().parent_path()), std::vector<std::string>{s.record().filename().string()});
}

TEST(InstallApp, OnlyTheProgramIsRunnableWhateverModesTheZipCarries) {
  AppScene s;
  // Relies on the program being the first entry of the package.
  auto entries = test::desktop_package_entries("1.0");
  entries[0].mode = 0644;  // the program itself comes without its execute bit
  // The modes set execute bits for different classes of user. Taking 0111 away from 0755, 0775 and
  // 0744 leaves 0644, 0664 and 0644; the checks below look at the execute bits and at one read
  // bit, not at the whole mode.
  entries.push_back({"helper.sh", "#!/bin/sh\n", test::ZipEntry::Kind::file, false, 0755});
  entries.push_back({"bin/", "", test::ZipEntry::Kind::folder});
  entries.push_back({"bin/tool", "x", test::ZipEntry::Kind::file, false, 0775});
  entries.push_back({"notes.txt", "x", test::ZipEntry::Kind::file, false, 0744});
  test::publish_desktop(s.releases, "1.0", entries);
  auto r = install_app(s.config, kId);
  ASSERT_TRUE(r) << r.error();
  auto mode = [&](const char* name) {
    return stdfs::status(s.folder() / "app" / name).permissions() & stdfs::perms::all;
  };
  EXPECT_EQ(mode("Kestrip") & stdfs::perms::owner_exec, stdfs::perms::owner_exec);
  for (const char* name : {"helper.sh", "bin/tool", "notes.txt", "version.txt", "resources/kestrip.png"})
    EXPECT_EQ(mode(name) & (stdfs::perms::owner_exec | stdfs::perms::group_exec | stdfs::perms::others_exec),
              stdfs::perms::none)
        << name;
  EXPECT_EQ(mode("notes.txt") & stdfs::perms::owner_read, stdfs::perms::owner_read) << "only the execute bits go";
  // On a folder the execute bit means it may be entered, so clearing it there would lock the app
  // out of its own files.
  EXPECT_EQ(stdfs::status(s.folder() / "app/bin").permissions() & stdfs::perms::owner_exec, stdfs::perms::owner_exec)
      << "folders stay open";
}

TEST(InstallApp, UpdatesInPlaceAndReinstallsTheSameVersion) {
  AppScene s;
  s.install("1.0");
  // An old version left behind must neither stop the next update nor survive it; leftovers() would
  // find it by its "app." prefix.
  write_text(s.folder() / "app.old/stale.txt", "from an update whose clean-up failed");
  s.install("1.1");
  EXPECT_EQ(test::tree(s.folder() / "app"), package_tree("1.1"));
  EXPECT_TRUE(s.leftovers().empty());

  // The installed version is the newest: it is downloaded and put in place again.
  write_text(s.folder() / "app/added-by-hand.txt", "x");
  // Forgets the download of the first 1.1 install, so that only the reinstall is counted.
  s.releases.backend.clear_requests();
  auto again = install_app(s.config, kId);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "1.1");
  // The file added by hand is gone: an install replaces the whole folder and does not merge into
  // it.
  EXPECT_EQ(test::tree(s.folder() / "app"), package_tree("1.1"));
  // The signature's address ends in ".minisig", so only requests for the zip itself are counted.
  int downloads = 0;
  for (const auto& r : s.releases.backend.requests())
    if (r.target.ends_with(test::desktop_package_name("1.1"))) ++downloads;
  EXPECT_EQ(downloads, 1);
}

TEST(InstallApp, RefusedPackagesChangeNothing) {
  AppScene s;
  s.install("1.0");
  const auto before_app = test::tree(s.folder() / "app");
  const auto before_file = read_text(s.install_file());
  const std::string name = test::desktop_package_name("2.0");
  const std::string good_zip = test::zip_data(test::desktop_package_entries("2.0"));
  auto entries_with = [](std::vector<test::ZipEntry> extra) {
    auto e = test::desktop_package_entries("2.0");
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  };
  // Moves the first entry, the program, into a subfolder; the zip is otherwise a good one.
  auto nested = test::desktop_package_entries("2.0");
  nested[0].name = "bin/Kestrip";
  const std::string unpack = "The app package did not unpack as expected.";
  // All rows run against the same installed 1.0. That works because a refused package changes
  // nothing, which each row checks before the next one starts.
  struct Case {
    const char* name;
    std::string zip;
    std::optional<std::string> signature;  // none: no signature published
    std::string error;
  } cases[] = {
      {"the program in a subfolder", test::zip_data(nested), std::nullopt, unpack},
      {"a corrupt zip", "PK\x03\x04 not really a zip", std::nullopt, unpack},
      {"a link in the package", test::zip_data(entries_with({{"lib", "/etc", test::ZipEntry::Kind::symlink}})),
       std::nullopt, unpack},
      {"an entry outside the folder", test::zip_data(entries_with({{"../escaped.txt", "x"}})), std::nullopt, unpack},
      {"no signature", good_zip, "",
       "Could not verify " + name + ": its signature could not be downloaded (status 404)."},
      {"signed for another file", good_zip, s.releases.key.sign(good_zip, "KestripDesktop_v1.0_linux64.zip"),
       "Could not verify " + name + ": its signature was made for another file."},
      {"signed with another key", good_zip, s.releases.key.with_same_id().sign(good_zip, name),
       "Could not verify " + name + ": its signature does not match the file."},
  };
  for (const auto& c : cases) {
    s.releases.backend.put(name, c.zip);
    // A row without a signature gets a proper one, so its refusal can only come from unpacking. An
    // empty one takes the published signature away, including the one left by the row before.
    // Other text is published as it stands.
    if (!c.signature)
      s.releases.backend.put(name + ".minisig", s.releases.key.sign(c.zip, name));
    else if (c.signature->empty())
      s.releases.backend.remove(name + ".minisig");
    else
      s.releases.backend.put(name + ".minisig", *c.signature);
    auto r = install_app(s.config, kId);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(test::tree(s.folder() / "app"), before_app) << c.name;
    EXPECT_EQ(read_text(s.install_file()), before_file) << c.name;
    EXPECT_TRUE(s.leftovers().empty()) << c.name;
    EXPECT_FALSE(stdfs::exists(s.box.root() / "escaped.txt")) << c.name;
  }

  // A small package that unpacks to more than the disk has left is refused before it is written.
  const std::string large =
      test::zip_data(entries_with({{"Large.bin", std::string(64u << 20, '\0'), test::ZipEntry::Kind::file, true}}));
  s.releases.backend.put(name, large);
  s.releases.backend.put(name + ".minisig", s.releases.key.sign(large, name));
  // The added file unpacks to 64 MiB of zeros while only 16 MiB count as free. The setting is
  // taken back before the first ASSERT, which could otherwise leave the test with it still in
  // force.
  platform::fs::set_free_space_for_testing(16u << 20);
  auto r = install_app(s.config, kId);
  platform::fs::set_free_space_for_testing(std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), unpack);
  EXPECT_EQ(test::tree(s.folder() / "app"), before_app);
  EXPECT_TRUE(s.leftovers().empty());
}

TEST(InstallApp, NothingPublished) {
  AppScene s;
  // A plugin package lies in the same store, but its name does not make it a build of the desktop
  // app.
  s.releases.backend.put("Kestrip_v1.0_UE5.4.zip", "x");
  EXPECT_EQ(install_app(s.config, kId).error(), "No build of this app is published yet.");
  test::publish_desktop(s.releases, "1.0");
  // A package is published by now, but the listing answers 500. That gives the same message as an
  // empty store, not one about the server.
  s.releases.backend.route({{"path", "/storage/v1/object/list/plugin-releases"}, {"status", 500}});
  EXPECT_EQ(install_app(s.config, kId).error(), "No build of this app is published yet.");
  // The release is looked up before any folder is made, so a failed lookup leaves no empty app
  // folder.
  EXPECT_FALSE(stdfs::exists(s.folder()));
  // "kestrip" is in the catalog, but as a plugin, so it gets a different message from an id the
  // catalog does not know.
  EXPECT_EQ(install_app(s.config, "kestrip").error(), "This app is not a desktop app.");
  EXPECT_EQ(install_app(s.config, "../../x").error(), "Unknown app.");
}

TEST(InstallApp, FailedSwapsKeepThePreviousVersion) {
  AppScene s;
  s.install("1.0");
  test::publish_desktop(s.releases, "2.0");
  const auto app = s.folder() / "app";
  const auto v1 = package_tree("1.0");

  // Fails one rename, the one that touches the app folder itself. No error is given, and the
  // default shows in the expected message as EACCES (13).
  int id = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::rename),
                          .under = app,
                          .remaining = 1,
                          .only_if = [&](const stdfs::path& p) { return p == app; }});
  EXPECT_EQ(install_app(s.config, kId).error(),
            "Could not replace the app; is it still open? (Permission denied (os error 13))");
  EXPECT_EQ(test::tree(app), v1);
  EXPECT_TRUE(s.leftovers().empty());
  fs::remove_fault(id);

  // A file system without the exchange: the old version moves aside, and back when the new one
  // cannot move in.
  auto is_work = [](const stdfs::path& p) { return p.filename().string().starts_with(".new-"); };
  // Two faults work together here. The first answers a single rename of a ".new-" folder with
  // EINVAL, as a file system without the exchange would, and is then used up. The one added after
  // it fails the following try with EIO. Renames of the old version, aside and back, do not match
  // is_work and go through.
  const int no_exchange = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::rename),
                                         .under = s.folder(),
                                         .error = EINVAL,
                                         .remaining = 1,
                                         .only_if = is_work});
  id = fs::add_fault(
      {.ops = static_cast<unsigned>(fs::Op::rename), .under = s.folder(), .error = EIO, .only_if = is_work});
  EXPECT_EQ(install_app(s.config, kId).error(),
            "Could not put the new version in place (Input/output error (os error 5))");
  EXPECT_EQ(test::tree(app), v1) << "moved back";
  EXPECT_TRUE(s.leftovers().empty());
  EXPECT_EQ(read_app_install_file(kId)->version, "1.0");
  // Both faults have to go, or the next install would fail at the swap and never reach the write
  // it is meant to fail at.
  fs::remove_fault(id);
  fs::remove_fault(no_exchange);

  // Written after the swap: the new version stays, the old file and the record stay as they were.
  const auto record = read_text(s.record());
  // The package is unpacked below the same folder, so the name filter is needed: without it the
  // first unpacked file would fail and the swap would never happen.
  id = fs::add_fault(
      {.ops = static_cast<unsigned>(fs::Op::write),
       .under = s.folder(),
       .error = ENOSPC,
       .only_if = [](const stdfs::path& p) { return p.filename().string().starts_with("hub-install.json"); }});
  EXPECT_EQ(install_app(s.config, kId).error(), "No space left on device (os error 28)");
  EXPECT_EQ(test::tree(app), package_tree("2.0"));
  EXPECT_EQ(read_text(s.record()), record);
  fs::remove_fault(id);
}

// At every rename of an update the app folder holds a whole version: one exchange swaps them.
TEST(InstallApp, TheSwapNeverLeavesTheAppFolderWithoutAVersion) {
  AppScene s;
  s.install("1.0");
  test::publish_desktop(s.releases, "2.0");
  const auto app = s.folder() / "app";
  std::vector<std::map<std::string, std::string>> seen;
  // With error 0 the renames go ahead; the hook only takes a picture of the app folder at each
  // one. An empty or half-filled folder would equal neither version's tree.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::rename),
                 .under = s.folder(),
                 .error = 0,
                 .hook = [&](fs::Op, const stdfs::path&) { seen.push_back(test::tree(app)); }});
  auto r = install_app(s.config, kId);
  // The hook refers to local variables of this test, so it is removed as soon as the install is
  // done.
  fs::clear_faults();
  ASSERT_TRUE(r) << r.error();
  // Without a single picture the loop below would pass without checking anything.
  ASSERT_FALSE(seen.empty());
  for (const auto& t : seen) EXPECT_TRUE(t == package_tree("1.0") || t == package_tree("2.0"));
  EXPECT_EQ(test::tree(app), package_tree("2.0"));
  EXPECT_TRUE(s.leftovers().empty());
}

TEST(InstallApp, FirstInstallThatCannotMoveInLeavesNothing) {
  AppScene s;
  test::publish_desktop(s.releases, "1.0");
  auto is_work = [](const stdfs::path& p) { return p.filename().string().starts_with(".new-"); };
  // There is no earlier version to exchange with or to move back, so the failed move has to leave
  // the app folder absent. The install file must not appear either, or the app would count as
  // installed.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::rename), .under = s.box.local_app_data(), .only_if = is_work});
  EXPECT_EQ(install_app(s.config, kId).error(),
            "Could not put the new version in place (Permission denied (os error 13))");
  EXPECT_FALSE(stdfs::exists(s.folder() / "app"));
  EXPECT_TRUE(s.leftovers().empty());
  EXPECT_FALSE(read_app_install_file(kId));
}

TEST(InstallApp, NoPlaceForTheApp) {
  AppScene s;
  test::publish_desktop(s.releases, "1.0");
  int id = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::create_dir), .under = s.folder()});
  EXPECT_EQ(install_app(s.config, kId).error(),
            "Could not create " + s.folder().string() + " (Permission denied (os error 13))");
  fs::remove_fault(id);
  // The AppFolder test shows that a valid id has no folder without these three variables; here the
  // install has to turn that into an error.
  s.box.env().unset("LOCALAPPDATA");
  s.box.env().unset("XDG_DATA_HOME");
  s.box.env().unset("HOME");
  EXPECT_EQ(install_app(s.config, kId).error(), "LOCALAPPDATA is not set.");
  EXPECT_TRUE(test::entries_starting(s.box.root() / "tmp", "kestrip_").empty()) << "the download went with its folder";
}

TEST(InstallApp, InstallsOfOneAppRunOneAfterTheOther) {
  AppScene s;
  s.install("1.0");
  test::publish_desktop(s.releases, "1.1");
  // The first install stops as it moves the installed version aside, until the test lets it go.
  std::mutex m;
  std::condition_variable cv;
  // `held` says that the first install has reached the rename, `go` lets it continue. Both are
  // guarded by m and waited for with a predicate, so a notification that comes before the wait is
  // not lost.
  bool held = false, go = false;
  const auto app = s.folder() / "app";
  // The fault is good for one rename, so it holds only the first install; the second passes the
  // same place without stopping. With error 0 the held rename then goes ahead as usual.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::rename),
                 .under = app,
                 .error = 0,
                 .remaining = 1,
                 .hook =
                     [&](fs::Op, const stdfs::path&) {
                       std::unique_lock lock(m);
                       held = true;
                       cv.notify_all();
                       cv.wait(lock, [&] { return go; });
                     },
                 .only_if = [&](const stdfs::path& p) { return p == app; }});
  // Each is written by its own thread and read only after both joins.
  Result<std::string> first, second;
  std::thread a([&] { first = install_app(s.config, kId); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return held; });
  }
  // The first install is past its download when it reaches the rename, so any request logged from
  // here on comes from the second.
  s.releases.backend.clear_requests();
  std::thread b([&] { second = install_app(s.config, kId); });
  // Gives the second install time to send a request if it did not wait. On a slow machine too
  // short a pause could only hide a mistake, not fail a correct program.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(s.releases.backend.requests().empty()) << "the second install waits for the first";
  {
    std::lock_guard lock(m);
    go = true;
  }
  cv.notify_all();
  // Both threads are joined before an ASSERT may leave the test, because destroying a joinable
  // std::thread ends the whole process. For the same reason the check above is an EXPECT.
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(test::tree(app), package_tree("1.1"));
  EXPECT_TRUE(s.leftovers().empty());
  EXPECT_EQ(read_app_install_file(kId)->version, "1.1");
}

TEST(AppRunning, ARunningAppIsNeitherUpdatedNorRemoved) {
  AppScene s;
  s.install("1.0");
  // With a newer version on offer, the refusal below can only come from the running app, not from
  // a lack of packages.
  test::publish_desktop(s.releases, "1.1");
  auto started = s.launch_staying();
  EXPECT_EQ(started.cwd, (s.folder() / "app").string());
  EXPECT_TRUE(started.args.empty());
  EXPECT_TRUE(app_is_running(kId));
  EXPECT_EQ(install_app(s.config, kId).error(), "Close the app first, then update it.");
  EXPECT_EQ(uninstall_app(s.config, kId).error(), "Close the app first.");
  EXPECT_EQ(test::tree(s.folder() / "app"), package_tree("1.0"));

  ::kill(started.pid, SIGKILL);
  // kill returns before the process has ended; without this wait the next check could still find
  // it running.
  ASSERT_TRUE(test::wait_until_gone(started.pid));
  EXPECT_FALSE(app_is_running(kId));
  auto updated = install_app(s.config, kId);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(*updated, "1.1");
}

TEST(AppRunning, TheWholeImageNameCountsInAnyCase) {
  AppScene s;
  s.install("1.0");
  // Starts a copy of the fake program under another name and outside the app folder, so only the
  // process name can link it to the app. It writes no start record.
  auto start_copy = [&](const std::string& name) {
    auto program = s.box.root() / "elsewhere" / name;
    stdfs::create_directories(program.parent_path());
    stdfs::copy_file(test::fake_desktop_program(), program, stdfs::copy_options::overwrite_existing);
    s.box.env().set("FAKE_DESKTOP_STAY", "1");
    s.box.env().unset("FAKE_DESKTOP_RECORD");
    auto pid = platform::start_detached({program, {}});
    EXPECT_TRUE(pid);
    return pid ? static_cast<pid_t>(*pid) : 0;
  };
  // "MyKestrip" goes on running through the checks that follow, so each later "not running" also
  // shows that it does not count.
  pid_t longer = start_copy("MyKestrip");
  s.running.add(longer);
  EXPECT_FALSE(app_is_running(kId)) << "a name that only ends with the app's";
  pid_t capitals = start_copy("KESTRIP");
  s.running.add(capitals);
  EXPECT_TRUE(app_is_running(kId)) << "any process of that name, wherever it lies";
  ::kill(capitals, SIGKILL);
  ASSERT_TRUE(test::wait_until_gone(capitals));

  // An ended program not yet reaped is no running app.
  s.box.env().unset("FAKE_DESKTOP_STAY");
  // Spawned as a child of the test and not detached, so that after its end it stays a zombie until
  // the wait at the bottom collects it.
  auto zombie = platform::spawn({s.exe(), {}});
  ASSERT_TRUE(zombie);
  // In this file the state letter follows the program's name in parentheses, so ") Z " marks a
  // zombie. The loop gives it up to 1000 × 10 ms, about ten seconds, to get there.
  const auto stat = "/proc/" + std::to_string(zombie->pid()) + "/stat";
  for (int i = 0; i < 1000 && read_text(stat).find(") Z ") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(read_text(stat).find(") Z "), std::string::npos);
  EXPECT_FALSE(app_is_running(kId));
  EXPECT_TRUE(zombie->wait());
}

TEST(LaunchApp, StartsDetachedInItsFolderAndRewritesTheRecord) {
  AppScene s;
  EXPECT_EQ(launch_app(kId).error(), "This app is not installed.");
  // A bad id gets the same answer as an app that is not installed, since no install file can be
  // read for either.
  EXPECT_EQ(launch_app("../../x").error(), "This app is not installed.");
  s.install("1.0");
  // Spoils the record, so that the full text found below can only come from the launch.
  write_text(s.record(), "{}");
  s.box.env().set("FAKE_DESKTOP_RECORD", s.record_of_start().string());
  s.box.env().unset("FAKE_DESKTOP_STAY");
  ASSERT_TRUE(launch_app(kId));
  auto seen = test::wait_for_record(s.record_of_start());
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->cwd, (s.folder() / "app").string());
  EXPECT_TRUE(seen->args.empty());
  EXPECT_TRUE(test::wait_until_gone(seen->pid)) << "ended and reaped, no zombie";
  EXPECT_EQ(read_text(s.record()),
            "{\n  \"exe\": \"" + s.exe().string() + "\",\n  \"id\": \"kestrip-desktop\",\n  \"version\": \"1.0\"\n}");

  // Two different failures: without its execute bit the program still exists, so the app counts as
  // installed and the start itself fails. Once the file is gone, the install file no longer counts
  // and the app is not installed.
  stdfs::permissions(s.exe(), stdfs::perms(0644));
  EXPECT_EQ(launch_app(kId).error(), "Could not start it (Permission denied (os error 13))");
  stdfs::remove(s.exe());
  EXPECT_EQ(launch_app(kId).error(), "This app is not installed.");
}

TEST(UninstallApp, RemovesTheFolderAndTheRecord) {
  AppScene s;
  s.install("1.0");
  // While the folder cannot be removed, the record has to stay: it may go only once the app is
  // really gone.
  int id = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::remove), .under = s.folder()});
  EXPECT_EQ(uninstall_app(s.config, kId).error(), "Could not remove it (Permission denied (os error 13))");
  EXPECT_TRUE(stdfs::exists(s.record()));
  fs::remove_fault(id);

  ASSERT_TRUE(uninstall_app(s.config, kId));
  EXPECT_FALSE(stdfs::exists(s.folder()));
  EXPECT_FALSE(stdfs::exists(s.record()));
  EXPECT_TRUE(stdfs::exists(s.folder().parent_path())) << "only the app's own folder goes";

  // Already gone: the record goes all the same.
  write_text(s.record(), "{}");
  // A missing folder is no error, so an uninstall can be repeated to clear a record left behind.
  ASSERT_TRUE(uninstall_app(s.config, kId));
  EXPECT_FALSE(stdfs::exists(s.record()));
  EXPECT_EQ(uninstall_app(s.config, "../..").error(), "Unknown app.");
  EXPECT_EQ(uninstall_app(s.config, "kestrip").error(), "This app is not a desktop app.");
}

TEST(AppCommands, ThroughTheDispatcher) {
  AppScene s;
  test::Harness h;
  // Points the commands at this scene's backend, so that they see the package published next.
  h.config = s.config;
  test::publish_desktop(s.releases, "1.0");
  auto rows = h.call("list_apps");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_TRUE(rows->is_array());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1]["status"], "notinstalled");
  EXPECT_EQ((*rows)[1]["latest"], "1.0");
  EXPECT_GT((*rows)[1]["download_size"].get<std::uint64_t>(), 0u);

  auto installed = h.call("app_install", R"({"id":"kestrip-desktop"})");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, json::Value("1.0"));
  EXPECT_EQ(h.call("list_apps")->at(1)["status"], "current");
  auto info = h.call("desktop_info");
  ASSERT_TRUE(info);
  EXPECT_EQ(*info,
            json::parse(R"({"store":false,"installed":true,"path":")" + s.exe().string() + R"(","version":""})"));

  s.box.env().set("FAKE_DESKTOP_RECORD", s.record_of_start().string());
  EXPECT_EQ(*h.call("app_launch", R"({"id":"kestrip-desktop"})"), json::Value(nullptr));
  auto seen = test::wait_for_record(s.record_of_start());
  ASSERT_TRUE(seen);
  ASSERT_TRUE(test::wait_until_gone(seen->pid));
  // Clears the first start's record, so that the next wait proves open_desktop, which takes no id,
  // started the app itself.
  stdfs::remove(s.record_of_start());
  EXPECT_EQ(*h.call("open_desktop"), json::Value(nullptr));
  ASSERT_TRUE(test::wait_for_record(s.record_of_start()));

  // Ids from the page never reach a path outside the apps' folders.
  write_text(s.box.local_app_data() / "Programs/hub-install.json", "{}");
  // The file written above lies where a plain join would lead: from Programs/Skarnel, both ".."
  // and "kestrip-desktop/../.." end in Programs. An uninstall that followed them would take the
  // file along, which the check after the loop would notice.
  for (const char* id : {"../..", "..", "kestrip-desktop/../..", ""}) {
    const std::string args = R"({"id":")" + std::string(id) + R"("})";
    EXPECT_EQ(h.call("app_install", args).error(), "Unknown app.") << id;
    EXPECT_EQ(h.call("app_uninstall", args).error(), "Unknown app.") << id;
    EXPECT_EQ(h.call("app_launch", args).error(), "This app is not installed.") << id;
  }
  EXPECT_TRUE(stdfs::exists(s.box.local_app_data() / "Programs/hub-install.json"));
  EXPECT_EQ(*h.call("app_uninstall", R"({"id":"kestrip-desktop"})"), json::Value(nullptr));
  EXPECT_FALSE(stdfs::exists(s.folder()));
  // Arguments without an id are refused as well.
  EXPECT_FALSE(h.call("app_install", "{}"));
}

}  // namespace
}  // namespace hub::installs
