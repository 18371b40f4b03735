/*
 * Covers the small building blocks of a start after an update: recognising the switch, deriving
 * the old copy's path and deleting that copy with retries. The deletion gets its pause function
 * from the test, so retries are counted instead of waited for. Locked files are imitated by faults
 * that make the remove operation fail with EBUSY, and these must be taken out again before a step
 * that expects the deletion to work.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "platform/fs.h"
#include "support/temp_root.h"

namespace hub::shell {
namespace {

namespace fs = platform::fs;

// The scan compares whole arguments, so a joined value, other letter case or a leading blank do
// not match. It also looks at the first argument, although that is normally the program path.
TEST(ArgumentScan, OnlyTheExactSwitchCounts) {
  struct Case {
    std::vector<std::string> args;
    bool updated;
    const char* why;
  } cases[] = {
      {{"/opt/skarnel-hub"}, false, "no arguments"},
      {{"/opt/skarnel-hub", "--updated-from", "2.1.6"}, true, "switch and version"},
      {{"/opt/skarnel-hub", "--tray", "--updated-from"}, true, "switch last, no version"},
      {{"/opt/skarnel-hub", "--updated-from=2.1.6"}, false, "joined with an equals sign"},
      {{"/opt/skarnel-hub", "--Updated-From", "2.1.6"}, false, "other letter case"},
      {{"/opt/skarnel-hub", " --updated-from"}, false, "leading blank"},
      {{"--updated-from"}, true, "the program path itself"},
  };
  for (const auto& c : cases) EXPECT_EQ(started_after_update(c.args), c.updated) << c.why;
}

TEST(OldExecutable, SameFolderAndStemWithExtensionOld) {
  EXPECT_EQ(old_executable_path("/home/u/.local/share/Programs/Skarnel Hub/skarnel-hub"),
            "/home/u/.local/share/Programs/Skarnel Hub/skarnel-hub.old");
  // An existing extension is replaced and not extended: .exe becomes .old. A name without one, as
  // above, just gets .old added.
  EXPECT_EQ(old_executable_path("/opt/hub/SkarnelHub.exe"), "/opt/hub/SkarnelHub.old");
}

// Collects the requested pauses without sleeping. The function from fn() points back to this
// object, so the object must outlive each use of it.
struct Sleeps {
  std::vector<std::chrono::milliseconds> slept;
  Sleep fn() {
    return [this](std::chrono::milliseconds d) { slept.push_back(d); };
  }
};

TEST(OldExecutableCleanup, DeletesAtOnceOrEndsWhenAbsent) {
  test::TempRoot root;
  const auto exe = root / "skarnel-hub";
  const auto old = root / "skarnel-hub.old";
  test::write_text(old, "previous build");
  // The file is written only once, so the first round deletes it and the second finds it absent.
  // Neither may pause.
  for (unsigned attempts : {1u, 20u}) {
    Sleeps s;
    remove_old_executable(old, attempts, exe, s.fn());
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(s.slept.empty()) << "a file that is gone needs no pause";
  }
}

TEST(OldExecutableCleanup, RetriesALockedFileUpToTheLimit) {
  test::TempRoot root;
  const auto exe = root / "skarnel-hub";
  const auto old = root / "skarnel-hub.old";
  test::write_text(old, "still held by the ending copy");
  // No count is given, so the fault holds for every attempt until it is removed by its id.
  int id = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::remove), .under = old, .error = EBUSY});
  Sleeps once;
  remove_old_executable(old, 1, exe, once.fn());
  // A pause follows each failed attempt, the last one included, so the number of pauses equals the
  // number of failures.
  EXPECT_EQ(once.slept, std::vector<std::chrono::milliseconds>{kCleanupRetryPause}) << "one attempt, one pause";
  EXPECT_TRUE(fs::exists(old));

  Sleeps many;
  remove_old_executable(old, kCleanupAttemptsAfterUpdate, exe, many.fn());
  EXPECT_EQ(many.slept.size(), 20u);
  EXPECT_TRUE(fs::exists(old));
  // Must go before the next fault is added, or the file would stay locked beyond the three
  // attempts meant there.
  fs::remove_fault(id);

  // Released by the ending copy after the third attempt.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::remove), .under = old, .error = EBUSY, .remaining = 3});
  Sleeps later;
  remove_old_executable(old, kCleanupAttemptsAfterUpdate, exe, later.fn());
  // Three failures make three pauses; the fourth attempt deletes the file and ends the loop
  // without another.
  EXPECT_EQ(later.slept.size(), 3u);
  EXPECT_FALSE(fs::exists(old));
  fs::clear_faults();
}

TEST(OldExecutableCleanup, NeverDeletesTheRunningExecutable) {
  test::TempRoot root;
  // A program that is itself named "*.old" would otherwise delete itself at start.
  const auto exe = root / "skarnel-hub.old";
  test::write_text(exe, "the running build");
  Sleeps s;
  // Replacing .old by .old gives the same path, so the file to delete is the running program
  // itself.
  remove_old_executable(old_executable_path(exe), kCleanupAttemptsAfterUpdate, exe, s.fn());
  EXPECT_TRUE(fs::exists(exe));
  // The same file under another name (a hard link) is the running executable too.
  const auto link = root / "hub.old";
  std::filesystem::create_hard_link(exe, link);
  // The two paths differ here, so comparing names is not enough: the check has to recognise that
  // both lead to the same file.
  remove_old_executable(link, 1, exe, s.fn());
  EXPECT_TRUE(fs::exists(link));
}

}  // namespace
}  // namespace hub::shell
