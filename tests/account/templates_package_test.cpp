/*
 * Checks the steps from a package file on disk to a project in its final folder: hashing and
 * verifying, finding the .uproject, walking the files, and unpack_and_place, which unpacks into a
 * working folder and renames the project to the target. The Unpack fixture sets up a download
 * folder inside the target's parent, and its expect_clean() checks that nothing but the package is
 * left over. The returned project holds its working folder through work, so a test lets go of work
 * before it looks for leftovers. Hooks in the file layer count reads and writes, or set a cancel
 * flag at a known moment.
 */
#include "account/templates_package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "platform/fs.h"
#include "support/file_size_limit.h"
#include "support/temp_root.h"
#include "support/template_fixture.h"

namespace hub::account {
namespace {

namespace fs = platform::fs;
using namespace std::chrono_literals;
using test::ZipEntry;
using Kind = ZipEntry::Kind;

// A folder that cannot be listed reads as empty. The tests that expect "forest.zip" in the result
// are not misled by that.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  return fs::list_dir(dir).value_or(std::vector<std::string>{});
}

TEST(TemplateChecksum, HashesTheFileAndStopsOnACancel) {
  test::TempRoot root;
  test::write_text(root / "abc", "abc");
  // This is the published SHA-256 test value for "abc", so the result is checked against something
  // other than the project's own code.
  EXPECT_EQ(sha256_file_hex(root / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  test::write_text(root / "big", std::string(3 << 20, 'b'));
  EXPECT_EQ(sha256_file_hex(root / "big"), test::sha256_hex(std::string(3 << 20, 'b')));
  int reads = 0;
  // The check is asked repeatedly while the file is hashed and says yes at its third call. The 3
  // MiB file is large enough for hashing to get that far.
  auto canceled = sha256_file_hex(root / "big", [&] { return ++reads > 2; });
  EXPECT_EQ(canceled, fail("canceled"));
  EXPECT_EQ(sha256_file_hex(root / "missing"), fail("No such file or directory (os error 2)"));
}

TEST(TemplateVerify, AMismatchDeletesADownloadButNeverALocalPackage) {
  test::TempRoot root;
  test::write_text(root / "a.zip", "package");
  const std::string wrong(64, '0');
  EXPECT_TRUE(verify_package(root / "a.zip", "", PackageKind::downloaded));
  EXPECT_TRUE(verify_package(root / "a.zip", test::sha256_hex("package"), PackageKind::downloaded));
  // The local case has to come first, because the downloaded case below deletes the file.
  auto local = verify_package(root / "a.zip", wrong, PackageKind::local);
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error(), "The local package " + (root / "a.zip").string() +
                               " does not match the checksum in the catalog, so it was not unpacked.");
  EXPECT_TRUE(fs::exists(root / "a.zip"));
  EXPECT_EQ(verify_package(root / "a.zip", wrong, PackageKind::downloaded),
            fail("The download did not match its checksum and was deleted. Try again."));
  EXPECT_FALSE(fs::exists(root / "a.zip"));
}

TEST(TemplateProjectSearch, BreadthFirstThroughFourLevels) {
  // The root is the first level, so a/b/c is the fourth and last one searched, and a project in
  // a/b/c/d is not found. A level is finished before the next one begins: z/Shallow.uproject wins
  // over a/b/Deep.uproject although "a" is listed before "z".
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
    // The folder matters as much as the file, since it is the one that gets moved into place.
    EXPECT_EQ(found->folder, (root / c.found).parent_path()) << c.what;
  }
}

TEST(TemplateFileWalk, RefusesLinksAndSpecialFiles) {
  test::TempRoot root;
  test::write_text(root / "ok/a/b.txt", "x");
  std::vector<std::filesystem::path> files;
  ASSERT_TRUE(collect_files_refusing_links(root / "ok", files));
  EXPECT_EQ(files, std::vector<std::filesystem::path>{root / "ok/a/b.txt"});

  test::write_text(root / "linked/a/b.txt", "x");
  // The link leads to a real folder outside the package. The walk must stop at the link and not
  // list what lies behind it.
  std::filesystem::create_symlink("/etc", root / "linked/a/etc");
  EXPECT_EQ(collect_files_refusing_links(root / "linked", files), fail("The package contains a link; refusing it."));

  test::write_text(root / "fifo/a.txt", "x");
  // Opening a FIFO to read normally blocks until something opens it to write, so such an entry has
  // to be recognized by its type.
  ASSERT_EQ(::mkfifo((root / "fifo/pipe").c_str(), 0600), 0);
  auto r = collect_files_refusing_links(root / "fifo", files);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("The package contains an entry that is not a plain file or folder")) << r.error();

  // A missing folder is an error and not an empty list of files.
  EXPECT_EQ(collect_files_refusing_links(root / "missing", files), fail("No such file or directory (os error 2)"));
}

// A download folder with one package in it, and the target beside it in the parent.
struct Unpack {
  // The paths below are built from root, so it has to stay the first member.
  test::TempRoot root;
  std::filesystem::path parent = root / "Projects";
  // Lying inside the parent, the download folder shares a file system with the target here, which
  // the final rename depends on.
  std::filesystem::path downloads = parent / ".kestrip-hub-downloads";
  std::filesystem::path package = downloads / "forest.zip";
  std::filesystem::path target = parent / "My Forest";
  UnpackSettings settings;

  Unpack() {
    // The target is not created here. Tests that need an existing one make it themselves, which
    // lets expect_clean() tell whether a run placed a project.
    std::filesystem::create_directories(downloads);
    test::write_text(parent / "keep.txt", "the user's");
  }
  void write(const std::vector<ZipEntry>& entries) { test::write_zip(package, entries); }
  // A default CancelCheck stands for a run that is not canceled. The settings go along, so a test
  // can replace free_space before calling.
  Result<UnpackedProject> run(const CancelCheck& canceled = {}) {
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
  // The project lies two folders down. What becomes the target is "Forest", so the .uproject ends
  // up directly in it, without "Pack".
  u.write(test::template_entries({.folder = "Pack/Forest"}));
  auto placed = u.run();
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(placed->project_file_name, "Forest.uproject");
  EXPECT_TRUE(fs::is_file(u.target / "Forest.uproject"));
  EXPECT_TRUE(fs::is_file(u.target / "Content/Maps/Main.umap"));
  EXPECT_EQ(test::read_text(u.target / "Content/Maps/Main.umap"), std::string(4000, 'm'));
  // Moving "Forest" out leaves the working folder with "Pack" in it. Letting go of work removes
  // the rest, so the check for leftovers has to come after this.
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
  // With the project at the top, the working folder itself was renamed to the target. Letting go
  // of work must not delete the placed project, which is why the same file is checked once more.
  placed->work = {};
  EXPECT_TRUE(fs::is_file(u.target / "Forest.uproject"));
  u.expect_clean("top", true);
}

TEST(TemplateUnpack, HostilePackagesLeaveNothingBehind) {
  struct Case {
    const char* what;
    // In the "link up" case the second entry would be written through the link made by the first,
    // so the link must be refused before that entry is followed.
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
    auto entries = test::template_entries({});
    // Depends on the order in template_entries: the second entry is the .uproject file, and
    // without it the package is sound but holds no project.
    if (std::string(c.what) == "no project") entries.erase(entries.begin() + 1);
    for (const auto& e : c.extra) entries.push_back(e);
    u.write(entries);
    auto r = u.run();
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << c.what << ": " << r.error();
    u.expect_clean(c.what, false);
    EXPECT_FALSE(fs::exists(u.root / "escaped")) << c.what;
    EXPECT_FALSE(fs::exists("/tmp/escaped-by-template")) << c.what;
  }
}

TEST(TemplateUnpack, TarArchivesWithSpecialFilesOrHardLinksAreRefused) {
  // Any archive format is read, whatever the file is called: a tar can hold a FIFO or a hard link.
  using Tar = test::TarEntry;
  for (auto kind : {Tar::Kind::fifo, Tar::Kind::hard_link}) {
    Unpack u;
    // The hard link names a file inside the same archive, so it is refused for its kind and not
    // for where it leads.
    test::write_tar(u.package, {{"Forest/Forest.uproject", "{}"}, {"Forest/odd", "Forest/Forest.uproject", kind}});
    auto r = u.run();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("The package contains an entry that is not a plain file")) << r.error();
    u.expect_clean("odd tar entry", false);
  }
}

TEST(TemplateUnpack, APackageThatUnpacksPastTheFreeSpaceIsRefusedBeforeUnpacking) {
  Unpack u;
  auto entries = test::template_entries({});
  entries.push_back({"Forest/Content/Huge.uasset", std::string(64 << 20, '\0'), Kind::file, true});
  u.write(entries);
  // Packed, the file is under 1 MiB and would fit easily into the 32 MiB reported as free. The
  // refusal must therefore come from the 64 MiB that the entries declare.
  ASSERT_LT(fs::stat(u.package)->size, 1u << 20);
  u.settings.free_space = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(32 << 20); };
  auto r = u.run();
  ASSERT_FALSE(r);
  // 64 MiB is 0.0625 GB and is shown as 0.1, while 32 MiB is about 0.03 GB and is shown as 0.0.
  EXPECT_EQ(r.error(),
            "This package unpacks to at least 0.1 GB, but only 0.0 GB is free. Free some space or pick "
            "another drive.");
  u.expect_clean("bomb", false);
}

TEST(TemplateUnpack, ATarWhoseGroupNameHoldsASpaceIsSizedFromItsHeaders) {
  // A listing's text would read "staff 2" as the group "staff" and a size of 2 bytes.
  Unpack u;
  test::write_tar(u.package, {{"Forest/Forest.uproject", "{}", test::TarEntry::Kind::file, 0, "staff 2"},
                              {"Forest/Content/Huge.uasset", "", test::TarEntry::Kind::file, 50u << 20, "staff 2"}});
  u.settings.free_space = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(32 << 20); };
  auto r = u.run();
  ASSERT_FALSE(r);
  // 50 MiB is about 0.049 GB when a GB is 1024 MiB, so it shows as 0.0. Counted in units of
  // 1000000000 bytes it would be 0.052 and show as 0.1.
  EXPECT_EQ(r.error(),
            "This package unpacks to at least 0.0 GB, but only 0.0 GB is free. Free some space or pick "
            "another drive.");
  u.expect_clean("group with a space", false);

  // The same package fits once 64 MiB are free, so the refusal above came from the size and not
  // from the group name.
  u.settings.free_space = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(64 << 20); };
  auto placed = u.run();
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(fs::stat(u.target / "Content/Huge.uasset")->size, 50u << 20);
}

// Long names in deep folders: a listing of these entries is larger than 64 MiB.
std::vector<ZipEntry> many_entries(int count, std::size_t folder_name_length, int depth) {
  auto entries = test::template_entries({});
  std::string deep = "Forest/Content";
  // Each level takes its own letter, so a depth of 11 gives folders of "a" up to "k". More than 26
  // levels would run past "z".
  for (int i = 0; i < depth; ++i) deep += "/" + std::string(folder_name_length, static_cast<char>('a' + i));
  for (int i = 0; i < count; ++i) entries.push_back({deep + "/Asset-" + std::to_string(i) + ".uasset", ""});
  return entries;
}

TEST(TemplateUnpack, APackageWithAVeryLongListingUnpacks) {
  Unpack u;
  // Eleven folders of 240 characters with their slashes make 2651, and the start and the file name
  // bring a path to about 2680. Over 25000 entries the names alone come to some 67 million
  // characters.
  const auto entries = many_entries(25000, 240, 11);
  u.write(entries);
  auto placed = u.run();
  ASSERT_TRUE(placed) << placed.error();
  std::vector<std::filesystem::path> files;
  ASSERT_TRUE(collect_files_refusing_links(u.target, files));
  // Only entries of the file kind are counted, since the walk returns files and no folders.
  EXPECT_EQ(files.size(),
            std::count_if(entries.begin(), entries.end(), [](const ZipEntry& e) { return e.kind == Kind::file; }));
  placed->work = {};
  u.expect_clean("long listing", true);
}

TEST(TemplateUnpack, ACancelIsSeenWhileTheEntriesAreRead) {
  Unpack u;
  u.write(many_entries(20000, 40, 2));
  // The flag is set as the first block of the package is read (after its opening), long before
  // the last entry's header.
  std::atomic<bool> cancel{false};
  std::atomic<int> reads{0}, reads_after_cancel{0}, writes{0};
  // error = 0 lets the reads go through, so the fault does no more than count them and set the
  // flag.
  int read_fault = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::read),
                                  .under = u.package,
                                  .error = 0,
                                  .hook = [&](fs::Op, const fs::path&) {
                                    if (cancel) ++reads_after_cancel;
                                    if (++reads == 2) cancel = true;
                                  }});
  int write_fault = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write),
                                   .under = u.downloads,
                                   .error = 0,
                                   .hook = [&](fs::Op, const fs::path&) { ++writes; }});
  auto r = u.run([&] { return cancel.load(); });
  // The hooks refer to local variables of this test, so they have to be gone before it returns.
  fs::remove_fault(read_fault);
  fs::remove_fault(write_fault);
  EXPECT_EQ(r, fail("canceled"));
  // The flag is looked at between reads, so at most one further read may slip through.
  EXPECT_LE(reads_after_cancel.load(), 1) << "the package was read on after the cancel";
  // The entries are gone through once before unpacking starts, so a cancel during that pass leaves
  // nothing written.
  EXPECT_EQ(writes.load(), 0) << "something was unpacked";
  u.expect_clean("canceled while reading the entries", false);
}

TEST(TemplateUnpack, ADiskThatFillsUpFailsTheUnpackingAndCleansUp) {
  Unpack u;
  u.write(test::template_entries({}));
  // Declared outside the block so that the limit on file growth is lifted before the result is
  // checked.
  Result<UnpackedProject> r = fail("not run");
  {
    test::NoFileGrowth full;
    r = u.run();
  }
  ASSERT_FALSE(r);
  // A full disk and a damaged package share one message, which is why it names both causes.
  EXPECT_EQ(r.error(), "Unpacking failed. The zip may be damaged, or the disk is full.");
  u.expect_clean("full", false);
}

TEST(TemplateUnpack, ADamagedZipFails) {
  Unpack u;
  test::write_text(u.package, std::string(5000, '\x7f'));
  EXPECT_EQ(u.run(), fail("Unpacking failed. The zip may be damaged, or the disk is full."));
  u.expect_clean("damaged", false);
}

TEST(TemplateUnpack, ACancelStopsTheUnpackingAtOnce) {
  Unpack u;
  auto entries = test::template_entries({});
  // Fifty further files give the unpacking plenty left to write if it were to overlook the cancel.
  for (int i = 0; i < 50; ++i) entries.push_back({"Forest/Content/Asset" + std::to_string(i) + ".uasset", "x"});
  u.write(entries);
  // The flag is set as the first file is written; no other file follows it.
  std::atomic<bool> cancel{false};
  std::atomic<int> writes{0};
  int fault = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write),
                             .under = u.downloads,
                             .error = 0,
                             .hook = [&](fs::Op, const fs::path&) {
                               ++writes;
                               cancel = true;
                             }});
  auto r = u.run([&] { return cancel.load(); });
  fs::remove_fault(fault);
  EXPECT_EQ(r, fail("canceled"));
  EXPECT_LE(writes.load(), 3);  // the file's open, its one block and its time
  u.expect_clean("canceled", false);
}

TEST(TemplateUnpack, PlacementFailuresNameTheirStep) {
  {
    Unpack u;
    u.write(test::template_entries({}));
    // The target was free when a job looked at it and has been filled since. The placement has to
    // notice this by itself and must not replace the folder.
    test::write_text(u.target / "x", "taken after the job's check");
    auto r = u.run();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Could not use " + u.target.string() + " (Directory not empty")) << r.error();
    EXPECT_EQ(names_in(u.downloads), std::vector<std::string>{"forest.zip"});
  }
  {
    Unpack u;
    u.write(test::template_entries({}));
    // EXDEV, error 18, is what rename reports between two file systems. The run must fail as a
    // whole, with the working folder removed and the package kept.
    int fault = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::rename), .under = u.target, .error = EXDEV});
    auto r = u.run();
    fs::remove_fault(fault);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not move the project into place (Invalid cross-device link (os error 18))");
    u.expect_clean("rename", false);
  }
}

}  // namespace
}  // namespace hub::account
