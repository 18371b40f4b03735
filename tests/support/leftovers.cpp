/*
 * Plants one entry for each row of a table, runs the caller's sweep once, and checks row by row
 * whether the name is still there. The rows differ in one respect at a time, so a failure names
 * the rule that the sweep broke.
 */
#include "support/leftovers.h"

#include <gtest/gtest.h>

#include "platform/processes.h"
#include "support/plugin_fixture.h"
#include "support/temp_root.h"

namespace hub::test {

namespace stdfs = std::filesystem;

void expect_ended_leftovers_swept(const stdfs::path& folder, const std::string& head,
                                  const std::function<void()>& sweep) {
  const std::string gone = ended_pid();
  const std::string self = std::to_string(platform::current_process_id());
  enum class Kind { file, link, folder };
  struct Case {
    const char* what;
    std::string name;
    Kind kind;
    bool removed;
  };
  // Process 1 stands for a running process that is not this one. With an ended id of 4321,
  // "4321-17" must go, while "04321-17" and "4321-17-1" must stay.
  const Case cases[] = {
      {"an ended process's", head + gone + "-17", Kind::file, true},
      {"another of it", head + gone + "-0", Kind::file, true},
      {"this process's", head + self + "-17", Kind::file, false},
      {"a running process's", head + "1-17", Kind::file, false},
      {"a link", head + gone + "-18", Kind::link, false},
      {"a folder", head + gone + "-19", Kind::folder, false},
      {"a number less", head + gone, Kind::file, false},
      {"a number more", head + gone + "-17-1", Kind::file, false},
      {"letters in a number", head + gone + "-1x", Kind::file, false},
      {"a leading zero", head + "0" + gone + "-17", Kind::file, false},
      {"another separator", head + gone + "_17", Kind::file, false},
      {"another head", "x" + head + gone + "-17", Kind::file, false},
  };
  stdfs::create_directories(folder);
  // The target lies beside the folder, out of the sweep's own listing, so its loss or change would
  // mean that the link was followed.
  const stdfs::path outside = folder.parent_path() / (folder.filename().string() + "-link-target");
  write_text(outside, "kept");
  for (const auto& c : cases) {
    const auto p = folder / c.name;
    if (c.kind == Kind::file) write_text(p, "left");
    if (c.kind == Kind::link) stdfs::create_symlink(outside, p);
    if (c.kind == Kind::folder) write_text(p / "inside", "kept");
  }
  sweep();
  for (const auto& c : cases) {
    std::error_code ec;
    // symlink_status() looks at the link itself; status() would judge its target instead.
    EXPECT_EQ(stdfs::symlink_status(folder / c.name, ec).type() == stdfs::file_type::not_found, c.removed)
        << c.what << ": " << c.name;
  }
  EXPECT_EQ(read_text(outside), "kept");
  EXPECT_EQ(read_text(folder / (head + gone + "-19") / "inside"), "kept");
}

}  // namespace hub::test
