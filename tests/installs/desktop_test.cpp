#include "installs/desktop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/process.h"
#include "support/desktop_fixture.h"
#include "support/temp_root.h"

namespace hub::installs {
namespace {

namespace stdfs = std::filesystem;
using test::write_text;

// A sandbox in which this program runs from {root}/hub, with the places the companion program
// may have been put by others.
struct DesktopScene {
  test::Sandbox box;
  test::EndAtExit running;
  // The program's folder is one of the places searched, so it is moved into the sandbox; otherwise
  // the result would depend on where the test binary lies.
  DesktopScene() { platform::set_executable_path_for_testing(hub() / "skarnel-hub"); }
  ~DesktopScene() { platform::set_elevated_for_testing(std::nullopt); }

  stdfs::path hub() const { return box.root() / "hub"; }
  stdfs::path beside() const { return hub() / "Desktop/Kestrip"; }
  stdfs::path program_files() const { return box.root() / "programfiles/Kestrip/Desktop/Kestrip"; }
  stdfs::path program_files_x86() const { return box.root() / "programfiles86/Kestrip/Desktop/Kestrip"; }
  stdfs::path catalog_exe() const { return box.local_app_data() / "Programs/Skarnel/kestrip-desktop/app/Kestrip"; }
  stdfs::path record() const { return box.root() / "records/started.txt"; }

  // The stand-in program at that place, runnable.
  void put(const stdfs::path& exe) {
    stdfs::create_directories(exe.parent_path());
    // Overwriting allows the same place to be filled again, as the search order test does with the
    // catalog install.
    stdfs::copy_file(test::fake_desktop_program(), exe, stdfs::copy_options::overwrite_existing);
  }
  void put_catalog_install(const std::string& version) {
    put(catalog_exe());
    // The install file belongs in kestrip-desktop, two levels above the program, which lies in its
    // app folder.
    write_text(catalog_exe().parent_path().parent_path() / "hub-install.json",
               R"({"exe":")" + catalog_exe().string() + R"(","version":")" + version + R"("})");
  }
  void record_starts() {
    stdfs::create_directories(record().parent_path());
    stdfs::permissions(record().parent_path(), stdfs::perms::all);  // the dropped user writes here too
    box.env().set("FAKE_DESKTOP_RECORD", record().string());
  }
  // Starts from here on are for this user, as under sudo. The sanitizer's options name a file in
  // the source tree, which that user may not be able to read (a clone in a private folder): the
  // program started would end before its first line.
  void start_for_nobody() {
    // The user id that open_desktop is expected to drop to; the record of the started program must
    // show the same number.
    box.env().set("SUDO_UID", "65534");
    box.env().set("SUDO_GID", "65534");
    box.env().unset("TSAN_OPTIONS");
    box.env().unset("ASAN_OPTIONS");
    box.env().unset("UBSAN_OPTIONS");
  }
};

// Builds the expected answer. The first field, store, is false in all of these tests.
DesktopInfo info(bool installed, const stdfs::path& path, const std::string& version = "") {
  return DesktopInfo{false, installed, path.string(), version};
}

// With nothing installed the answer still names the place beside the program, so a path alone does
// not mean that the program is there. Only when the program's own folder is unknown is the path
// empty as well.
TEST(DesktopInfo, NothingAnywhere) {
  DesktopScene s;
  EXPECT_EQ(desktop_info(), info(false, s.beside()));
  EXPECT_EQ(json::dump(to_json(desktop_info())),
            R"({"store":false,"installed":false,"path":")" + s.beside().string() + R"(","version":""})");
  EXPECT_EQ(open_desktop().error(), "Kestrip Desktop is not installed. Install it from the Kestrip page in the Hub.");
  platform::set_executable_path_for_testing(std::nullopt);
  EXPECT_EQ(desktop_info(), info(false, ""));
  EXPECT_EQ(open_desktop().error(), "Kestrip Desktop is not installed. Install it from the Kestrip page in the Hub.");
}

// The places are filled from the lowest rank to the highest and the earlier ones stay filled, so
// each step proves that the new place wins over all those before it.
TEST(DesktopInfo, SearchOrder) {
  DesktopScene s;
  s.box.env().set("ProgramFiles(x86)", (s.box.root() / "programfiles86").string());
  s.put(s.program_files_x86());
  EXPECT_EQ(desktop_info(), info(true, s.program_files_x86()));
  s.put(s.program_files());
  EXPECT_EQ(desktop_info(), info(true, s.program_files()));
  s.put(s.beside());
  EXPECT_EQ(desktop_info(), info(true, s.beside())) << "beside the program before Program Files";
  s.put_catalog_install("1.0");
  EXPECT_EQ(desktop_info(), info(true, s.catalog_exe())) << "the catalog install first";
  // Without its program the catalog install does not count.
  stdfs::remove(s.catalog_exe());
  EXPECT_EQ(desktop_info(), info(true, s.beside()));
  // Even when this program's folder is unknown, the catalog install is found.
  s.put_catalog_install("1.0");
  platform::set_executable_path_for_testing(std::nullopt);
  EXPECT_EQ(desktop_info(), info(true, s.catalog_exe()));
}

TEST(DesktopInfo, VersionComesFromTheFileBesideTheProgram) {
  DesktopScene s;
  s.put_catalog_install("1.0");
  EXPECT_EQ(desktop_info().version, "") << "never from hub-install.json";
  const auto file = s.catalog_exe().parent_path() / "version.json";
  struct Case {
    const char* text;
    const char* version;
  } cases[] = {
      {R"({"version":"3.1.4"})", "3.1.4"},
      {R"({"version":"3.1","build":7,"build":8})", "3.1"},
      {R"({"version":3})", ""},
      {R"({"version":null})", ""},
      {R"({"name":"x"})", ""},
      {R"({"version":"1","version":"2"})", ""},
      {R"(["3.1"])", ""},
      {"3.1", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    write_text(file, c.text);
    EXPECT_EQ(desktop_info().version, c.version) << c.text;
  }
}

TEST(OpenDesktop, StartsTheProgramInItsFolder) {
  DesktopScene s;
  // Two places are filled so that the folder in the record also tells which one was started: it
  // has to be the catalog install.
  s.put(s.program_files());
  s.put_catalog_install("1.0");
  s.record_starts();
  ASSERT_TRUE(open_desktop());
  auto seen = test::wait_for_record(s.record());
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->cwd, s.catalog_exe().parent_path().string());
  EXPECT_TRUE(seen->args.empty());
  EXPECT_EQ(seen->uid, ::getuid());
  EXPECT_TRUE(test::wait_until_gone(seen->pid)) << "ended and reaped, no zombie";
}

TEST(OpenDesktop, AsRootForAUserTheProgramRunsAsThatUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  DesktopScene s;
  s.put(s.beside());
  s.record_starts();
  s.start_for_nobody();
  ASSERT_TRUE(open_desktop());
  auto seen = test::wait_for_record(s.record());
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->uid, 65534u);
  EXPECT_EQ(seen->cwd, s.beside().parent_path().string());
}

// The same refused start has two outcomes. With admin rights the program is not started at all, so
// that it does not inherit them, and the message points to the Start menu. Without them it is
// started directly as the current user, which is root here.
TEST(OpenDesktop, WhenTheSessionStartFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  DesktopScene s;
  s.put(s.beside());
  s.record_starts();
  // The user the start drops to cannot enter the program's folder.
  stdfs::permissions(s.beside().parent_path(), stdfs::perms::owner_all);
  s.start_for_nobody();

  platform::set_elevated_for_testing(true);
  EXPECT_EQ(open_desktop().error(),
            "Could not open Kestrip Desktop without admin rights (Explorer could not start it: Permission denied). "
            "Open \"Kestrip\" from the Start menu instead.");
  EXPECT_FALSE(stdfs::exists(s.record())) << "nothing was started";

  platform::set_elevated_for_testing(false);
  ASSERT_TRUE(open_desktop());
  auto seen = test::wait_for_record(s.record());
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->uid, 0u) << "started directly";
  EXPECT_EQ(seen->cwd, s.beside().parent_path().string());

  // Without any execute bit not even root can run the file. The direct start now fails as well,
  // and the message carries both errors, first that of the session start and then that of the
  // direct one.
  stdfs::permissions(s.beside(), stdfs::perms(0644));
  EXPECT_EQ(open_desktop().error(),
            "Could not open Kestrip Desktop (Explorer could not start it: Permission denied; Permission denied (os "
            "error 13))");
}

}  // namespace
}  // namespace hub::installs
