/*
 * Checks how the installer finds out whether a folder can be written, and how it names, guards and
 * clears its working folders. A probe file, made and deleted again, answers the first question;
 * folder names carry the process id, a time and a counter, which lets a later sweep tell a dead
 * process's leftovers from live work. Refusals are largely staged through fault entries on the
 * file layer, so they do not depend on the rights of the user running the tests.
 */
#include "installs/work_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/spawn.h"
#include "support/file_size_limit.h"
#include "support/leftovers.h"
#include "support/plugin_fixture.h"
#include "support/temp_root.h"

namespace hub::installs {
namespace {

namespace fs = platform::fs;
namespace stdfs = std::filesystem;

// A listing that fails reads as an empty folder, so a check for emptiness means something only
// where the test made the folder itself.
std::vector<std::string> entries(const stdfs::path& dir) {
  auto names = fs::list_dir(dir);
  return names ? *names : std::vector<std::string>{};
}

TEST(FolderIsWritable, ProbesTheNearestExistingAncestorAndLeavesNothing) {
  test::Sandbox box;
  auto base = box.root() / "base";
  stdfs::create_directories(base / "sub");
  test::write_text(base / "afile", "x");
  struct Case {
    const char* what;
    stdfs::path path;
    stdfs::path probed_in;
  };
  const Case cases[] = {
      {"existing parent", base / "sub" / "Kestrip", base / "sub"},
      {"missing parent and grandparent", base / "a" / "b" / "Kestrip", base},
      {"a file on the way does not count", base / "afile" / "x" / "y", base},
  };
  for (const auto& c : cases) {
    stdfs::path seen;
    // An error of 0 lets the write go ahead and merely calls the hook, which notes where the probe
    // was made. The hook holds a reference to this round's seen, so the fault must be removed
    // before the round ends.
    int id = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write),
                            .under = box.root(),
                            .error = 0,
                            .hook = [&](fs::Op, const stdfs::path& p) { seen = p; }});
    EXPECT_TRUE(folder_is_writable(c.path)) << c.what;
    fs::remove_fault(id);
    EXPECT_EQ(seen.parent_path(), c.probed_in) << c.what;
    // With process id 4711 a name such as .skarnel-hub-write-test-4711-3 fits; a counter of 0 or
    // one with a leading zero does not.
    std::regex name(R"(\.skarnel-hub-write-test-)" + std::to_string(platform::current_process_id()) +
                    R"(-[1-9][0-9]*)");
    EXPECT_TRUE(std::regex_match(seen.filename().string(), name)) << seen;
    EXPECT_FALSE(fs::exists(seen)) << c.what;
    EXPECT_FALSE(fs::exists(c.path)) << c.what;
  }
  EXPECT_EQ(entries(base), (std::vector<std::string>{"afile", "sub"}));

  // A trailing separator names the same folder: the probe runs beside an existing one, not in it.
  stdfs::create_directories(base / "sub" / "Kestrip");
  // Writing inside Kestrip is refused from here on, while its parent still takes files. The
  // standard parent_path of a path ending in a slash is the folder itself, so a probe placed by
  // that alone would land inside and answer false.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write), .under = base / "sub" / "Kestrip"});
  for (const std::string& spelling : {(base / "sub" / "Kestrip").string(), (base / "sub" / "Kestrip").string() + "/",
                                      (base / "sub" / "Kestrip").string() + "//"})
    EXPECT_TRUE(folder_is_writable(spelling)) << spelling;
}

TEST(FolderIsWritable, AnswersFalseForRootsAndRefusedFolders) {
  test::Sandbox box;
  auto locked = box.root() / "locked";
  stdfs::create_directories(locked);
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write), .under = locked});
  EXPECT_FALSE(folder_is_writable(locked / "Kestrip"));
  EXPECT_FALSE(folder_is_writable(locked / "missing" / "Kestrip"));
  EXPECT_TRUE(entries(locked).empty());
  // The parent of / is / again, so there is no folder beside it to probe.
  EXPECT_FALSE(folder_is_writable("/"));
  EXPECT_FALSE(folder_is_writable("Kestrip"));  // no parent at all
  EXPECT_FALSE(folder_is_writable(""));
}

// The probe file can be made but takes no byte (a full disk): not writable, and no probe stays.
TEST(FolderIsWritable, AProbeThatTakesNoByteIsNotLeftBehind) {
  test::Sandbox box;
  auto folder = box.root() / "full";
  stdfs::create_directories(folder);
  bool writable = true;
  {
    test::NoFileGrowth full;
    writable = folder_is_writable(folder / "Kestrip");
  }
  EXPECT_FALSE(writable);
  EXPECT_TRUE(entries(folder).empty());
}

// A probe of a process killed between making it and deleting it goes with the next probe there.
TEST(FolderIsWritable, TakesTheProbesOfEndedProcessesWithIt) {
  test::Sandbox box;
  const auto marketplace = box.root() / "Engine/Plugins/Marketplace";
  test::expect_ended_leftovers_swept(marketplace, ".skarnel-hub-write-test-",
                                     [&] { EXPECT_TRUE(folder_is_writable(marketplace / "Kestrip")); });
}

TEST(RootIfWritable, ProbesTheRootItself) {
  test::Sandbox box;
  auto root = box.root() / "Engine";
  stdfs::create_directories(root);
  EXPECT_EQ(root_if_writable(root), root);
  EXPECT_EQ(root_if_writable(std::nullopt), std::nullopt);
  // Unlike folder_is_writable, which tries the parent, this one has to fail when the root itself
  // refuses writes.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write), .under = root});
  EXPECT_EQ(root_if_writable(root), std::nullopt);
}

TEST(FolderMakers, NameFoldersWithPidTimeAndOneSharedCounter) {
  test::Sandbox box;
  const std::string pid = std::to_string(platform::current_process_id());
  auto temp = make_temp_folder("dl");
  ASSERT_TRUE(temp) << temp.error();
  auto work = make_work_folder(box.root(), "kestrip-update");
  ASSERT_TRUE(work) << work.error();
  auto temp2 = make_temp_folder("app");
  ASSERT_TRUE(temp2) << temp2.error();

  std::smatch m;
  // The match results point into the searched string, so it needs a name and must outlive them.
  std::string tname = temp->filename().string();
  ASSERT_TRUE(std::regex_match(tname, m, std::regex("kestrip_dl_" + pid + "_([1-9][0-9]*)_([0-9]+)"))) << tname;
  // Other tests in the process may have moved the counter already, so the checks are relative: if
  // the first folder got 4, the next two must get 5 and 6, whatever their prefix or parent.
  std::uint64_t n0 = std::stoull(m[2]);
  EXPECT_EQ(temp->parent_path(), box.root() / "tmp");
  std::string wname = work->filename().string();
  ASSERT_TRUE(std::regex_match(wname, m, std::regex(R"(\.kestrip-update-)" + pid + "-([1-9][0-9]*)-([0-9]+)")))
      << wname;
  EXPECT_EQ(std::stoull(m[2]), n0 + 1);
  EXPECT_EQ(work->parent_path(), box.root());
  std::string t2 = temp2->filename().string();
  ASSERT_TRUE(std::regex_match(t2, m, std::regex("kestrip_app_" + pid + "_[0-9]+_([0-9]+)"))) << t2;
  EXPECT_EQ(std::stoull(m[1]), n0 + 2);
  EXPECT_TRUE(fs::is_dir(*temp) && fs::is_dir(*work) && fs::is_dir(*temp2));
}

// The system temp folder is shared by every user of the machine; a download waits there between its
// signature check and its unpacking, so no one else may enter its folder, whatever our umask.
TEST(FolderMakers, TheTempFolderIsTheUsersAlone) {
  test::Sandbox box;
  // With no mask, a folder made with the default mode would be open to everyone, so 0700 has to
  // come from the maker's own choice. The mask belongs to the whole process and is put back before
  // an assertion can leave the test.
  mode_t old_mask = ::umask(0);
  auto temp = make_temp_folder("dl");
  ::umask(old_mask);
  ASSERT_TRUE(temp) << temp.error();
  struct stat st {};
  ASSERT_EQ(::stat(temp->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(FolderMakers, FailWithTheirTextsAndNeverMakeParents) {
  test::Sandbox box;
  auto missing = box.root() / "gone";
  auto r = make_work_folder(missing, "extract");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not create a working folder (No such file or directory (os error 2))");
  EXPECT_FALSE(fs::exists(missing));

  // A fault without an error of its own refuses with permission denied, which gives the text
  // below.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::create_dir), .under = box.root() / "tmp"});
  auto t = make_temp_folder("dl");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "Could not create a private temp folder: Permission denied (os error 13)");
}

TEST(FolderSweep, RemovesOnlyTheMakersFoldersOfProcessesThatAreGone) {
  test::Sandbox box;
  const std::string gone = test::ended_pid();
  const std::string self = std::to_string(platform::current_process_id());
  const auto parent = box.root() / "Engine";
  const auto tmp = box.root() / "tmp";
  struct Case {
    const char* what;
    stdfs::path path;
    bool removed;
  };
  // Removal needs the exact form and a dead process together. Process 1 runs under another user as
  // a rule, so lacking the right to signal it must not count as ended. The extra zero would parse
  // to the same dead id, so the form of the digits has to be checked and not just their value.
  const Case cases[] = {
      {"work folder of an ended process", parent / (".kestrip-update-" + gone + "-17000-0"), true},
      {"temp folder of an ended process", tmp / ("kestrip_dl_" + gone + "_17000_3"), true},
      {"work folder of this process", parent / (".kestrip-update-" + self + "-17000-1"), false},
      {"work folder of a running process", parent / ".kestrip-update-1-17000-1", false},
      {"temp folder of this process", tmp / ("kestrip_dl_" + self + "_17000_4"), false},
      {"another prefix", parent / (".kestrip-old-" + gone + "-17000-0"), false},
      {"another temp prefix", tmp / ("kestrip_app_" + gone + "_17000_0"), false},
      {"a field more", parent / (".kestrip-update-" + gone + "-17000-0-1"), false},
      {"a field less", parent / (".kestrip-update-" + gone + "-17000"), false},
      {"letters in a field", parent / (".kestrip-update-" + gone + "-17x00-0"), false},
      {"a leading zero", parent / (".kestrip-update-0" + gone + "-17000-0"), false},
      {"the other separator", parent / (".kestrip-update_" + gone + "_17000_0"), false},
      {"the user's own folder", parent / "kestrip-update", false},
  };
  for (const auto& c : cases) {
    stdfs::create_directories(c.path / "Kestrip");
    test::write_text(c.path / "Kestrip" / "Kestrip.uplugin", "{}");
  }
  // A file or a link of a matching name is not a folder the makers made.
  const auto file = parent / (".kestrip-update-" + gone + "-17000-7");
  test::write_text(file, "not a folder");
  const auto target = box.root() / "elsewhere";
  stdfs::create_directories(target);
  test::write_text(target / "keep.txt", "x");
  const auto link = parent / (".kestrip-update-" + gone + "-17000-8");
  stdfs::create_directory_symlink(target, link);

  sweep_work_folders(parent, "kestrip-update");
  sweep_temp_folders("dl");
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(c.path), c.removed) << c.what;
  EXPECT_TRUE(fs::is_file(file));
  // lstat looks at the link itself, so this fails if the sweep removed the link, and the next
  // check fails if it went through it.
  EXPECT_TRUE(fs::lstat(link) && fs::lstat(link)->is_symlink);
  EXPECT_TRUE(fs::is_file(target / "keep.txt"));
  sweep_work_folders(box.root() / "missing", "kestrip-update");  // nothing to list: nothing happens
}

TEST(TempFolderGuard, DeletesTheTreeUnlessReleased) {
  test::Sandbox box;
  stdfs::path kept, dropped;
  {
    auto a = make_work_folder(box.root(), "x");
    auto b = make_work_folder(box.root(), "y");
    ASSERT_TRUE(a && b);
    dropped = *a;
    TempFolder ga(*a), gb(*b);
    test::write_text(*a / "deep" / "file", "data");
    // The move empties ga, so its destructor has nothing to delete and the folder is removed once,
    // by moved.
    TempFolder moved(std::move(ga));
    EXPECT_TRUE(ga.path().empty());
    // Release hands back the path and disarms the guard, so this folder outlives the block.
    kept = gb.release();
  }
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_TRUE(fs::is_dir(kept));
}

TEST(TempFolderGuard, IgnoresAFailedDelete) {
  test::Sandbox box;
  auto a = make_temp_folder("dl");
  ASSERT_TRUE(a);
  // The guard deletes in its destructor, where a refusal has no caller to report to; it must end
  // quietly and leave the folder.
  int id = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::remove), .under = *a});
  { TempFolder g(*a); }
  EXPECT_TRUE(fs::is_dir(*a));
  fs::remove_fault(id);
}

}  // namespace
}  // namespace hub::installs
