/*
 * Checks where the template catalog comes from and what the page's commands answer. The server's
 * list comes first, then the file chosen in the settings, the one named by `KESTRIP_HUB_CATALOG`
 * and `catalog.json` in the data folder; when none of them serves, a message gives the reason.
 * `Catalogs` sets up a local backend and catalog files in a sandbox, and `load` then shows which
 * source won. The command tests go through the harness, whose dialogs give answers queued
 * beforehand.
 */
#include <gtest/gtest.h>

#include "account/templates.h"
#include "account/token_store.h"
#include "hubdata/settings.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "support/backend.h"
#include "support/harness.h"
#include "support/temp_root.h"
#include "support/tokens.h"

namespace hub::account {
namespace {

namespace fs = platform::fs;
using namespace std::chrono_literals;

const std::string kList = "/functions/v1/skarnel-package";

// The hosted backend with a template list, and local catalog files in the sandbox.
struct Catalogs {
  // The order of the members matters: `config` is made from `backend` and `folder` from `box`, so
  // those two have to be built first.
  test::Sandbox box;
  test::Backend backend;
  context::BuildConfig config = backend.config();
  std::filesystem::path folder = box.root() / "catalogs";

  // A failed ASSERT leaves just this helper, not the test that called it.
  void sign_in() { ASSERT_TRUE(store_sign_in(test::access_token_for("user-1"), "refresh-1")); }
  void server_lists(json::Value list) { backend.control({{"op", "template_list"}, {"list", std::move(list)}}); }
  // `how` describes the failure; the path is filled in here, so it hits the list request.
  void server_fails(json::Value how) {
    how["path"] = kList;
    backend.route(std::move(how));
  }
  std::filesystem::path write_catalog(const std::string& name, const std::string& text) {
    test::write_text(folder / name, text);
    return folder / name;
  }
  void set_catalog_path(const std::filesystem::path& p) {
    ASSERT_TRUE(hubdata::update_settings([&](hubdata::Settings& s) { s.catalog_path = p.string(); }));
  }
  TemplateCatalog load() { return load_template_catalog(config, 5s); }
};

std::vector<std::string> ids(const TemplateCatalog& c) {
  std::vector<std::string> out;
  for (const auto& t : c.templates) out.push_back(t.id);
  return out;
}

TEST(TemplateCatalogLoad, TheServerListWinsAndLosesItsFiles) {
  Catalogs c;
  c.sign_in();
  // The server names a file on this PC for "forest". That path must be dropped, as the empty
  // `file` below shows; file paths are kept for local catalogs.
  c.server_lists({{{"id", "forest"}, {"file", "/etc/passwd"}}, {{"id", "desert"}}});
  // A usable local catalog is in place as well, so the ids show that the server's list was
  // preferred and not merely the one source there was.
  c.set_catalog_path(c.write_catalog("catalog.json", R"([{"id": "local"}])"));
  auto catalog = c.load();
  EXPECT_EQ(catalog.source, "server");
  EXPECT_EQ(catalog.message, "");
  EXPECT_TRUE(catalog.signed_in);
  EXPECT_EQ(ids(catalog), (std::vector<std::string>{"forest", "desert"}));
  EXPECT_EQ(catalog.templates[0].file, "");
  auto seen = c.backend.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, kList + "?list=1");
  EXPECT_EQ(seen[0].header_names(), (std::vector<std::string>{"Host", "apikey", "Authorization"}));
  // A JWT begins with "ey", so this tells the user's token from the publishable key.
  EXPECT_TRUE(seen[0].header("Authorization")->starts_with("Bearer ey"));
}

TEST(TemplateCatalogLoad, WithoutASignInTheListIsAskedWithThePublishableKey) {
  Catalogs c;
  c.server_lists({{{"id", "forest"}}});
  auto catalog = c.load();
  EXPECT_EQ(catalog.source, "server");
  EXPECT_FALSE(catalog.signed_in);
  // The request still carries an Authorization header; the key stands in for the missing token.
  EXPECT_EQ(c.backend.requests().at(0).header("Authorization"), std::string("Bearer ") + test::Backend::kApiKey);
}

TEST(TemplateCatalogLoad, LocalCandidatesInTheirOrder) {
  Catalogs c;
  c.sign_in();
  // Takes the server out of the contest, which leaves the local files to be tried.
  c.server_fails({{"drop", "now"}});
  // Starts with two byte order marks, both of which must be skipped, and wraps its list in
  // `items`, where the other catalogs are bare arrays.
  const auto relative = c.write_catalog("two.json",
                                        "\xEF\xBB\xBF\xEF\xBB\xBF"
                                        R"({"items": [
      {"id": "a", "file": "packs/a.zip"}, {"id": "b", "file": "/abs/b.zip"}, {"id": "c"}]})");
  const auto env_catalog = c.write_catalog("env.json", R"([{"id": "from-env"}])");
  const auto empty = c.write_catalog("empty.json", R"({"nothing": []})");
  // `[]` in UTF-16. The length 6 is given because the text contains zero bytes; without it the
  // string would end after three.
  c.write_catalog("utf16.json", std::string("\xFF\xFE[\0]\0", 6));
  c.box.env().set("KESTRIP_HUB_CATALOG", env_catalog.string());

  c.set_catalog_path(relative);
  auto catalog = c.load();
  EXPECT_EQ(catalog.source, "file");
  EXPECT_EQ(catalog.message, "Showing the local catalog " + relative.string() + ".");
  EXPECT_EQ(ids(catalog), (std::vector<std::string>{"a", "b", "c"}));
  // A relative file is resolved against the folder of its catalog, not the working directory. An
  // absolute one is kept, and an entry without a file stays empty.
  EXPECT_EQ(catalog.templates[0].file, (c.folder / "packs/a.zip").string());
  EXPECT_EQ(catalog.templates[1].file, "/abs/b.zip");
  EXPECT_EQ(catalog.templates[2].file, "");

  // A file that is missing and one that cannot be parsed are treated alike: the search moves on to
  // the catalog from the environment.
  for (const char* unusable : {"missing.json", "utf16.json"}) {
    c.set_catalog_path(c.folder / unusable);
    EXPECT_EQ(ids(c.load()), std::vector<std::string>{"from-env"}) << unusable;
  }
  // A catalog that parses wins even when it lists nothing.
  c.set_catalog_path(empty);
  catalog = c.load();
  EXPECT_EQ(catalog.source, "file");
  EXPECT_TRUE(catalog.templates.empty());

  // Last, catalog.json in the data folder.
  c.set_catalog_path("");
  c.box.env().unset("KESTRIP_HUB_CATALOG");
  test::write_text(c.box.local_app_data() / "Skarnel Hub" / "catalog.json", R"([{"id": "from-data"}])");
  EXPECT_EQ(ids(c.load()), std::vector<std::string>{"from-data"});
}

TEST(TemplateCatalogLoad, WithNothingToShowTheMessageSaysWhy) {
  // One byte over the largest body that is read, the smallest size that must fail.
  constexpr std::uint64_t kPastTheCap = platform::net::kDefaultMaxBody + 1;
  struct Case {
    json::Value failure;  // a route, or null for an empty list
    const char* message;
  } cases[] = {
      {{{"drop", "now"}}, "The template list could not be read from the server (no connection)."},
      {{{"status", 503}, {"body", ""}},
       "The template list could not be read from the server (the server answered 503)."},
      {{{"body", "{not json"}}, "The template list could not be read from the server (unreadable list)."},
      // A refusal is a refusal whatever its size; only a success is read against the cap.
      {{{"status", 503}, {"body_size", kPastTheCap}},
       "The template list could not be read from the server (the server answered 503)."},
      {{{"body_size", kPastTheCap}}, "The template list could not be read from the server (unreadable list)."},
      {nullptr, "The server list is empty."},
  };
  for (const auto& k : cases) {
    // A new backend and sandbox for each case, so that one failure route cannot affect the next.
    Catalogs c;
    c.sign_in();
    if (k.failure.is_null())
      c.server_lists({{{"id", "Bad_Id"}}, {{"id", "off", "live", false}}});
    else
      c.server_fails(k.failure);
    auto catalog = c.load();
    EXPECT_EQ(catalog.source, "none") << k.message;
    EXPECT_TRUE(catalog.signed_in);
    EXPECT_EQ(catalog.message, k.message);
  }
  Catalogs signed_out;
  // Also a server failure, but nobody is signed in here, so the hint to sign in replaces the text
  // about the status.
  signed_out.server_fails({{"status", 500}, {"body", ""}});
  auto catalog = signed_out.load();
  EXPECT_EQ(catalog.source, "none");
  EXPECT_FALSE(catalog.signed_in);
  EXPECT_EQ(catalog.message, sign_in_hint(SignInReason::NotSignedIn));
}

TEST(TemplateCommands, ListTemplatesAnswersThePageForm) {
  test::Sandbox box;
  test::Backend backend;
  test::Harness h;
  h.config = backend.config();
  // The server sends four fields; the page gets nine, the absent ones as empty strings. The
  // comparison is on text, so the order of the fields counts too, and `file` is not among them.
  backend.control({{"op", "template_list"},
                   {"list", {{{"id", "forest"}, {"title", "Forest"}, {"size_bytes", 5}, {"live", true}}}}});
  auto a = h.call("list_templates");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(json::dump(*a),
            R"({"templates":[{"id":"forest","title":"Forest","system":"","description":"","engine":"","size_bytes":5,)"
            R"("sha256":"","thumbnail_url":"","live":true}],"source":"server","message":"","signed_in":false})");
}

TEST(TemplateCommands, ChooseCatalogPicksOrForgetsTheFile) {
  test::Sandbox box;
  test::Harness h;
  auto catalog_path = [] { return hubdata::load_settings().catalog_path; };

  h.dialogs.answer(std::nullopt);
  EXPECT_EQ(h.call("choose_catalog", R"({"clear": false})"), json::Value(""));
  // A cancelled dialog must not even create the settings file.
  EXPECT_FALSE(fs::exists(*hubdata::settings_path()));
  ASSERT_EQ(h.dialogs.shown().size(), 1u);
  EXPECT_EQ(h.dialogs.shown()[0].kind, "file");
  EXPECT_EQ(h.dialogs.shown()[0].title, "Choose a template catalog (catalog.json)");
  EXPECT_EQ(h.dialogs.shown()[0].filters.at(0).name, "JSON");
  EXPECT_EQ(h.dialogs.shown()[0].filters.at(0).extensions, std::vector<std::string>{"json"});
  EXPECT_FALSE(h.dialogs.shown()[0].start);

  h.dialogs.answer(box.root() / "my catalog.json");
  EXPECT_EQ(h.call("choose_catalog", R"({"clear": false})"), json::Value((box.root() / "my catalog.json").string()));
  EXPECT_EQ(catalog_path(), (box.root() / "my catalog.json").string());
  // Cancelling with a catalog already chosen keeps it, and the answer is its path.
  h.dialogs.answer(std::nullopt);
  EXPECT_EQ(h.call("choose_catalog", R"({"clear": false})"), json::Value(catalog_path()));

  EXPECT_EQ(h.call("choose_catalog", R"({"clear": true})"), json::Value(""));
  EXPECT_EQ(catalog_path(), "");
  // Still three: clearing forgets the path without showing a dialog.
  EXPECT_EQ(h.dialogs.shown().size(), 3u);

  // A missing flag and one of the wrong type are both refused, with the argument named in the
  // error.
  for (const char* bad : {"{}", R"({"clear": "yes"})"}) {
    auto r = h.call("choose_catalog", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("invalid args `clear` for command `choose_catalog`")) << r.error();
  }
}

TEST(TemplateCommands, PickFolderAnswersTheFolderOrNull) {
  test::Sandbox box;
  test::Harness h;
  h.dialogs.answer(std::nullopt);
  EXPECT_EQ(h.call("pick_folder", R"({"start": ""})"), json::Value(nullptr));
  h.dialogs.answer(box.root() / "Unreal Projects");
  EXPECT_EQ(h.call("pick_folder", json::dump({{"start", box.root().string()}})),
            json::Value((box.root() / "Unreal Projects").string()));
  // The start folder does not exist this time, so the dialog must open without one, as the check
  // on `shown[2]` confirms.
  h.dialogs.answer(std::nullopt);
  (void)h.call("pick_folder", json::dump({{"start", (box.root() / "missing").string()}}));
  auto shown = h.dialogs.shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].kind, "folder");
  EXPECT_EQ(shown[0].title, "Choose where to put the project");
  EXPECT_FALSE(shown[0].start);
  EXPECT_EQ(shown[1].start, box.root());
  EXPECT_FALSE(shown[2].start);
}

}  // namespace
}  // namespace hub::account
