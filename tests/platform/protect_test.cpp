/*
 * Seals data with protect_for_user, opens it with unprotect_for_user, and checks the user.key file
 * that both depend on. The key folder follows the configuration folder, so each test makes its
 * Sandbox before the first call. The tests then remove, damage, link or swap the key file and
 * check which blobs still open, and what is left on disk. Faults added through fs make a rename or
 * the making of a folder fail on demand, and have to be removed before the call that should
 * succeed.
 */
#include "platform/protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "support/temp_root.h"

namespace hub::platform::protect {
namespace {

// lstat looks at a link itself, not at its target. The mask drops the file type but keeps the
// setuid, setgid and sticky bits, so a comparison with 0600 also fails if one of those is set.
// EXPECT is used because ASSERT works only in functions that return void.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(Protect, RoundTripWithTheDescriptionInsideAndAKeyOnlyTheUserCanRead) {
  test::Sandbox box;
  auto blob = protect_for_user("eyJ.token.text", "Ormandel_ApiKey");
  ASSERT_TRUE(blob) << blob.error().text();
  EXPECT_EQ(blob->blob.find("eyJ.token.text"), std::string::npos) << "the data is not in the blob in the clear";

  auto opened = unprotect_for_user(blob->blob);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->data.view(), "eyJ.token.text");
  // The description is read back from the blob alone; the caller does not pass it again.
  EXPECT_EQ(opened->description, "Ormandel_ApiKey");

  EXPECT_EQ(key_folder(), box.config_home() / "skarnel" / "protect");
  EXPECT_EQ(mode_of(key_folder()), 0700u);
  EXPECT_EQ(mode_of(key_folder() / "user.key"), 0600u);
  // Any other size makes the file a damaged key, as the later tests show.
  EXPECT_EQ(std::filesystem::file_size(key_folder() / "user.key"), 32u);

  // Two blobs of the same data differ (a fresh nonce each time) and both open.
  auto again = protect_for_user("eyJ.token.text", "Ormandel_ApiKey");
  ASSERT_TRUE(again);
  EXPECT_NE(again->blob, blob->blob);
  EXPECT_TRUE(unprotect_for_user(again->blob));
  // Empty data is valid input: it gives a blob that opens to zero bytes, not an error.
  auto empty = protect_for_user("", "");
  ASSERT_TRUE(empty);
  auto empty_opened = unprotect_for_user(empty->blob);
  ASSERT_TRUE(empty_opened);
  EXPECT_EQ(empty_opened->data.size(), 0u);
}

TEST(Protect, ABlobThatWasChangedCutOrMadeForAnotherUserDoesNotOpen) {
  test::Sandbox box;
  auto blob = protect_for_user("secret", "Ormandel_ApiKey");
  ASSERT_TRUE(blob);
  // Flips the lowest bit of one byte at a time, so no position in the blob can change unnoticed.
  for (std::size_t i = 0; i < blob->blob.size(); ++i) {
    std::string changed = blob->blob;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    EXPECT_FALSE(unprotect_for_user(changed)) << "byte " << i;
  }
  // The very short cuts try input too small to hold a whole blob; the last one loses just the
  // final byte.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}, blob->blob.size() - 1})
    EXPECT_FALSE(unprotect_for_user(blob->blob.substr(0, n))) << "cut to " << n;
  EXPECT_FALSE(unprotect_for_user(blob->blob + "x"));

  // Another user: another configuration folder, another key.
  box.env().set("XDG_CONFIG_HOME", (box.root() / "other-user").string());
  // The first protect under the new folder makes a key there, separate from the first one.
  auto theirs = protect_for_user("secret", "Ormandel_ApiKey");
  ASSERT_TRUE(theirs);
  EXPECT_TRUE(unprotect_for_user(theirs->blob));
  EXPECT_FALSE(unprotect_for_user(blob->blob));
  box.env().set("XDG_CONFIG_HOME", box.config_home().string());
  // The key is looked up anew after the folder changes back, so the two blobs swap roles: the
  // second is shut and the first opens again.
  EXPECT_FALSE(unprotect_for_user(theirs->blob));
  EXPECT_TRUE(unprotect_for_user(blob->blob));
}

TEST(Protect, WithoutAKeyNothingOpensAndABadKeyFileIsNotTrusted) {
  test::Sandbox box;
  auto blob = protect_for_user("secret", "d");
  ASSERT_TRUE(blob);
  auto key = key_folder() / "user.key";
  // These bytes are put back at the end, and the blob must then open again.
  std::string saved = test::read_text(key);

  std::filesystem::remove(key);
  EXPECT_FALSE(unprotect_for_user(blob->blob));

  test::write_text(key, saved + "x");  // not a key's size, and open to others
  std::filesystem::permissions(key, std::filesystem::perms(0644));
  EXPECT_FALSE(unprotect_for_user(blob->blob));
  // The length is wrong and the rights are too wide. The next test has wrong lengths in a private
  // file, and there the file is set aside and replaced; here it has to stay in place, unchanged.
  EXPECT_FALSE(protect_for_user("secret", "d")) << "a key file open to others stays refused";
  EXPECT_EQ(test::read_text(key), saved + "x");

  std::filesystem::remove(key);
  test::write_text(box.root() / "elsewhere.key", "short");
  std::filesystem::create_symlink(box.root() / "elsewhere.key", key);
  EXPECT_FALSE(unprotect_for_user(blob->blob)) << "the key is never read through a link";
  EXPECT_FALSE(protect_for_user("secret", "d")) << "nor replaced";
  EXPECT_TRUE(std::filesystem::is_symlink(key));
  EXPECT_EQ(test::read_text(box.root() / "elsewhere.key"), "short");

  std::filesystem::remove(key);
  test::write_text(key, saved);
  std::filesystem::permissions(key, std::filesystem::perms(0644));
  // Wide rights alone do not spoil a key of the right length: it is used, and its mode goes from
  // 0644 to 0600.
  EXPECT_TRUE(unprotect_for_user(blob->blob));
  EXPECT_EQ(mode_of(key), 0600u) << "a key with wider rights is tightened";
}

TEST(Protect, AKeyOfTheWrongLengthIsKeptAsideAndReplacedOnTheNextProtect) {
  test::Sandbox box;
  auto blob = protect_for_user("secret", "d");
  ASSERT_TRUE(blob);
  EXPECT_FALSE(blob->set_aside) << "a good key stays";
  const auto key = key_folder() / "user.key";
  const std::string saved = test::read_text(key);
  // Lengths of 0, 31, 33 and 4096, on both sides of the valid 32.
  for (const std::string& damaged : {std::string(), saved.substr(0, 31), saved + "x", std::string(4096, 'k')}) {
    SCOPED_TRACE(damaged.size());
    // Written as a private file, so that only the length is wrong and not the rights.
    ASSERT_TRUE(fs::write_private_file(key, damaged));
    EXPECT_FALSE(unprotect_for_user(blob->blob)) << "reading replaces nothing";
    EXPECT_EQ(test::read_text(key), damaged);
    // Setting a key aside is a rename. When that fails, protect has to fail too, since writing a
    // new key would destroy the old bytes.
    int id = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::rename), .under = key});
    EXPECT_FALSE(protect_for_user("secret", "d")) << "a key that cannot be set aside is not overwritten";
    fs::remove_fault(id);
    EXPECT_EQ(test::read_text(key), damaged);

    auto fresh = protect_for_user("secret", "d");
    ASSERT_TRUE(fresh) << fresh.error().text();
    // Filled only by the call that moved a damaged key away; the next protect leaves it empty.
    ASSERT_TRUE(fresh->set_aside);
    EXPECT_EQ(fresh->set_aside->parent_path(), key_folder());
    EXPECT_TRUE(fresh->set_aside->filename().string().starts_with("user.key.damaged")) << *fresh->set_aside;
    EXPECT_EQ(test::read_text(*fresh->set_aside), damaged) << "the damaged file is kept as it was";
    EXPECT_EQ(std::filesystem::file_size(key), 32u);
    EXPECT_EQ(mode_of(key), 0600u);
    EXPECT_TRUE(unprotect_for_user(fresh->blob));
    EXPECT_FALSE(unprotect_for_user(blob->blob)) << "what the old key sealed stays unopened";

    auto next = protect_for_user("secret", "d");
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->set_aside) << "the new key is used from then on";
    EXPECT_TRUE(unprotect_for_user(next->blob));
    // Clears the kept file away so that the next length starts with only user.key in the folder.
    std::filesystem::remove(*fresh->set_aside);
  }
}

TEST(Protect, ThreadsThatMakeTheFirstKeyAtOnceAllUseTheSameOne) {
  test::Sandbox box;
  std::vector<std::string> blobs(8);
  std::vector<std::thread> threads;
  // Each thread writes to its own string, and the vector does not grow while they run, so the
  // references stay valid. A failed call leaves its string empty, which is checked after the
  // joins.
  for (auto& b : blobs)
    threads.emplace_back([&b] {
      auto r = protect_for_user("same", "d");
      if (r) b = r->blob;
    });
  for (auto& t : threads) t.join();
  for (const auto& b : blobs) {
    ASSERT_FALSE(b.empty());
    // By now one key is left on disk. A thread that had sealed with a key of its own that was then
    // replaced would fail here.
    EXPECT_TRUE(unprotect_for_user(b));
  }
  auto names = fs::list_dir(key_folder());
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"user.key"}) << "no temporary key files are left";
}

TEST(Protect, AKeyFolderThatCannotBeMadeFailsTheProtection) {
  test::Sandbox box;
  int id = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::create_dir), .under = key_folder()});
  EXPECT_FALSE(protect_for_user("secret", "d"));
  fs::remove_fault(id);
  // The earlier failure must leave nothing behind that blocks a later try.
  EXPECT_TRUE(protect_for_user("secret", "d"));
}

}  // namespace
}  // namespace hub::platform::protect
