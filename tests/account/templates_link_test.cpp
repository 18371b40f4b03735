/*
 * Checks how a template id becomes a download link, starting with the smallest rules.
 * passes_host_rule and clean_package_file_name are tried on plain strings, and read_link_answer on
 * JSON that has to pass the host, the file name and the checksum, in that order.
 * request_download_link then runs against a test backend, which records the request and plays back
 * refusals. Errors are compared as whole sentences, so a new wording has to be entered here too.
 */
#include "account/templates_link.h"

#include <gtest/gtest.h>

#include "support/backend.h"

namespace hub::account {
namespace {

using namespace std::chrono_literals;

// A well-formed checksum of 64 hex digits, which the cases below shorten or lengthen to reach the
// edges of the check.
const std::string kSum = std::string(64, 'a');

TEST(TemplateLinkHostRule, OnlyHttpsOnTheDomainOrItsSubdomains) {
  // The domain must be the whole host or follow a dot: "eu.cdn.Store.Test" passes, while
  // "evilstore.test" merely ends in the same letters. The host is compared without regard to case,
  // but the scheme has to be lower-case "https". A user part before "@" is refused even when the
  // host after it is right, and a port must consist of digits.
  struct Case {
    const char* url;
    bool passes;
  } cases[] = {
      {"https://store.test/a.zip", true},
      {"https://store.test", true},
      {"https://STORE.test:8443/a.zip?sig=x", true},
      {"https://eu.cdn.Store.Test/a.zip", true},
      {"https://store.test?x=1", true},
      {"https://store.test#frag", true},
      {"http://store.test/a.zip", false},
      {"HTTPS://store.test/a.zip", false},
      {"https://evilstore.test/a.zip", false},
      {"https://store.test.evil/a.zip", false},
      {"https://user@store.test/a.zip", false},
      {"https://evil.test@store.test/a.zip", false},
      {"https://:443/a.zip", false},
      {"https:///a.zip", false},
      {"https://evil.test\\.store.test/a.zip", false},
      {"https://evil.test%2f.store.test/a.zip", false},
      {"https://store.test:443x/a.zip", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(passes_host_rule(c.url, "store.test"), c.passes) << c.url;
}

TEST(TemplateLinkFileName, KeepsThePlainLastPart) {
  // Both kinds of slash separate folders and the last part counts, from which characters that are
  // not allowed are dropped: "packs/v2/Forest Pack.ZIP" gives "Forest Pack.ZIP" and then
  // "ForestPack.ZIP". A leading dot or a double dot in that part discards the whole name instead
  // of being repaired.
  struct Case {
    const char* raw;
    const char* cleaned;
  } cases[] = {
      {"packs/v2/Forest Pack.ZIP", "ForestPack.ZIP"},
      {"..\\..\\evil.zip", "evil.zip"},
      {"../../evil.zip", "evil.zip"},
      {"a+b=c.zip", "abc.zip"},
      {".hidden.zip", ""},
      {"a..zip", ""},
      {"folder/", ""},
      {"folder\\", ""},
      {"\xC3\xA9\xC3\xA9", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_package_file_name(c.raw), c.cleaned) << c.raw;
}

TEST(TemplateLinkAnswer, ChecksHostThenNameThenChecksum) {
  // The parse result is dereferenced without a check, so the bodies passed in must be valid JSON,
  // even those that stand for a bad answer.
  auto answer = [](const char* json) { return *json::parse(json); };
  const std::string good_url = R"("url": "https://cdn.store.test/x.zip?sig=AbC")";
  auto ok = read_link_answer(
      answer(("{" + good_url + R"(, "file_name": "x.zip", "sha256": ")" + std::string(64, 'F') + R"(", "size": 42})")
                 .c_str()),
      "store.test");
  ASSERT_TRUE(ok) << ok.error();
  // The checksum was sent as capital F and comes back in lower case, while the mixed case of the
  // URL's query is kept.
  EXPECT_EQ(*ok, (DownloadLink{"https://cdn.store.test/x.zip?sig=AbC", "x.zip", std::string(64, 'f'), 42}));

  // The first case is wrong in host, name and checksum at once and gets the host error, which
  // fixes the order of the checks. The checksum cases have 63 digits, 65 digits, 64 characters
  // with a "g" among them, and no checksum at all.
  struct Case {
    std::string body;
    const char* error;
  } cases[] = {
      {R"({"url": "https://evil.test/x.zip", "file_name": "x.txt"})",
       "The template server sent a download link to an unexpected host; refusing it."},
      {R"({"url": 5, "file_name": "x.zip", "sha256": ")" + kSum + R"("})",
       "The template server sent a download link to an unexpected host; refusing it."},
      {"{" + good_url + R"(, "file_name": "x.zip.exe", "sha256": ")" + kSum + R"("})",
       "The template server sent an unexpected file name."},
      {"{" + good_url + R"(, "sha256": ")" + kSum + R"("})", "The template server sent an unexpected file name."},
      {"{" + good_url + R"(, "file_name": "x.zip", "sha256": ")" + kSum.substr(1) + R"("})",
       "The template server sent no checksum for this file; refusing it."},
      {"{" + good_url + R"(, "file_name": "x.zip", "sha256": ")" + kSum + R"(a"})",
       "The template server sent no checksum for this file; refusing it."},
      {"{" + good_url + R"(, "file_name": "x.zip", "sha256": ")" + kSum.substr(1) + R"(g"})",
       "The template server sent no checksum for this file; refusing it."},
      {"{" + good_url + R"(, "file_name": "x.zip"})",
       "The template server sent no checksum for this file; refusing it."},
      {R"(["not", "an", "object"])", "The template server sent a download link to an unexpected host; refusing it."},
  };
  for (const auto& c : cases) {
    auto r = read_link_answer(answer(c.body.c_str()), "store.test");
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
  // The size is optional information: a negative, fractional, quoted or null value is read as 0
  // and does not refuse the link.
  for (const char* size : {"-1", "1.5", "\"42\"", "null"}) {
    auto r = read_link_answer(
        answer(
            ("{" + good_url + R"(, "file_name": "x.zip", "sha256": ")" + kSum + R"(", "size": )" + size + "}").c_str()),
        "store.test");
    ASSERT_TRUE(r) << size;
    EXPECT_EQ(r->size, 0u) << size;
  }
}

TEST(TemplateLinkRequest, SendsTheTemplateWithTheUsersTokenAndChecksTheAnswer) {
  test::Backend backend;
  auto config = backend.config();
  // The backend's links point to its own address, so that address has to be the permitted domain
  // for the first half of the test.
  config.template_host = "127.0.0.1";
  backend.put("forest.zip", "zip bytes", "template-store");
  backend.control({{"op", "template"}, {"id", "forest"}, {"name", "forest.zip"}});
  auto link = request_download_link(config, "forest", "user-token");
  ASSERT_TRUE(link) << link.error();
  EXPECT_TRUE(link->url.starts_with(backend.url() + "/store/template-store/forest.zip?sig=")) << link->url;
  EXPECT_EQ(link->file_name, "forest.zip");
  // "zip bytes" is nine characters long.
  EXPECT_EQ(link->size, 9u);
  EXPECT_EQ(link->sha256.size(), 64u);

  auto seen = backend.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/functions/v1/skarnel-package");
  EXPECT_EQ(seen[0].body, R"({"template":"forest"})");
  // Compares the complete list in order, so an additional header would fail the test.
  EXPECT_EQ(seen[0].header_names(),
            (std::vector<std::string>{"Host", "Content-Type", "apikey", "Authorization", "Content-Length"}));
  EXPECT_EQ(seen[0].header("apikey"), test::Backend::kApiKey);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer user-token");

  // The same answer from a host outside the download domain is refused.
  config.template_host = "store.test";
  auto foreign = request_download_link(config, "forest", "user-token");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "The template server sent a download link to an unexpected host; refusing it.");
}

TEST(TemplateLinkRequest, EveryRefusalBecomesOneSentence) {
  test::Backend backend;
  auto config = backend.config();
  const std::string path = "/functions/v1/skarnel-package";
  // 2u << 20 is 2097152 bytes, more than the reader accepts for a successful answer.
  constexpr std::uint64_t kLarge = 2u << 20;
  // The server's own text is quoted only if it is a non-empty string: "database down" appears in
  // the sentence, whereas the number 7, an empty text and an HTML page leave just the status. A
  // 401 carries the "SIGN_IN:" mark, whatever its body says.
  struct Case {
    json::Value route;
    const char* error;
  } cases[] = {
      {{{"status", 400}, {"json", {{"error", "x"}}}}, "The server does not know this template."},
      {{{"status", 401}, {"body", "anything"}},
       "SIGN_IN:Your sign-in was not accepted. Sign in again to download this template."},
      {{{"status", 404}, {"json", {{"error", "not published"}}}}, "This template is not published yet."},
      {{{"status", 500}, {"json", {{"error", "database down"}}}}, "The template server answered 500 (database down)."},
      {{{"status", 502}, {"body", "<html>bad gateway</html>"}}, "The template server answered 502."},
      {{{"status", 503}, {"json", {{"error", ""}}}}, "The template server answered 503."},
      {{{"status", 500}, {"json", {{"error", 7}}}}, "The template server answered 500."},
      {{{"status", 200}, {"body", "not json"}}, "The template server sent an unreadable answer."},
      // The status decides before the size does: only a success is read against the answer's cap.
      {{{"status", 401}, {"body_size", kLarge}},
       "SIGN_IN:Your sign-in was not accepted. Sign in again to download this template."},
      {{{"status", 404}, {"body_size", kLarge}}, "This template is not published yet."},
      {{{"status", 500}, {"body_size", kLarge}}, "The template server answered 500."},
      {{{"status", 503}, {"body_size", kLarge}}, "The template server answered 503."},
      {{{"status", 200}, {"body_size", kLarge}}, "The template server sent an unreadable answer."},
      {{{"drop", "now"}}, "Could not reach the template server. Check your connection."},
  };
  // Taken by non-const reference because the loop adds the path to the route.
  for (auto& c : cases) {
    // Removes the route of the case before, so that its answer cannot be served again.
    backend.control({{"op", "routes_clear"}});
    c.route["path"] = path;
    backend.route(c.route);
    auto r = request_download_link(config, "forest", "token", 5s);
    ASSERT_FALSE(r) << c.route.dump();
    EXPECT_EQ(r.error(), c.error) << c.route.dump();
  }
  backend.control({{"op", "routes_clear"}});
  // A delay of 3000 ms against a limit of 300 ms: running out of time reads the same as a dropped
  // connection.
  backend.route({{"path", path}, {"delay_ms", 3000}});
  auto slow = request_download_link(config, "forest", "token", 300ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "Could not reach the template server. Check your connection.");
}

}  // namespace
}  // namespace hub::account
