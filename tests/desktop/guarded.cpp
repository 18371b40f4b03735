/*
 * Runs guarded() over callbacks that throw or return, then reads hub.log to check that each
 * exception ended there as one line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "desktop/gobject.h"
#include "hubdata/data_dir.h"
#include "support/temp_root.h"

namespace hub::desktop {
namespace {

TEST(Guarded, WhatACallbackThrowsEndsThereAndGoesToTheLog) {
  test::Sandbox box;
  EXPECT_EQ(guarded([]() -> int { throw std::runtime_error("no pixbuf for the tray"); }, -1), -1);
  EXPECT_EQ(guarded([] { return 7; }, -1), 7);
  // An int has no what(), so the log gets a fixed text instead; a void callback needs no fallback
  // value.
  guarded([] { throw 42; });
  guarded([] {});
  const std::string log = test::read_text(*hubdata::hub_data_dir() / "hub.log");
  EXPECT_NE(log.find(" A window or tray callback ended with an error: no pixbuf for the tray\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find(" A window or tray callback ended with an error: an exception that is not a std::exception\n"),
            std::string::npos)
      << log;
  // Two of the four calls throw, so a normal return must log nothing.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

}  // namespace
}  // namespace hub::desktop
