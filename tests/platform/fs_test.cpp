/*
 * Pins down the file layer's promises and the error codes behind them: what a refused or failed
 * operation leaves on disk, how links and pipes are treated, and who may read a private file. Many
 * tests use the fault seam, where an entry selects operations by kind and path and either fails
 * them or runs a hook just before they happen; an entry can be removed by its id or limited to a
 * number of uses. One table also drives registry, template and settings writers through the same
 * planted-link check.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "account/templates_fixups.h"
#include "hubdata/data_dir.h"
#include "hubdata/settings.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "support/file_size_limit.h"
#include "support/leftovers.h"
#include "support/temp_root.h"

namespace hub::platform {
namespace {

using namespace std::chrono_literals;

TEST(Files, RenameNoReplaceRefusesAnExistingDestination) {
  test::TempRoot root;
  test::write_text(root / "a", "A");
  test::write_text(root / "b", "B");
  auto r = fs::rename_no_replace(root / "a", root / "b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EEXIST);
  EXPECT_EQ(test::read_text(root / "b"), "B");
  // This works because the refused rename left a in its place.
  ASSERT_TRUE(fs::rename_no_replace(root / "a", root / "c"));
  EXPECT_EQ(test::read_text(root / "c"), "A");
}

TEST(Files, NewFileRefusesAnExistingOne) {
  test::TempRoot root;
  ASSERT_TRUE(fs::write_new_file(root / "n", "1"));
  auto again = fs::write_new_file(root / "n", "2");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, EEXIST);
  EXPECT_EQ(test::read_text(root / "n"), "1");
}

// A file system that takes the new file but not its bytes (a full disk, a quota, a size limit):
// the file made for the write does not stay behind, half written.
TEST(Files, NewFileWhoseWriteFailsIsRemovedAgain) {
  test::TempRoot root;
  ASSERT_TRUE(fs::write_new_file(root / "kept", "x"));
  SysStatus w;
  {
    test::NoFileGrowth full;
    w = fs::write_new_file(root / "n", "1");
  }
  ASSERT_FALSE(w);
  // EFBIG is the system's answer to a write past the file size limit; creating the empty file had
  // already succeeded, which is why there is something to remove.
  EXPECT_EQ(w.error().code, EFBIG);
  EXPECT_FALSE(fs::exists(root / "n"));
  EXPECT_EQ(test::read_text(root / "kept"), "x");
}

// A tree goes one entry after another, depth first in name order, each through the fault seam on
// its own (so that a test can stop it between two files, as a kill can). A link goes, never what
// it points to; a missing path is no failure.
TEST(Files, RemoveAllTakesATreeEntryByEntryAndNothingALinkPointsTo) {
  test::TempRoot root;
  const auto tree = root / "tree";
  auto plant = [&] {
    test::write_text(tree / "a/b.txt", "b");
    test::write_text(tree / "c.txt", "c");
    std::filesystem::create_directory_symlink(root / "outside", tree / "link");
    std::filesystem::create_symlink(root / "outside/keep.txt", tree / "file-link");
  };
  test::write_text(root / "outside/keep.txt", "k");
  plant();
  std::vector<std::string> seen;
  int id = fs::add_fault(
      {.ops = static_cast<unsigned>(fs::Op::remove), .under = tree, .error = 0, .hook = [&](fs::Op, const fs::path& p) {
         seen.push_back(p.lexically_relative(root.path()));
       }});
  ASSERT_TRUE(fs::remove_all(tree));
  fs::remove_fault(id);
  // A folder is announced before its contents, though it can be deleted only once they are gone.
  // The link to outside shows up as one entry, with nothing listed beneath it.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"tree", "tree/a", "tree/a/b.txt", "tree/c.txt", "tree/file-link", "tree/link"}));
  EXPECT_FALSE(fs::lstat(tree));
  EXPECT_EQ(test::read_text(root / "outside/keep.txt"), "k");
  EXPECT_TRUE(fs::remove_all(tree));

  // Refused at one entry, the deletion stops there: what came before it is gone, the rest stays.
  plant();
  // In name order a comes before c.txt and link after it, so a stop at c.txt separates what must
  // be gone from what must remain.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::remove), .under = tree / "c.txt", .error = EBUSY});
  auto busy = fs::remove_all(tree);
  fs::clear_faults();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code, EBUSY);
  EXPECT_FALSE(fs::exists(tree / "a"));
  EXPECT_EQ(test::read_text(tree / "c.txt"), "c");
  EXPECT_TRUE(fs::lstat(tree / "link"));
}

TEST(Files, ReadsInChunksInOrder) {
  test::TempRoot root;
  test::write_text(root / "f", "abcdefghij");
  std::vector<std::string> pieces;
  // Ten bytes at four a piece give 4, 4 and 2: the last piece is short, not padded. Each view is
  // copied into a string, so nothing here relies on the reader's buffer after the callback.
  ASSERT_TRUE(fs::read_file_chunks(root / "f", 4, [&](std::string_view s) { pieces.emplace_back(s); }));
  EXPECT_EQ(pieces, (std::vector<std::string>{"abcd", "efgh", "ij"}));
  EXPECT_EQ(fs::read_file_chunks(root / "missing", 4, [](std::string_view) {}).error().code, ENOENT);
}

TEST(Files, ExchangeSwapsTwoFolders) {
  test::TempRoot root;
  test::write_text(root / "old" / "f", "old");
  test::write_text(root / "new" / "f", "new");
  ASSERT_TRUE(fs::rename_exchange(root / "old", root / "new"));
  EXPECT_EQ(test::read_text(root / "old" / "f"), "new");
  EXPECT_EQ(test::read_text(root / "new" / "f"), "old");
}

TEST(Files, FaultSeamFailsMatchingOperationsOnly) {
  test::TempRoot root;
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write), .under = root / "locked", .error = EACCES});
  std::filesystem::create_directories(root / "locked");
  auto w = fs::write_file(root / "locked" / "x", "1");
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().access_denied());
  // Matching goes by whole path components, not by characters.
  EXPECT_TRUE(fs::write_file(root / "lockedother", "1"));  // a sibling with the same prefix
  EXPECT_TRUE(fs::write_file(root / "free", "1"));
  EXPECT_TRUE(fs::rename_replace(root / "free", root / "locked" / "y"));  // renames are another op

  // With one use allowed, the first rename fails and the same call then succeeds. Removing an
  // entry that is already spent is allowed.
  int once =
      fs::add_fault({.ops = static_cast<unsigned>(fs::Op::rename), .under = root.path(), .error = EIO, .remaining = 1});
  EXPECT_FALSE(fs::rename_replace(root / "lockedother", root / "z"));
  EXPECT_TRUE(fs::rename_replace(root / "lockedother", root / "z"));
  fs::remove_fault(once);
}

TEST(Files, FaultCanBeNarrowedToSomePaths) {
  test::TempRoot root;
  ASSERT_TRUE(fs::create_directories(root / "sub"));
  // Both conditions count: under covers the whole tree, and only_if then narrows the fault to
  // files directly in root.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write), .under = root.path(), .only_if = [&](const fs::path& p) {
                   return p.parent_path() == root.path();
                 }});
  EXPECT_FALSE(fs::write_file(root / "top", "1"));
  EXPECT_TRUE(fs::write_file(root / "sub" / "deeper", "1"));
}

TEST(Files, HookCanHoldAnOperation) {
  test::TempRoot root;
  std::atomic<bool> release{false}, reached{false};
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write),
                 .under = root.path(),
                 .error = 0,
                 .hook = [&](fs::Op, const fs::path&) {
                   // Set before the wait, so the main thread knows the write is held at the seam,
                   // before the file has been made.
                   reached = true;
                   while (!release) std::this_thread::yield();
                 }});
  std::thread t([&] { EXPECT_TRUE(fs::write_file(root / "f", "x")); });
  while (!reached) std::this_thread::yield();
  // This has to be EXPECT: a failed ASSERT would return while t is still joinable, and destroying
  // such a thread ends the program.
  EXPECT_FALSE(std::filesystem::exists(root / "f"));
  release = true;
  t.join();
  EXPECT_EQ(test::read_text(root / "f"), "x");
}

TEST(Files, AtomicWriteLeavesTargetWhenRenameFails) {
  test::TempRoot root;
  test::write_text(root / "t", "before");
  // The rename is matched by its destination, since the source t.tmp is not under t. A temporary
  // named by the caller stays behind with the new text.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::rename), .under = root / "t"});
  EXPECT_FALSE(fs::write_file_atomic(root / "t", root / "t.tmp", "after"));
  EXPECT_EQ(test::read_text(root / "t"), "before");
  EXPECT_EQ(test::read_text(root / "t.tmp"), "after");
}

// Without a temporary name of the caller's, the write takes one of its own that no other process
// shares, removes it when the rename fails, and clears away what killed processes left of the same
// file.
TEST(Files, AtomicWriteNamesItsOwnTemporaryAndSweepsThoseOfEndedProcesses) {
  test::TempRoot root;
  const auto folder = root / "app";
  const auto target = folder / "hub-install.json";
  test::expect_ended_leftovers_swept(folder, "hub-install.json.tmp-",
                                     [&] { ASSERT_TRUE(fs::write_file_atomic(target, "{}")); });
  EXPECT_EQ(test::read_text(target), "{}");

  test::TempRoot other;
  std::vector<std::string> written;
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write),
                 .under = other.path(),
                 .error = 0,
                 .hook = [&](fs::Op, const fs::path& p) { written.push_back(p.filename().string()); }});
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::rename), .under = other / "t"});
  EXPECT_FALSE(fs::write_file_atomic(other / "t", "after"));
  ASSERT_EQ(written.size(), 1u);
  // The dash after the id matters: without it, id 12 would also accept a name made by process 123.
  EXPECT_TRUE(written[0].starts_with("t.tmp-" + std::to_string(platform::current_process_id()) + "-")) << written[0];
  EXPECT_EQ(fs::list_dir(other.path()).value(), std::vector<std::string>{});
}

// A link planted at the temporary's name just before it is written: the write makes its temporary
// new, so the link's target keeps its bytes and what lands at the written name is a plain file of
// its own. The same for each writer that goes through a temporary and a rename.
TEST(Files, AtomicWritesMakeTheirTemporaryNewWhereALinkStands) {
  // One way of writing a file. The paths are functions because a new sandbox, with new folders, is
  // made for each round.
  struct Writer {
    const char* name;
    std::function<fs::path(const test::Sandbox&)> folder;  // where the temporary is made
    const char* temporary;                                 // how its name starts
    std::function<void(const test::Sandbox&)> write;
    std::function<fs::path(const test::Sandbox&)> written;
    const char* holds;  // a text the written file holds
  };
  // Here a registry key is kept as a folder, with its values in a .values.json inside; key_folder
  // gives the folder for this key.
  const std::string key = "Software\\Skarnel\\Kestrip\\Installs\\_p_Plugins_Kestrip";
  auto key_folder = [](const test::Sandbox&) {
    return registry::hive_root(registry::Hive::local_machine) / "Software/Skarnel/Kestrip/Installs/_p_Plugins_Kestrip";
  };
  const Writer writers[] = {
      {"a file of its own", [](const test::Sandbox& box) { return box.root() / "app"; }, "hub-install.json.tmp-",
       [](const test::Sandbox& box) { ASSERT_TRUE(fs::write_file_atomic(box.root() / "app/hub-install.json", "{}")); },
       [](const test::Sandbox& box) { return box.root() / "app/hub-install.json"; }, "{}"},
      {"a registry value", key_folder, ".values.json.tmp-",
       [&](const test::Sandbox&) {
         ASSERT_TRUE(registry::create_key(registry::Hive::local_machine, key));
         ASSERT_TRUE(registry::set_string(registry::Hive::local_machine, key, "Version", "2.0"));
       },
       [&](const test::Sandbox& box) { return key_folder(box) / ".values.json"; }, "2.0"},
      {"the start-up entry", [](const test::Sandbox&) { return registry::autostart_entry_path().parent_path(); },
       "skarnel-hub.desktop.tmp",
       [](const test::Sandbox&) {
         // A value set under this key ends up in the desktop entry that autostart_entry_path
         // names.
         const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
         ASSERT_TRUE(registry::create_key(registry::Hive::current_user, run));
         ASSERT_TRUE(registry::set_string(registry::Hive::current_user, run, "Skarnel Hub", "\"/opt/hub\" --tray"));
       },
       [](const test::Sandbox&) { return registry::autostart_entry_path(); }, "/opt/hub"},
      {"a template's config", [](const test::Sandbox& box) { return box.root() / "Game/Config"; },
       "DefaultOrmandel.ini.tmp",
       [](const test::Sandbox& box) {
         // The starting file's name lacks the .tmp part, so putting it in place cannot trigger the
         // planting.
         test::write_text(box.root() / "Game/Config/DefaultOrmandel.ini", "bDevPowerMode=True\n");
         EXPECT_EQ(account::switch_off_dev_settings(box.root() / "Game"),
                   "Developer-only Kestrip settings in the project config were switched off.");
       },
       [](const test::Sandbox& box) { return box.root() / "Game/Config/DefaultOrmandel.ini"; }, "bDevPowerMode=False"},
      {"the settings", [](const test::Sandbox&) { return *hubdata::hub_data_dir(); }, "hub.json.tmp",
       [](const test::Sandbox&) {
         hubdata::Settings s;
         s.projects_dir = "/planted-test";
         ASSERT_TRUE(hubdata::save_settings(s));
       },
       [](const test::Sandbox&) { return *hubdata::settings_path(); }, "/planted-test"},
  };
  // An open that refuses symbolic links still accepts a hard link, which looks like an ordinary
  // file. Creating the temporary exclusively is what stops both.
  enum class Planted { symbolic, hard };
  for (const auto& w : writers) {
    for (Planted planted : {Planted::symbolic, Planted::hard}) {
      SCOPED_TRACE(std::string(w.name) + (planted == Planted::symbolic ? ", a symbolic link" : ", a hard link"));
      test::Sandbox box;
      const fs::path victim = box.root() / "elsewhere.txt";
      test::write_text(victim, "not yours");
      ASSERT_TRUE(fs::create_directories(w.folder(box)));
      const std::string head = w.temporary;
      int plants = 0;
      // The hook learns the temporary's full name at the moment before it is used, so the test
      // need know just how it begins. One use is allowed, so a second attempt by the writer meets
      // no new link.
      int id =
          fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write),
                         .under = w.folder(box),
                         .error = 0,
                         .remaining = 1,
                         .hook =
                             [&](fs::Op, const fs::path& p) {
                               ++plants;
                               if (planted == Planted::symbolic)
                                 ASSERT_EQ(::symlink(victim.c_str(), p.c_str()), 0) << p;
                               else
                                 ASSERT_EQ(::link(victim.c_str(), p.c_str()), 0) << p;
                             },
                         .only_if = [head](const fs::path& p) { return p.filename().string().starts_with(head); }});
      w.write(box);
      fs::remove_fault(id);
      // Without a planted link the checks below would pass and prove nothing.
      ASSERT_EQ(plants, 1) << "the write never made its temporary";
      EXPECT_EQ(test::read_text(victim), "not yours");
      auto info = fs::lstat(w.written(box));
      ASSERT_TRUE(info);
      EXPECT_TRUE(info->is_file && !info->is_symlink);
      // A file that shared its bytes with the victim through a hard link would count 2.
      EXPECT_EQ(info->links, 1u);
      EXPECT_NE(test::read_text(w.written(box)).find(w.holds), std::string::npos);
    }
  }
}

TEST(Files, APrivateFileIsWrittenOnlyAsAPlainFileOfItsOwnersAlone) {
  test::TempRoot root;
  test::write_text(root / "f", "old");
  // Starting at 0644 shows that the write tightens a file that exists; a mode given at open
  // applies just to a file being created.
  std::filesystem::permissions(root / "f", std::filesystem::perms(0644));
  ASSERT_TRUE(fs::write_private_file(root / "f", "new"));
  EXPECT_EQ(test::read_text(root / "f"), "new");
  EXPECT_EQ(std::filesystem::status(root / "f").permissions(), std::filesystem::perms(0600));

  test::write_text(root / "target", "kept");
  std::filesystem::create_symlink(root / "target", root / "link");
  // ELOOP is what an open that does not follow links reports for a symbolic link; ENXIO below is
  // what a non-blocking open for writing reports for a FIFO with no reader.
  EXPECT_EQ(fs::write_private_file(root / "link", "x").error().code, ELOOP);
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(fs::write_private_file(root / "fifo", "x").error().code, ENXIO) << "a FIFO never holds the write";
  EXPECT_EQ(test::read_text(root / "target"), "kept");

  ASSERT_TRUE(fs::create_private_directories(root / "a" / "b"));
  EXPECT_EQ(std::filesystem::status(root / "a" / "b").permissions(), std::filesystem::perms(0700));
  // Loosened by hand, so the second call has to correct a folder that is already there, not merely
  // accept it.
  std::filesystem::permissions(root / "a" / "b", std::filesystem::perms(0755));
  ASSERT_TRUE(fs::create_private_directories(root / "a" / "b"));
  EXPECT_EQ(std::filesystem::status(root / "a" / "b").permissions(), std::filesystem::perms(0700));
  EXPECT_FALSE(fs::create_private_directories(root / "f"));
}

TEST(Files, ListingIsSorted) {
  test::TempRoot root;
  for (auto* n : {"b", "a", "C"}) test::write_text(root / n, "");
  // Byte order puts capitals first: C is 0x43, a is 0x61. The system itself promises no order for
  // a listing.
  EXPECT_EQ(fs::list_dir(root.path()).value(), (std::vector<std::string>{"C", "a", "b"}));
}

// A named pipe where a file is expected (left by another program, or planted) would hold a
// blocking open for good. Every operation on a file's contents answers at once instead.
TEST(Files, NamedPipeInPlaceOfAFileIsRefusedAtOnce) {
  test::Sandbox box;
  const auto pipe = box.root() / "hub.json";
  test::make_fifo(pipe);
  struct Case {
    const char* name;
    std::function<bool()> fails;
  };
  const Case cases[] = {
      {"read_file", [&] { return !fs::read_file(pipe); }},
      {"read_file_chunks", [&] { return !fs::read_file_chunks(pipe, 16, [](std::string_view) {}); }},
      {"write_file", [&] { return !fs::write_file(pipe, "x"); }},
      {"append_file", [&] { return !fs::append_file(pipe, "x"); }},
      {"FileWriter", [&] { return !fs::FileWriter::open(pipe, fs::FileWriter::Mode::append); }},
  };
  for (const auto& c : cases) {
    bool failed = false;
    // The time limit turns a blocked open into a failure that names the operation, instead of a
    // test run that hangs.
    ASSERT_TRUE(test::returns_within(10s, [&] { failed = c.fails(); })) << c.name << " waits on the pipe";
    EXPECT_TRUE(failed) << c.name;
  }
  // The refusal comes from the file's type, with a text of its own under code 22; a folder gives
  // EISDIR instead.
  EXPECT_EQ(fs::read_file(pipe).error().text(), "Not a regular file (os error 22)");
  EXPECT_EQ(fs::read_file(box.root()).error().code, EISDIR);
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));

  // The documents folder's lookup reads the XDG list the same way.
  test::make_fifo(box.config_home() / "user-dirs.dirs");
  std::optional<std::filesystem::path> docs;
  ASSERT_TRUE(test::returns_within(10s, [&] { docs = documents_dir(); }));
  // The unreadable list is no error for the caller: the answer falls back to Documents in the home
  // folder.
  EXPECT_EQ(docs, box.home() / "Documents");
}

}  // namespace
}  // namespace hub::platform
