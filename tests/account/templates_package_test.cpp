/*
 * Follows a template package from checksum to placed project: hashing the file, deciding whether a
 * mismatch deletes it, finding the .uproject, refusing links and special files, and moving the
 * project into the target. The unpack tests share a fixture that puts a download folder inside a
 * projects folder and checks after a run that just the package is left there. They go through the
 * real unpacker unless a test swaps the tar program. That swap outlives the test that makes it, so
 * it has to be reset there.
 */
#include "account/templates_package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "platform/fs.h"
#include "platform/spawn.h"
#include "support/file_size_limit.h"
#include "support/temp_root.h"
#include "support/template_fixture.h"

namespace hub::account {
namespace {

namespace fs = platform::fs;
using namespace std::chrono_literals;
using test::ZipEntry;
using Kind = ZipEntry::Kind;

// A folder that cannot be listed reads as empty, so a comparison with expected names fails in the
// test instead of throwing here.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  return fs::list_dir(dir).value_or(std::vector<std::string>{});
}

TEST(TemplateChecksum, HashesTheFileAndStopsOnACancel) {
  test::TempRoot root;
  test::write_text(root / "abc", "abc");
  // The digest of "abc" is the standard SHA-256 test vector, so this line does not depend on the
  // test helper's own hash.
  EXPECT_EQ(sha256_file_hex(root / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  test::write_text(root / "big", std::string(3 << 20, 'b'));
  EXPECT_EQ(sha256_file_hex(root / "big"), test::sha256_hex(std::string(3 << 20, 'b')));
  int reads = 0;
  // The check turns true on its third call, so the cancel is noticed only if hashing keeps polling
  // between reads of the 3 MiB file.
  auto canceled = sha256_file_hex(root / "big", [&] { return ++reads > 2; });
  EXPECT_EQ(canceled, fail("canceled"));
  EXPECT_EQ(sha256_file_hex(root / "missing"), fail("No such file or directory (os error 2)"));
}

TEST(TemplateVerify, AMismatchDeletesADownloadButNeverALocalPackage) {
  test::TempRoot root;
  test::write_text(root / "a.zip", "package");
  // Sixty-four hex digits, the length of a real SHA-256 digest, so the value is wrong but not the
  // form.
  const std::string wrong(64, '0');
  // An empty checksum means there is nothing to compare with, and the package passes.
  EXPECT_TRUE(verify_package(root / "a.zip", "", PackageKind::downloaded));
  EXPECT_TRUE(verify_package(root / "a.zip", test::sha256_hex("package"), PackageKind::downloaded));
  // The local case runs before the downloaded one because the latter deletes the file both of them
  // use.
  auto local = verify_package(root / "a.zip", wrong, PackageKind::local);
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error(), "The local package " + (root / "a.zip").string() +
                               " does not match the checksum in the catalog, so it was not unpacked.");
  EXPECT_TRUE(fs::exists(root / "a.zip"));
  EXPECT_EQ(verify_package(root / "a.zip", wrong, PackageKind::downloaded),
            fail("The download did not match its checksum and was deleted. Try again."));
  EXPECT_FALSE(fs::exists(root / "a.zip"));
}

// A whole level is looked at before a deeper one, so z/Shallow.uproject beats a/b/Deep.uproject.
// Within a level the listing order decides, not the order of creation: b/B.uproject is written
// first, yet a/A.uproject is found. The four levels are the root and three folders below it, so
// a/b/c/P.uproject is found and a/b/c/d/P.uproject is not.
TEST(TemplateProjectSearch, BreadthFirstThroughFourLevels) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    const char* found;  // relative to the root, "" for none
  } cases[] = {
      {"three levels down", {"a/b/c/P.uproject"}, "a/b/c/P.uproject"},
      {"four levels down", {"a/b/c/d/P.uproject"}, ""},
      {"first listed on one level", {"b/B.uproject", "a/A.uproject"}, "a/A.uproject"},
      {"shallower wins", {"a/b/Deep.uproject", "z/Shallow.uproject"}, "z/Shallow.uproject"},
      {"capital extension", {"a/P.UPROJECT"}, "a/P.UPROJECT"},
      {"a folder with the extension is searched", {"x.uproject/Inner.uproject"}, "x.uproject/Inner.uproject"},
      {"at the top", {"Top.uproject", "a/Other.uproject"}, "Top.uproject"},
  };
  for (const auto& c : cases) {
    test::TempRoot root;
    for (const auto& f : c.files) test::write_text(root / f, "{}");
    auto found = find_uproject(root.path());
    if (std::string(c.found).empty()) {
      EXPECT_FALSE(found) << c.what;
      continue;
    }
    ASSERT_TRUE(found) << c.what;
    EXPECT_EQ(found->file, root / c.found) << c.what;
    // For Top.uproject the folder is the search root itself, the case in which unpacking moves its
    // whole working folder.
    EXPECT_EQ(found->folder, (root / c.found).parent_path()) << c.what;
  }
}

TEST(TemplateFileWalk, RefusesLinksAndSpecialFiles) {
  test::TempRoot root;
  test::write_text(root / "ok/a/b.txt", "x");
  std::vector<std::filesystem::path> files;
  ASSERT_TRUE(collect_files_refusing_links(root / "ok", files));
  // Only files are collected; the folder "a" on the way is walked but not listed.
  EXPECT_EQ(files, std::vector<std::filesystem::path>{root / "ok/a/b.txt"});

  test::write_text(root / "linked/a/b.txt", "x");
  // The link leads to a folder that exists, so a walk that followed it would list files from
  // outside the package.
  std::filesystem::create_symlink("/etc", root / "linked/a/etc");
  EXPECT_EQ(collect_files_refusing_links(root / "linked", files), fail("The package contains a link; refusing it."));

  test::write_text(root / "fifo/a.txt", "x");
  // Opening a FIFO for reading blocks until a writer comes, so the walk has to judge the entry by
  // its type.
  ASSERT_EQ(::mkfifo((root / "fifo/pipe").c_str(), 0600), 0);
  auto r = collect_files_refusing_links(root / "fifo", files);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("The package contains an entry that is not a plain file or folder")) << r.error();

  EXPECT_EQ(collect_files_refusing_links(root / "missing", files), fail("No such file or directory (os error 2)"));
}

// A download folder with one package in it, and the target beside it in the parent.
struct Unpack {
  // Members are initialized in the order they are declared, and the paths below derive from this
  // one, so it has to stay first.
  test::TempRoot root;
  std::filesystem::path parent = root / "Projects";
  std::filesystem::path downloads = parent / ".kestrip-hub-downloads";
  std::filesystem::path package = downloads / "forest.zip";
  std::filesystem::path target = parent / "My Forest";
  UnpackSettings settings;

  // The target is left absent; a test that needs an existing one creates it. keep.txt lies beside
  // it as the witness that a run touches nothing else in the parent.
  Unpack() {
    std::filesystem::create_directories(downloads);
    test::write_text(parent / "keep.txt", "the user's");
    settings.poll = 20ms;
  }
  void write(const std::vector<ZipEntry>& entries) { test::write_zip(package, entries); }
  // Settings are read at the time of the call, so a test can still change them after the fixture
  // is built. An empty check means the run is never canceled.
  Result<Placed> run(const CancelCheck& canceled = {}) {
    return unpack_and_place(package, downloads, target, canceled, settings);
  }
  // Nothing but the package in the download folder, the user's file untouched.
  void expect_clean(const std::string& what, bool target_made) {
    EXPECT_EQ(names_in(downloads), std::vector<std::string>{"forest.zip"}) << what;
    EXPECT_EQ(test::read_text(parent / "keep.txt"), "the user's") << what;
    EXPECT_EQ(fs::exists(target), target_made) << what;
  }
};

TEST(TemplateUnpack, MovesTheProjectFolderIntoPlace) {
  Unpack u;
  // The project sits two folders deep, and just that folder's contents reach the target:
  // Pack/Forest/Forest.uproject becomes My Forest/Forest.uproject.
  u.write(test::template_entries({.folder = "Pack/Forest"}));
  auto placed = u.run();
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(placed->project_file_name, "Forest.uproject");
  EXPECT_TRUE(fs::is_file(u.target / "Forest.uproject"));
  EXPECT_TRUE(fs::is_file(u.target / "Content/Maps/Main.umap"));
  EXPECT_EQ(test::read_text(u.target / "Content/Maps/Main.umap"), std::string(4000, 'm'));
  // Has to come before expect_clean, which accepts nothing but the package in the download folder.
  placed->work = {};  // the job's clean-up
  u.expect_clean("placed", true);
}

TEST(TemplateUnpack, AProjectAtTheTopMovesTheWorkingFolderAndAnEmptyTargetIsReplaced) {
  Unpack u;
  std::filesystem::create_directories(u.target);
  u.write(test::template_entries({.folder = ""}));
  auto placed = u.run();
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_TRUE(fs::is_file(u.target / "Forest.uproject"));
  // The working folder itself has become the target here, so its clean-up must not remove what was
  // moved. That is why the project file is checked both before and after.
  placed->work = {};
  EXPECT_TRUE(fs::is_file(u.target / "Forest.uproject"));
  u.expect_clean("top", true);
}

TEST(TemplateUnpack, HostilePackagesLeaveNothingBehind) {
  // In the "link up" case the second entry is written through the link made by the first, so it
  // would land outside the working folder if the link were followed.
  struct Case {
    const char* what;
    std::vector<ZipEntry> extra;
    const char* error_start;
  } cases[] = {
      {"parent step", {{"../escaped", "x"}}, "The package contains an entry that is not a plain file"},
      {"parent step inside", {{"Forest/../../escaped", "x"}}, "The package contains an entry that is not a plain"},
      {"absolute name", {{"/tmp/escaped-by-template", "x"}}, "The package contains an entry that is not a plain"},
      {"link out", {{"Forest/Content/etc", "/etc", Kind::symlink}}, "The package contains a link; refusing it."},
      {"link up", {{"Forest/up", "../..", Kind::symlink}, {"Forest/up/x", "x"}}, "The package contains a link"},
      {"no project", {}, "This package has no Unreal project (.uproject) inside."},
  };
  for (const auto& c : cases) {
    Unpack u;
    // The extra entries are added to a valid template, so the refusal can only come from them.
    auto entries = test::template_entries({});
    // Relies on the fixture listing the .uproject as its second entry.
    if (std::string(c.what) == "no project") entries.erase(entries.begin() + 1);
    for (const auto& e : c.extra) entries.push_back(e);
    u.write(entries);
    auto r = u.run();
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << c.what << ": " << r.error();
    u.expect_clean(c.what, false);
    // expect_clean covers the download folder; these two checks look further out, at the root and
    // at the absolute name.
    EXPECT_FALSE(fs::exists(u.root / "escaped")) << c.what;
    EXPECT_FALSE(fs::exists("/tmp/escaped-by-template")) << c.what;
  }
}

TEST(TemplateUnpack, TarArchivesWithSpecialFilesOrHardLinksAreRefused) {
  // bsdtar reads any archive format, whatever the file is called: a tar can hold a FIFO or a hard link.
  for (const char* kind : {"fifo", "hardlink"}) {
    Unpack u;
    auto src = u.root / "src";
    test::write_text(src / "Forest/Forest.uproject", "{}");
    // With two names for one file, tar stores the first in full and the second as a link to it,
    // which is the entry that has to be refused.
    if (std::string(kind) == "fifo")
      ASSERT_EQ(::mkfifo((src / "Forest/pipe").c_str(), 0600), 0);
    else
      std::filesystem::create_hard_link(src / "Forest/Forest.uproject", src / "Forest/twin.uproject");
    auto made = platform::run({platform::tar_program(), {"-cf", u.package.native(), "-C", src.native(), "Forest"}});
    ASSERT_TRUE(made && made->code == 0) << kind;
    auto r = u.run();
    ASSERT_FALSE(r) << kind;
    EXPECT_TRUE(r.error().starts_with("The package contains an entry that is not a plain file")) << r.error();
    u.expect_clean(kind, false);
  }
}

TEST(TemplateUnpack, APackageThatUnpacksPastTheFreeSpaceIsRefusedBeforeUnpacking) {
  Unpack u;
  auto entries = test::template_entries({});
  // 64 MiB of zeros pack into less than 1 MiB, so the size of the package file says nothing about
  // the space it needs.
  entries.push_back({"Forest/Content/Huge.uasset", std::string(64 << 20, '\0'), Kind::file, true});
  u.write(entries);
  ASSERT_LT(fs::stat(u.package)->size, 1u << 20);
  // Reports 32 MiB free, half of what the big entry needs. With one decimal these print as 0.0 GB
  // and 0.1 GB in the message.
  u.settings.free_space = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(32 << 20); };
  auto r = u.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "This package unpacks to about 0.1 GB, but only 0.0 GB is free. Free some space or pick "
            "another drive.");
  u.expect_clean("bomb", false);
}

TEST(TemplateUnpack, ADiskThatFillsUpFailsTheUnpackingAndCleansUp) {
  Unpack u;
  u.write(test::template_entries({}));
  Result<Placed> r = fail("not run");
  {
    // The limit lasts for this scope only, so the result is declared outside it and the checks run
    // without the limit.
    test::NoFileGrowth full;
    r = u.run();
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Unpacking failed. The zip may be damaged, or the disk is full.");
  u.expect_clean("full", false);
}

TEST(TemplateUnpack, ADamagedZipFailsAndTheMissingUnpackerSaysSo) {
  Unpack u;
  test::write_text(u.package, std::string(5000, '\x7f'));
  EXPECT_EQ(u.run(), fail("Unpacking failed. The zip may be damaged, or the disk is full."));
  u.expect_clean("damaged", false);

  // A good package again, so the next failure is due to the unpacker alone.
  u.write(test::template_entries({}));
  platform::set_tar_program_for_testing(u.root / "no-tar");
  auto r = u.run();
  platform::set_tar_program_for_testing(std::nullopt);
  // The message says tar.exe whatever path was set as the program.
  EXPECT_EQ(r, fail("Could not run tar.exe (No such file or directory (os error 2))"));
  u.expect_clean("no unpacker", false);
}

TEST(TemplateUnpack, ACancelStopsTheUnpackerAtOnce) {
  Unpack u;
  u.write(test::template_entries({}));
  // Lists as bsdtar does, but never finishes an unpacking.
  auto slow = u.root / "slow-tar";
  // The exec replaces the shell with sleep, so stopping the process stops the sleep itself and
  // leaves no child behind. Other calls, such as the listing, go to the real bsdtar.
  test::write_text(slow, "#!/bin/sh\nfor a; do [ \"$a\" = -xf ] && exec sleep 30; done\nexec /usr/bin/bsdtar \"$@\"\n");
  std::filesystem::permissions(slow, std::filesystem::perms::owner_all);
  platform::set_tar_program_for_testing(slow);
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancel = true;
  });
  auto started = std::chrono::steady_clock::now();
  auto r = u.run([&] { return cancel.load(); });
  auto took = std::chrono::steady_clock::now() - started;
  canceller.join();
  platform::set_tar_program_for_testing(std::nullopt);
  EXPECT_EQ(r, fail("canceled"));
  // The cancel comes after 0.3 seconds and the sleep lasts 30, so finishing within 10 shows the
  // unpacker was stopped and not waited for.
  EXPECT_LT(took, 10s);
  u.expect_clean("canceled", false);
}

TEST(TemplateUnpack, PlacementFailuresNameTheirStep) {
  {
    Unpack u;
    u.write(test::template_entries({}));
    // A rename can replace an empty folder but not one with a file in it.
    test::write_text(u.target / "x", "taken after the job's check");
    auto r = u.run();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Could not use " + u.target.string() + " (Directory not empty")) << r.error();
    EXPECT_EQ(names_in(u.downloads), std::vector<std::string>{"forest.zip"});
  }
  {
    Unpack u;
    u.write(test::template_entries({}));
    // EXDEV is what a rename across file systems gives. Limiting the fault to the target leaves
    // other renames working.
    int fault = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::rename), .under = u.target, .error = EXDEV});
    auto r = u.run();
    // Removed before the assertion, because a failing ASSERT returns at once and would leave the
    // fault active for later tests.
    fs::remove_fault(fault);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not move the project into place (Invalid cross-device link (os error 18))");
    u.expect_clean("rename", false);
  }
}

}  // namespace
}  // namespace hub::account
