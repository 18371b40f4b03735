/*
 * Checks which drive a path belongs to and whether a drive is mounted; the first is judged from
 * the path's text, the second against the running system.
 */
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/temp_root.h"

namespace hub::platform {
namespace {

TEST(Drives, TheDriveOfAPathIsTheMountFolderUnderADriveBaseElseTheRoot) {
  test::EnvGuard env;
  // The /media and /run/media bases include the user's name, so USER is fixed to make the expected
  // results hold wherever the test runs.
  env.set("USER", "hub-test-user");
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
  // Paths are tidied first: /mnt/../home/x is /home/x, which lies under no drive base.
  for (const auto& c : cases) EXPECT_EQ(drive_root_of(c.path), c.root) << c.path;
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
