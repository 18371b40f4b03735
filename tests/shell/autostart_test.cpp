#include "shell/autostart.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/temp_root.h"

namespace hub::shell {
namespace {

namespace reg = platform::registry;
const std::string kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

TEST(InstalledCopy, PlainPrefixIgnoringCase) {
  test::Sandbox box;
  const auto base = box.local_app_data();
  struct Case {
    std::filesystem::path exe;
    bool installed;
  };
  const Case cases[] = {
      {base / "Programs" / "Skarnel Hub" / "skarnel-hub", true},
      {base.parent_path() / "LOCALAPPDATA" / "programs" / "skarnel-hub", true},  // other letter case
      {base / "PROGRAMS" / "skarnel-hub", true},
      {base / "Programs-old" / "skarnel-hub", true},  // a text prefix, no separator needed
      {base / "Other" / "skarnel-hub", false},
      {"/opt/skarnel-hub", false},
  };
  for (const auto& c : cases) {
    platform::set_executable_path_for_testing(c.exe);
    EXPECT_EQ(is_installed_copy(), c.installed) << c.exe;
  }
  platform::set_executable_path_for_testing(std::nullopt);
  EXPECT_FALSE(is_installed_copy());
}

TEST(StartWithWindows, OnTwiceOffTwice) {
  test::Sandbox box;
  platform::set_executable_path_for_testing(box.root() / "My Apps" / "skarnel-hub");
  ASSERT_TRUE(set_start_with_windows(true));
  ASSERT_TRUE(set_start_with_windows(true));
  EXPECT_EQ(reg::get_string(reg::Hive::current_user, kRun, "Skarnel Hub").value(),
            "\"" + (box.root() / "My Apps" / "skarnel-hub").string() + "\" --background");
  EXPECT_EQ(reg::value_names(reg::Hive::current_user, kRun).value().size(), 1u);
  ASSERT_TRUE(set_start_with_windows(false));
  ASSERT_TRUE(set_start_with_windows(false));
  EXPECT_FALSE(reg::get_string(reg::Hive::current_user, kRun, "Skarnel Hub"));
}

TEST(StartWithWindows, ErrorTexts) {
  test::Sandbox box;
  platform::set_executable_path_for_testing(box.root() / "skarnel-hub");
  {
    int id = platform::fs::add_fault({.ops = platform::fs::Op::create_dir | platform::fs::Op::write,
                                      .under = reg::hive_root(reg::Hive::current_user)});
    auto r = set_start_with_windows(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not open the startup list (Access is denied. (os error 5))");
    platform::fs::remove_fault(id);
  }
  {
    int id = platform::fs::add_fault({.ops = static_cast<unsigned>(platform::fs::Op::write),
                                      .under = box.config_home() / "autostart",
                                      .error = EROFS});
    auto r = set_start_with_windows(true);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Could not add Skarnel Hub to startup (Access is denied.")) << r.error();
    platform::fs::remove_fault(id);
  }
  ASSERT_TRUE(set_start_with_windows(true));
  {
    platform::fs::add_fault({.ops = static_cast<unsigned>(platform::fs::Op::remove),
                             .under = box.config_home() / "autostart",
                             .error = EBUSY});
    auto r = set_start_with_windows(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not remove Skarnel Hub from startup (Device or resource busy (os error 16))");
  }
  platform::set_executable_path_for_testing(std::nullopt);
  EXPECT_EQ(set_start_with_windows(true).error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace hub::shell
