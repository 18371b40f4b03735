/*
 * Checks how a sign-in is kept on disk: finding its folder, sealing and opening the two token
 * files, judging an access token's expiry and replacing files atomically. Most tests build
 * SignInFiles, lay down files by hand or through store_sign_in, and read them back. The refresh
 * file decides which folder counts, and load_valid_access_token then looks only at that folder's
 * access file. Failures are staged with fs::add_fault, and a fault without a limit has to be
 * removed before the next step, since it goes on failing matching calls.
 */
#include "account/token_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fs.h"
#include "platform/protect.h"
#include "platform/spawn.h"
#include "support/engines.h"
#include "support/plugin_fixture.h"
#include "support/temp_root.h"
#include "support/tokens.h"

namespace hub::account {
namespace {

namespace fs = platform::fs;
using std::filesystem::path;

// Uses lstat, so a symbolic link answers with its own mode and not its target's. The mask drops
// the file type but keeps setuid, setgid and sticky, so a comparison with 0700 also fails if one
// of those is set.
unsigned mode_of(const path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The member order matters: box has to exist before root is worked out from it, and both folders
// from root. The paths stay fixed when a test later changes the environment.
struct SignInFiles {
  test::Sandbox box;
  path root = box.local_app_data() / "Kestrip";
  path release = root / "SignIn";
  path dev = root / "DevSharedSignIn";

  // A folder as the plugin leaves it: both token files, the refresh file only marking it.
  void sign_in(const path& folder, const std::string& access) {
    test::write_token_file(folder / kAccessFile, access);
    test::write_token_file(folder / kRefreshFile, "refresh-token");
  }
};

// The header part is just "h", which is no valid base64url, so the accepted cases also show that
// the header is not decoded. The signature is not checked either.
TEST(JwtClaims, DecodesThePayloadStrictly) {
  const std::string payload = test::base64url(R"({"sub":"u-1","exp":5})");
  // Two '=' are added where one would complete the group, so the number of padding characters is
  // not checked.
  const std::string padded = test::base64url(R"({"sub":"u"})") + "==";  // 11 bytes: one pad in base64
  struct Case {
    std::string token;
    bool decodes;
    const char* why;
  } cases[] = {
      {"h." + payload + ".sig", true, "a whole JWT"},
      {"h." + payload, true, "no signature part"},
      {"h." + payload + ".a.b", true, "more parts after the signature"},
      {"h." + padded + ".s", true, "trailing padding is removed"},
      {"h." + test::base64url(R"(  {"a":1}  )") + ".s", true, "white space around the value"},
      {"h." + test::base64url("[1,2]") + ".s", true, "any JSON type"},
      {payload, false, "no dot at all"},
      {"h..s", false, "an empty payload"},
      {"h." + payload.substr(0, payload.size() - 1) + "+.s", false, "'+' is not base64url"},
      {"h." + payload.substr(0, payload.size() - 1) + "/.s", false, "'/' is not base64url"},
      {"h.e30 .s", false, "white space inside"},
      {"h.e3=0.s", false, "an '=' that is not trailing"},
      {"h.e30xx.s", false, "a length that leaves one character over"},  // e30 is {} ; 5 chars
      {"h.e31.s", false, "leftover bits that are not zero"},
      {"h." + test::base64url(R"({"a":1} x)") + ".s", false, "data after the value"},
      {"h." + test::base64url("not json") + ".s", false, "not JSON"},
  };
  // e31 gives the same bytes {} as e30: three characters hold 18 bits, two bytes use 16, and the
  // last two are 01 instead of 00. Accepting it would give one payload two spellings. e30xx has 5
  // characters, and the fifth brings only 6 bits, too few for a byte.
  for (const auto& c : cases) EXPECT_EQ(jwt_claims(c.token).has_value(), c.decodes) << c.why << ": " << c.token;
  EXPECT_EQ((*jwt_claims("h." + payload + ".sig"))["sub"], "u-1");
  EXPECT_EQ(base64url_decode(""), std::string());
  EXPECT_EQ(base64url_decode("_-8"), std::string("\xff\xef", 2));
}

TEST(AccessTokenFresh, SixtySecondsBeforeItsExpiryATokenCountsAsExpired) {
  // A fixed time makes the limit exact: 61 seconds left is fresh, 60 is not, so the expiry must be
  // greater than now + 60.
  const std::int64_t now = 1'750'000'000;
  auto with_exp = [](const std::string& exp) { return "h." + test::base64url(R"({"exp":)" + exp + "}") + ".s"; };
  struct Case {
    std::string token;
    bool fresh;
    const char* why;
  } cases[] = {
      {with_exp(std::to_string(now + 61)), true, "61 seconds left"},
      {with_exp(std::to_string(now + 60)), false, "60 seconds left"},
      {with_exp(std::to_string(now - 1)), false, "past"},
      {with_exp("-5"), false, "negative"},
      {with_exp("9223372036854775807"), true, "the largest signed value"},
      {with_exp("9223372036854775808"), false, "too large for a signed value counts as 0"},
      {with_exp("1.7e10"), false, "a floating-point number"},
      {with_exp(R"("99999999999")"), false, "a text"},
      {"h." + test::base64url(R"({"sub":"x"})") + ".s", false, "no exp"},
      {"h." + test::base64url(R"([9999999999])") + ".s", false, "not an object"},
      {"garbage", false, "no claims"},
  };
  // 1.7e10 and the text "99999999999" both lie far after now, so they are refused for their type
  // and not their value. The largest signed value must count as fresh, so the 60-second margin has
  // to be compared without overflow.
  for (const auto& c : cases) EXPECT_EQ(access_token_fresh(c.token, now), c.fresh) << c.why;
  EXPECT_TRUE(access_token_fresh(test::access_token_for("u")));
  EXPECT_FALSE(access_token_fresh(test::access_token_for("u", json::Value::object(), std::chrono::seconds(30))));
}

TEST(SignInFolders, SignInWinsAndOnlyARefreshFileMarksAFolder) {
  SignInFiles f;
  EXPECT_EQ(sign_in_folder(), f.release);
  EXPECT_FALSE(find_sign_in_folder());

  // A good access token is written beside it, yet a directory at the refresh file's name is no
  // marker, so the folder still does not count.
  std::filesystem::create_directories(f.release / kRefreshFile);  // a folder of that name
  test::write_token_file(f.release / kAccessFile, test::access_token_for("u"));
  EXPECT_FALSE(find_sign_in_folder());

  f.sign_in(f.dev, test::access_token_for("dev-user"));
  auto found = find_sign_in_folder();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, f.dev);
  EXPECT_EQ(found->build, "dev");

  // The directory has to go before the link can take its name. The link leads to a plain "x", so
  // the search does not need a refresh file that can be opened. The dev folder still holds its
  // sign-in, which shows that release is preferred.
  std::filesystem::remove(f.release / kRefreshFile);
  test::write_text(f.root / "elsewhere", "x");
  std::filesystem::create_symlink(f.root / "elsewhere", f.release / kRefreshFile);  // links are followed
  found = find_sign_in_folder();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, f.release);
  EXPECT_EQ(found->build, "release");
}

TEST(SignInFolders, WithoutALocalAppDataThereIsNoSignIn) {
  SignInFiles f;
  f.sign_in(f.release, test::access_token_for("u"));
  for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) f.box.env().unset(name);
  EXPECT_FALSE(sign_in_folder());
  EXPECT_FALSE(find_sign_in_folder());
  EXPECT_EQ(load_valid_access_token().error(), SignInReason::NotSignedIn);
  EXPECT_EQ(store_sign_in("a", "r").error(), "Could not find your local app data folder.");
}

TEST(ReadProtectedToken, TrimsTheTextAndGivesNothingForAFileThatDoesNotOpen) {
  SignInFiles f;
  auto file = f.release / kAccessFile;
  struct Case {
    std::string text;
    std::optional<std::string> token;
  } cases[] = {
      {"abc.def", "abc.def"},
      {"  abc.def\r\n", "abc.def"},
      {"\xc2\xa0tok\xe3\x80\x80", "tok"},  // Unicode white space too
      {" \t\n ", std::nullopt},
      {"", std::nullopt},
      {"bad \xff utf-8", std::nullopt},
  };
  for (const auto& c : cases) {
    test::write_token_file(file, c.text);
    EXPECT_EQ(read_protected_token(file), c.token) << c.text;
  }

  test::write_token_file(file, "abc.def");
  std::string blob = test::read_text(file);
  // No bytes, half the blob, one byte short, a token never sealed, and one byte too many: a blob
  // is taken only at its exact length.
  for (const std::string& broken : {std::string(), blob.substr(0, blob.size() / 2), blob.substr(0, blob.size() - 1),
                                    std::string("abc.def"), blob + "\n"}) {
    test::write_text(file, broken);
    EXPECT_FALSE(read_protected_token(file)) << broken.size() << " bytes";
  }
  std::string tampered = blob;
  tampered[tampered.size() / 2] ^= 0x20;
  test::write_text(file, tampered);
  EXPECT_FALSE(read_protected_token(file));
  EXPECT_FALSE(read_protected_token(f.release / "missing.bin"));

  // A file sealed for another user (another key).
  f.box.env().set("XDG_CONFIG_HOME", (f.box.root() / "someone-else").string());
  // The key is found through XDG_CONFIG_HOME, so this seals with another user's key. The variable
  // is set back before reading, which leaves a whole blob that the current key cannot open.
  test::write_token_file(file, "abc.def");
  f.box.env().set("XDG_CONFIG_HOME", f.box.config_home().string());
  EXPECT_FALSE(read_protected_token(file));
}

TEST(LoadValidAccessToken, ReadsOnlyTheFolderThatHoldsTheSignIn) {
  SignInFiles f;
  EXPECT_EQ(load_valid_access_token().error(), SignInReason::NotSignedIn);

  const std::string dev_token = test::access_token_for("dev-user");
  f.sign_in(f.dev, dev_token);
  EXPECT_EQ(load_valid_access_token(), dev_token);

  // SignIn holds a sign-in without an access file: expired, the fresh dev token is not consulted.
  test::write_token_file(f.release / kRefreshFile, "r");
  EXPECT_EQ(load_valid_access_token().error(), SignInReason::Expired);
  test::write_token_file(f.release / kAccessFile, test::access_token_for("u", {}, std::chrono::seconds(10)));
  EXPECT_EQ(load_valid_access_token().error(), SignInReason::Expired);
  const std::string fresh = test::access_token_for("u");
  test::write_token_file(f.release / kAccessFile, "\n" + fresh + "\n");
  EXPECT_EQ(load_valid_access_token(), fresh);
}

TEST(LoadValidAccessToken, AnOpenEditorGivesTheHintThatItRenewsTheSignIn) {
  SignInFiles f;
  test::EnvGuard env;
  env.unset("DISPLAY");
  f.sign_in(f.release, test::access_token_for("u", {}, std::chrono::seconds(5)));
  auto engine = f.box.root() / "UE_5.5";
  test::make_engine(engine, 5, 5);
  // The reason depends on a running process, so a real child is started from the engine's editor
  // path. The token has 5 seconds left and counts as expired either way; only the open editor
  // turns Expired into ExpiredEditorOpen.
  auto child = platform::spawn({test::add_editor(engine), {}});
  ASSERT_TRUE(child);
  EXPECT_EQ(load_valid_access_token().error(), SignInReason::ExpiredEditorOpen);
  // A kill can return before the process is gone. Waiting lets it end and be reaped, so the next
  // check no longer finds an editor.
  child->kill();
  (void)child->wait();
  EXPECT_EQ(load_valid_access_token().error(), SignInReason::Expired);

  EXPECT_EQ(sign_in_hint(SignInReason::NotSignedIn),
            "You are not signed in on this PC. Sign in with your Skarnel account to download templates.");
  EXPECT_EQ(sign_in_hint(SignInReason::Expired), "Your sign-in expired. Sign in again to continue.");
  EXPECT_EQ(sign_in_hint(SignInReason::ExpiredEditorOpen),
            "The Unreal editor that is open renews your sign-in by itself, so you can try again in a minute. Or sign "
            "in here now.");
}

TEST(StoreSignIn, WritesBothTokensForThisUserOnlyAndTheMarkerOnce) {
  SignInFiles f;
  const std::string access = test::access_token_for("u-1");
  ASSERT_TRUE(store_sign_in(access, " refresh-1 "));

  EXPECT_EQ(read_protected_token(f.release / kAccessFile), access);
  EXPECT_EQ(read_protected_token(f.release / kRefreshFile), "refresh-1");
  EXPECT_EQ(test::read_text(f.release / kMarkerFile), kSignInNote);
  EXPECT_EQ(kSignInNote.size(), 58u);
  EXPECT_EQ(mode_of(f.release), 0700u);
  EXPECT_EQ(mode_of(f.release / kAccessFile), 0600u);
  EXPECT_EQ(mode_of(f.release / kRefreshFile), 0600u);
  auto names = fs::list_dir(f.release);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 3u) << "no .hubtmp file stays after a good write";

  // The blob is sealed with the description the plugin expects; the token is not in it in clear.
  std::string blob = test::read_text(f.release / kAccessFile);
  EXPECT_EQ(blob.find(access), std::string::npos);
  auto opened = platform::protect::unprotect_for_user(blob);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->description, kTokenDescription);

  // The marker is written only when it is missing: foreign words survive the next sign-in, and
  // after the file is removed the note comes back.
  test::write_text(f.release / kMarkerFile, "the plugin's own words");
  std::filesystem::remove(f.release / kAccessFile);
  ASSERT_TRUE(store_sign_in(test::access_token_for("u-2"), "refresh-2"));
  EXPECT_EQ(test::read_text(f.release / kMarkerFile), "the plugin's own words");
  std::filesystem::remove(f.release / kMarkerFile);
  ASSERT_TRUE(store_sign_in(access, "refresh-3"));
  EXPECT_EQ(test::read_text(f.release / kMarkerFile), kSignInNote);

  // A new sign-in goes to SignIn even while only the dev folder held one, and wins from then on.
  auto found = find_sign_in_folder();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->build, "release");
}

TEST(StoreSignIn, AFolderWithWiderRightsIsTightenedAndLinksAreNotFollowed) {
  SignInFiles f;
  std::filesystem::create_directories(f.release);
  std::filesystem::permissions(f.release, std::filesystem::perms(0755));
  auto outside = f.box.root() / "outside.bin";
  test::write_text(outside, "not yours");
  // Three names are taken beforehand: the access file and the refresh temporary by symbolic links,
  // the access temporary by a hard link. Opening any of them for writing would change outside.bin
  // or shared.bin, so the store has to put new files at these names.
  std::filesystem::create_symlink(outside, f.release / kAccessFile);
  std::filesystem::create_symlink(outside, f.release / (std::string(kRefreshFile) + ".hubtmp"));
  auto shared = f.box.root() / "shared.bin";
  test::write_text(shared, "shared data");
  std::filesystem::create_hard_link(shared, f.release / (std::string(kAccessFile) + ".hubtmp"));

  ASSERT_TRUE(store_sign_in(test::access_token_for("u"), "r"));
  EXPECT_EQ(mode_of(f.release), 0700u);
  EXPECT_EQ(test::read_text(outside), "not yours");
  EXPECT_EQ(test::read_text(shared), "shared data") << "a hard link at the temporary's name is not written through";
  EXPECT_FALSE(std::filesystem::is_symlink(f.release / kAccessFile)) << "the link itself is replaced";
  EXPECT_TRUE(read_protected_token(f.release / kAccessFile));
}

TEST(StoreSignIn, EachFailingStepAnswersItsTextAndLeavesNoHalfSignIn) {
  SignInFiles f;
  // Returns the fault's id. A fault stays active until remove_fault, so one left in place would
  // make the next store fail at the old step and answer the old text.
  auto fault = [](fs::Op op, const path& p, int error = EACCES) {
    return fs::add_fault({.ops = static_cast<unsigned>(op), .under = p, .error = error});
  };

  int id = fault(fs::Op::create_dir, f.release);
  EXPECT_EQ(store_sign_in("a", "r").error(), "Could not create the Kestrip sign-in folder (permission denied).");
  fs::remove_fault(id);

  id = fault(fs::Op::create_dir, platform::protect::key_folder());
  EXPECT_EQ(store_sign_in("a", "r").error(), "Windows could not encrypt the sign-in for your account.");
  fs::remove_fault(id);
  EXPECT_FALSE(fs::exists(f.release / kAccessFile)) << "nothing is written before both tokens are sealed";

  id = fault(fs::Op::write, f.release / (std::string(kAccessFile) + ".hubtmp"), ENOSPC);
  EXPECT_EQ(store_sign_in("a", "r").error(), "Could not save the sign-in (no storage space).");
  fs::remove_fault(id);

  // The refresh write fails with no earlier sign-in: no access file is left either.
  id = fault(fs::Op::write, f.release / (std::string(kRefreshFile) + ".hubtmp"));
  EXPECT_EQ(store_sign_in("new-access", "r").error(),
            "Could not save the sign-in (permission denied). Close Unreal and try again.");
  // The access file was already in place when the refresh write failed. Without taking it back, a
  // new access token would stand without its refresh token.
  EXPECT_FALSE(fs::exists(f.release / kAccessFile));
  fs::remove_fault(id);

  // With an earlier sign-in, its access file comes back byte for byte.
  ASSERT_TRUE(store_sign_in("old-access", "old-refresh"));
  std::string old_blob = test::read_text(f.release / kAccessFile);
  // Fails late: the refresh temporary is written, and only its rename onto the real name is
  // refused. By then the new access file has replaced the old one, so the old bytes have to be put
  // back and the temporary removed.
  id = fault(fs::Op::rename, f.release / kRefreshFile);
  EXPECT_EQ(store_sign_in("new-access", "new-refresh").error(),
            "Could not save the sign-in (permission denied). Close Unreal and try again.");
  fs::remove_fault(id);
  EXPECT_EQ(test::read_text(f.release / kAccessFile), old_blob);
  EXPECT_EQ(read_protected_token(f.release / kRefreshFile), "old-refresh");
  EXPECT_FALSE(fs::exists(f.release / (std::string(kRefreshFile) + ".hubtmp")));
}

TEST(StoreSignIn, ADamagedKeyIsKeptAsideAndTheNextSignInWorks) {
  SignInFiles f;
  ASSERT_TRUE(store_sign_in("old-access", "old-refresh"));
  // user.key is the key that seals the tokens. With the content written here it cannot seal
  // anything, so the store has to make a new one and must not lose the old file.
  const path key = platform::protect::key_folder() / "user.key";
  ASSERT_TRUE(fs::write_private_file(key, "not a key"));

  ASSERT_TRUE(store_sign_in("new-access", "new-refresh"));
  EXPECT_EQ(read_protected_token(f.release / kAccessFile), "new-access");
  EXPECT_EQ(read_protected_token(f.release / kRefreshFile), "new-refresh");

  auto names = fs::list_dir(platform::protect::key_folder());
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 2u);
  const path kept = platform::protect::key_folder() / (names->at(0) == "user.key" ? names->at(1) : names->at(0));
  EXPECT_EQ(test::read_text(kept), "not a key");
  const std::string log = test::read_text(f.box.local_app_data() / "Skarnel Hub" / "hub.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find(kept.string()), std::string::npos) << log;

  // The next sign-in uses the new key and writes nothing more.
  ASSERT_TRUE(store_sign_in("third-access", "third-refresh"));
  EXPECT_EQ(test::read_text(f.box.local_app_data() / "Skarnel Hub" / "hub.log"), log);
}

TEST(WriteFileAtomic, RidesOutABrieflyBusyFileAndGivesUpAfterElevenRenames) {
  test::TempRoot root;
  auto file = root / "Ormandel_AuthAccess.bin";
  auto tmp = root / "Ormandel_AuthAccess.bin.hubtmp";
  int renames = 0;
  // The fault is used up after 10 hits, so the eleventh rename goes through. The hook runs only
  // for renames the fault catches, hence 10 and not 11.
  int id = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::rename),
                          .under = file,
                          .error = EBUSY,
                          .remaining = 10,
                          .hook = [&](fs::Op, const path&) { ++renames; }});
  ASSERT_TRUE(write_file_atomic(file, "v1"));
  EXPECT_EQ(renames, 10);
  EXPECT_EQ(test::read_text(file), "v1");
  fs::remove_fault(id);

  renames = 0;
  // Without a limit the fault catches each try: one first rename and ten repeats make 11, then the
  // EBUSY comes back to the caller. The old content stays and the temporary is removed.
  id = fs::add_fault(
      {.ops = static_cast<unsigned>(fs::Op::rename), .under = file, .error = EBUSY, .hook = [&](fs::Op, const path&) {
         ++renames;
       }});
  auto w = write_file_atomic(file, "v2");
  fs::remove_fault(id);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code, EBUSY);
  EXPECT_EQ(renames, 11);
  EXPECT_EQ(test::read_text(file), "v1");
  EXPECT_FALSE(fs::exists(tmp));

  // A failed write of the temporary file leaves it where it is.
  id = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write), .under = tmp, .error = EIO, .remaining = 1});
  test::write_text(tmp, "left over");
  // The fault allows one failure, so a second try would succeed: a failed write is not repeated,
  // unlike a busy rename. The text written above must not use up that one failure.
  EXPECT_FALSE(write_file_atomic(file, "v3"));
  fs::remove_fault(id);
  EXPECT_TRUE(fs::exists(tmp));
  EXPECT_EQ(test::read_text(file), "v1");
}

}  // namespace
}  // namespace hub::account
