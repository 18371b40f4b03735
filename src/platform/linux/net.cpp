#include "platform/net.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "common/error.h"
#include "common/http.h"
#include "common/locked.h"
#include "common/text.h"
#include "platform/fs.h"

namespace hub::platform::net {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Easy handles are kept for the next request, whatever thread makes it: a handle keeps the CA
// store it loaded (the system's bundle is some hundred certificates to decode), its TLS sessions
// and its DNS answers, which a fresh handle would load and negotiate again for every request.
class HandlePool {
 public:
  CURL* take() {
    CURL* idle = m_idle.with([](std::vector<CURL*>& handles) -> CURL* {
      if (handles.empty()) return nullptr;
      CURL* c = handles.back();
      handles.pop_back();
      return c;
    });
    return idle ? idle : curl_easy_init();
  }
  void give(CURL* c) {
    curl_easy_reset(c);  // every option back to its default; the caches stay
    const bool kept = m_idle.with([&](std::vector<CURL*>& handles) {
      if (handles.size() >= kKept) return false;
      handles.push_back(c);
      return true;
    });
    if (!kept) curl_easy_cleanup(c);
  }

 private:
  static constexpr std::size_t kKept = 8;
  Locked<std::vector<CURL*>> m_idle;
};

HandlePool& handle_pool() {
  static HandlePool* pool = new HandlePool;  // never destroyed: threads may still ask at exit
  return *pool;
}

struct EasyDeleter {
  bool discard = false;  // closes the handle's connections rather than keep them
  void operator()(CURL* c) const {
    if (discard)
      curl_easy_cleanup(c);
    else
      handle_pool().give(c);
  }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Who finds the end of a framed body. We do, by our own reading of Content-Length; curl then reads
// until the connection closes and we end the transfer at the length, which costs the connection.
// Or curl does, by its own reading, which keeps the connection for the next request: only where
// the two readings agree (a length curl reads otherwise, "12a" as 12, sends the request again our
// way).
enum class Framing { ours, curls };

// What one transfer carries between curl's callbacks.
struct Transfer {
  const Request* request = nullptr;
  const Handlers* handlers = nullptr;
  bool collect = false;  // fetch: keep the body in response.body
  CURL* easy = nullptr;
  Framing framing = Framing::ours;
  bool again = false;   // curls: the lengths disagree; the transfer was ended at the head
  bool excess = false;  // curls: bytes followed the whole body; its connection must not be kept

  Response response;
  bool head_done = false;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> expected;
  // The body ends after `expected` bytes: curl is told to ignore the header (it would act on the
  // leading digits of "12a"), so the end of a framed body is ours to find.
  bool framed = false;
  bool complete = false;  // the framed body is all here; the transfer was ended for that

  // Why we stopped the transfer ourselves, when we did.
  std::optional<NetError> own_error;
};

std::string_view strip_line_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The announced body length: every Content-Length header readable and all of them equal; an
// unreadable one means none (the body then ends with the connection).
std::optional<std::uint64_t> announced_length(const Response& r) {
  std::optional<std::uint64_t> length;
  for (const auto& h : r.headers) {
    if (!text::iequals_ascii(h.name, "Content-Length")) continue;
    auto n = http::parse_content_length(h.value);
    if (!n || (length && *length != *n)) return std::nullopt;
    length = n;
  }
  return length;
}

// Whether the answer's body is framed by its length: not for a HEAD request, a chunked body or an
// answer that never has one.
bool has_framed_body(const Transfer& t) {
  const long status = t.response.status;
  if (t.request->method == "HEAD" || status == 204 || status == 304 || (status >= 100 && status < 200)) return false;
  return t.response.header("Transfer-Encoding") == nullptr;
}

// Whether the socket of a connection has something to read (or has ended) while no answer is due.
bool socket_is_busy(CURL* c) {
  curl_socket_t s = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &s) != CURLE_OK || s == CURL_SOCKET_BAD) return false;
  char byte = 0;
  return !(::recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

// Called when the whole body is in and curl frames it: bytes that follow it, in the TLS layer or
// on the socket, are more than the answer's length said (a server's fault), and the next request
// on the connection would take them for the start of its own answer.
void check_for_excess(Transfer& t) {
  curl_tlssessioninfo* tls = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls &&
      tls->backend == CURLSSLBACKEND_OPENSSL && tls->internals) {
    SSL* ssl = static_cast<SSL*>(tls->internals);
    if (SSL_pending(ssl) > 0 || SSL_has_pending(ssl)) t.excess = true;
  }
  if (socket_is_busy(t.easy)) t.excess = true;
}

// Whether curl ends the body where our reading of its length does.
bool curl_reads_our_length(const Transfer& t) {
  // An answer whose body no length frames (chunked, HEAD, 204 ...) is read alike by both.
  if (!has_framed_body(t) || !t.response.header("Content-Length")) return true;
  const auto ours = announced_length(t.response);
  curl_off_t theirs = -1;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &theirs) != CURLE_OK) return false;
  return ours && theirs >= 0 && static_cast<std::uint64_t>(theirs) == *ours;
}

// Hands the head to the caller once; false when the caller refused it.
bool deliver_head(Transfer& t) {
  if (t.head_done) return true;
  t.head_done = true;
  t.expected = announced_length(t.response);
  t.framed = t.expected.has_value() && has_framed_body(t);
  if (t.handlers && t.handlers->on_head && !t.handlers->on_head(t.response)) {
    t.own_error = NetError{NetError::Kind::stopped, "The transfer was stopped."};
    return false;
  }
  return true;
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  try {
    if (t.head_done) return n;  // trailers of a chunked body
    std::string_view line = strip_line_end(std::string_view(data, n));
    if (line.starts_with("HTTP/")) {
      // A new status line: an interim (1xx) answer's headers are dropped with it.
      t.response.headers.clear();
      t.response.status = 0;
      size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        long code = 0;
        for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
          code = code * 10 + (line[i] - '0');
        t.response.status = code;
      }
      return n;
    }
    if (line.empty()) {
      if (t.response.status >= 200 && t.framing == Framing::curls && !t.head_done && !curl_reads_our_length(t)) {
        t.again = true;  // before the caller has seen anything
        return 0;
      }
      if (t.response.status >= 200 && !deliver_head(t)) return 0;
      if (t.framing == Framing::curls) {  // curl ends the body itself
        if (t.framed && *t.expected == 0) check_for_excess(t);
        return n;
      }
      if (t.framed && *t.expected == 0) {
        t.complete = true;  // nothing follows the head; do not wait for the connection to close
        return 0;
      }
      return n;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t.response.headers.empty()) {
      t.response.headers.back().value += " ";
      t.response.headers.back().value += std::string(trim_blanks(line));
      return n;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    t.response.headers.push_back(
        {std::string(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1)))});
    return n;
  } catch (...) {
    t.own_error = NetError{NetError::Kind::other, "Out of memory while reading the answer."};
    return 0;
  }
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  try {
    if (!deliver_head(t)) return 0;
    // A framed body ends at its length; what a server sends past it is not part of the answer.
    if (t.framed && n >= *t.expected - t.received) {
      n = static_cast<size_t>(*t.expected - t.received);
      t.complete = true;
    }
    t.received += n;
    if (t.collect) {
      if (t.received > t.request->max_body) {
        t.own_error =
            NetError{NetError::Kind::too_large,
                     "The answer is larger than " + std::to_string(t.request->max_body) + " bytes.", t.response.status};
        return 0;
      }
      t.response.body.append(data, n);
    }
    if (t.handlers && t.handlers->on_body && !t.handlers->on_body(std::string_view(data, n))) {
      t.complete = false;
      if (!t.own_error) t.own_error = NetError{NetError::Kind::stopped, "The transfer was stopped."};
      return 0;
    }
    // The whole body is in: end the transfer here rather than wait for the connection to close.
    if (t.complete && t.framing == Framing::ours) return 0;
    if (t.complete) check_for_excess(t);
    return n;
  } catch (...) {
    t.own_error = NetError{NetError::Kind::other, "Out of memory while reading the answer."};
    return 0;
  }
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  try {
    if (!t.handlers || !t.handlers->on_progress) return 0;
    if (t.handlers->on_progress(Progress{t.received, t.head_done ? t.expected : std::nullopt})) return 0;
    t.own_error = NetError{NetError::Kind::stopped, "The transfer was stopped."};
    return 1;
  } catch (...) {
    t.own_error = NetError{NetError::Kind::other, "The transfer's progress handler failed."};
    return 1;
  }
}

NetError::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return NetError::Kind::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return NetError::Kind::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return NetError::Kind::tls;
    default:
      return NetError::Kind::other;
  }
}

// A kept connection outlives its request: like every descriptor of ours it closes on exec.
int on_socket(void*, curl_socket_t s, curlsocktype) noexcept {
  const int flags = ::fcntl(s, F_GETFD);
  if (flags >= 0) (void)::fcntl(s, F_SETFD, flags | FD_CLOEXEC);
  return CURL_SOCKOPT_OK;
}

// Every option that must hold for every request is set here, in one place. `total` is what is
// left of the request's total limit.
NetResult<Response> perform_once(const Request& request, const Handlers* handlers, bool collect, Framing framing,
                                 std::optional<std::chrono::milliseconds> total, bool& again) {
  std::unique_ptr<CURL, EasyDeleter> easy(handle_pool().take());
  if (!easy) return std::unexpected(NetError{NetError::Kind::other, "Could not start an HTTPS request."});
  CURL* c = easy.get();

  Transfer t;
  t.request = &request;
  t.handlers = handlers;
  t.collect = collect;
  t.easy = c;
  t.framing = framing;
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, on_socket);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The answer's length is read by our own rule (announced_length); curl's would take "12a" as 12.
  // Such a transfer ends its connection, and takes none that another left: bytes a server sent past
  // an earlier answer's length are not read as this one's.
  if (framing == Framing::ours) {
    curl_easy_setopt(c, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  }

  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  if (request.buffer_size) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(request.buffer_size));

  const auto& lim = request.limits;
  if (total) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, total->count())));
  if (lim.connect) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(lim.connect->count()));
  if (lim.low_speed) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(lim.low_speed->bytes_per_second));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(lim.low_speed->time.count()));
  }

  // The method and the body. curl's own Accept, Expect and default Content-Type are removed so the
  // request carries the caller's headers and nothing else of ours.
  const bool has_body = request.body.has_value();
  if (has_body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
    if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  curl_slist* raw = nullptr;
  auto add = [&raw](const std::string& line) {
    curl_slist* next = curl_slist_append(raw, line.c_str());
    if (next) raw = next;
    return next != nullptr;
  };
  bool ok = true;
  bool caller_content_type = false;
  for (const auto& h : request.headers) {
    if (text::iequals_ascii(h.name, "Content-Type")) caller_content_type = true;
    // "Name;" is curl's way of sending a header with an empty value.
    ok = ok && add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  ok = ok && add("Accept:") && add("Expect:");
  if (!caller_content_type) ok = ok && add("Content-Type:");
  std::unique_ptr<curl_slist, ListDeleter> list(raw);
  if (!ok) return std::unexpected(NetError{NetError::Kind::other, "Could not build the request headers."});
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

  CURLcode code = curl_easy_perform(c);
  // A handle whose kept connection has more to read goes, and its connections with it.
  if (framing == Framing::curls && code == CURLE_OK && (t.excess || socket_is_busy(c)))
    easy.get_deleter().discard = true;
  // Before the head, curl refuses a length it cannot read at all ("-1"), which ours reads as none,
  // and a kept connection can answer with what a server sent past an earlier answer's length
  // later than we looked for it (read as a reply without a status line).
  again = t.again || (framing == Framing::curls && !t.head_done && !t.own_error &&
                      (code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_UNSUPPORTED_PROTOCOL));
  if (again) return std::unexpected(NetError{NetError::Kind::other, "The answer is read again."});
  if (t.own_error) return std::unexpected(*t.own_error);
  if (t.complete && code == CURLE_WRITE_ERROR) code = CURLE_OK;  // we ended it, with the whole body
  if (code != CURLE_OK) {
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    return std::unexpected(NetError{kind_of(code), std::move(text)});
  }
  if (!t.head_done) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (t.response.status == 0) t.response.status = status;
    if (!deliver_head(t)) return std::unexpected(*t.own_error);
  }
  if (t.framed && t.received < *t.expected)
    return std::unexpected(
        NetError{NetError::Kind::other,
                 "transfer closed with " + std::to_string(*t.expected - t.received) + " bytes remaining to read"});
  return std::move(t.response);
}

NetResult<Response> perform(const Request& request, const Handlers* handlers, bool collect) {
  global_init();
  const auto started = std::chrono::steady_clock::now();
  const auto total = request.limits.total;
  bool again = false;
  if (request.repeatable) {
    auto r = perform_once(request, handlers, collect, Framing::curls, total, again);
    if (!again) return r;
  }
  std::optional<std::chrono::milliseconds> left = total;
  if (total)
    left = *total - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  return perform_once(request, handlers, collect, Framing::ours, left, again);
}

}  // namespace

Header range_from(std::uint64_t from) { return {"Range", "bytes=" + std::to_string(from) + "-"}; }

const std::string* Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (text::iequals_ascii(h.name, name)) return &h.value;
  return nullptr;
}

NetResult<Response> fetch(const Request& request) { return perform(request, nullptr, true); }

NetResult<Response> stream(const Request& request, const Handlers& handlers) {
  return perform(request, &handlers, false);
}

NetResult<Response> stream_to_file(const Request& request, const std::filesystem::path& file, FileMode mode,
                                   const Handlers& handlers) {
  // The file is opened only once the head is accepted, so a refused answer leaves it alone.
  std::optional<fs::FileWriter> sink;
  std::optional<OsError> write_error;
  Handlers inner;
  inner.on_head = [&](const Response& head) {
    if (handlers.on_head && !handlers.on_head(head)) return false;
    auto opened = fs::FileWriter::open(
        file, mode == FileMode::append ? fs::FileWriter::Mode::append : fs::FileWriter::Mode::truncate);
    if (!opened) {
      write_error = opened.error();
      return false;
    }
    sink.emplace(std::move(*opened));
    return true;
  };
  inner.on_body = [&](std::string_view chunk) {
    if (auto w = sink->write(chunk); !w) {
      write_error = w.error();
      return false;
    }
    return !handlers.on_body || handlers.on_body(chunk);
  };
  inner.on_progress = handlers.on_progress;
  auto r = perform(request, &inner, false);
  SysStatus closed = sink ? sink->close() : SysStatus{};
  if (write_error) return std::unexpected(NetError{NetError::Kind::write, write_error->text()});
  if (!r) return r;
  if (!closed) return std::unexpected(NetError{NetError::Kind::write, closed.error().text()});
  return r;
}

}  // namespace hub::platform::net
