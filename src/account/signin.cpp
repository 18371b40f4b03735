/*
 * Runs one browser sign-in from start to end. sign_in claims the single sign-in job, binds a
 * loopback port, puts that port and a random state into the address it opens, and then serves
 * connections one after another. Each connection goes through read_request and parse_callback_head
 * to answer_request, which either answers and lets the wait go on or returns the outcome that ends
 * it. The tokens are stored before the browser is told of success. The job's cancel flag and the
 * time limits reach the inner steps through a shared ServeContext.
 */
#include "account/signin.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>

#include "account/state.h"
#include "account/token_store.h"
#include "common/http.h"
#include "common/locked.h"
#include "common/text.h"
#include "platform/loopback.h"
#include "platform/opener.h"
#include "platform/random.h"

namespace hub::account {

namespace loopback = platform::loopback;
using Clock = std::chrono::steady_clock;
using Outcome = std::expected<void, SignInError>;
using Kind = SignInError::Kind;

namespace {

constexpr std::size_t kReadSize = 4096;
constexpr std::size_t kMaxHead = 16384;
constexpr std::uint64_t kMaxBody = 65536;

struct SignInTimingSeam {};
TestOverride<SignInTiming>& timing_override() { return test_override<SignInTiming, SignInTimingSeam>(); }

std::unexpected<SignInError> end_with(Kind kind, std::string detail = {}) {
  return std::unexpected(SignInError{kind, std::move(detail)});
}

// "de" passes; "DE", "de-AT" and no value do not. sign_in_address adds the code to the address
// unescaped, which this check makes possible.
bool lower_two_letters(const std::optional<std::string>& lang) {
  if (!lang || lang->size() != 2) return false;
  for (char c : *lang)
    if (c < 'a' || c > 'z') return false;
  return true;
}

// Length first, then every byte, without stopping at the first difference.
bool same_state(std::string_view got, std::string_view expected) {
  if (got.size() != expected.size()) return false;
  // Each XOR leaves bits set where two bytes differ and the OR keeps them, so diff ends as 0 only
  // when every pair matched. "ab" against "ac" leaves 0x62 ^ 0x63 = 1.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < got.size(); ++i)
    diff |= static_cast<unsigned char>(got[i]) ^ static_cast<unsigned char>(expected[i]);
  return diff == 0;
}

// ---- one connection ---------------------------------------------------------------------------

struct ServeContext {
  // Owns nothing: the views and references point at sign_in's arguments and locals and at the
  // process-wide job, which outlive the serving loop.
  std::string_view expected_state;
  std::string_view site_origin;
  const SignInTiming& timing;
  const Job& job;
};

enum class Read { more, end, fail };

// One read of at most 4096 bytes within the connection's deadline. The wait is cut into slices of
// the poll interval so that a cancel reaches a connection that sends nothing at once.
Read read_some(loopback::Connection& c, std::string& into, Clock::time_point deadline, const ServeContext& ctx) {
  std::array<char, kReadSize> buffer;
  while (true) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero() || ctx.job.cancel_requested()) return Read::fail;
    // Rounding up turns a rest of 0.4 ms into 1 ms, not 0. With 3 s left and a poll of 100 ms, the
    // slice is 100 ms.
    auto slice = std::min(std::chrono::ceil<std::chrono::milliseconds>(left), ctx.timing.poll);
    if (!c.set_read_timeout(slice)) return Read::fail;
    auto n = c.read(buffer);
    if (!n) {
      if (n.error().code == EAGAIN || n.error().code == EWOULDBLOCK) continue;  // the deadline decides
      return Read::fail;
    }
    if (*n == 0) return Read::end;
    into.append(buffer.data(), *n);
    return Read::more;
  }
}

// The whole request, or none when the connection is to be closed without an answer.
std::optional<CallbackRequest> read_request(loopback::Connection& c, const ServeContext& ctx) {
  // Head and body share this one deadline, so a sender that delivers a byte at a time cannot
  // stretch it.
  const auto deadline = Clock::now() + ctx.timing.connection_deadline;
  std::string received;
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    // The blank line may be split between two reads. If the first ended in "\r\n\r", stepping back
    // three bytes lets the search find it once the last "\n" arrives.
    std::size_t searched = received.size() < 3 ? 0 : received.size() - 3;
    if (read_some(c, received, deadline, ctx) != Read::more) return std::nullopt;
    auto blank = received.find("\r\n\r\n", searched);
    if (blank != std::string::npos)
      head_end = blank + 4;
    else if (received.size() > kMaxHead)
      return std::nullopt;
  }
  auto request = parse_callback_head(std::string_view(received).substr(0, head_end));
  if (!request || request->content_length > kMaxBody) return std::nullopt;

  // The read that finished the head may have brought the first body bytes with it; they count
  // towards content_length.
  std::string body = received.substr(head_end);
  while (body.size() < request->content_length) {
    Read r = read_some(c, body, deadline, ctx);
    if (r == Read::fail) return std::nullopt;
    if (r == Read::end) break;  // answered on what arrived
  }
  if (body.size() > request->content_length) body.resize(request->content_length);
  request->body = std::move(body);
  return request;
}

// The same CORS headers go out with each answer, so the page may read refusals as well as success,
// and an OPTIONS preflight gets what it needs. The result of the send is dropped: the outcome does
// not depend on the browser receiving it.
void write_callback_answer(loopback::Connection& c, std::string_view status, std::string_view body,
                           std::string_view site_origin, std::chrono::milliseconds send_limit) {
  std::string answer;
  answer += "HTTP/1.1 ";
  answer += status;
  answer += "\r\nContent-Type: application/json\r\nContent-Length: ";
  answer += std::to_string(body.size());
  answer += "\r\nAccess-Control-Allow-Origin: ";
  answer += site_origin;
  answer +=
      "\r\nAccess-Control-Allow-Methods: POST\r\nAccess-Control-Allow-Headers: content-type\r\n"
      "Access-Control-Allow-Private-Network: true\r\nConnection: close\r\n\r\n";
  answer += body;
  // A browser that reads nothing must not hold the sign-in: the send has a limit of its own.
  if (c.set_send_timeout(send_limit)) (void)c.send_all(answer);
}

// Inserts the word without JSON escaping, so pass only plain words such as "invalid_state".
std::string failure_body(std::string_view error) { return R"({"ok":false,"error":")" + std::string(error) + "\"}"; }

// Answers one request; none keeps the sign-in waiting, a value ends it.
std::optional<Outcome> answer_request(loopback::Connection& c, const CallbackRequest& request,
                                      const ServeContext& ctx) {
  auto answer = [&](std::string_view status, std::string_view body) {
    write_callback_answer(c, status, body, ctx.site_origin, ctx.timing.connection_deadline);
  };
  // A JSON post from another origin makes the browser ask with OPTIONS first. The wait must go on,
  // since the POST with the tokens is still to come.
  if (request.method == "OPTIONS") {
    answer("204 No Content", "");
    return std::nullopt;
  }
  if (request.method != "POST" || request.path != "/auth-callback") {
    answer("404 Not Found", R"({"ok":false})");
    return std::nullopt;
  }
  auto body = json::parse(request.body, {.duplicate_keys_invalid = false});
  if (!body) {
    answer("400 Bad Request", failure_body("invalid_json"));
    return std::nullopt;
  }
  // The state is checked before the origin and the tokens: a request without it is refused but
  // cannot end the sign-in, while after a match each failure does. A missing state reads as "",
  // which never equals the 32 hex digits sign_in made.
  if (!same_state(json_string_field(*body, "state"), ctx.expected_state)) {
    answer("400 Bad Request", failure_body("invalid_state"));
    return std::nullopt;
  }
  if (request.origin != ctx.site_origin) {
    answer("403 Forbidden", failure_body("origin"));
    return end_with(Kind::WrongOrigin);
  }
  std::string access = json_string_field(*body, "access_token");
  std::string refresh = json_string_field(*body, "refresh_token");
  std::string user_id = json_string_field(*body, "user_id");
  if (access.empty() || refresh.empty() || user_id.empty()) {
    answer("400 Bad Request", failure_body("missing_token"));
    return end_with(Kind::Incomplete);
  }
  auto claims = jwt_claims(access);
  if (!claims || json_string_field(*claims, "sub") != user_id) {
    answer("400 Bad Request", failure_body("mismatch"));
    return end_with(Kind::Unreadable);
  }
  // Storing comes before the 200 answer, so the page is not told of success for tokens that were
  // not kept.
  if (auto stored = store_sign_in(access, refresh); !stored) {
    answer("500 Internal Server Error", failure_body("store"));
    return end_with(Kind::StoreFailed, stored.error());
  }
  answer("200 OK", R"({"ok":true})");
  return Outcome{};
}

Outcome serve_sign_in_callback(loopback::Listener& listener, const ServeContext& ctx) {
  const auto start = Clock::now();
  while (true) {
    if (ctx.job.cancel_requested()) return end_with(Kind::Canceled);
    // Looked at between connections only, so a connection being served can carry the wait past the
    // limit by its own read and send limits.
    if (Clock::now() - start > ctx.timing.limit) return end_with(Kind::TimedOut);
    auto accepted = listener.accept();
    if (!accepted || !*accepted) {
      std::this_thread::sleep_for(ctx.timing.poll);
      continue;
    }
    loopback::Connection connection = std::move(**accepted);
    // read_some waits through read timeouts, which need a blocking socket; on a non-blocking one
    // its loop would spin on EAGAIN until the deadline.
    if (!connection.set_blocking()) continue;
    auto request = read_request(connection, ctx);
    if (!request) continue;
    if (auto end = answer_request(connection, *request, ctx)) return *end;
  }
}

}  // namespace

std::string site_host(std::string_view site_origin) {
  std::string_view rest = site_origin;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  if (auto colon = rest.rfind(':'); colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos)
    rest = rest.substr(0, colon);
  return std::string(rest);
}

// The port range and the 5 minutes are written out in the texts. They match the defaults of
// SignInTiming (19324 down to 19324 - 9 = 19315), so a change there needs one here too.
std::string sign_in_error_text(const SignInError& error, std::string_view site_origin) {
  const std::string host = site_host(site_origin);
  switch (error.kind) {
    case Kind::Canceled:
      return "canceled";
    case Kind::AlreadyWaiting:
      return "The Hub is already waiting for the browser. Finish signing in there, or cancel and try again.";
    case Kind::PortsBusy:
      return "All ten sign-in ports on this PC (19315 to 19324) are in use, usually by open Unreal editors. Close "
             "one and try again, or sign in from the Kestrip panel in Unreal.";
    case Kind::NotReady:
      return "The Hub could not get ready for the sign-in (" + error.detail + ").";
    case Kind::BrowserNotOpened:
      return "The Hub could not open your browser (" + error.detail + ").";
    case Kind::TimedOut:
      return "The browser did not finish signing in within 5 minutes.";
    case Kind::WrongOrigin:
      return "The browser's answer did not say it came from " + host +
             ", so the Hub did not accept it. You can sign in from the Kestrip panel in Unreal instead.";
    case Kind::Incomplete:
      return host + " sent an incomplete answer.";
    case Kind::Unreadable:
      return host + " sent an answer the Hub could not read.";
    case Kind::StoreFailed:
      return error.detail;
  }
  return error.detail;
}

SignInTiming sign_in_timing() { return timing_override().get().value_or(SignInTiming{}); }

void set_sign_in_timing_for_testing(std::optional<SignInTiming> timing) { timing_override().set(timing); }

std::string sign_in_address(std::string_view site_origin, std::string_view state, std::uint16_t port,
                            const std::optional<std::string>& lang) {
  std::string address =
      std::string(site_origin) + "/auth/hub?state=" + std::string(state) + "&port=" + std::to_string(port);
  if (lower_two_letters(lang)) address += "&lang=" + *lang;
  return address;
}

// The lines are views into the local copy, so whatever is kept must be copied into the request's
// own strings. "POST /auth-callback?x=1 HTTP/1.1" gives the method "POST" and the path
// "/auth-callback".
std::optional<CallbackRequest> parse_callback_head(std::string_view head) {
  const std::string text = text::utf8_lossy(head);
  std::vector<std::string_view> lines;
  for (std::string_view rest = text; !rest.empty();) {
    auto end = rest.find("\r\n");
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  if (lines.empty()) return std::nullopt;
  auto pieces = text::split(lines[0], ' ', true);
  if (pieces.size() < 2) return std::nullopt;

  CallbackRequest request;
  request.method = pieces[0];
  request.path = pieces[1].substr(0, pieces[1].find('?'));
  bool have_length = false;
  bool have_origin = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(text::trim_unicode(lines[i].substr(0, colon)));
    std::string value(text::trim_unicode(lines[i].substr(colon + 1)));
    // The first Content-Length and the first Origin count; repeats reach only the headers list.
    if (!have_length && text::iequals_ascii(name, "content-length")) {
      have_length = true;
      // An unreadable length counts as none: the callback then has no body.
      request.content_length = http::parse_content_length(value).value_or(0);
    }
    if (!have_origin && text::iequals_ascii(name, "origin")) {
      have_origin = true;
      request.origin = value;
    }
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  return request;
}

// Wrong shapes do not throw: a non-object, a missing key or a number gives "", which
// answer_request takes as missing.
std::string json_string_field(const json::Value& value, std::string_view key) {
  if (!value.is_object()) return {};
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::expected<void, SignInError> sign_in(const std::optional<std::string>& lang, std::string_view site_origin,
                                         platform::Opener& opener) {
  Job& job = sign_in_job();
  auto claim = job.try_begin();  // takes the job and clears an earlier cancel
  if (!claim) return end_with(Kind::AlreadyWaiting);

  const SignInTiming timing = sign_in_timing();
  std::optional<loopback::Listener> listener;
  // With the defaults this tries 19324 down to 19315. The test i < first_port stops before port 0,
  // which would ask the system for any free port.
  for (unsigned i = 0; i < timing.port_count && i < timing.first_port && !listener; ++i) {
    if (auto bound = loopback::Listener::bind(static_cast<std::uint16_t>(timing.first_port - i)))
      listener.emplace(std::move(*bound));
  }
  if (!listener) return end_with(Kind::PortsBusy);

  auto port = listener->local_port();
  if (!port) return end_with(Kind::NotReady, port.error().kind());
  if (auto nb = listener->set_nonblocking(); !nb) return end_with(Kind::NotReady, nb.error().kind());

  std::array<std::byte, 16> random{};
  if (!platform::random_bytes(random)) return end_with(Kind::NotReady, "no random number source");
  const std::string state = text::hex(random);

  // The listener is bound before the browser opens, so the page finds a port to post to however
  // quick it is.
  if (!opener.open_uri(sign_in_address(site_origin, state, *port, lang)))
    return end_with(Kind::BrowserNotOpened, "Windows did not open the address");

  return serve_sign_in_callback(*listener, {state, site_origin, timing, job});
}

}  // namespace hub::account
