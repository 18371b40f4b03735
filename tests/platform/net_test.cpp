/*
 * Runs fetch, stream and stream_to_file against a local https backend that each test makes for
 * itself and fills with routes and stored objects before the request that needs them. Requests
 * start from get(), which points them at that backend and its CA, and a test then changes the
 * fields it is about. Results are checked from both ends: what the client call returned, and what
 * the backend recorded in requests(). The client reports a failure as a NetError with a kind,
 * while an HTTP error status still counts as an answer.
 */
#include "platform/net.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/fs.h"
#include "support/backend.h"
#include "support/temp_root.h"

namespace hub::platform::net {
namespace {

using namespace std::chrono_literals;
using Kind = NetError::Kind;

// The CA file is what lets the backend's certificate verify; without it the fetch ends in
// Kind::tls. Tests that aim elsewhere overwrite url afterwards and keep the rest.
Request get(const test::Backend& b, const std::string& path) {
  Request r;
  r.url = b.url() + path;
  r.ca_file = b.ca_file();
  return r;
}

TEST(Net, SendsMethodHeadersInOrderAndBodyAndNothingElseOfItsOwn) {
  test::Backend b;
  // The route is matched on the path alone: the request below adds "?x=1" and still gets this
  // answer.
  b.route({{"method", "POST"}, {"path", "/echo"}, {"status", 201}, {"body", "made"}, {"headers", {{"X-One", "1"}}}});
  Request r = get(b, "/echo?x=1");
  r.method = "POST";
  r.headers = {{"apikey", "k"}, {"Authorization", "Bearer k"}, {"Content-Type", "application/json"}};
  r.body = R"({"a":1})";
  auto a = fetch(r);
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_EQ(a->status, 201);
  EXPECT_EQ(a->body, "made");
  // Header lookup ignores case: the backend sends "X-One" and "x-one" finds it.
  ASSERT_TRUE(a->header("x-one"));
  EXPECT_EQ(*a->header("x-one"), "1");

  // A GET and a POST without a body carry only what the caller gave.
  Request plain = get(b, "/plain");
  // No route is set for /plain or /empty, so these two check only that an answer comes, not its
  // status.
  ASSERT_TRUE(fetch(plain));
  Request empty_post = get(b, "/empty");
  empty_post.method = "POST";
  ASSERT_TRUE(fetch(empty_post));

  auto seen = b.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/echo?x=1");
  // The whole list is compared, so any header the client added by itself, such as a default Accept
  // or User-Agent, would fail here. Content-Length follows from the body and comes after the
  // caller's own headers.
  EXPECT_EQ(seen[0].header_names(),
            (std::vector<std::string>{"Host", "apikey", "Authorization", "Content-Type", "Content-Length"}));
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[1].header_names(), (std::vector<std::string>{"Host"}));
  EXPECT_EQ(seen[2].method, "POST");
  // A POST with no body still announces a length of zero, so the server need not wait for one.
  EXPECT_EQ(seen[2].header_names(), (std::vector<std::string>{"Host", "Content-Length"}));
  EXPECT_EQ(seen[2].header("Content-Length"), "0");
}

TEST(Net, ErrorStatusesAreAnswersWithTheirBodies) {
  test::Backend b;
  auto a = fetch(get(b, "/storage/v1/object/public/plugin-releases/none.zip"));
  // A 404 arrives on the success side, so callers must look at status before they use the body.
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_EQ(a->status, 404);
  EXPECT_NE(a->body.find("not_found"), std::string::npos);
}

TEST(Net, VerifiesTheServerAndFetchesOnlyHttps) {
  test::Backend b;
  b.put("a.zip", "hello");
  Request untrusted = get(b, "/storage/v1/object/public/plugin-releases/a.zip");
  untrusted.ca_file.clear();  // the system's store does not know the run's CA
  auto a = fetch(untrusted);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, Kind::tls) << a.error().text;

  Request plain = get(b, "");
  plain.url = "http://127.0.0.1:1/";
  auto p = fetch(plain);
  ASSERT_FALSE(p);
  // Port 1 is also the "nothing listens" case below, which gives Kind::connect. Another kind here
  // shows that the scheme was refused before a connection was tried.
  EXPECT_NE(p.error().kind, Kind::connect) << "http:// must be refused before any connection: " << p.error().text;
  // This covers the untrusted fetch: verification failed before the request itself was sent.
  EXPECT_TRUE(b.requests().empty());
}

TEST(Net, FailuresOfTheConnectionAndTheLimits) {
  test::Backend b;
  // The answer is held back for 5 s, longer than the 3 s the case allows, so only the 300 ms limit
  // can end it in time.
  b.route({{"path", "/slow"}, {"delay_ms", 5000}, {"body", "late"}});
  b.route({{"path", "/stall"}, {"body_size", 1000}, {"stall_after", 10}});
  b.route({{"path", "/drop"}, {"drop", "now"}});
  b.route({{"path", "/cut"}, {"body_size", 1000}, {"drop_after", 600}});

  // One transfer that must fail: where it goes, the limits it runs under, the kind of error
  // expected and the longest it may take.
  struct Case {
    const char* what;
    std::string url;
    Limits limits;
    Kind kind;
    std::chrono::milliseconds within;
  };
  // The stalled route sends 10 of 1000 bytes and then goes quiet, so it stays under the speed
  // floor for the full second and ends as a timeout. The cut route closes after 600 of 1000 bytes,
  // and a body that short must be an error, not a partial answer.
  const Case cases[] = {
      {"nothing listens", "https://127.0.0.1:1/", {}, Kind::connect, 5s},
      {"total limit", b.url() + "/slow", {.total = 300ms}, Kind::timeout, 3s},
      {"low-speed abort", b.url() + "/stall", {.low_speed = LowSpeed{1000, 1s}}, Kind::timeout, 4s},
      {"dropped before an answer", b.url() + "/drop", {}, Kind::other, 5s},
      {"cut in the body", b.url() + "/cut", {}, Kind::other, 5s},
  };
  for (const auto& c : cases) {
    // Only the CA file is wanted from get(); the address is replaced because the first case does
    // not go to the backend.
    Request r = get(b, "");
    r.url = c.url;
    r.limits = c.limits;
    auto start = std::chrono::steady_clock::now();
    auto a = fetch(r);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(a) << c.what;
    EXPECT_EQ(a.error().kind, c.kind) << c.what << ": " << a.error().text;
    EXPECT_FALSE(a.error().text.empty()) << c.what;
    EXPECT_LT(took, c.within) << c.what;
  }
}

TEST(Net, BodyCapAndRange) {
  test::Backend b;
  b.put("ten.bin", "0123456789");
  Request r = get(b, "/storage/v1/object/public/plugin-releases/ten.bin");
  // The cap is inclusive: a body of ten bytes passes with 10 and fails with 9.
  r.max_body = 10;
  auto whole = fetch(r);
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(whole->body, "0123456789");

  r.max_body = 9;
  auto capped = fetch(r);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, Kind::too_large);
  // The status had already arrived when the cap was hit, so the error carries it along.
  EXPECT_EQ(capped.error().status, 200);

  r.max_body = kDefaultMaxBody;
  // Offset 7 of ten bytes leaves offsets 7, 8 and 9, hence "789" and a 206.
  r.headers = {range_from(7)};
  auto tail = fetch(r);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, "789");
  EXPECT_EQ(b.requests().back().header("Range"), "bytes=7-");
}

TEST(Net, StreamHandlersSeeTheHeadFirstAndCanStopAtAnyPoint) {
  test::Backend b;
  b.put_size("big.bin", 3u << 20);
  b.route({{"path", "/stall"}, {"body_size", 1000}, {"stall_after", 100}});
  const std::string big = "/storage/v1/object/public/plugin-releases/big.bin";

  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> announced;
  Handlers h;
  h.on_head = [&](const Response& head) {
    // on_head has to run before on_body has added anything.
    EXPECT_EQ(bytes, 0u);
    announced =
        head.header("Content-Length") ? std::optional(std::stoull(*head.header("Content-Length"))) : std::nullopt;
    return true;
  };
  h.on_body = [&](std::string_view chunk) {
    bytes += chunk.size();
    return true;
  };
  auto all = stream(get(b, big), h);
  ASSERT_TRUE(all) << all.error().text;
  EXPECT_EQ(all->status, 200);
  // The body went to on_body, so the returned Response holds none of it.
  EXPECT_TRUE(all->body.empty());
  EXPECT_EQ(bytes, 3u << 20);
  EXPECT_EQ(announced, 3u << 20);

  // Refused at the head: no byte of the body is delivered.
  bytes = 0;
  Handlers refuse;
  refuse.on_head = [](const Response&) { return false; };
  // The copied handler still adds to the same counter, so a zero below proves that it was not
  // called with data.
  refuse.on_body = h.on_body;
  auto r = stream(get(b, big), refuse);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::stopped);
  EXPECT_EQ(bytes, 0u);

  // Canceled while nothing arrives: the progress callback still runs.
  Handlers cancel;
  auto start = std::chrono::steady_clock::now();
  // Returning true lets the transfer go on. It turns false once the 100 bytes that the route sends
  // are in and 200 ms have passed.
  cancel.on_progress = [&](const Progress& p) {
    return !(p.received >= 100 && std::chrono::steady_clock::now() - start > 200ms);
  };
  auto c = stream(get(b, "/stall"), cancel);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, Kind::stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Net, StreamsToAFileAndResumesByAppending) {
  test::TempRoot root;
  test::Backend b;
  b.put("ten.bin", "0123456789");
  const std::string path = "/storage/v1/object/public/plugin-releases/ten.bin";
  const auto file = root / "out.bin";

  Request head_only = get(b, path);
  // Both ends of a range count, so 0-3 is four bytes, and the resume below starts at offset 4.
  head_only.headers = {{"Range", "bytes=0-3"}};
  ASSERT_TRUE(stream_to_file(head_only, file, FileMode::truncate));
  EXPECT_EQ(test::read_text(file), "0123");

  Request rest = get(b, path);
  rest.headers = {range_from(4)};
  auto r = stream_to_file(rest, file, FileMode::append);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(test::read_text(file), "0123456789");

  // An answer refused at its head leaves the file alone.
  Handlers refuse;
  // The request still carries its Range, so the answer is a 206 and this handler turns it down.
  // The mode is truncate, yet the old content survives: the file may be emptied only after the
  // head is accepted.
  refuse.on_head = [](const Response& h) { return h.status == 200; };
  ASSERT_FALSE(stream_to_file(rest, file, FileMode::truncate, refuse));
  EXPECT_EQ(test::read_text(file), "0123456789");

  // A file that cannot be written fails the transfer with the system's text.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write), .under = file, .error = ENOSPC});
  auto w = stream_to_file(get(b, path), file, FileMode::truncate);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, Kind::write);
  // ENOSPC is 28 on Linux.
  EXPECT_NE(w.error().text.find("os error 28"), std::string::npos) << w.error().text;
}

// A repeatable request keeps its connection for the next one, and reads every length as any other
// request does: one it cannot read is no length, and the body ends with the connection.
TEST(Net, ARepeatableRequestKeepsItsConnectionAndReadsLengthsAlike) {
  test::Backend b;
  auto list = [&](const std::string& path) {
    Request r = get(b, path);
    r.method = "POST";
    r.body = "{}";
    // Lets the request be sent a second time, which the cases with two arrivals below depend on.
    r.repeatable = true;
    return r;
  };
  b.route({{"path", "/list"}, {"body", "[1,2,3]"}});
  for (int i = 0; i < 3; ++i) {
    auto a = fetch(list("/list"));
    ASSERT_TRUE(a) << a.error().text;
    EXPECT_EQ(a->body, "[1,2,3]");
  }
  auto seen = b.requests();
  ASSERT_EQ(seen.size(), 3u);
  // The peer port is the client's end of the connection, so equal ports mean that the connection
  // was reused.
  EXPECT_EQ(seen[1].peer_port, seen[0].peer_port);
  EXPECT_EQ(seen[2].peer_port, seen[0].peer_port);
  EXPECT_EQ(seen[2].body, "{}");
  // Any other request makes a connection of its own, as it ends it.
  ASSERT_TRUE(fetch(get(b, "/list")));
  EXPECT_NE(b.requests().back().peer_port, seen[0].peer_port);

  struct Case {
    // A JSON value, so that a case can give the length as a number or as text that is not a plain
    // number.
    json::Value length;
    std::size_t body;  // bytes answered
    std::size_t sent;  // times the request reached the server
  };
  // The body is 1000 bytes throughout. A length of 600 ends the answer there and "+1000" is read
  // as 1000, but "12a" is no length: the request goes out twice and the whole 1000 bytes are
  // returned.
  const Case cases[] = {
      {1000, 1000, 1}, {"+1000", 1000, 1}, {600, 600, 1},           {"12a", 1000, 2}, {"1e3", 1000, 2},
      {"-1", 1000, 2}, {"0x3e8", 1000, 2}, {"1000 bytes", 1000, 2}, {0, 0, 1},
  };
  for (const auto& c : cases) {
    // Drops the previous round's route for /len, which has another length; the requests are
    // cleared so that the count below starts at zero.
    b.control({{"op", "routes_clear"}});
    b.clear_requests();
    b.route({{"path", "/len"}, {"body_size", 1000}, {"content_length", c.length}});
    auto a = fetch(list("/len"));
    ASSERT_TRUE(a) << c.length.dump() << ": " << a.error().text;
    EXPECT_EQ(a->body.size(), c.body) << c.length.dump();
    EXPECT_EQ(b.requests().size(), c.sent) << c.length.dump();
    // Whatever the last answer left on its connection, the next request reads its own answer.
    b.route({{"path", "/list"}, {"body", "[1,2,3]"}});
    // After the length of 600, for example, 400 bytes were sent beyond the answer's end, and they
    // must not be taken for the start of this one.
    auto next = fetch(list("/list"));
    ASSERT_TRUE(next) << c.length.dump() << ": " << next.error().text;
    EXPECT_EQ(next->body, "[1,2,3]") << c.length.dump();
  }
}

TEST(Net, HonoursTheProxyVariables) {
  test::Backend b;
  b.put("a.zip", "through the proxy");
  const std::string proxy = b.start_proxy();
  test::EnvGuard env;
  for (const char* name : {"no_proxy", "NO_PROXY"}) env.unset(name);
  env.set("https_proxy", proxy);
  auto a = fetch(get(b, "/storage/v1/object/public/plugin-releases/a.zip"));
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_EQ(a->body, "through the proxy");
  // The last colon is the one before the port; the first belongs to "https:".
  auto port = b.url().substr(b.url().rfind(':') + 1);
  // Exactly one target in host:port form shows that the fetch went through the proxy, and did so
  // once.
  EXPECT_EQ(b.proxied_targets(), (std::vector<std::string>{"127.0.0.1:" + port}));
}

}  // namespace
}  // namespace hub::platform::net
