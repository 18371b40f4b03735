#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"

// The program's one HTTPS client (libcurl underneath). Requests block the calling thread. TLS
// verification is always on; the only trust anchor besides the system's store is a CA file from
// the build's configuration. Only https:// addresses are fetched and redirects are not followed.
// Proxies come from the usual environment variables (https_proxy, HTTPS_PROXY, all_proxy,
// no_proxy ...), as curl reads them.
namespace hub::platform::net {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

struct LowSpeed {
  std::uint64_t bytes_per_second = 1;
  std::chrono::seconds time{30};  // abort when the speed stays below the limit this long
};

struct Limits {
  std::optional<std::chrono::milliseconds> total;    // the whole request, connection included
  std::optional<std::chrono::milliseconds> connect;  // connection and TLS handshake
  std::optional<LowSpeed> low_speed;
};

// Cap of the body that fetch keeps in memory when the caller sets none.
inline constexpr std::uint64_t kDefaultMaxBody = 16ull << 20;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;      // sent in this order, and no others but Host (and Content-Length)
  std::optional<std::string> body;  // sent as is; none sends no body
  Limits limits;
  std::string ca_file;                       // the configuration's CA file; empty for the system's store
  std::uint64_t max_body = kDefaultMaxBody;  // fetch only: a longer body fails with too_large
  std::size_t buffer_size = 0;               // the largest piece handed to on_body; 0 for the client's default
  // The request changes nothing at the server (a read, or a query sent as POST), so it may be sent
  // twice: its connection is then kept for the next request, and an answer whose Content-Length
  // the client's framing would read otherwise than ours is asked for again before the caller sees
  // any of it.
  bool repeatable = false;
};

// "bytes={from}-": the header of a request that resumes at an offset.
Header range_from(std::uint64_t from);

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final answer, in the order received
  std::string body;             // fetch only

  // The first header of that name (ASCII case ignored).
  const std::string* header(std::string_view name) const;
};

struct NetError {
  enum class Kind {
    connect,    // could not resolve or connect (proxy included)
    timeout,    // a limit of the request ran out
    tls,        // handshake or certificate check failed
    too_large,  // the body passed max_body
    stopped,    // a handler asked to stop
    write,      // the body could not be stored
    other,      // anything else: a dropped connection, a bad answer, a refused address
  };
  Kind kind = Kind::other;
  std::string text;  // the client's description, for "... failed: {text}"
  // too_large: the status of the answer whose body passed the cap, so a caller can let the status
  // decide first (a refusal is not read against the cap of a success).
  long status = 0;
};

template <class T>
using NetResult = Expected<T, NetError>;

struct Progress {
  std::uint64_t received = 0;             // body bytes so far
  std::optional<std::uint64_t> expected;  // the announced body length, when known
};

// Callbacks of a streamed request. Any of them may be empty; returning false stops the transfer
// and the request fails with Kind::stopped. They run on the calling thread and must not throw.
struct Handlers {
  // Once, when the final answer's status and headers are in (before any of its body).
  std::function<bool(const Response& head)> on_head;
  std::function<bool(std::string_view chunk)> on_body;
  // At least about once a second while the transfer runs, data or not: the place to cancel.
  std::function<bool(const Progress&)> on_progress;
};

// The whole answer in memory, body capped by request.max_body. Any status is an answer.
NetResult<Response> fetch(const Request& request);

// The answer's head; the body goes to the handlers only.
NetResult<Response> stream(const Request& request, const Handlers& handlers);

// Streams the body into a file (created or truncated, or appended to), through the file layer's
// fault seam. on_head may refuse the answer before the file is touched. The file is written only
// for answers that on_head accepts (every answer when it is empty).
enum class FileMode { truncate, append };
NetResult<Response> stream_to_file(const Request& request, const std::filesystem::path& file, FileMode mode,
                                   const Handlers& handlers = {});

}  // namespace hub::platform::net
