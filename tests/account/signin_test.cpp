/*
 * Plays the browser against a real sign-in over loopback sockets. `SignInRun` starts `sign_in` on
 * its own thread with an opener that records the address, takes the state and the port from that
 * address, and lets the test post callbacks to the port. A test then compares the raw answer on
 * the socket, the text `sign_in` ended with and the token files in the sandbox. The address
 * builder, the error texts and the head parser are also called directly. The sign-in job and its
 * timing are shared by the whole process, so tests put the timing back to nullopt when they are
 * done.
 */
#include "account/signin.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <regex>
#include <thread>

#include "account/state.h"
#include "account/token_store.h"
#include "platform/fs.h"
#include "platform/loopback.h"
#include "platform/random.h"
#include "support/browser_client.h"
#include "support/harness.h"
#include "support/temp_root.h"
#include "support/tokens.h"

namespace hub::account {
namespace {

using namespace std::chrono_literals;
namespace fs = platform::fs;
using Outcome = std::expected<void, SignInError>;

// Serves both as the site handed to `sign_in` and as the default Origin header of a callback; its
// host, `site.test`, is what the expected error texts name.
constexpr const char* kOrigin = "https://site.test";

// Short waits keep the tests quick: a stalled connection is given up after 400 ms. The limit of 60
// s is long on purpose, so that it does not end a sign-in while a test is still talking to it.
SignInTiming test_timing() {
  SignInTiming t;
  t.first_port = test::free_port_range();
  t.poll = 5ms;
  t.connection_deadline = 400ms;
  t.limit = 60s;
  return t;
}

std::string outcome_text(const Outcome& o) { return o ? "" : sign_in_error_text(o.error(), kOrigin); }

// One sign-in waiting on a thread of its own, with the address it opened.
class SignInRun {
 public:
  // Returns once the address has been opened or the sign-in has ended, and after about 4 s (2000
  // waits of 2 ms) at the latest. If no address of the expected shape came, `port` stays 0, which
  // is why tests check it before they connect.
  explicit SignInRun(std::optional<std::string> lang = std::nullopt, SignInTiming timing = test_timing())
      : m_timing(timing) {
    // Has to come before the thread starts, since the sign-in is to run with this timing.
    set_sign_in_timing_for_testing(m_timing);
    m_result = std::async(std::launch::async, [this, lang] { return sign_in(lang, kOrigin, opener); });
    for (int i = 0; i < 2000 && opener.opened().empty(); ++i) {
      // A sign-in that already failed will not open an address any more, so there is no point in
      // waiting out the loop.
      if (m_result.wait_for(0ms) == std::future_status::ready) break;
      std::this_thread::sleep_for(2ms);
    }
    if (opener.opened().empty()) return;
    address = opener.opened().front();
    std::smatch m;
    // The state must be 32 lower-case hex digits and the parameters must stand in this order. An
    // address that differs leaves `state` empty and `port` at 0.
    static const std::regex shape(R"(^https://site\.test/auth/hub\?state=([0-9a-f]{32})&port=([0-9]+)(&lang=.*)?$)");
    if (std::regex_match(address, m, shape)) {
      state = m[1];
      port = static_cast<std::uint16_t>(std::stoi(m[2]));
    }
  }
  // The future is valid until `finish` has taken its result, so this branch serves tests that
  // stopped early at a failed ASSERT. Without the cancel, waiting for the thread could last until
  // the sign-in's own limit of 60 s. The timing is reset last, when the thread no longer runs.
  ~SignInRun() {
    if (m_result.valid()) {
      sign_in_job().request_cancel();
      m_result.wait();
    }
    set_sign_in_timing_for_testing(std::nullopt);
  }

  // A wait of 0 ms asks for the state of the thread without blocking.
  bool waiting() { return m_result.valid() && m_result.wait_for(0ms) == std::future_status::timeout; }
  // The answer sign_in gave: "" for success, else its text.
  std::string finish() {
    // The cap turns a sign-in that hangs into a failed comparison instead of a test that hangs.
    // The `get` below uses the future up, so a run's result can be fetched once; after "<still
    // waiting>" the future is still valid and the destructor cancels the sign-in.
    if (m_result.wait_for(20s) != std::future_status::ready) return "<still waiting>";
    return outcome_text(m_result.get());
  }
  // Starts from a complete, correct answer whose `user_id` matches the subject of its token.
  // `fields` then replaces or adds members, so a case names just what it wants to be different.
  std::string callback(json::Value fields) const {
    json::Value body = {{"state", state},
                        {"access_token", test::access_token_for("user-1")},
                        {"refresh_token", "refresh-1"},
                        {"user_id", "user-1"}};
    for (auto& [k, v] : fields.items()) body[k] = v;
    return json::dump(body);
  }
  std::string post(json::Value fields = json::Value::object(), std::string_view origin = kOrigin) const {
    return test::callback_post(callback(std::move(fields)), origin);
  }

  // The sandbox and the opener are declared before `m_result`, so they exist before the sign-in
  // thread starts and are destroyed after its future.
  test::Sandbox box;
  test::RecordingOpener opener;
  std::string address;
  std::string state;
  std::uint16_t port = 0;

 private:
  SignInTiming m_timing;
  std::future<Outcome> m_result;
};

// One of the two files is enough to count, so a pair stored halfway is noticed too.
bool stored_anything(const test::Sandbox& box) {
  return fs::exists(box.local_app_data() / "Kestrip" / "SignIn" / kAccessFile) ||
         fs::exists(box.local_app_data() / "Kestrip" / "SignIn" / kRefreshFile);
}

// Builds the full answer byte for byte, header order included. The length comes from the body: 0
// for the 204 answer, 12 for `{"ok":false}`. The allowed origin stays the site's even when the
// request named another one.
std::string cors_answer(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nAccess-Control-Allow-Origin: https://site.test\r\nAccess-Control-Allow-Methods: POST\r\n"
         "Access-Control-Allow-Headers: content-type\r\nAccess-Control-Allow-Private-Network: true\r\n"
         "Connection: close\r\n\r\n" +
         std::string(body);
}

TEST(SignInAddress, CarriesTheStateThePortAndOnlyALowerCaseTwoLetterLanguage) {
  const std::string base = "https://site.test/auth/hub?state=0123abcd&port=19323";
  // A language that is not exactly two lower-case letters is left out rather than corrected: "EN"
  // does not become "en", and "pt-BR" is not cut to "pt".
  struct Case {
    std::optional<std::string> lang;
    std::string suffix;
  } cases[] = {{"de", "&lang=de"}, {"EN", ""}, {"pt-BR", ""},      {"d", ""},
               {"deu", ""},        {"", ""},   {std::nullopt, ""}, {"d3", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(sign_in_address(kOrigin, "0123abcd", 19323, c.lang), base + c.suffix) << c.lang.value_or("<none>");
}

TEST(SignInAddress, TheSiteHostIsTheOriginWithoutSchemeAndPort) {
  EXPECT_EQ(site_host("https://site.test"), "site.test");
  EXPECT_EQ(site_host("https://127.0.0.1:8443"), "127.0.0.1");
  // The host in the text comes from the origin passed in, so another site gives another name.
  EXPECT_EQ(sign_in_error_text({SignInError::Kind::Incomplete, {}}, "https://skarnel.example"),
            "skarnel.example sent an incomplete answer.");
  EXPECT_EQ(sign_in_error_text({SignInError::Kind::NotReady, "address in use"}, kOrigin),
            "The Hub could not get ready for the sign-in (address in use).");
}

TEST(CallbackHead, ReadsTheRequestLineAndTheFirstLengthAndOrigin) {
  // One request with many oddities: the query is cut from the path, header names match in either
  // case, and blanks around the name and the value are dropped. The first of two equal names wins,
  // hence 42 and not 7. The line without a colon is skipped, which leaves five headers, the
  // repeated ones included.
  auto r = parse_callback_head(
      "POST /auth-callback?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n content-LENGTH :  +42 \r\nno colon line\r\n"
      "ORIGIN: https://site.test\r\nOrigin: https://evil.test\r\nContent-Length: 7\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->path, "/auth-callback");
  EXPECT_EQ(r->content_length, 42u);
  EXPECT_EQ(r->origin, "https://site.test");
  EXPECT_EQ(r->headers.size(), 5u);

  auto doubled = parse_callback_head("POST  /auth-callback HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(doubled);
  EXPECT_EQ(doubled->path, "") << "two spaces give an empty target";
  // A request line without a target gives no head at all, unlike the doubled space above, which
  // gives an empty one.
  EXPECT_FALSE(parse_callback_head("GARBAGE\r\n\r\n"));
  EXPECT_FALSE(parse_callback_head("\r\n\r\n"));
  // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, the bytes EF BF BD, instead of
  // making the head unreadable.
  auto lossy = parse_callback_head("P\xffST /a HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(lossy);
  EXPECT_EQ(lossy->method, "P\xef\xbf\xbdST");
}

TEST(CallbackHead, AContentLengthThatCannotBeReadCountsAsNone) {
  struct Case {
    const char* value;
    std::uint64_t length;
  } cases[] = {{"42", 42}, {"+42", 42}, {"007", 7}, {"4 2", 0}, {"-1", 0}, {"", 0}, {"12a", 0}, {"1e3", 0}};
  // A bad length does not make the head fail; it reads as 0, so the body counts as empty. Leading
  // zeros are plain decimal, "007" being 7, and a minus sign or an exponent is not a number here.
  for (const auto& c : cases) {
    auto head =
        parse_callback_head(std::string("POST /auth-callback HTTP/1.1\r\nContent-Length: ") + c.value + "\r\n\r\n");
    ASSERT_TRUE(head) << c.value;
    EXPECT_EQ(head->content_length, c.length) << c.value;
  }
}

TEST(SignInListener, AnswersWhatIsNotTheCallbackAndGoesOnWaitingUntilItComes) {
  // One sign-in takes every request below in turn. That is the point of the test: a request that
  // is not the right callback must leave the same listener open for the next one.
  SignInRun run;
  ASSERT_NE(run.port, 0) << run.address;
  // Changes the first digit and keeps the length: '0' becomes '1', every other digit becomes '0'.
  // The origin is foreign as well, and the expected `invalid_state` shows that the state is judged
  // before the origin.
  const std::string foreign_wrong_state =
      run.post({{"state", (run.state[0] == '0' ? "1" : "0") + run.state.substr(1)}}, "https://evil.test");
  std::string upper = run.state;
  // `toupper` is undefined for negative values, which a plain `char` may hold, hence the cast.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string upper_state = run.post({{"state", upper}});
  // The right state plus one more digit, 33 in all; a comparison of just the first 32 would let it
  // through.
  const std::string long_state = run.post({{"state", run.state + "0"}});
  const std::string wrong_state_body = run.callback({{"state", "nope"}});
  struct Case {
    std::string request;
    std::string answer;  // "" when the connection is closed without one
    const char* why;
  } cases[] = {
      {"OPTIONS /anything HTTP/1.1\r\nOrigin: https://site.test\r\n\r\n", cors_answer("204 No Content", ""),
       "a preflight to any path"},
      {"post /auth-callback HTTP/1.1\r\n\r\n", cors_answer("404 Not Found", R"({"ok":false})"), "lower-case method"},
      {"GET /auth-callback HTTP/1.1\r\n\r\n", cors_answer("404 Not Found", R"({"ok":false})"), "GET"},
      {test::callback_post(run.callback({}), kOrigin, "/auth-callbackx"),
       cors_answer("404 Not Found", R"({"ok":false})"), "another path"},
      {test::callback_post("{not json", kOrigin, "/auth-callback?from=site"),
       cors_answer("400 Bad Request", R"({"ok":false,"error":"invalid_json"})"), "a query is fine, the body is not"},
      {foreign_wrong_state, cors_answer("400 Bad Request", R"({"ok":false,"error":"invalid_state"})"),
       "wrong state from a foreign origin"},
      {upper_state, cors_answer("400 Bad Request", R"({"ok":false,"error":"invalid_state"})"), "state in capitals"},
      {long_state, cors_answer("400 Bad Request", R"({"ok":false,"error":"invalid_state"})"), "a longer state"},
      {"POST /auth-callback HTTP/1.1\r\nContent-Length: +" + std::to_string(wrong_state_body.size()) + "\r\n\r\n" +
           wrong_state_body,
       cors_answer("400 Bad Request", R"({"ok":false,"error":"invalid_state"})"), "a '+' before the length"},
      {"POST /auth-callback HTTP/1.1\r\nContent-Length: 4 2\r\n\r\n" + run.callback({}),
       cors_answer("400 Bad Request", R"({"ok":false,"error":"invalid_json"})"), "a length with a space counts 0"},
      {"POST /auth-callback HTTP/1.1\r\n\r\n" + run.callback({}),
       cors_answer("400 Bad Request", R"({"ok":false,"error":"invalid_json"})"), "no length counts 0"},
      {"POST /auth-callback HTTP/1.1\r\nContent-Length: 70000\r\n\r\n", "", "a body over 64 KiB"},
      {"POST /auth-callback HTTP/1.1\r\nX-Fill: " + std::string(17000, 'a'), "", "a head over 16 KiB"},
      {"GARBAGE\r\n\r\n", "", "no target"},
      {"POST /auth-callback HTTP/1.1\r\nContent-Length: 10\r\n", "", "a head that never ends (the deadline)"},
      {"POST /auth-callback HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"a\"", "", "a body that stalls (the deadline)"},
  };
  for (const auto& c : cases) {
    // The whole answer is compared, not just its status. The last two cases send too little and
    // keep the connection open, so each lasts until the 400 ms deadline.
    EXPECT_EQ(test::exchange(run.port, c.request), c.answer) << c.why;
    ASSERT_TRUE(run.waiting()) << c.why;
  }
  // Early closes: before anything, and in the middle of a head.
  EXPECT_EQ(test::exchange(run.port, test::Exchange{"", true}), "");
  EXPECT_EQ(test::exchange(run.port, test::Exchange{"POST /auth-cal", true}), "");
  // Checked before the good callback, while the folder must still be empty.
  EXPECT_FALSE(stored_anything(run.box));

  // The callback, with bytes after its body that the length does not cover.
  const std::string access = test::access_token_for("user-1", {{"email", "a@b.c"}});
  // An extra claim makes this token differ from the default one, so the comparison with the stored
  // file shows that the posted token was kept unchanged.
  std::string good = run.post({{"access_token", access}});
  // Reading stops where Content-Length says, so the junk neither spoils the JSON nor changes the
  // answer.
  EXPECT_EQ(test::exchange(run.port, good + "trailing junk"), cors_answer("200 OK", R"({"ok":true})"));
  EXPECT_EQ(run.finish(), "");
  auto folder = run.box.local_app_data() / "Kestrip" / "SignIn";
  EXPECT_EQ(read_protected_token(folder / kAccessFile), access);
  EXPECT_EQ(read_protected_token(folder / kRefreshFile), "refresh-1");
  EXPECT_EQ(test::exchange(run.port, "OPTIONS / HTTP/1.1\r\n\r\n"), "<no connection>") << "the listener is closed";
  EXPECT_FALSE(sign_in_job().running());
}

TEST(SignInListener, AFloodOfBrokenConnectionsDoesNotKeepTheCallbackOut) {
  SignInTiming timing = test_timing();
  // Eight of the flood's connections stall. Even served one after the other they take about 1.6 s
  // (8 times 200 ms), well inside the 30 s the callback below is given.
  timing.connection_deadline = 200ms;
  SignInRun run(std::nullopt, timing);
  ASSERT_NE(run.port, 0);
  // Every connection of the flood stays open while the callback arrives behind them: the ones that
  // stall hold the listener until their deadline, the others are closed as soon as they are read.
  static const std::string big(70000, 'x');
  const std::string stalls[] = {
      "\x16\x03\x01 garbage",                                              // no head ever ends
      "POST /auth-callback HTTP/1.1\r\nContent-Length: 10\r\n",            // a head that stops
      "POST /auth-callback HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"a\"",  // a body that stops
      "",                                                                  // nothing at all
  };
  // Both pass a limit and need no deadline: the first announces a body far over 64 KiB, the second
  // sends 70000 bytes without ending its head, which may have 16 KiB.
  const std::string breaks[] = {"POST /auth-callback HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", big};
  // Holding the connections here keeps all twelve (two rounds of four stalls and two breaks) open
  // until the end of the test.
  std::vector<test::HeldConnection> flood;
  for (int round = 0; round < 2; ++round) {
    for (const auto& bytes : stalls) flood.emplace_back(run.port, bytes);
    for (const auto& bytes : breaks) flood.emplace_back(run.port, bytes);
  }
  for (const auto& c : flood) ASSERT_TRUE(c.connected());
  ASSERT_TRUE(run.waiting());

  const auto answer = test::parse_answer(test::exchange(run.port, test::Exchange{run.post(), false, 30s}));
  EXPECT_EQ(answer.status, "200 OK");
  EXPECT_EQ(run.finish(), "");
  // The listener closed each of them without an answer; none was left for the callback's sake.
  for (auto& c : flood) EXPECT_EQ(c.answer(5s), "");
}

TEST(SignInListener, TheRightStateWithAFaultEndsTheSignInAndStoresNothing) {
  // A token with an expiry but no subject, so there is nothing to compare `user_id` with.
  const std::string no_sub = test::unsigned_jwt({{"exp", test::unix_now() + 3600}});
  struct Case {
    json::Value fields;
    // Nullopt and "" differ: nullopt takes the site's origin, while "" is passed on as it is and
    // must be refused.
    std::optional<std::string> origin;  // default: the site's
    std::string status;
    std::string body;
    std::string text;
  } cases[] = {
      {json::Value::object(), "", "403 Forbidden", R"({"ok":false,"error":"origin"})",
       "The browser's answer did not say it came from site.test, so the Hub did not accept it. You can sign in from "
       "the Kestrip panel in Unreal instead."},
      {json::Value::object(), "https://SITE.test", "403 Forbidden", R"({"ok":false,"error":"origin"})",
       "The browser's answer did not say it came from site.test, so the Hub did not accept it. You can sign in from "
       "the Kestrip panel in Unreal instead."},
      {{{"refresh_token", ""}},
       std::nullopt,
       "400 Bad Request",
       R"({"ok":false,"error":"missing_token"})",
       "site.test sent an incomplete answer."},
      {{{"user_id", 7}},
       std::nullopt,
       "400 Bad Request",
       R"({"ok":false,"error":"missing_token"})",
       "site.test sent an incomplete answer."},
      {{{"user_id", "USER-1"}},
       std::nullopt,
       "400 Bad Request",
       R"({"ok":false,"error":"mismatch"})",
       "site.test sent an answer the Hub could not read."},
      {{{"access_token", no_sub}},
       std::nullopt,
       "400 Bad Request",
       R"({"ok":false,"error":"mismatch"})",
       "site.test sent an answer the Hub could not read."},
      {{{"access_token", "not-a-jwt"}},
       std::nullopt,
       "400 Bad Request",
       R"({"ok":false,"error":"mismatch"})",
       "site.test sent an answer the Hub could not read."},
  };
  // Each case needs a sign-in of its own, because a fault that comes with the right state ends it.
  // With a wrong state the listener would go on waiting instead.
  for (const auto& c : cases) {
    SignInRun run;
    ASSERT_NE(run.port, 0);
    auto answer = test::parse_answer(test::exchange(run.port, run.post(c.fields, c.origin.value_or(kOrigin))));
    EXPECT_EQ(answer.status, c.status) << c.text;
    EXPECT_EQ(answer.body, c.body) << c.text;
    EXPECT_EQ(run.finish(), c.text);
    EXPECT_FALSE(stored_anything(run.box)) << c.text;
  }
}

TEST(SignInListener, AStoreFailureIsA500AndTheStoresOwnText) {
  SignInRun run;
  ASSERT_NE(run.port, 0);
  // Makes creating the sign-in folder fail, so a correct callback gets as far as storing and stops
  // there. The 500 answer shows that the browser hears the outcome of the store, not just that its
  // answer was accepted.
  int id = fs::add_fault(
      {.ops = static_cast<unsigned>(fs::Op::create_dir), .under = run.box.local_app_data() / "Kestrip" / "SignIn"});
  auto answer = test::parse_answer(test::exchange(run.port, run.post()));
  fs::remove_fault(id);
  EXPECT_EQ(answer.status, "500 Internal Server Error");
  EXPECT_EQ(answer.body, R"({"ok":false,"error":"store"})");
  EXPECT_EQ(run.finish(), "Could not create the Kestrip sign-in folder (permission denied).");
}

TEST(SignInListener, ABodyCutShortByTheBrowserIsAnsweredOnWhatArrived) {
  SignInRun run;
  ASSERT_NE(run.port, 0);
  std::string body = run.callback({});
  // Promises 100 bytes more than it sends. The client then closes its side, so the reader sees the
  // end of the input instead of a stall, and the complete JSON that arrived is accepted.
  std::string request = "POST /auth-callback HTTP/1.1\r\nOrigin: https://site.test\r\nContent-Length: " +
                        std::to_string(body.size() + 100) + "\r\n\r\n" + body;
  EXPECT_EQ(test::parse_answer(test::exchange(run.port, test::Exchange{request, true})).status, "200 OK");
  EXPECT_EQ(run.finish(), "");
}

TEST(SignIn, ACancelBeforeTheSignInHasNoEffectAndOneWhileItWaitsEndsIt) {
  // No sign-in is running yet. The request stays set until the next one begins, and beginning
  // clears it.
  sign_in_job().request_cancel();
  SignInRun run;
  ASSERT_NE(run.port, 0);
  // Ten poll intervals of 5 ms, enough for a leftover cancel to show.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(run.waiting()) << "the earlier cancel was cleared";
  sign_in_job().request_cancel();
  EXPECT_EQ(run.finish(), "canceled");
  EXPECT_FALSE(sign_in_job().running());
}

TEST(SignIn, ACancelDuringAConnectionClosesItWithoutAnAnswer) {
  auto timing = test_timing();
  // Raised from 400 ms so that the deadline cannot be what closes the connection; the cancel comes
  // after about 100 ms.
  timing.connection_deadline = 10s;
  SignInRun run(std::nullopt, timing);
  ASSERT_NE(run.port, 0);
  auto stalled = std::async(std::launch::async, [&] {
    return test::exchange(run.port, test::Exchange{"POST /auth-callback HTTP/1.1\r\n", false, 8s});
  });
  // Leaves the client time to connect and send its half head, so the cancel meets a connection
  // that is being read.
  std::this_thread::sleep_for(100ms);
  sign_in_job().request_cancel();
  EXPECT_EQ(stalled.get(), "");
  EXPECT_EQ(run.finish(), "canceled");
}

TEST(SignIn, ASecondSignInIsRefusedAtOnceAndTheFirstStillCompletes) {
  SignInRun run;
  ASSERT_NE(run.port, 0);
  test::RecordingOpener other;
  // Runs on the test's own thread, which works because the refusal comes back without waiting. It
  // also comes before a browser is opened, and the first sign-in keeps its port and its state.
  auto second = sign_in("en", kOrigin, other);
  EXPECT_EQ(outcome_text(second),
            "The Hub is already waiting for the browser. Finish signing in there, or cancel and try again.");
  EXPECT_TRUE(other.opened().empty());
  EXPECT_TRUE(sign_in_job().running());
  EXPECT_EQ(test::parse_answer(test::exchange(run.port, run.post())).status, "200 OK");
  EXPECT_EQ(run.finish(), "");
}

TEST(SignIn, ABusyPortPassesToTheNextOneDownAndTenBusyPortsAreSaidSo) {
  auto timing = test_timing();
  // Occupies the first port for the rest of the test, so both sign-ins below find it busy.
  auto held = platform::loopback::Listener::bind(timing.first_port);
  ASSERT_TRUE(held) << "the kernel just named this port free";
  {
    // The inner block matters: the destructor of `run` resets the timing, so it has to be over
    // before the next timing is set.
    SignInRun run("de", timing);
    ASSERT_NE(run.port, 0) << run.address;
    EXPECT_LT(run.port, timing.first_port);
    // Ten ports are tried, going down from the first, so the lowest possible one is `first_port -
    // 9`.
    EXPECT_GE(run.port, timing.first_port - 9);
    EXPECT_TRUE(run.address.ends_with("&port=" + std::to_string(run.port) + "&lang=de")) << run.address;
  }
  // With a single port to try, and that one still held, the search fails at once. The text names
  // the ten usual ports whatever the timing says.
  timing.port_count = 1;
  set_sign_in_timing_for_testing(timing);
  test::RecordingOpener opener;
  EXPECT_EQ(outcome_text(sign_in(std::nullopt, kOrigin, opener)),
            "All ten sign-in ports on this PC (19315 to 19324) are in use, usually by open Unreal editors. Close one "
            "and try again, or sign in from the Kestrip panel in Unreal.");
  EXPECT_TRUE(opener.opened().empty());
  EXPECT_FALSE(sign_in_job().running());
  set_sign_in_timing_for_testing(std::nullopt);
}

TEST(SignIn, FailuresBeforeTheWaitCloseTheListenerAndFreeTheSignIn) {
  test::Sandbox box;
  auto timing = test_timing();
  set_sign_in_timing_for_testing(timing);
  test::RecordingOpener opener;
  // The listener is already open when the opener fails, so this path has to close it again. The
  // opener's own words do not reach the user.
  opener.fail_with = "no handler for https";
  EXPECT_EQ(outcome_text(sign_in(std::nullopt, kOrigin, opener)),
            "The Hub could not open your browser (Windows did not open the address).");
  EXPECT_FALSE(sign_in_job().running());
  // The listener made here is a temporary and gone at the end of the statement, which leaves the
  // port to the sign-ins below.
  EXPECT_TRUE(platform::loopback::Listener::bind(timing.first_port)) << "the port is free again";

  opener.fail_with.clear();
  // Without random numbers there can be no state, so the sign-in must stop before an address is
  // opened. Passing 0 afterwards ends the simulated failure.
  platform::set_random_failure_for_testing(ENOSYS);
  EXPECT_EQ(outcome_text(sign_in(std::nullopt, kOrigin, opener)),
            "The Hub could not get ready for the sign-in (no random number source).");
  platform::set_random_failure_for_testing(0);
  EXPECT_TRUE(opener.opened().empty());
  EXPECT_FALSE(sign_in_job().running());

  // Shortened so that the timeout comes quickly; the message speaks of 5 minutes regardless.
  timing.limit = 200ms;
  set_sign_in_timing_for_testing(timing);
  EXPECT_EQ(outcome_text(sign_in(std::nullopt, kOrigin, opener)),
            "The browser did not finish signing in within 5 minutes.");
  set_sign_in_timing_for_testing(std::nullopt);
}

TEST(SignInCommand, RunsThroughTheDispatcherAndRefusesALanguageThatIsNotAText) {
  test::Sandbox box;
  test::Harness h;
  // The argument is checked before the sign-in starts, so the job must not be running afterwards.
  EXPECT_EQ(h.call("sign_in", R"({"lang":5})").error(),
            "invalid args `lang` for command `sign_in`: invalid type: integer `5`, expected a string");
  EXPECT_FALSE(sign_in_job().running());

  auto timing = test_timing();
  set_sign_in_timing_for_testing(timing);
  // The command blocks until the browser has answered, so it needs a thread of its own while the
  // test plays the browser. A null language counts as none given.
  auto answer = std::async(std::launch::async, [&] { return h.call("sign_in", R"({"lang":null})"); });
  for (int i = 0; i < 2000 && h.opener.opened().empty(); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(h.opener.opened().size(), 1u);
  std::string address = h.opener.opened()[0];
  // Skips the 6 characters of `state=` and takes the 32 digits of the state. For the port, `stoi`
  // stops at the first character that is not a digit.
  auto state = address.substr(address.find("state=") + 6, 32);
  auto port = static_cast<std::uint16_t>(std::stoi(address.substr(address.find("port=") + 5)));
  json::Value body = {
      {"state", state}, {"access_token", test::access_token_for("u-9")}, {"refresh_token", "r"}, {"user_id", "u-9"}};
  EXPECT_EQ(test::parse_answer(test::exchange(port, test::callback_post(json::dump(body), kOrigin))).status, "200 OK");
  auto a = answer.get();
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->is_null());
  // Cancelling after the sign-in has ended is no error; the command answers null as usual.
  EXPECT_EQ(h.call("cancel_sign_in").value(), nullptr);
  set_sign_in_timing_for_testing(std::nullopt);
}

}  // namespace
}  // namespace hub::account
