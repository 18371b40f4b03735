#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

// A small HTTP/1.1 server for the test host: bound to 127.0.0.1 only, one thread per connection,
// one request per connection, with caps on everything a client sends.
namespace hub::testhost {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // the target without query and fragment (still percent-encoded)
  std::string query;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::map<std::string, std::string> headers;
  std::string body;
};

// The connection of one request; a handler either returns a response or takes the connection
// over for a stream (server-sent events) and writes to it itself.
class Connection {
 public:
  explicit Connection(int fd) : m_fd(fd) {}
  // Writes everything or fails (the peer went away).
  bool write_all(std::string_view bytes);
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

struct Limits {
  std::size_t max_head = 16 * 1024;    // request line and headers
  std::size_t max_body = 1024 * 1024;  // a command's arguments
  // Open connections at once, past which a new one is refused with a 503 that names the cap. Every
  // connection, event streams too, frees its place as soon as its client goes.
  int max_connections = 64;
  // The whole request, head and body, from the connection's start: a client that drips it byte by
  // byte does not hold a connection longer.
  std::chrono::milliseconds request_time{std::chrono::seconds(30)};
};

class HttpServer {
 public:
  // Returns the response; or none when the handler streamed its own answer on the connection.
  using Handler = std::function<std::optional<HttpResponse>(const HttpRequest&, Connection&)>;
  HttpServer(Handler handler, Limits limits = {});
  ~HttpServer();
  // Binds 127.0.0.1 (port 0: any free port) and listens; nothing is served before accept(). Error
  // text on failure.
  std::optional<std::string> listen(std::uint16_t port);
  // Starts the thread that accepts connections.
  void accept();
  // Both.
  std::optional<std::string> start(std::uint16_t port);
  std::uint16_t port() const { return m_port; }
  // Ends every connection and waits until no thread of the server runs.
  void stop();

 private:
  void accept_loop();
  void serve(int fd);
  Handler m_handler;
  Limits m_limits;
  int m_listen_fd = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_acceptor;
  std::mutex m_mutex;
  std::condition_variable m_ended;
  std::set<int> m_open;  // the connections being served
};

std::string status_text(int status);

}  // namespace hub::testhost
