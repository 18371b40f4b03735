/*
 * Checks that the hub log writes a text once per run, as a line of seconds, a space and the text,
 * and that a text which found no folder counts as written.
 */
#include "hubdata/log.h"

#include <gtest/gtest.h>

#include <regex>

#include "hubdata/settings.h"
#include "support/temp_root.h"

namespace hub::hubdata {
namespace {

TEST(HubLog, EachDistinctTextOncePerRun) {
  test::Sandbox box;
  write_hub_log("Removed the old install record for /x (the folder is gone).");
  write_hub_log("Removed the old install record for /x (the folder is gone).");
  // Differs by one letter's case, so it is a text of its own.
  write_hub_log("removed the old install record for /x (the folder is gone).");
  write_hub_log("two\nlines");
  std::string log = test::read_text(*hub_data_dir() / "hub.log");
  std::regex line(
      R"(^\d+ Removed the old install record for /x \(the folder is gone\)\.\n\d+ removed the old install record for /x \(the folder is gone\)\.\n\d+ two\nlines\n$)");
  EXPECT_TRUE(std::regex_match(log, line)) << log;
}

TEST(HubLog, NoDataFolderWritesNothingAndMarksTheText) {
  test::Sandbox box;
  box.env().unset("LOCALAPPDATA");
  box.env().unset("XDG_DATA_HOME");
  box.env().unset("HOME");
  write_hub_log("lost");
  box.env().set("LOCALAPPDATA", box.local_app_data());
  // Stays out even with a folder again: the failed attempt used up its one write.
  write_hub_log("lost");
  write_hub_log("kept");
  std::string log = test::read_text(*hub_data_dir() / "hub.log");
  EXPECT_EQ(log.find("lost"), std::string::npos);
  EXPECT_NE(log.find(" kept\n"), std::string::npos);
}

TEST(HubLog, SecondsRoundDownAndClampAtTheEpoch) {
  using namespace std::chrono;
  // 1999 ms gives 1, not 2; five seconds before the epoch give 0, not -5.
  EXPECT_EQ(log_seconds(system_clock::time_point(milliseconds(1999))), 1);
  EXPECT_EQ(log_seconds(system_clock::time_point(seconds(-5))), 0);
}

}  // namespace
}  // namespace hub::hubdata
