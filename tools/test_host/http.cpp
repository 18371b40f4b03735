/*
 * Serves HTTP/1.1 on the loopback address with one accepting thread and one detached thread per
 * connection. An accepted descriptor enters m_open under m_mutex; its thread then reads and checks
 * one request against a single deadline, passes it to the handler, sends the answer, closes the
 * descriptor and signals m_ended. stop() depends on that set, because detached threads cannot be
 * joined: an empty m_open is the sign that none is still serving. listen() has to succeed before
 * accept(), and whatever the handler reads has to be ready by then.
 */
#include "http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "common/http.h"
#include "common/text.h"

namespace hub::testhost {

// The name asked for is lower-cased because serve() stores names that way, so "Origin" finds
// "origin".
std::optional<std::string> HttpRequest::header(std::string_view name) const {
  auto it = headers.find(text::ascii_lower(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

bool Connection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE. The kernel may
    // take part of the bytes: of 10 it may accept 6, and the next turn sends the remaining 4.
    ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string status_text(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    // A code without an entry still gets a reason phrase, so the status line keeps its three
    // parts.
    default:
      return "Status";
  }
}

HttpServer::HttpServer(Handler handler, Limits limits) : m_handler(std::move(handler)), m_limits(limits) {}

HttpServer::~HttpServer() { stop(); }

// A failure after socket() leaves the descriptor in m_listen_fd, where stop() finds and closes it.
std::optional<std::string> HttpServer::listen(std::uint16_t port) {
  m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen_fd < 0) return std::string("socket: ") + std::strerror(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
    return std::string("bind: ") + std::strerror(errno);
  if (::listen(m_listen_fd, 64) < 0) return std::string("listen: ") + std::strerror(errno);
  // With port 0 the kernel picks the port at bind time, so the real number is read back from the
  // socket.
  socklen_t len = sizeof addr;
  if (::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0)
    return std::string("getsockname: ") + std::strerror(errno);
  m_port = ntohs(addr.sin_port);
  return std::nullopt;
}

void HttpServer::accept() {
  m_acceptor = std::thread([this] { accept_loop(); });
}

std::optional<std::string> HttpServer::start(std::uint16_t port) {
  if (auto err = listen(port)) return err;
  accept();
  return std::nullopt;
}

void HttpServer::stop() {
  // The first call does the work; the destructor's call after an explicit stop() returns here.
  if (m_stopping.exchange(true)) return;
  // Shutting the listening socket down wakes the thread blocked in accept4(), which then sees
  // m_stopping and leaves. The descriptor is closed last, after the join, so that thread never
  // accepts on a number given out again.
  if (m_listen_fd >= 0) ::shutdown(m_listen_fd, SHUT_RDWR);
  if (m_acceptor.joinable()) m_acceptor.join();
  // The connection threads use the server until they end: they are woken and waited for.
  std::unique_lock lock(m_mutex);
  for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
  // The wait gives up m_mutex while it sleeps; holding it would keep the ending threads from
  // erasing their descriptors. The accepting thread has already been joined, so no new entry can
  // appear.
  m_ended.wait(lock, [&] { return m_open.empty(); });
  lock.unlock();
  if (m_listen_fd >= 0) ::close(m_listen_fd);
  m_listen_fd = -1;
}

void HttpServer::accept_loop() {
  while (!m_stopping) {
    int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (m_stopping) return;
      // Errors such as running out of descriptors persist for a while; the pause keeps the loop
      // from spinning until some are freed.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    bool taken = false;
    {
      std::lock_guard lock(m_mutex);
      // The size is checked and the descriptor entered under one lock. With a cap of 64, the
      // connection that finds 64 entries is refused.
      if (m_open.size() < static_cast<std::size_t>(m_limits.max_connections)) taken = m_open.insert(fd).second;
    }
    if (!taken) {
      // A guard against floods; the refusal says so, to the client and in the test's output.
      const std::string text = "hub-test-host: refused a connection: " + std::to_string(m_limits.max_connections) +
                               " connections are open, the most it serves at once\n";
      std::fprintf(stderr, "%s", text.c_str());
      // The refusal is written by the accepting thread without reading the request. This
      // descriptor never entered m_open, so it is closed right here and stop() does not wait for
      // it.
      Connection c(fd);
      c.write_all("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                  std::to_string(text.size()) + "\r\nX-Hub-Refusal: connection-cap\r\nConnection: close\r\n\r\n" +
                  text);
      ::close(fd);
      continue;
    }
    std::thread([this, fd] {
      serve(fd);
      // Closed under the lock, so that stop() never shuts down a number the kernel gave out again.
      std::lock_guard lock(m_mutex);
      m_open.erase(fd);
      ::close(fd);
      // Notified with the lock still held, so stop() cannot finish and let the condition variable
      // be destroyed while it is in use here.
      m_ended.notify_all();
    }).detach();
  }
}

namespace {

// For a HEAD request the body is left out, but Content-Length still gives the size a GET would
// receive. A failed write is not reported, since the connection ends either way.
void send_response(Connection& c, const HttpResponse& r, bool head_only) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + status_text(r.status) + "\r\n";
  out += "Content-Type: " + r.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  out += "\r\n";
  if (!head_only) out += r.body;
  c.write_all(out);
}

HttpResponse plain(int status, std::string text) {
  return {status, "text/plain; charset=utf-8", {}, std::move(text) + "\n"};
}

// Accepts printable ASCII without space or colon, and at least one character. This refuses "Host :
// a" and also a folded continuation line, whose name part would begin with a space.
bool header_token_ok(std::string_view s) {
  for (char ch : s)
    if (static_cast<unsigned char>(ch) <= 0x20 || ch == ':' || static_cast<unsigned char>(ch) >= 0x7f) return false;
  return !s.empty();
}

}  // namespace

// Every return ends the connection: the calling thread closes the descriptor, so nothing here may
// close it.
void HttpServer::serve(int fd) {
  Connection conn(fd);
  const auto deadline = std::chrono::steady_clock::now() + m_limits.request_time;
  // One read of what has come, waiting at most until the request's time is up; 0 when the peer
  // closed, -1 when it failed or the time ran out.
  auto receive = [&](char* into, size_t room) -> ssize_t {
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      pollfd p{fd, POLLIN, 0};
      // The cap of 60 seconds keeps the wait within an int whatever request_time is; a longer
      // limit just takes several turns.
      int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return -1;
      if (ready == 0) continue;  // the loop looks at the clock again
      ssize_t n = ::recv(fd, into, room, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  };
  auto timed_out = [&] { return std::chrono::steady_clock::now() >= deadline; };

  // The head: read until the blank line, never past the cap.
  std::string data;
  size_t head_end = std::string::npos;
  char buf[4096];
  while (head_end == std::string::npos) {
    // Checked before each read, so the data can pass the cap by up to one buffer of 4096 bytes.
    if (data.size() > m_limits.max_head)
      return send_response(conn, plain(431, "The request head is too large."), false);
    ssize_t n = receive(buf, sizeof buf);
    if (n <= 0) {
      // A 408 is sent only once the deadline has passed; otherwise a closed or failed connection
      // is dropped without an answer.
      if (timed_out()) send_response(conn, plain(408, "The request took too long."), false);
      return;
    }
    data.append(buf, static_cast<size_t>(n));
    // The search starts from the beginning each time, so a blank line split between two reads is
    // still found.
    head_end = data.find("\r\n\r\n");
  }
  // Catches a head whose end came with the last read: 16000 bytes held plus 4096 new ones may put
  // the blank line at 18000, past a cap of 16384, and the loop then ends without its own check.
  if (head_end > m_limits.max_head) return send_response(conn, plain(431, "The request head is too large."), false);

  HttpRequest req;
  // A view into data, which must therefore stay unchanged while the head is being parsed.
  std::string_view head(data.data(), head_end);
  size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  auto parts = text::split(request_line, ' ', true);
  if (parts.size() != 3 || !parts[2].starts_with("HTTP/1.") || parts[1].empty() || parts[1][0] != '/')
    return send_response(conn, plain(400, "Malformed request line."), false);
  req.method = parts[0];
  req.target = parts[1];
  // For "/a?x=1#f" cut is 2 and hash is 6, giving path "/a" and query "x=1" (6 - 2 - 1 = 3
  // characters). In "/a#f?x" the fragment comes first, so the query stays empty.
  size_t cut = req.target.find_first_of("?#");
  req.path = req.target.substr(0, cut);
  if (cut != std::string::npos && req.target[cut] == '?') {
    size_t hash = req.target.find('#', cut);
    req.query = req.target.substr(cut + 1, hash == std::string::npos ? std::string::npos : hash - cut - 1);
  }
  if (line_end != std::string_view::npos) {
    for (const std::string& line : text::split(head.substr(line_end + 2), '\n', false)) {
      std::string_view l = line;
      if (l.ends_with('\r')) l.remove_suffix(1);
      size_t colon = l.find(':');
      if (colon == std::string_view::npos || !header_token_ok(l.substr(0, colon)))
        return send_response(conn, plain(400, "Malformed header."), false);
      std::string name = text::ascii_lower(l.substr(0, colon));
      std::string value(text::trim(l.substr(colon + 1)));
      // A repeated header that matters (Host, Origin, the token) would be ambiguous: refuse.
      if (req.headers.count(name)) {
        if (name == "host" || name == "origin" || name == "x-hub-token" || name == "content-length")
          return send_response(conn, plain(400, "Repeated header " + name + "."), false);
        // Other repeated headers are joined in the order sent: "a" and then "b" become "a, b".
        req.headers[name] += ", " + value;
      } else {
        req.headers[name] = value;
      }
    }
  }
  if (req.header("transfer-encoding"))
    return send_response(conn, plain(501, "Chunked bodies are not accepted."), false);
  std::uint64_t length = 0;
  if (auto cl = req.header("content-length")) {
    // A server cannot tell where a body with an unreadable length ends: refused, not guessed.
    auto parsed = http::parse_content_length(*cl);
    if (!parsed) return send_response(conn, plain(400, "Malformed Content-Length."), false);
    length = *parsed;
  }
  // Decided from the declared length, before waiting for any more of the body.
  if (length > m_limits.max_body) return send_response(conn, plain(413, "The request body is too large."), false);
  // The last head read may already hold the start of the body. If 6 of 10 bytes came with it, the
  // loop below asks for at most 4 more.
  req.body = data.substr(head_end + 4);
  while (req.body.size() < length) {
    ssize_t n = receive(buf, std::min<std::uint64_t>(sizeof buf, length - req.body.size()));
    if (n <= 0) {
      if (timed_out()) send_response(conn, plain(408, "The request took too long."), false);
      return;
    }
    req.body.append(buf, static_cast<size_t>(n));
  }
  // Bytes sent beyond the declared length are cut off; each connection carries one request.
  req.body.resize(length);

  std::optional<HttpResponse> response;
  // An exception leaving this detached thread would end the whole process, so it becomes a 500
  // answer instead.
  try {
    response = m_handler(req, conn);
  } catch (const std::exception& e) {
    response = plain(500, e.what());
  } catch (...) {
    response = plain(500, "The handler failed.");
  }
  if (response) send_response(conn, *response, req.method == "HEAD");
}

}  // namespace hub::testhost
