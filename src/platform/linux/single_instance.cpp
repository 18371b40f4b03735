/*
 * Lets one process hold a file lock for a folder and identifier, and passes the details of later
 * starts to it over a Unix socket. claim_single_instance tries the lock: the winner binds the
 * socket and gets a listener whose thread serves connections, while a loser goes through
 * hand_over, which sends its arguments and working directory as JSON and waits for an
 * acknowledgement. The lock, not the socket file, decides who the running copy is, so it is taken
 * before the socket path is touched and kept for as long as the listener lives.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "common/error.h"
#include "common/json.h"
#include "platform/linux/fd.h"
#include "platform/paths.h"

namespace hub::platform {

namespace {

// 1,048,576 bytes. read_all gives up on a longer message, which bounds the memory one connection
// can take.
constexpr std::size_t kMaxMessage = 1 << 20;
// Limit for one wait on a peer. Connections are served one at a time, so it also bounds how long a
// silent peer holds up the next.
constexpr int kPeerTimeoutMs = 2000;
// The second start compares the whole reply with this text, so both sides must agree on it.
const char kAck[] = "ok\n";

std::string errno_text(const char* what, int err) { return std::string(what) + ": " + os_error(err).text(); }

// sun_path must also hold the terminating zero, so a path exactly as long as the array is refused:
// of its 108 bytes on Linux, 107 can be path.
Result<sockaddr_un> socket_address(const std::filesystem::path& p) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = p.string();
  if (s.size() >= sizeof(addr.sun_path)) return fail("The single-instance socket path is too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// Compares the effective user the kernel recorded for the peer with ours. A failed lookup counts
// as a stranger.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

// Waits until fd is ready for `events` or the deadline passes.
bool wait_fd(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int rc;
  do rc = ::poll(&p, 1, timeout_ms);
  while (rc < 0 && errno == EINTR);
  return rc > 0;
}

bool send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    if (!wait_fd(fd, POLLOUT, kPeerTimeoutMs)) return false;
    // With MSG_NOSIGNAL a peer that has gone gives an error here instead of a SIGPIPE, which by
    // default ends the process.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the peer shuts its side, within the cap and the time limit.
std::optional<std::string> read_all(int fd, std::size_t cap) {
  std::string out;
  char buf[4096];
  while (true) {
    if (!wait_fd(fd, POLLIN, kPeerTimeoutMs)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // End of stream is what marks the end of a message, as no length is sent; hand_over shuts its
    // writing side for this reason.
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > cap) return std::nullopt;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// All or nothing: {"args":["a",1],"cwd":"/"} is refused whole because of the 1, not passed on with
// one argument.
std::optional<SecondStart> parse_message(const std::string& text) {
  auto v = json::parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  const json::Value* args = json::member(*v, "args");
  const json::Value* cwd = json::member(*v, "cwd");
  if (!args || !args->is_array() || !cwd || !cwd->is_string()) return std::nullopt;
  SecondStart s;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    s.args.push_back(a.get<std::string>());
  }
  s.cwd = cwd->get<std::string>();
  return s;
}

class SocketListener final : public InstanceListener {
 public:
  SocketListener(Fd lock, Fd sock, std::filesystem::path path, std::function<void(SecondStart)> on_second)
      : m_lock(std::move(lock)),
        m_sock(std::move(sock)),
        m_path(std::move(path)),
        m_wake(::eventfd(0, EFD_CLOEXEC)),
        m_on_second(std::move(on_second)) {
    // Started in the body, once every member is set, because serve reads them from the new thread.
    m_thread = std::thread([this] { serve(); });
  }
  ~SocketListener() override {
    std::uint64_t one = 1;
    // Makes the eventfd readable, which ends the poll in serve that otherwise has no timeout.
    if (m_wake) (void)!::write(m_wake.get(), &one, sizeof one);
    if (m_thread.joinable()) m_thread.join();
    ::unlink(m_path.c_str());
  }

 private:
  void serve() noexcept {
    while (true) {
      pollfd fds[2] = {{m_sock.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
      int rc = ::poll(fds, m_wake ? 2 : 1, -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0 || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      Fd conn(::accept4(m_sock.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) continue;
      if (!peer_is_us(conn.get())) continue;  // another user's process: closed unanswered
      auto text = read_all(conn.get(), kMaxMessage);
      if (!text) continue;
      auto start = parse_message(*text);
      if (!start) continue;
      // Sent before the callback runs, so the other process does not wait for it. The reply means
      // "received and understood", not "acted on".
      send_all(conn.get(), kAck);
      // serve is noexcept: an exception leaving the callback would end the process, so it stops
      // here and the loop goes on.
      try {
        // Runs on the listener's own thread. Destroying the listener from inside the callback
        // would make that thread join itself.
        m_on_second(std::move(*start));
      } catch (...) {
      }
    }
  }

  // Declared first and so released last, after the destructor has unlinked the socket. Released
  // earlier, a new copy could bind its socket and then have it deleted by us.
  Fd m_lock;
  Fd m_sock;
  std::filesystem::path m_path;
  Fd m_wake;
  std::function<void(SecondStart)> m_on_second;
  std::thread m_thread;
};

Result<void> hand_over(const std::filesystem::path& socket_path, const SecondStart& mine,
                       std::chrono::milliseconds wait) {
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int last_error = 0;
  // The running copy may hold the lock but not listen yet: it is starting. Look again a while.
  while (true) {
    // A fresh socket for each try; the deadline is checked after connecting, so even a wait of
    // zero makes one attempt.
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) return fail(errno_text("Could not reach the running Skarnel Hub", errno));
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      if (!peer_is_us(s.get())) return fail("The running Skarnel Hub belongs to another user.");
      json::Value msg = json::Value::object();
      msg["args"] = mine.args;
      msg["cwd"] = mine.cwd;
      // Closing only the writing half ends the message for the listener and leaves the other half
      // open for its answer.
      if (!send_all(s.get(), json::dump(msg)) || ::shutdown(s.get(), SHUT_WR) != 0)
        return fail("Could not hand the start over to the running Skarnel Hub.");
      auto ack = read_all(s.get(), 16);
      if (!ack || *ack != kAck) return fail("The running Skarnel Hub did not answer.");
      return {};
    }
    last_error = errno;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail(errno_text("Could not reach the running Skarnel Hub", last_error));
}

}  // namespace

Result<std::filesystem::path> instance_dir() {
  if (auto runtime = env_nonempty("XDG_RUNTIME_DIR")) {
    // A variable left over from a session that is gone names no folder: use the private one.
    struct stat st {};
    if (::stat(runtime->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::filesystem::path(*runtime);
  }
  const uid_t uid = ::geteuid();
  std::filesystem::path dir = std::filesystem::path("/tmp") / ("skarnel-hub-" + std::to_string(uid));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(dir.c_str(), errno));
  struct stat st {};
  // lstat does not follow links, so a symbolic link planted under this name fails the folder test
  // below.
  if (::lstat(dir.c_str(), &st) != 0) return fail(errno_text(dir.c_str(), errno));
  // Someone else may have made it first: it must be a real folder of ours that no one else can use.
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0)
    return fail("The folder " + dir.string() + " is not a private folder of this user.");
  return dir;
}

Result<InstanceClaim> claim_single_instance(const InstanceOptions& options, const SecondStart& mine,
                                            std::function<void(SecondStart)> on_second) {
  const auto lock_path = options.dir / (options.identifier + ".lock");
  const auto socket_path = options.dir / (options.identifier + ".sock");
  // The descriptor carries the lock, so it must not leak into programs we start: a copy there
  // would keep the lock held after we exit.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return fail(errno_text(lock_path.c_str(), errno));

  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail(errno_text(lock_path.c_str(), errno));
    HUB_TRY_VOID(hand_over(socket_path, mine, options.connect_wait));
    // A claim with no listener tells the caller that its start was handed over.
    return InstanceClaim{};
  }

  // We are the running copy; a socket file left by a copy that died is ours to replace.
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  ::unlink(socket_path.c_str());
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return fail(errno_text("socket", errno));
  // bind creates the socket file with the mask applied, so group and others get no access from the
  // first moment. The mask belongs to the whole process and is put back at once.
  const mode_t old_mask = ::umask(077);
  int rc = ::bind(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
  int err = errno;
  ::umask(old_mask);
  if (rc != 0) return fail(errno_text(socket_path.c_str(), err));
  if (::listen(sock.get(), 8) != 0) return fail(errno_text(socket_path.c_str(), errno));
  InstanceClaim claim;
  claim.listener =
      std::make_unique<SocketListener>(std::move(lock), std::move(sock), socket_path, std::move(on_second));
  return claim;
}

}  // namespace hub::platform
