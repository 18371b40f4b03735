#include "installs/archive.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/fs.h"
#include "support/temp_root.h"
#include "support/zip_file.h"

namespace hub::installs {
namespace {

namespace fs = platform::fs;
using test::ZipEntry;
using Kind = ZipEntry::Kind;
using namespace std::chrono_literals;

// Asks f every 10 ms until it holds or the limit has passed; whether it held.
template <class F>
bool holds_within(std::chrono::milliseconds limit, F f) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A cancel flag as a job holds it, and how often the unpacking has looked at it.
struct CancelFlag {
  std::atomic<bool> set{false};
  std::atomic<int> looks{0};
  std::function<bool()> check() {
    return [this] {
      ++looks;
      return set.load();
    };
  }
};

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

// A name that the folder could not take is damage the check finds, before anything is written; a
// name that passes the check is written.
TEST(Unzip, NamesPastTheSystemsLimitsAreRefusedByTheCheck) {
  // Folders of 200 bytes, then a file that makes up the length.
  auto name_of = [](std::size_t bytes) {
    std::string name;
    while (bytes - name.size() > 201) name += std::string(200, 'd') + '/';
    return name + std::string(bytes - name.size(), 'f');
  };
  // The bytes the folder puts before a name, with its slash.
  auto before = [](const std::filesystem::path& out) { return out.native().size() + 1; };
  const struct Case {
    const char* what;
    std::function<std::string(const std::filesystem::path& out)> name;
    bool passes;
  } cases[] = {
      {"a name of the path limit", [&](auto&) { return name_of(PATH_MAX); }, false},
      {"a name one below the path limit, past it below the folder", [&](auto&) { return name_of(PATH_MAX - 1); },
       false},
      {"a name that reaches the path limit below the folder",
       [&](auto& out) { return name_of(PATH_MAX - before(out)); }, false},
      {"a name one below the path limit below the folder",
       [&](auto& out) { return name_of(PATH_MAX - before(out) - 1); }, true},
      {"a part one past the name limit", [](auto&) { return "Kestrip/" + std::string(NAME_MAX + 1, 'n') + "/a.txt"; },
       false},
      {"a file one past the name limit", [](auto&) { return "Kestrip/" + std::string(NAME_MAX + 1, 'n'); }, false},
      {"a part of the name limit", [](auto&) { return "Kestrip/" + std::string(NAME_MAX, 'n') + "/a.txt"; }, true},
  };
  for (const auto& c : cases) {
    test::TempRoot root;
    const auto out = root / "out";
    const std::string name = c.name(out);
    auto entries = test::plugin_build_entries("1.0");
    entries.push_back({name, "x"});
    test::write_zip(root / "b.zip", entries);
    ASSERT_TRUE(fs::create_directories(out));
    auto checked = check_archive(root / "b.zip", out);
    EXPECT_EQ(checked.has_value(), c.passes) << c.what;
    auto r = unzip_with_tar(root / "b.zip", out);
    if (checked) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_EQ(test::read_text(out / name), "x") << c.what;
      continue;
    }
    EXPECT_EQ(checked.error().fault, ArchiveFault::damaged) << c.what;
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), kExtractionFailed) << c.what;
    EXPECT_TRUE(fs::list_dir(out)->empty()) << c.what;
  }
}

// Unpacking in place lands beside other plugins: a name of the build that is already there is
// made new, so the data it shares with another name is never written.
TEST(Unzip, AFileStandingAtANameOfTheBuildIsNotWrittenThrough) {
  const struct Case {
    const char* what;
    bool symbolic;
    bool unpacks;  // a hard link loses its name; a symbolic link is refused
  } cases[] = {
      {"a hard link", false, true},
      {"a symbolic link", true, false},
  };
  for (const auto& c : cases) {
    test::TempRoot root;
    test::write_zip(root / "b.zip", test::plugin_build_entries("1.0"));
    const auto sibling = root / "out/Sibling/Binaries/libSibling.so";
    test::write_text(sibling, "the sibling's own");
    const auto planted = root / "out/Kestrip/Binaries/Linux/libKestrip.so";
    ASSERT_TRUE(fs::create_directories(planted.parent_path()));
    if (c.symbolic)
      std::filesystem::create_symlink(sibling, planted);
    else
      std::filesystem::create_hard_link(sibling, planted);
    auto r = unzip_with_tar(root / "b.zip", root / "out");
    EXPECT_EQ(test::read_text(sibling), "the sibling's own") << c.what;
    EXPECT_EQ(fs::stat(sibling)->links, 1u) << c.what;
    ASSERT_EQ(r.has_value(), c.unpacks) << c.what;
    if (!c.unpacks) {
      EXPECT_EQ(r.error(), kExtractionFailed) << c.what;
      continue;
    }
    EXPECT_EQ(test::read_text(planted), "build 1.0") << c.what;
    EXPECT_EQ(fs::lstat(planted)->links, 1u) << c.what;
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

TEST(Unpack, ClashingEntriesAndMissingDataAreDamage) {
  const struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
  } cases[] = {
      {"a file, then a folder of its name", {{"a", "x"}, {"a/", "", Kind::folder}}},
      {"a file, then a file below it", {{"a", "x"}, {"a/b", "y"}}},
      {"a folder, then a file of its name", {{"a/", "", Kind::folder}, {"a", "x"}}},
      {"declared larger than its data", {{"big.bin", "x", Kind::file, false, 0, 1000}}},
  };
  for (const auto& c : cases) {
    test::TempRoot root;
    test::write_zip(root / "c.zip", c.entries);
    ASSERT_TRUE(fs::create_directories(root / "out"));
    auto r = unpack_archive(root / "c.zip", root / "out");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().fault, ArchiveFault::damaged) << c.what;
  }
}

// Wherever a download is cut, the unpack fails or every file is whole: never a short or missing file.
TEST(Unpack, AnArchiveCutAtAnyByteNeverGivesAShortFile) {
  test::TempRoot root;
  const std::vector<ZipEntry> entries = {{"Kestrip/", "", Kind::folder},
                                         {"Kestrip/Kestrip.uplugin", "{\"VersionName\": \"1.0\"}"},
                                         {"Kestrip/a.so", std::string(300, 'a'), Kind::file, true}};
  const std::string bytes = test::zip_data(entries);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    test::write_text(root / "cut.zip", bytes.substr(0, cut));
    const auto out = root / "out";
    ASSERT_TRUE(fs::remove_all(out));
    ASSERT_TRUE(fs::create_directories(out));
    if (!unpack_archive(root / "cut.zip", out)) continue;
    // Nothing at all is an empty archive, as tar reads one.
    if (fs::list_dir(out)->empty()) continue;
    for (const auto& e : entries) {
      if (e.kind != Kind::file) continue;
      EXPECT_EQ(test::read_text(out / e.name), e.data) << "cut at " << cut << ": " << e.name;
    }
  }
}

TEST(Unzip, NamesStayWholeAndOnlyExecuteBitsComeFromTheArchive) {
  test::TempRoot root;
  auto entries = test::plugin_build_entries("1.0");
  entries.push_back({"Kestrip/Forêt/Carte ñ.umap", "map"});
  entries.push_back({"Kestrip/Binaries/Linux/tool", "#!/bin/sh\n", Kind::file, false, 04755});
  entries.push_back({"Kestrip/Binaries/Linux/open.txt", "text", Kind::file, false, 0666});
  test::write_zip(root / "b.zip", entries);
  ASSERT_TRUE(fs::create_directories(root / "out"));
  ASSERT_TRUE(unzip_with_tar(root / "b.zip", root / "out"));
  EXPECT_EQ(test::read_text(root / "out/Kestrip/Forêt/Carte ñ.umap"), "map");
  struct stat st {};
  ASSERT_EQ(::stat((root / "out/Kestrip/Binaries/Linux/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u) << "no set-id or sticky bit";
  EXPECT_NE(st.st_mode & S_IXUSR, 0u) << "a shipped program stays runnable";
  ASSERT_EQ(::stat((root / "out/Kestrip/Binaries/Linux/open.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
  EXPECT_EQ(st.st_mode & 0002, 0u) << "the umask, not the archive, decides who may write";
}

TEST(Unpack, FilesKeepTheTimeTheirHeadersGive) {
  test::TempRoot root;
  test::write_tar(root / "t.tar", {{"Forest/", "", test::TarEntry::Kind::folder}, {"Forest/a.txt", "a"}});
  ASSERT_TRUE(fs::create_directories(root / "out"));
  ASSERT_TRUE(unpack_archive(root / "t.tar", root / "out"));
  EXPECT_EQ(fs::stat(root / "out/Forest/a.txt")->mtime_sec, 1700000000);
}

TEST(Unpack, AFileNeverGetsMoreThanItsHeaderDeclares) {
  // The free-space check adds up the declared sizes: data that inflates past them is damage.
  test::TempRoot root;
  test::write_zip(root / "lie.zip", {{"big.bin", std::string(4u << 20, '\0'), Kind::file, true, 0, 1000}});
  ASSERT_TRUE(fs::create_directories(root / "out"));
  auto r = unpack_archive(root / "lie.zip", root / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fault, ArchiveFault::damaged);
  if (auto info = fs::stat(root / "out/big.bin")) {
    EXPECT_LE(info->size, 1000u);
  }
}

TEST(Unpack, AListThatNamesFilesOfThisMachineIsNoArchive) {
  // An mtree list takes each entry's data from a file on disk: such a package would copy them out.
  test::TempRoot root;
  test::write_text(root / "secret", "not for the package");
  test::write_text(root / "list.zip", "#mtree\nKestrip/copied type=file contents=" + (root / "secret").string() + "\n");
  ASSERT_TRUE(fs::create_directories(root / "out"));
  auto r = unpack_archive(root / "list.zip", root / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fault, ArchiveFault::damaged);
  EXPECT_TRUE(fs::list_dir(root / "out")->empty());
}

TEST(Unpack, TheFreeSpaceIsThatOfTheNearestFolderThatExists) {
  test::TempRoot root;
  test::write_zip(root / "b.zip", test::plugin_build_entries("1.0"));
  platform::fs::set_free_space_for_testing(100);
  auto r = check_archive(root / "b.zip", root / "not/yet/made");
  platform::fs::set_free_space_for_testing(std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fault, ArchiveFault::no_space);
  EXPECT_EQ(r.error().free, 100u);
  EXPECT_GT(r.error().unpacked, 300u);
  // Other writers on the same volume move its free space between the two readings.
  EXPECT_NEAR(static_cast<double>(free_space_for(root / "not/yet/made").value()),
              static_cast<double>(fs::free_space(root.path()).value()), 256.0 * 1024 * 1024);
}

// A zip read as a stream can end an entry of unknown length at one place when it is skipped and at
// another when it is read: the check and the write then meet different entries.
TEST(Unpack, WritesOnlyTheEntriesTheCheckSaw) {
  const std::vector<ZipEntry> seen = {{"Kestrip/Content/small.txt", "small"}};
  const struct Case {
    const char* what;
    std::vector<ZipEntry> hidden;
  } cases[] = {
      {"more entries than the check saw",
       {{"Kestrip/Content/big.bin", std::string(4u << 20, '\0'), Kind::file, true}, {"Kestrip/../../escaped", "x"}}},
      {"fewer entries than the check saw", {}},
  };
  for (const auto& c : cases) {
    test::TempRoot root;
    test::write_text(root / "h.zip", test::zip_hiding_entries(test::plugin_build_entries("1.0"),
                                                              "Kestrip/Content/cover.bin", seen, c.hidden));
    ASSERT_TRUE(fs::create_directories(root / "out"));
    ASSERT_TRUE(check_archive(root / "h.zip", root / "out", {.free_space = [](auto&) { return 1u << 20; }}))
        << c.what << ": the check sees the build, the cover and the small file, which fit";
    auto r = unpack_archive(root / "h.zip", root / "out", {.free_space = [](auto&) { return 1u << 20; }});
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().fault, ArchiveFault::damaged) << c.what;
    EXPECT_FALSE(fs::exists(root / "out/Kestrip/Content/big.bin")) << c.what;
    EXPECT_FALSE(fs::exists(root / "escaped")) << c.what;
    EXPECT_FALSE(fs::exists(root / "out/escaped")) << c.what;
  }
}

// As a packer that streams writes them: sizes after the data. With its end record a zip is read
// from its central directory; without, from the local headers, where an entry with no size there
// cannot be held against the free space.
TEST(Unpack, ZipsWithDataDescriptors) {
  auto entries = [](std::optional<std::uint32_t> declared) {
    std::vector<ZipEntry> out = {{"Kestrip/", "", Kind::folder},
                                 {"Kestrip/Kestrip.uplugin", "{}"},
                                 {"Kestrip/a.so", std::string(5000, 'a'), Kind::file, true}};
    for (auto& e : out) {
      if (e.kind != Kind::file) continue;
      e.descriptor = true;
      e.declared_size = declared;
    }
    return out;
  };
  const struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    test::ZipTail tail;
    bool unpacks;
  } cases[] = {
      {"no sizes in the local headers, with the end record", entries(0u), test::ZipTail::end_record, true},
      {"sizes in the local headers, no end record", entries(std::nullopt), test::ZipTail::no_end_record, true},
      {"no sizes anywhere it is read", entries(0u), test::ZipTail::no_end_record, false},
  };
  for (const auto& c : cases) {
    test::TempRoot root;
    test::write_text(root / "d.zip", test::zip_data(c.entries, c.tail));
    ASSERT_TRUE(fs::create_directories(root / "out"));
    auto r = unpack_archive(root / "d.zip", root / "out");
    ASSERT_EQ(r.has_value(), c.unpacks) << c.what;
    if (!c.unpacks) {
      EXPECT_EQ(r.error().fault, ArchiveFault::damaged) << c.what;
      continue;
    }
    EXPECT_EQ(test::read_text(root / "out/Kestrip/a.so"), std::string(5000, 'a')) << c.what;
  }
}

// A package may declare far more than the disk holds in a few kilobytes; the check stops at the
// entry that passes the free space rather than stepping over (decoding) its data first.
TEST(Unpack, TheCheckStopsAtTheEntryThatPassesTheFreeSpace) {
  test::TempRoot root;
  // A tar.bz2 under a zip's name: after the large file, an entry that the check would refuse.
  test::write_tar(root / "b.zip",
                  {{"Kestrip/Large.bin", "", test::TarEntry::Kind::file, 64u << 20},
                   {"Kestrip/again.bin", "Kestrip/Large.bin", test::TarEntry::Kind::hard_link}},
                  test::TarFilter::bzip2);
  ASSERT_TRUE(fs::create_directories(root / "out"));
  auto r = unpack_archive(root / "b.zip", root / "out", {.free_space = [](auto&) { return 1u << 20; }});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fault, ArchiveFault::no_space);
  EXPECT_EQ(r.error().unpacked, 64u << 20);
  EXPECT_EQ(r.error().free, 1u << 20);
  EXPECT_TRUE(fs::list_dir(root / "out")->empty());
}

// Stepping over a compressed entry decodes it: gigabytes of zeros from a few kilobytes. A cancel
// is seen while that goes on, in the check and so in the unpacking.
TEST(Unpack, ACancelIsSeenWhileTheCheckStepsOverACompressedEntry) {
  test::TempRoot root;
  test::write_zeros_tar_bz2(root / "z.zip", "Project/Zeros.bin", 4ull << 30);
  ASSERT_LT(fs::stat(root / "z.zip")->size, 64u << 10);
  ASSERT_TRUE(fs::create_directories(root / "out"));
  CancelFlag cancel;
  auto checking = std::async(std::launch::async, [&] {
    return check_archive(root / "z.zip", root / "out", {.canceled = cancel.check(), .free_space = {}});
  });
  // Once the check is under way in the entry's data (it looks at the flag between its blocks),
  // the flag is set from here.
  EXPECT_TRUE(holds_within(60s, [&] { return cancel.looks > 50; })) << "the cancel was looked at during the entry";
  cancel.set = true;
  ASSERT_EQ(checking.wait_for(60s), std::future_status::ready) << "the check answered its cancel";
  auto r = checking.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fault, ArchiveFault::canceled);
}

// A sparse file's hole takes no room in the archive but is written as zeros: a cancel is seen
// while they are written.
TEST(Unpack, ACancelIsSeenWhileAHoleIsWritten) {
  test::TempRoot root;
  test::write_tar(root / "s.tar", {{"Project/Sparse.bin", "data", test::TarEntry::Kind::file, 0, "users", 1ull << 30}});
  ASSERT_LT(fs::stat(root / "s.tar")->size, 16u << 10);
  ASSERT_TRUE(fs::create_directories(root / "out"));
  const auto file = root / "out/Project/Sparse.bin";
  std::atomic<int> writes{0};
  const int counting = fs::add_fault(
      {.ops = static_cast<unsigned>(fs::Op::write), .under = file, .error = 0, .hook = [&](fs::Op, const fs::path&) {
         ++writes;
       }});
  CancelFlag cancel;
  auto unpacking = std::async(std::launch::async, [&] {
    return unpack_archive(root / "s.tar", root / "out", {.canceled = cancel.check(), .free_space = {}});
  });
  EXPECT_TRUE(holds_within(60s, [&] { return writes > 16; })) << "the hole's zeros were being written";
  cancel.set = true;
  ASSERT_EQ(unpacking.wait_for(60s), std::future_status::ready) << "the unpacking answered its cancel";
  auto r = unpacking.get();
  fs::remove_fault(counting);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fault, ArchiveFault::canceled);
  EXPECT_LT(fs::stat(file)->size, 1ull << 30);
}

}  // namespace
}  // namespace hub::installs
