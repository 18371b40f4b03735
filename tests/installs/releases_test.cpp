/*
 * Checks how the storage's release list is requested and read, and how a public download address
 * is formed. A test::Backend answers as the storage: a test fills it with files, or queues one
 * prepared answer for the list path, and then compares the returned names and sizes. A failed or
 * unusable answer is expected as an empty list, not as an error. Sizes given by one answer are
 * remembered for later ones, so the order of calls within a test can matter.
 */
#include "installs/releases.h"

#include <gtest/gtest.h>

#include <chrono>

#include "context/config.h"
#include "platform/net.h"
#include "support/backend.h"

namespace hub::installs {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;
using Sizes = std::map<std::string, std::uint64_t, std::less<>>;
// Prepared answers are queued under this path, so it has to be the one the request really goes to;
// the first test pins it through the request target.
const std::string kListPath = "/storage/v1/object/list/plugin-releases";

TEST(ReleaseList, RequestIsExactlyTheStoragesListQueryAndTheAnswerCarriesTheSizes) {
  test::Backend b;
  // The body length is what the list reports as the size: 1234 here, and 0 for the empty 1.5.0
  // file, which must come back as a known size and not as nullopt.
  b.put("Kestrip_v1.4.2_UE5.4.zip", std::string(1234, 'k'));
  b.put("KestripDesktop_v0.9.1_linux64.zip", "desk");
  b.put("Kestrip_v1.5.0_UE5.4.zip", "");
  auto config = b.config();

  // Descending byte order differs from the order of the puts: '_' (0x5F) lies above 'D' (0x44), so
  // both Kestrip_ names come before KestripDesktop.
  const auto list = list_release_files(config);
  EXPECT_EQ(list.names,
            (Names{"Kestrip_v1.5.0_UE5.4.zip", "Kestrip_v1.4.2_UE5.4.zip", "KestripDesktop_v0.9.1_linux64.zip"}));
  EXPECT_EQ(list.size_of("Kestrip_v1.4.2_UE5.4.zip"), 1234u);
  EXPECT_EQ(list.size_of("Kestrip_v1.5.0_UE5.4.zip"), 0u);
  EXPECT_EQ(list.size_of("kestrip_v1.4.2_ue5.4.zip"), std::nullopt) << "names are matched byte for byte";

  auto seen = b.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, kListPath);
  // Compared as a whole and in order, so an added, dropped or moved header fails here.
  EXPECT_EQ(seen[0].header_names(),
            (std::vector<std::string>{"Host", "apikey", "Authorization", "Content-Type", "Content-Length"}));
  EXPECT_EQ(seen[0].header("apikey"), test::Backend::kApiKey);
  EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + test::Backend::kApiKey);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"prefix":"","limit":1000,"sortBy":{"column":"name","order":"desc"}})");
  EXPECT_EQ(seen[0].body.size(), 68u);
}

TEST(ReleaseList, OnlyTheFirstThousandNamesInDescendingOrder) {
  test::Backend b;
  // Counting from 10000 keeps each number five digits long, so text order equals number order. Of
  // f10000 to f11000 the lowest, f10000, falls outside the limit of 1000.
  for (int i = 0; i < 1001; ++i) b.put("f" + std::to_string(10000 + i), "");
  auto names = list_release_files(b.config()).names;
  ASSERT_EQ(names.size(), 1000u);
  EXPECT_EQ(names.front(), "f11000");
  EXPECT_EQ(names.back(), "f10001");
}

TEST(ReleaseList, AnswersAreReadStrictlyAndItemsWithoutASizeAreListedUnsized) {
  test::Backend b;
  auto config = b.config();
  // A size counts only as a non-negative integer that fits 64 bits: 18446744073709551615 is kept,
  // while one more, "5", -5, 5.5 and 5e2 leave the name listed unsized. Items without a string
  // name are skipped one by one, but trailing text, a byte-order mark or a status of 401, 403 or
  // 500 discards the whole answer.
  struct Case {
    const char* what;
    json::Value route;
    Names names;
    Sizes sizes;
  } cases[] = {
      {"empty array", {{"json", json::Value::array()}}, {}},
      {"metadata null or missing, sizes of the wrong kind",
       {{"body", R"([{"name":"null.zip","metadata":null},{"name":"none.zip"},)"
                 R"({"name":"text.zip","metadata":{"size":"5"}},{"name":"neg.zip","metadata":{"size":-5}},)"
                 R"({"name":"frac.zip","metadata":{"size":5.5}},{"name":"exp.zip","metadata":{"size":5e2}},)"
                 R"({"name":"huge.zip","metadata":{"size":18446744073709551616}},)"
                 R"({"name":"max.zip","metadata":{"size":18446744073709551615}}])"}},
       {"null.zip", "none.zip", "text.zip", "neg.zip", "frac.zip", "exp.zip", "huge.zip", "max.zip"},
       {{"max.zip", 18446744073709551615u}}},
      {"names that are not strings",
       {{"body", R"([{"name":5,"metadata":{"size":1}},{"name":null},{},7,"x",{"name":"ok"}])"}},
       {"ok"}},
      {"an object instead of an array",
       {{"status", 200}, {"json", {{"statusCode", "404"}, {"error", "not_found"}}}},
       {}},
      {"white space after the value", {{"body", "  [{\"name\":\"ws\"}] \r\n\t"}}, {"ws"}},
      {"trailing data", {{"body", R"([{"name":"t"}] x)"}}, {}},
      {"two values", {{"body", R"([{"name":"t"}][])"}}, {}},
      {"byte-order mark", {{"body", "\xEF\xBB\xBF[{\"name\":\"bom\"}]"}}, {}},
      {"not JSON", {{"body", "<html>gateway</html>"}}, {}},
      {"empty body", {{"body", ""}}, {}},
      {"401 with a list", {{"status", 401}, {"body", R"([{"name":"a"}])"}}, {}},
      {"403 with a list", {{"status", 403}, {"body", R"([{"name":"a"}])"}}, {}},
      {"500 from the storage itself", {{"status", 500}}, {}},
      {"399 is still an answer", {{"status", 399}, {"body", R"([{"name":"a"}])"}}, {"a"}},
  };
  for (auto& c : cases) {
    json::Value route = c.route;
    route["path"] = kListPath;
    route["times"] = 1;
    b.route(route);
    const auto list = list_release_files(config);
    EXPECT_EQ(list.names, c.names) << c.what;
    // Only max.zip gets a size in this table. As sizes are remembered, a new case that lists that
    // name without one should not expect it to be unsized.
    EXPECT_EQ(list.sizes, c.sizes) << c.what;
  }
}

TEST(ReleaseList, AFileListedWithoutASizeKeepsTheLastSizeAnAnswerGave) {
  test::Backend b;
  auto config = b.config();
  b.put("a.zip", "12345");
  b.put("b.zip", "1");
  const auto first = list_release_files(config);
  EXPECT_EQ(first.sizes, (Sizes{{"a.zip", 5}, {"b.zip", 1}}));
  b.put("a.zip", "123");
  b.remove("b.zip");
  const auto second = list_release_files(config);
  EXPECT_EQ(second.names, (Names{"a.zip"}));
  EXPECT_EQ(second.sizes, (Sizes{{"a.zip", 3}})) << "a later size wins; only listed files are sized";
  EXPECT_EQ(first.size_of("a.zip"), 5u) << "a list read earlier keeps what its answer said";

  // Listed again without a size: the last size given stands, also for a file that an answer in
  // between did not list; a file never sized has none.
  b.route({{"path", kListPath},
           {"body", R"([{"name":"a.zip"},{"name":"b.zip","metadata":null},{"name":"c.zip"}])"},
           {"times", 1}});
  EXPECT_EQ(list_release_files(config).sizes, (Sizes{{"a.zip", 3}, {"b.zip", 1}}));
  b.route({{"path", kListPath}, {"status", 500}, {"times", 1}});
  const auto failed = list_release_files(config);
  EXPECT_TRUE(failed.empty());
  // The remembered sizes of a.zip and b.zip must not show up here, as sizes go only with listed
  // names.
  EXPECT_TRUE(failed.sizes.empty());
}

TEST(ReleaseList, UnreachableSlowOrCutServersGiveAnEmptyListWithinTheLimit) {
  test::Backend b;
  // With a file in place, an empty result means that the request failed, not that there was
  // nothing to list.
  b.put("a.zip", "1");
  struct Case {
    const char* what;
    json::Value route;  // null: nothing listens at the address
  } cases[] = {
      {"nothing listens", nullptr},
      {"slow past the limit", {{"delay_ms", 5000}}},
      {"stalls in the body", {{"body_size", 100}, {"stall_after", 10}}},
      {"drops the connection", {{"drop", "now"}}},
      {"cut in the body", {{"body", R"([{"name":"a.zip"},{"name":"b.zip"}])"}, {"drop_after", 10}}},
  };
  for (auto& c : cases) {
    auto config = b.config();
    if (c.route.is_null()) {
      config.backend_url = "https://127.0.0.1:1";
    } else {
      json::Value route = c.route;
      route["path"] = kListPath;
      route["times"] = 1;
      b.route(route);
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(list_release_files(config, 400ms).empty()) << c.what;
    // The bound leaves slack above the 400 ms limit yet lies below the 5000 ms delay, so waiting
    // for the slow answer would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.what;
  }
}

TEST(ReleaseList, PublicDownloadAddress) {
  context::BuildConfig config;
  config.backend_url = "https://abc.backend.test";
  EXPECT_EQ(public_download_url(config, "Kestrip_v1.4.2_UE5.4.zip"),
            "https://abc.backend.test/storage/v1/object/public/plugin-releases/Kestrip_v1.4.2_UE5.4.zip");

  // The address is what the storage serves the file under.
  test::Backend b;
  b.put("Kestrip_v1_UE5.zip", "zip!");
  platform::net::Request r;
  r.url = public_download_url(b.config(), "Kestrip_v1_UE5.zip");
  r.ca_file = b.ca_file();
  // The request sets no apikey or Authorization header, so the file has to be served without them.
  auto got = platform::net::fetch(r);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "zip!");
}

}  // namespace
}  // namespace hub::installs
