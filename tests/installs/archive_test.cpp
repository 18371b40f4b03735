/*
 * Feeds unzip_with_tar zips built on the spot and checks both what lands on disk and which error
 * text comes back. A good build unpacks into the target folder, an archive with an escaping or
 * link entry is refused before anything is written, and unreadable or unstartable cases give their
 * own texts. Each test works in its own temporary root; the tar program override is shared state
 * that its test has to put back.
 */
#include "installs/archive.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/spawn.h"
#include "support/temp_root.h"
#include "support/zip_file.h"

namespace hub::installs {
namespace {

namespace fs = platform::fs;
using test::ZipEntry;
using Kind = ZipEntry::Kind;

TEST(Unzip, UnpacksABuildIntoTheFolder) {
  test::TempRoot root;
  test::write_zip(root / "b.zip", test::plugin_build_entries("1.4.2"));
  ASSERT_TRUE(fs::create_directories(root / "out"));
  ASSERT_TRUE(unzip_with_tar(root / "b.zip", root / "out"));
  EXPECT_TRUE(fs::is_file(root / "out" / "Kestrip" / "Kestrip.uplugin"));
  EXPECT_EQ(test::read_text(root / "out" / "Kestrip" / "Binaries" / "Linux" / "libKestrip.so"), "build 1.4.2");
}

TEST(Unzip, RefusesEntriesThatEscapeOrAreLinksAndWritesNothing) {
  struct Case {
    const char* what;
    ZipEntry bad;
  };
  const Case cases[] = {
      {"parent step", {"../escaped", "x"}},
      {"parent step inside", {"Kestrip/../../escaped", "x"}},
      {"backslash parent step", {"Kestrip\\..\\..\\escaped", "x"}},
      {"absolute name", {"/tmp/escaped", "x"}},
      {"link to a file outside", {"Kestrip/link", "/etc/passwd", Kind::symlink}},
      {"link to a folder", {"Kestrip/up", "..", Kind::symlink}},
  };
  for (const auto& c : cases) {
    test::TempRoot root;
    auto entries = test::plugin_build_entries("1.0");
    entries.push_back(c.bad);
    // For the "Kestrip/up" case this entry would be written through the link made just before it;
    // in the other cases it is an ordinary file that must not be unpacked either.
    entries.push_back({"Kestrip/up/after-link", "x"});
    test::write_zip(root / "bad.zip", entries);
    ASSERT_TRUE(fs::create_directories(root / "work" / "out"));
    auto r = unzip_with_tar(root / "bad.zip", root / "work" / "out");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), kUnsafeArchive) << c.what;
    EXPECT_TRUE(fs::list_dir(root / "work" / "out")->empty()) << c.what;
    EXPECT_EQ(*fs::list_dir(root / "work"), std::vector<std::string>{"out"}) << c.what;
    EXPECT_EQ(*fs::list_dir(root.path()), (std::vector<std::string>{"bad.zip", "work"})) << c.what;
  }
}

TEST(Unzip, DamagedZipGivesTheExtractionText) {
  test::TempRoot root;
  test::write_zip(root / "ok.zip", test::plugin_build_entries("1.0"));
  std::string bytes = test::read_text(root / "ok.zip");
  // A zip keeps its directory of entries at the end, so the first half has lost it.
  test::write_text(root / "cut.zip", bytes.substr(0, bytes.size() / 2));
  test::write_text(root / "junk.zip", std::string(5000, '\x7f'));
  ASSERT_TRUE(fs::create_directories(root / "out"));
  for (const char* name : {"cut.zip", "junk.zip", "missing.zip"}) {
    auto r = unzip_with_tar(root / name, root / "out");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), kExtractionFailed) << name;
  }
}

TEST(Unzip, MissingUnpackerGivesTheStartText) {
  test::TempRoot root;
  test::write_zip(root / "ok.zip", test::plugin_build_entries("1.0"));
  platform::set_tar_program_for_testing(root / "no-tar");
  auto r = unzip_with_tar(root / "ok.zip", root.path());
  // Reset before the assertions, because a failing ASSERT_FALSE returns at once and would leave
  // the override for later tests.
  platform::set_tar_program_for_testing(std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not run tar.exe: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace hub::installs
