#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "context/config.h"
#include "support/temp_root.h"

namespace hub::test {

// One request as the backend received it.
struct RecordedRequest {
  std::string method;
  std::string target;                                        // path and query
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;
  int peer_port = 0;  // the client's end of the connection: requests on one connection share it

  // The first header of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
  // The names of the headers, in order.
  std::vector<std::string> header_names() const;
};

// The loopback HTTPS backend (tools/hub-backend.py) as a child process of the test: started on a
// free port of 127.0.0.1 with a CA of its own, scripted over a socket on its standard input, and
// always stopped when the object goes (end of input, then a kill if it lingers). While it lives,
// no_proxy names 127.0.0.1, so a proxy set in the environment of a test run does not reroute the
// tests; a test of the proxy path sets its own variables.
class Backend {
 public:
  // The publishable key the list request must carry; tests' configurations use the same one.
  static constexpr const char* kApiKey = "test-api-key";
  static constexpr const char* kBucket = "plugin-releases";

  Backend();
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  const std::string& url() const { return m_url; }          // "https://127.0.0.1:{port}"
  const std::string& ca_file() const { return m_ca_file; }  // the run's CA certificate
  // The test configuration pointed at this backend (address, key and CA file).
  context::BuildConfig config() const;

  // One control command; the reply, whose "ok" is checked (a failed command fails the test).
  json::Value control(json::Value command);

  // Objects of a bucket (the release bucket unless named), listed and served publicly.
  void put(const std::string& name, const std::string& bytes, const std::string& bucket = kBucket);
  void put_file(const std::string& name, const std::filesystem::path& file, const std::string& bucket = kBucket);
  // A synthetic object of that many bytes (byte i is i mod 251), cheap at any size.
  void put_size(const std::string& name, std::uint64_t size, const std::string& bucket = kBucket);
  void remove(const std::string& name, const std::string& bucket = kBucket);
  // The profile row of a user id (null removes it), as the profile request reads it.
  void profile(const std::string& user_id, json::Value row);
  // A scripted answer; see tests/README.md for its fields.
  void route(json::Value route);

  std::vector<RecordedRequest> requests();
  void clear_requests();

  // A CONNECT proxy on 127.0.0.1 that forwards to this backend; its address ("http://...").
  std::string start_proxy();
  std::vector<std::string> proxied_targets();

  // The public download address of a release file.
  std::string public_url(const std::string& name, const std::string& bucket = kBucket) const;

 private:
  std::optional<std::string> read_line(int timeout_ms);
  void stop();

  EnvGuard m_env;
  std::mutex m_mutex;
  pid_t m_pid = -1;
  int m_fd = -1;  // our end of the control socket
  std::string m_buffer;
  std::string m_url;
  std::string m_ca_file;
};

}  // namespace hub::test
