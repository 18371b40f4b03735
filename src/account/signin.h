#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace hub::platform {
class Opener;
}

// The browser sign-in: a listener on 127.0.0.1 receives the tokens that the site's page, opened in
// the system browser, posts back; they are checked and stored with the token store. Request heads
// and bodies carry tokens and are never logged.
namespace hub::account {

struct SignInError {
  enum class Kind {
    Canceled,
    AlreadyWaiting,
    PortsBusy,
    NotReady,
    BrowserNotOpened,
    TimedOut,
    WrongOrigin,
    Incomplete,
    Unreadable,
    StoreFailed,
  };
  Kind kind;
  std::string detail;  // NotReady and BrowserNotOpened: the cause; StoreFailed: the store's text
};

// The text sign_in answers for an outcome; the site host is named in some.
std::string sign_in_error_text(const SignInError& error, std::string_view site_origin);

// The listener's ports and timings. Tests set their own ports and shorter times.
struct SignInTiming {
  std::uint16_t first_port = 19324;  // tried first, then each one below it
  std::uint16_t port_count = 10;
  std::chrono::milliseconds limit = std::chrono::minutes(5);
  std::chrono::milliseconds poll = std::chrono::milliseconds(100);
  std::chrono::milliseconds connection_deadline = std::chrono::seconds(3);
};
SignInTiming sign_in_timing();
void set_sign_in_timing_for_testing(std::optional<SignInTiming> timing);

// One sign-in round trip: the listener, the state, the browser, the wait and the store.
std::expected<void, SignInError> sign_in(const std::optional<std::string>& lang, std::string_view site_origin,
                                         platform::Opener& opener);

// ---- pieces of the round trip, open to tests ----------------------------------------------------

// "{site origin}/auth/hub?state={state}&port={port}", with "&lang=" for a code of two a-z letters.
std::string sign_in_address(std::string_view site_origin, std::string_view state, std::uint16_t port,
                            const std::optional<std::string>& lang);
// The host part of the site origin ("https://" and the port taken away).
std::string site_host(std::string_view site_origin);

struct CallbackRequest {
  std::string method;
  std::string path;  // the target up to its first '?'
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t content_length = 0;
  std::string origin;
  std::string body;
};
// The head up to and including its blank line; none when the request line has no target.
std::optional<CallbackRequest> parse_callback_head(std::string_view head);
// The text at that key of an object, unchanged; "" when there is none.
std::string json_string_field(const json::Value& value, std::string_view key);

}  // namespace hub::account
