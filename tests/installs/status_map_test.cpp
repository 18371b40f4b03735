/*
 * Checks that a background status set under one spelling of a key is read back under another
 * letter case, non-ASCII letters included, and that an absent key reads as an empty string. The
 * steps share one map and build on each other, so their order matters.
 */
#include "installs/status_map.h"

#include <gtest/gtest.h>

namespace hub::installs {
namespace {

TEST(BackgroundStatus, KeysIgnoreLetterCaseAndTheLastStatusStays) {
  EXPECT_EQ(background_status("/d/Proj/Plugins/Kestrip"), "") << "nothing before the loop sets a status";
  set_background_status("/d/Proj/Plugins/Kestrip", "updating");
  set_background_status("/d/Proj/Plugins/Kestrip",
                        "failed: Could not reach the release server. Check your connection and try again.");
  EXPECT_EQ(background_status("/d/proj/PLUGINS/kestrip"),
            "failed: Could not reach the release server. Check your connection and try again.");
  set_background_status("/Ä/Plugins/Kestrip", "waiting:Unreal Engine 5.4 is running");
  EXPECT_EQ(background_status("/ä/plugins/kestrip"), "waiting:Unreal Engine 5.4 is running");
  set_background_status("APP:Desktop", "waiting");
  EXPECT_EQ(background_status("app:desktop"), "waiting");

  // Removal ignores letter case too: this clears the entry written as "/d/Proj/Plugins/Kestrip".
  set_background_status("/D/PROJ/Plugins/Kestrip", std::nullopt);
  EXPECT_EQ(background_status("/d/Proj/Plugins/Kestrip"), "");
  set_background_status("/never/written", std::nullopt);  // removing an absent key is fine
  EXPECT_EQ(background_status("/never/written"), "");
  // The two removals left the other keys alone.
  EXPECT_EQ(background_status("app:desktop"), "waiting");
}

}  // namespace
}  // namespace hub::installs
