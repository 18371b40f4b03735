/*
 * Drives the account commands through the dispatcher, with token files in a sandbox and a loopback
 * backend in place of the service, then judges the answer, the files left on disk and the requests
 * recorded. A test writes a sign-in, scripts the profile row or a whole answer where it needs one,
 * and calls account_info or sign_out. Scripts and recorded requests live on in the backend for the
 * life of a scene, so a table loop that counts requests has to reset it before each case. The
 * avatar rule is a plain function and is tested without a scene.
 */
#include "account/account.h"

#include <gtest/gtest.h>

#include "account/token_store.h"
#include "platform/fs.h"
#include "platform/spawn.h"
#include "support/backend.h"
#include "support/engines.h"
#include "support/harness.h"
#include "support/plugin_fixture.h"
#include "support/temp_root.h"
#include "support/tokens.h"

namespace hub::account {
namespace {

namespace fs = platform::fs;
using std::filesystem::path;
using namespace std::chrono_literals;

// The tests append the user id, so an equal comparison fixes the selected columns, the filter and
// the id as sent.
const std::string kProfileTarget = "/rest/v1/skarn_profiles?select=display_name,avatar_url&id=eq.";

// A sandbox, the loopback backend and the dispatcher pointed at it.
struct AccountScene {
  // Comes first because members are initialised in declaration order and `release` and `dev` take
  // their paths from it.
  test::Sandbox box;
  test::Backend backend;
  test::Harness h;
  path release = box.local_app_data() / "Kestrip" / "SignIn";
  path dev = box.local_app_data() / "Kestrip" / "DevSharedSignIn";
  // Has to happen before the first command, so that its requests go to the loopback backend.
  AccountScene() { h.config = backend.config(); }

  // Writes both files, because a folder without its refresh file counts as holding no sign-in. A
  // second call replaces the first token, which the table loops rely on.
  void sign_in(const path& folder, const std::string& access) {
    test::write_token_file(folder / kAccessFile, access);
    test::write_token_file(folder / kRefreshFile, "refresh");
  }
  // Forgets the profile rows' scripts and the requests seen so far.
  void reset() {
    // Without this a scripted 401 of one case would also answer the request of the next.
    backend.control({{"op", "routes_clear"}});
    backend.clear_requests();
  }
  // A failed call is reported with its error text and then answered as a null value, so the test
  // goes on and its comparisons fail instead of reading a result that is not there.
  json::Value info() {
    auto a = h.call("account_info");
    EXPECT_TRUE(a) << a.error();
    return a.value_or(json::Value());
  }
  // Matches on the start of the target, so a request counts whatever its query says, and a logout
  // never does.
  std::vector<test::RecordedRequest> profile_requests() {
    std::vector<test::RecordedRequest> out;
    for (auto& r : backend.requests())
      if (r.target.starts_with("/rest/v1/skarn_profiles")) out.push_back(r);
    return out;
  }
};

// Writes the expected answer from the same record type as a whole, so comparing with it checks all
// six fields at once, the empty ones included.
json::Value account(std::string state, std::string email, std::string build, std::string message, std::string name,
                    std::string avatar) {
  return json::write_record(Account{state, email, build, message, name, avatar});
}

TEST(AccountInfo, WithoutASignInSaysSoWithEveryFieldAText) {
  AccountScene s;
  // Compared as dumped text, which also fixes the order of the fields and shows that the empty
  // ones are "" and not null or absent.
  EXPECT_EQ(json::dump(s.info()),
            R"({"state":"signed_out","email":"","build":"","message":"You are not signed in on this PC. Sign in with )"
            R"(your Skarnel account to download templates.","name":"","avatar":""})");
  // With the folder variables gone the command must still succeed and say signed out; info()
  // reports a failure if it answers an error.
  for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) s.box.env().unset(name);
  EXPECT_EQ(s.info()["state"], "signed_out");
  EXPECT_TRUE(s.backend.requests().empty());
}

TEST(AccountInfo, ASignedInUserIsNamedFromTheProfileRowFetchedWithTheUsersToken) {
  AccountScene s;
  // Kept in a variable because the Authorization header is compared with exactly this text below.
  const std::string token = test::access_token_for("5b1c-77ad", {{"email", "ada@example.com"}});
  s.sign_in(s.release, token);
  s.backend.profile(
      "5b1c-77ad",
      {{"id", "5b1c-77ad"}, {"display_name", "  Ada L.  "}, {"avatar_url", "https://127.0.0.1/avatars/ada.png"}});
  // The padding around the display name is trimmed, while the picture's address comes back
  // unchanged.
  EXPECT_EQ(s.info(),
            account("signed_in", "ada@example.com", "release", "", "Ada L.", "https://127.0.0.1/avatars/ada.png"));

  auto seen = s.profile_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, kProfileTarget + "5b1c-77ad");
  // The full list of names is compared, so an extra header on the request fails the test as well
  // as a missing one.
  EXPECT_EQ(seen[0].header_names(), (std::vector<std::string>{"Host", "apikey", "Authorization"}));
  EXPECT_EQ(seen[0].header("apikey"), test::Backend::kApiKey);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + token);
}

TEST(AccountInfo, TheNameFallsBackToTheTokensMetadataAndEmail) {
  const json::Value meta = {{"full_name", "Full Name"}, {"name", "Plain Name"}};
  // `requested` is false where the id does not qualify for a request. The "u_1" case has a row
  // ready, so a lookup made in spite of the '_' would show up as the name "Row".
  struct Case {
    std::string sub;
    json::Value claims;  // besides sub and exp
    json::Value row;     // the profile row (null: none)
    json::Value route;   // a scripted profile answer (null: none)
    std::string name;
    bool requested;
    const char* why;
  } cases[] = {
      {"u-1", {{"user_metadata", meta}}, {{"display_name", "   "}}, nullptr, "Full Name", true, "a blank display name"},
      {"u-1", {{"user_metadata", meta}}, nullptr, nullptr, "Full Name", true, "no row: an empty array"},
      {"u-1",
       {{"user_metadata", {{"name", " Plain "}, {"full_name", 3}}}},
       nullptr,
       nullptr,
       "Plain",
       true,
       "a full name that is not a text"},
      {"u_1", {{"user_metadata", meta}}, {{"display_name", "Row"}}, nullptr, "Full Name", false, "'_' in the id"},
      {"u.1", {{"email", "dot@x.y"}}, nullptr, nullptr, "dot", false, "'.' in the id"},
      {"", {{"email", "e@x.y"}}, nullptr, nullptr, "e", false, "an empty id"},
      {"u-1", {{"email", "  Bob.Smith@example.com "}}, nullptr, nullptr, "Bob.Smith", true, "a padded e-mail"},
      {"u-1", {{"email", "a@b@c"}}, nullptr, nullptr, "a", true, "two '@'"},
      {"u-1",
       {{"email", "   "}, {"user_metadata", {{"email", "meta@x.y"}}}},
       nullptr,
       nullptr,
       "meta",
       true,
       "the metadata's e-mail"},
      {"u-1", {{"email", "no-at-sign"}}, nullptr, nullptr, "no-at-sign", true, "an e-mail without '@'"},
      {"u-1", {{"user_metadata", "not an object"}}, nullptr, nullptr, "", true, "nothing to name"},
      {"u-1",
       {{"user_metadata", meta}},
       {{"display_name", "Row"}},
       {{"status", 401}},
       "Full Name",
       true,
       "a refused request"},
      {"u-1",
       {{"user_metadata", meta}},
       {{"display_name", "Row"}},
       {{"status", 500}, {"json", {{"x", 1}}}},
       "Full Name",
       true,
       "a server error"},
      {"u-1",
       {{"user_metadata", meta}},
       {{"display_name", "Row"}},
       {{"body", "<html>"}},
       "Full Name",
       true,
       "a body that is not JSON"},
      {"u-1",
       {{"user_metadata", meta}},
       {{"display_name", "Row"}},
       {{"json", {{"display_name", "Obj"}}}},
       "Full Name",
       true,
       "an answer that is not an array"},
      {"u-1",
       {{"user_metadata", meta}},
       {{"display_name", "Row"}},
       {{"json", json::Value::array({"text"})}},
       "Full Name",
       true,
       "a row that is not an object"},
      {"u-1", {{"user_metadata", meta}}, {{"display_name", "Row"}}, {{"drop", "now"}}, "Full Name", true, "no answer"},
  };
  AccountScene s;
  for (const auto& c : cases) {
    s.reset();
    json::Value claims = c.claims;
    // The case's id goes in as a claim and takes the place of the "ignored" one, so an empty id
    // can be tested too.
    claims["sub"] = c.sub;
    s.sign_in(s.release, test::access_token_for("ignored", claims));
    s.backend.profile(c.sub, c.row);
    // The scripted answer takes the place of the stored row. That row says "Row", so the name
    // would give it away if the script were not used.
    if (!c.route.is_null()) {
      json::Value route = c.route;
      route["path"] = "/rest/v1/skarn_profiles";
      s.backend.route(route);
    }
    auto info = s.info();
    EXPECT_EQ(info["state"], "signed_in") << c.why;
    EXPECT_EQ(info["name"], c.name) << c.why;
    // Exactly one request is expected even when the answer is a 401, a 500 or a dropped
    // connection, so a failed lookup is not repeated.
    EXPECT_EQ(s.profile_requests().size(), c.requested ? 1u : 0u) << c.why;
  }
  // The e-mail field keeps the token's text as it is.
  s.reset();
  // Only the name is made from the trimmed address; this token shows that the e-mail field keeps
  // the spaces.
  s.sign_in(s.release, test::access_token_for("u-1", {{"email", "  Bob@x.y "}}));
  EXPECT_EQ(s.info()["email"], "  Bob@x.y ");
}

TEST(AvatarRule, OnlyAnHttpsAddressOnOneOfTheHostsPasses) {
  const std::vector<std::string> hosts = {"site.test", "lh3.googleusercontent.com"};
  struct Case {
    const char* address;
    bool passes;
  } cases[] = {
      {"https://site.test/a.png", true},
      {"https://SITE.Test/a.png", true},
      {"https://lh3.googleusercontent.com/a/x=s96-c", true},
      {"https://site.test", true},
      {"https://site.test?x", true},
      {"https://site.test#x", true},
      {"https://site.test:443/a.png", false},
      {"https://user@site.test/a.png", false},
      {"https://site.test./a.png", false},
      {"https://site.testx/a.png", false},
      {"https://evil.test/site.test", false},
      {"HTTPS://site.test/a.png", false},
      {"http://site.test/a.png", false},
      {" https://site.test/a.png", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(avatar_allowed(c.address, hosts), c.passes) << c.address;
}

// The first text that is not blank among the row's avatar_url, the metadata's avatar_url and its
// picture is the one judged. If it is refused the avatar is "", even when a later one would pass,
// as in the 8443 case. In the second case a blank and a number are passed over, and the picture is
// answered trimmed but with its capitals kept.
TEST(AccountInfo, OnlyTheFirstPictureIsJudgedAndItIsAnsweredUnchanged) {
  struct Case {
    json::Value row;
    json::Value metadata;
    std::string avatar;
  } cases[] = {
      {{{"avatar_url", "https://evil.test/p.png"}}, {{"picture", "https://site.test/ok.png"}}, ""},
      {{{"avatar_url", "  "}},
       {{"avatar_url", 5}, {"picture", " https://SITE.test/p.png "}},
       "https://SITE.test/p.png"},
      {nullptr, {{"avatar_url", "https://site.test:8443/p.png"}, {"picture", "https://site.test/p.png"}}, ""},
      {{{"avatar_url", "https://site.test/row.png"}},
       {{"picture", "https://site.test/p.png"}},
       "https://site.test/row.png"},
  };
  AccountScene s;
  // Replaces the hosts that came with the backend's configuration, so that site.test is the one
  // that passes.
  s.h.config.avatar_hosts = {"site.test"};
  for (const auto& c : cases) {
    s.sign_in(s.release, test::access_token_for("u-1", {{"user_metadata", c.metadata}}));
    // Sets the row again on each turn, a null one included, so the row of the case before does not
    // carry over.
    s.backend.profile("u-1", c.row);
    EXPECT_EQ(s.info()["avatar"], c.avatar) << json::dump(c.row) << json::dump(c.metadata);
  }
}

TEST(AccountInfo, AStaleTokenAsksForARenewalAndShowsNoneOfTheUser) {
  AccountScene s;
  test::EnvGuard env;
  env.unset("DISPLAY");
  // The token still has 30 seconds to live and already counts as stale: the command wants more
  // time left than that.
  s.sign_in(s.release, test::access_token_for("u-1", {{"email", "a@b.c"}}, 30s));
  EXPECT_EQ(s.info(), account("renew", "", "release", "Your sign-in expired. Sign in again to continue.", "", ""));
  // The list is built before the first turn, so the cut-off text comes from the intact file and
  // not from the empty one that the first turn writes.
  for (const std::string& broken :
       {std::string(), std::string("not a sealed token"), test::read_text(s.release / kAccessFile).substr(0, 20)}) {
    test::write_text(s.release / kAccessFile, broken);
    EXPECT_EQ(s.info()["state"], "renew") << "an access file that does not open asks for a sign-in";
  }
  // The loop left a broken access file behind; the editor part needs a token that opens and is
  // merely stale.
  s.sign_in(s.release, test::access_token_for("u-1", {{"email", "a@b.c"}}, 30s));

  auto engine = s.box.root() / "UE_5.6";
  test::make_engine(engine, 5, 6);
  // A running process at the engine's editor path changes only the message; the state stays
  // "renew" and the e-mail stays hidden.
  auto child = platform::spawn({test::add_editor(engine), {}});
  ASSERT_TRUE(child);
  EXPECT_EQ(s.info(), account("renew", "", "release",
                              "The Unreal editor that is open renews your sign-in by itself, so you can try again in "
                              "a minute. Or sign in here now.",
                              "", ""));
  // Killed and then waited for, so that no editor process is left over to change the message in a
  // later test.
  child->kill();
  (void)child->wait();
  // Covers every call above: a stale or unreadable token is not used to ask for a profile.
  EXPECT_TRUE(s.profile_requests().empty());
}

TEST(SignOut, RemovesTheSignInAndEndsTheSessionWithTheFreshToken) {
  AccountScene s;
  const std::string token = test::access_token_for("u-1");
  s.sign_in(s.release, token);
  // Stands for a file in the folder that is not one of the two token files; signing out must leave
  // it alone.
  test::write_text(s.release / kMarkerFile, "marker");
  auto a = s.h.call("sign_out");
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->is_null());
  EXPECT_FALSE(fs::exists(s.release / kAccessFile));
  EXPECT_FALSE(fs::exists(s.release / kRefreshFile));
  EXPECT_TRUE(fs::exists(s.release / kMarkerFile)) << "the marker and the folder stay";

  auto seen = s.backend.requests();
  // A single request also shows that signing out does not look up the profile on the way.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/auth/v1/logout?scope=local");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(seen[0].header("apikey"), test::Backend::kApiKey);
  // The logout has no body, so it must not announce a content type either.
  EXPECT_FALSE(seen[0].header("Content-Type"));
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(s.info()["state"], "signed_out");
}

TEST(SignOut, AStaleOrMissingTokenSendsNothingAndAFailingLogoutStillSignsOut) {
  AccountScene s;
  // Ten seconds of life count as stale, so the files go but no logout is sent with this token.
  s.sign_in(s.release, test::access_token_for("u-1", {}, 10s));
  ASSERT_TRUE(s.h.call("sign_out"));
  EXPECT_FALSE(fs::exists(s.release / kRefreshFile));
  EXPECT_FALSE(fs::exists(s.release / kAccessFile));
  ASSERT_TRUE(s.h.call("sign_out")) << "nothing there to remove";
  EXPECT_TRUE(s.backend.requests().empty());

  // The server's refusal and a connection dropped without an answer are both ignored: the local
  // files are what decides whether the user is signed out.
  for (json::Value route : {json::Value{{"status", 500}, {"json", {{"msg", "down"}}}}, json::Value{{"drop", "now"}}}) {
    // Each turn needs a new sign-in, because the turn before removed it and without a fresh token
    // no logout would be tried.
    s.sign_in(s.release, test::access_token_for("u-1"));
    route["path"] = "/auth/v1/logout";
    s.backend.route(route);
    auto a = s.h.call("sign_out");
    ASSERT_TRUE(a) << a.error();
    EXPECT_FALSE(fs::exists(s.release / kRefreshFile));
  }

  for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) s.box.env().unset(name);
  EXPECT_TRUE(s.h.call("sign_out"));
}

// The refresh file is removed first and the access file second, and this order decides what a
// failure leaves. If the refresh file resists, the sign-in is still whole and the session is not
// ended on the server. If only the access file resists, an error is answered, yet the folder no
// longer counts as signed in.
TEST(SignOut, AFileThatResistsKeepsTheSignInAndSaysWhy) {
  AccountScene s;
  s.sign_in(s.release, test::access_token_for("u-1"));
  int id = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::remove), .under = s.release / kRefreshFile});
  EXPECT_EQ(s.h.call("sign_out").error(), "Could not sign out (permission denied). Close Unreal and try again.");
  fs::remove_fault(id);
  EXPECT_TRUE(fs::exists(s.release / kAccessFile));
  EXPECT_TRUE(s.backend.requests().empty());

  // Runs on the same sign-in, since the first failure left both files in place.
  id = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::remove), .under = s.release / kAccessFile});
  EXPECT_EQ(s.h.call("sign_out").error(), "Could not sign out (permission denied). Close Unreal and try again.");
  fs::remove_fault(id);
  EXPECT_FALSE(fs::exists(s.release / kRefreshFile));
  EXPECT_EQ(s.info()["state"], "signed_out") << "without its refresh file the folder holds no sign-in";
}

// account_info turns to the dev folder when the release folder holds no sign-in, but sign_out
// works on the release folder only. So it succeeds here, and the user is still shown as signed in
// with the dev build.
TEST(SignOut, TheDevFolderIsNeverTouched) {
  AccountScene s;
  s.sign_in(s.dev, test::access_token_for("dev-1", {{"email", "dev@x.y"}}));
  EXPECT_EQ(s.info()["build"], "dev");
  ASSERT_TRUE(s.h.call("sign_out"));
  EXPECT_TRUE(fs::exists(s.dev / kAccessFile));
  EXPECT_TRUE(fs::exists(s.dev / kRefreshFile));
  auto info = s.info();
  EXPECT_EQ(info["state"], "signed_in");
  EXPECT_EQ(info["build"], "dev");
  EXPECT_EQ(info["email"], "dev@x.y");
}

}  // namespace
}  // namespace hub::account
