/*
 * Starts a Python script as a loopback backend and controls it from the tests. The two processes
 * share a socket pair that serves as the script's standard input and output: the script first
 * sends a line with its address and certificate file, and after that each command is one line of
 * JSON answered by one line. Almost all public methods build such a command and pass it to
 * control, which throws when the backend fails. Closing the sending side tells the script to stop,
 * and the process is always waited for.
 */
#include "support/backend.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "common/text.h"
#include "support/harness.h"

// Passed to the spawn calls, so the script runs with the test process's environment.
extern char** environ;

namespace hub::test {

namespace {

std::string python() {
  // Debian's interpreter when it is there, so a user's own Python setup cannot change the tests.
  if (::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
  // A bare name, which the constructor has to look up on PATH with posix_spawnp.
  return "python3";
}

// Marks the test as failed and then throws, so code after a call can rely on the condition that
// was checked.
[[noreturn]] void give_up(const std::string& why) {
  ADD_FAILURE() << "loopback backend: " << why;
  throw std::runtime_error("loopback backend: " + why);
}

std::string base64(std::string_view bytes) {
  // Every started group of 3 bytes becomes 4 characters: 4 bytes give 4 * ((4 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a closing zero, which lands on the string's own terminator and is
  // not part of the returned count.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string unbase64(std::string_view b64) {
  std::string out(3 * (b64.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts the padding as decoded bytes, so it is taken off here: "QQ==" decodes
  // to 3 bytes, less 2 for the padding, which leaves 1.
  size_t pad = b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace

// Returns the first match and ignores ASCII letter case, as HTTP header names do.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::iequals_ascii(k, name)) return v;
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

Backend::Backend() {
  // Requests to the loopback address must bypass a proxy set on the developer's machine. Both
  // spellings are set because programs differ in which one they read.
  for (const char* name : {"no_proxy", "NO_PROXY"}) m_env.set(name, "127.0.0.1,localhost");
  int sv[2];
  // Close-on-exec keeps the original descriptors out of the script; the copies made by dup2 on 0
  // and 1 stay open. If the script inherited our end, it would never see the end of its input. Our
  // copy of its end is closed after the spawn, so that reading reports an end when the script
  // exits.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) give_up("socketpair failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
  const std::string interpreter = python();
  const std::string script = std::string(HUB_SOURCE_DIR) + "/tools/hub-backend.py";
  std::vector<std::string> args{interpreter, script, "--api-key", kApiKey};
  std::vector<char*> argv;
  // The pointers refer to the strings in args, so args must not change until the spawn is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = interpreter.starts_with('/') ? posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ)
                                        : posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(sv[1]);
  m_fd = sv[0];
  if (rc != 0) {
    // There is no child to wait for. The explicit stop() is needed because a destructor does not
    // run for an object whose constructor throws, and the socket would stay open.
    m_pid = -1;
    stop();
    give_up("could not start " + script);
  }
  auto first = read_line(30000);
  std::optional<json::Value> hello;
  if (first) hello = json::parse(*first);
  if (hello && hello->is_object()) {
    m_url = json::string_member(*hello, "url").value_or("");
    m_ca_file = json::string_member(*hello, "ca_file").value_or("");
  }
  if (m_url.empty() || m_ca_file.empty()) {
    stop();
    give_up(first ? "unexpected first line: " + *first : "no address line from the backend");
  }
  // Creates the default bucket up front, so tests can store objects without a step of their own.
  control({{"op", "bucket"}, {"bucket", kBucket}});
}

Backend::~Backend() { stop(); }

// May be called more than once: the process id and the descriptor are reset to -1 after use, so
// the destructor does nothing after an earlier stop.
void Backend::stop() {
  if (m_fd >= 0) {
    ::shutdown(m_fd, SHUT_WR);  // end of input: the backend stops
  }
  if (m_pid > 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // Zero means the child is still running. It gets five seconds to end by itself, then it is
    // killed and waited for without a limit, so that no zombie is left.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pid = -1;
  }
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

// Returns one line without its newline, or nothing on a timeout, a closed socket or an error
// alike. Bytes after the newline stay in m_buffer for the next call, and a line already there is
// returned without polling.
std::optional<std::string> Backend::read_line(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    size_t nl = m_buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = m_buffer.substr(0, nl);
      m_buffer.erase(0, nl + 1);
      return line;
    }
    // Worked out anew in each round, so neither an interrupted poll nor a line arriving in pieces
    // extends the total time.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{m_fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    m_buffer.append(buf, static_cast<size_t>(n));
  }
}

json::Value Backend::control(json::Value command) {
  // Held from sending to the reply. Replies carry no number, so two threads in here at once could
  // each take the other's answer.
  std::lock_guard lock(m_mutex);
  std::string line = json::dump(command) + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    // One call may send only part of the line, so the loop goes on with the rest. MSG_NOSIGNAL
    // makes a vanished backend an error return instead of a SIGPIPE that would end the test
    // program.
    ssize_t n = ::send(m_fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) give_up("the backend is gone");
    rest.remove_prefix(static_cast<size_t>(n));
  }
  auto reply = read_line(30000);
  if (!reply) give_up("no reply to " + json::dump(command));
  auto v = json::parse(*reply);
  // Comparing with true also rejects a reply that has no "ok" member at all.
  if (!v || !v->is_object() || json::bool_member(*v, "ok") != true)
    give_up("command " + json::dump(command) + " failed: " + *reply);
  return *v;
}

// The test configuration with its address, key and certificate file replaced, so that clients
// built from it talk to this backend.
context::BuildConfig Backend::config() const {
  context::BuildConfig c = test_config();
  c.backend_url = m_url;
  c.api_key = kApiKey;
  c.ca_file = m_ca_file;
  return c;
}

void Backend::put(const std::string& name, const std::string& bytes, const std::string& bucket) {
  // The content goes as base64 because it may hold bytes that are not valid UTF-8 and so cannot
  // stand in a JSON string.
  control({{"op", "put"}, {"bucket", bucket}, {"name", name}, {"data_base64", base64(bytes)}});
}

void Backend::put_file(const std::string& name, const std::filesystem::path& file, const std::string& bucket) {
  // Only the path is sent, so the file has to be where the backend process can open it.
  control({{"op", "put"}, {"bucket", bucket}, {"name", name}, {"file", file.string()}});
}

void Backend::put_size(const std::string& name, std::uint64_t size, const std::string& bucket) {
  // Gives a size instead of content, so a test can have a large object without sending its bytes.
  control({{"op", "put"}, {"bucket", bucket}, {"name", name}, {"size", size}});
}

void Backend::remove(const std::string& name, const std::string& bucket) {
  control({{"op", "delete"}, {"bucket", bucket}, {"name", name}});
}

void Backend::profile(const std::string& user_id, json::Value row) {
  control({{"op", "profile"}, {"id", user_id}, {"row", std::move(row)}});
}

void Backend::route(json::Value route) {
  // Set last, so an "op" in the caller's value is replaced. The value is a copy, and the caller's
  // own stays as it was.
  route["op"] = "route";
  control(std::move(route));
}

std::vector<RecordedRequest> Backend::requests() {
  std::vector<RecordedRequest> out;
  auto reply = control({{"op", "requests"}});
  for (const auto& r : reply["requests"]) {
    RecordedRequest rec;
    rec.method = json::string_member(r, "method").value_or("");
    rec.target = json::string_member(r, "target").value_or("");
    // Headers are kept as a list of pairs, so their order and repeated names survive for the tests
    // to check.
    for (const auto& h : r["headers"]) rec.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    // A body sent as base64 is decoded, otherwise the plain text is taken. Missing members become
    // an empty string or 0 instead of an error.
    if (auto b64 = json::string_member(r, "body_base64"))
      rec.body = unbase64(*b64);
    else
      rec.body = json::string_member(r, "body").value_or("");
    rec.peer_port = static_cast<int>(json::i64_member(r, "peer_port").value_or(0));
    out.push_back(std::move(rec));
  }
  return out;
}

void Backend::clear_requests() { control({{"op", "clear"}}); }

std::string Backend::start_proxy() { return control({{"op", "proxy"}})["url"].get<std::string>(); }

std::vector<std::string> Backend::proxied_targets() {
  std::vector<std::string> out;
  auto reply = control({{"op", "proxied"}});
  for (const auto& t : reply["targets"]) out.push_back(t.get<std::string>());
  return out;
}

std::string Backend::public_url(const std::string& name, const std::string& bucket) const {
  // Built from the stored address without asking the backend, so it also works for objects that do
  // not exist. Bucket and name go in as they stand.
  return m_url + "/storage/v1/object/public/" + bucket + "/" + name;
}

}  // namespace hub::test
