#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// A raw TCP client that plays the browser against the sign-in listener on 127.0.0.1.
namespace hub::test {

struct Exchange {
  std::string_view bytes;                                     // sent as they are
  bool end_sending = false;                                   // close our sending side after them
  std::chrono::milliseconds wait = std::chrono::seconds(10);  // for the listener to answer and close
};

// What came back before the listener closed the connection ("" when it closed without an answer);
// "<no close>" is appended when it did not close within the wait, "<no connection>" when the
// connection could not be made.
std::string exchange(std::uint16_t port, const Exchange& e);

// A connection that has sent its bytes and stays open, as a stalled or slow browser holds one,
// until answer() reads what came back (as exchange() does) or it is dropped.
class HeldConnection {
 public:
  HeldConnection(std::uint16_t port, std::string_view bytes, bool end_sending = false);
  ~HeldConnection();
  HeldConnection(HeldConnection&& other) noexcept;
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;
  HeldConnection& operator=(HeldConnection&&) = delete;
  bool connected() const { return m_fd >= 0; }
  std::string answer(std::chrono::milliseconds wait);

 private:
  int m_fd = -1;
};
inline std::string exchange(std::uint16_t port, std::string_view bytes) { return exchange(port, Exchange{bytes}); }

// The sign-in callback as the site's page posts it, from that origin (none: no Origin header).
std::string callback_post(std::string_view body, std::string_view origin, std::string_view target = "/auth-callback");

// The status line's status text and the body of an answer ("" for either when missing).
struct Answer {
  std::string status;
  std::string body;
};
Answer parse_answer(std::string_view answer);

// A port whose nine neighbours below it make a sign-in port range of a test's own: the kernel
// names a free port above 1024, and the listener takes the next one down when one is busy.
std::uint16_t free_port_range();

}  // namespace hub::test
