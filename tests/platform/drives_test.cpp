/*
 * Checks how a path is traced to the drive it lives on, and whether a drive is mounted at a
 * folder. The tracing works from the path's text and the user's name, so the paths need not exist;
 * the name comes from USER, or from the account database when that is unset.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "support/temp_root.h"

namespace hub::platform {
namespace {

TEST(Drives, TheDriveOfAPathIsTheMountFolderUnderADriveBaseElseTheRoot) {
  test::EnvGuard env;
  env.set("USER", "hub-test-user");
  // The base folder itself is no drive, another user's folder under /media is not a base, and dots
  // are resolved first: /mnt/../home/x becomes /home/x and so belongs to the root.
  struct Case {
    const char* path;
    const char* root;
  } cases[] = {
      {"/mnt/usb/Projects/Shooter/Plugins/Ormandel", "/mnt/usb"},
      {"/mnt/usb", "/mnt/usb"},
      {"/mnt//usb/./x", "/mnt/usb"},
      {"/media/hub-test-user/USB STICK/p", "/media/hub-test-user/USB STICK"},
      {"/run/media/hub-test-user/Disk/p", "/run/media/hub-test-user/Disk"},
      {"/media/someone-else/USB/p", "/"},
      {"/mnt", "/"},
      {"/mnt/../home/x", "/"},
      {"/home/me/Projects", "/"},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(drive_root_of(c.path), c.root) << c.path;
}

// The account's name, or "" when the system has no account of that id.
std::string account_name(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return "";
  return found->pw_name;
}

TEST(Drives, WithoutUSERTheAccountIsLookedUpSafelyWhileOtherThreadsLookUpAccounts) {
  test::EnvGuard env;
  env.unset("USER");
  const std::string mine = account_name(::getuid());
  // Must differ from the caller's own account, or a mixed-up answer would go unnoticed.
  const uid_t other_uid = ::getuid() == 0 ? 1 : 0;
  if (mine.empty() || account_name(other_uid).empty()) GTEST_SKIP() << "no two accounts to look up";
  const std::string disk = "/media/" + mine + "/Disk";

  // Lookups of another account elsewhere in the process, through the system's shared answer.
  std::atomic<bool> stop{false};
  // getpwuid keeps its answer in storage shared by the whole process, so a lookup relying on it
  // could pick up this thread's name and give another root.
  std::thread elsewhere([&] {
    while (!stop) (void)::getpwuid(other_uid);
  });
  std::atomic<int> wrong{0};
  std::vector<std::thread> listers;
  for (int t = 0; t < 4; ++t)
    listers.emplace_back([&] {
      for (int i = 0; i < 1500; ++i)
        if (drive_root_of(disk + "/Projects") != disk) ++wrong;
    });
  for (auto& t : listers) t.join();
  // Stopped after the listers are joined, so the disturbance lasts through their 6000 calls.
  stop = true;
  elsewhere.join();
  EXPECT_EQ(wrong, 0);
}

TEST(Drives, ADriveIsPresentOnlyWhileMounted) {
  test::TempRoot root;
  EXPECT_TRUE(drive_is_present("/"));
  EXPECT_TRUE(drive_is_present("/proc"));              // something is mounted there
  EXPECT_FALSE(drive_is_present(root.path()));         // a plain folder: an empty mount point
  EXPECT_FALSE(drive_is_present(root / "unplugged"));  // no folder at all
}

}  // namespace
}  // namespace hub::platform
