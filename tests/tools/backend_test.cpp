// The loopback backend itself: the storage behaviour that the program's tests rely on.
#include "support/backend.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "platform/net.h"

namespace hub::test {
namespace {

namespace net = platform::net;

// Posts the body exactly as given, so a case can send text that is not JSON. A refusal such as 401
// still comes back as a response with its status, not as a failed result.
net::NetResult<net::Response> list(Backend& b, std::vector<net::Header> headers, std::string body) {
  net::Request r;
  r.method = "POST";
  r.url = b.url() + "/storage/v1/object/list/plugin-releases";
  r.ca_file = b.ca_file();
  r.headers = std::move(headers);
  r.body = std::move(body);
  return net::fetch(r);
}

// The order matters: the "form body" case below takes the two key headers by index and replaces
// the third.
const std::vector<net::Header> kKeys = {{"apikey", Backend::kApiKey},
                                        {"Authorization", std::string("Bearer ") + Backend::kApiKey},
                                        {"Content-Type", "application/json"}};

TEST(LoopbackBackend, ListsLikeTheStorageAndChecksTheGatewayKeys) {
  Backend b;
  // Each object's content is its own name, so its size is the name's length. The names go in
  // unsorted, so insertion order cannot pass for either sort order.
  for (const char* name : {"b.zip", "a.zip", "c.zip", "x-other.bin"}) b.put(name, name);

  // Descending order is x-other, c, b, a. A limit of 2 must cut after sorting to leave x-other.bin
  // and c.zip.
  auto a = list(b, kKeys, R"({"prefix":"","limit":2,"sortBy":{"column":"name","order":"desc"}})");
  ASSERT_TRUE(a) << a.error().text;
  ASSERT_EQ(a->status, 200);
  auto items = json::parse(a->body);
  ASSERT_TRUE(items && items->is_array());
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0]["name"], "x-other.bin");
  EXPECT_EQ((*items)[1]["name"], "c.zip");
  EXPECT_EQ((*items)[1]["metadata"]["size"], 5);

  auto asc = list(b, kKeys, R"({"prefix":"","limit":1000,"sortBy":{"column":"name","order":"asc"}})");
  ASSERT_TRUE(asc);
  EXPECT_EQ((*json::parse(asc->body))[0]["name"], "a.zip");

  // The 401 cases send a valid JSON body, so only the keys can be refused; the 400 cases send both
  // keys, so only the body or its content type can.
  struct Case {
    const char* what;
    std::vector<net::Header> headers;
    std::string body;
    long status;
  } cases[] = {
      {"no key", {{"Content-Type", "application/json"}}, "{}", 401},
      {"wrong key", {{"apikey", "x"}, {"Authorization", "Bearer x"}, {"Content-Type", "application/json"}}, "{}", 401},
      {"key but no bearer", {{"apikey", Backend::kApiKey}, {"Content-Type", "application/json"}}, "{}", 401},
      {"not JSON", kKeys, "prefix=", 400},
      {"form body", {kKeys[0], kKeys[1], {"Content-Type", "text/plain"}}, "{}", 400},
  };
  for (const auto& c : cases) {
    auto r = list(b, c.headers, c.body);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
  }
}

TEST(LoopbackBackend, ServesBinaryObjectsWithRanges) {
  Backend b;
  // The explicit length is needed because the first byte is NUL, where a plain C string would end.
  std::string bytes("\x00\xff\x80zip\x01", 7);
  b.put("bin.zip", bytes);
  net::Request r;
  r.url = b.public_url("bin.zip");
  r.ca_file = b.ca_file();
  auto whole = net::fetch(r);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body, bytes);

  // A suffix range asks for the last two of the seven bytes, offsets 5 and 6.
  r.headers = {{"Range", "bytes=-2"}};
  auto suffix = net::fetch(r);
  ASSERT_TRUE(suffix);
  EXPECT_EQ(suffix->status, 206);
  EXPECT_EQ(suffix->body, bytes.substr(5));
  EXPECT_EQ(*suffix->header("Content-Range"), "bytes 5-6/7");

  // Offset 7 is one past the last byte, so no part of the range can be served.
  r.headers = {net::range_from(7)};
  auto past = net::fetch(r);
  ASSERT_TRUE(past);
  EXPECT_EQ(past->status, 416);
}

}  // namespace
}  // namespace hub::test
