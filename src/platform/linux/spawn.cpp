#include "platform/spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/locked.h"
#include "platform/linux/fd.h"

extern char** environ;

namespace hub::platform {

namespace {

// Exit status 3 gives code 3; death by SIGKILL gives code -1 and signal 9.
Exit exit_of(int status) {
  Exit e;
  if (WIFEXITED(status)) {
    e.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    e.code = -1;
    e.signal = WTERMSIG(status);
  }
  return e;
}

// Gives the raw wait status for exit_of, or -1 while the process still runs. Real statuses are not
// negative, so the two cannot be confused.
SysResult<int> wait_pid(int pid, int flags) {
  int status = 0;
  while (true) {
    int r = ::waitpid(pid, &status, flags);
    if (r == pid) return status;
    if (r == 0) return -1;  // still running (WNOHANG)
    if (errno != EINTR) return sys_fail_last();
  }
}

// A child nobody waits for any more is reaped by a thread of its own.
void reap_in_background(int pid) {
  // To waitpid, 0 and -1 mean "any child in the group" and "any child", which would steal the
  // status of children held elsewhere.
  if (pid <= 0) return;
  try {
    std::thread([pid] { (void)wait_pid(pid, 0); }).detach();
  } catch (...) {
    // Without a thread the child may linger until we exit; nothing else can be done.
  }
}

// Resetting to -1 makes a second call harmless, which wait followed by the destructor relies on.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The whole text must be a number that fits: "1000" is taken, while "1000x", "-1" and an empty
// string give none.
std::optional<unsigned> parse_uid(const char* text) {
  if (!text || !*text) return std::nullopt;
  unsigned v = 0;
  auto [end, ec] = std::from_chars(text, text + std::strlen(text), v);
  if (ec != std::errc() || *end != '\0') return std::nullopt;
  return v;
}

// Who "the user" is when we run as root on someone's behalf; none when we run as ourselves.
struct Identity {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
  std::vector<std::string> env;  // the environment with the user's HOME, USER and LOGNAME
};

// Applies only with effective user 0. SUDO_UID is tried before PKEXEC_UID, and a result of 0 means
// root itself asked, so there is nobody to switch to.
std::optional<Identity> invoking_user() {
  if (::geteuid() != 0) return std::nullopt;
  std::optional<unsigned> uid = parse_uid(std::getenv("SUDO_UID"));
  if (!uid) uid = parse_uid(std::getenv("PKEXEC_UID"));
  if (!uid || *uid == 0) return std::nullopt;
  // The group starts as the same number as the user, SUDO_GID may replace it, and a passwd entry
  // found below overrides both.
  Identity id{static_cast<uid_t>(*uid), static_cast<gid_t>(*uid), {}, {}};
  if (auto g = parse_uid(std::getenv("SUDO_GID")); g && std::getenv("SUDO_UID")) id.gid = static_cast<gid_t>(*g);

  std::string home, name;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(id.uid, &pw, buf.data(), buf.size(), &found) == 0 && found) {
    id.gid = pw.pw_gid;
    home = pw.pw_dir ? pw.pw_dir : "";
    name = pw.pw_name ? pw.pw_name : "";
    int n = 64;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    // When the array is too small the call fails and puts the needed count in n. For a user in 80
    // groups the first call sets n to 80 and the second fills the resized array.
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) {
      groups.resize(static_cast<size_t>(n));
      if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) n = 0;
    }
    groups.resize(static_cast<size_t>(n));
    id.groups = std::move(groups);
  }
  // A list is set in any case, so that exec_as replaces root's supplementary groups even if the
  // lookup gave none.
  if (id.groups.empty()) id.groups.push_back(id.gid);

  // Old entries are left out only when a new value exists. Keeping both would leave duplicates,
  // and the program could read the old one.
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv = *e;
    bool replaced = (!home.empty() && kv.starts_with("HOME=")) ||
                    (!name.empty() && (kv.starts_with("USER=") || kv.starts_with("LOGNAME=")));
    if (!replaced) id.env.emplace_back(kv);
  }
  if (!home.empty()) id.env.push_back("HOME=" + home);
  if (!name.empty()) {
    id.env.push_back("USER=" + name);
    id.env.push_back("LOGNAME=" + name);
  }
  return id;
}

// The pointers refer into storage, which must outlive argv and stay unchanged. They are collected
// after the last insertion because a growing vector moves its strings.
std::vector<char*> argv_of(const Command& c, std::vector<std::string>& storage) {
  storage.clear();
  storage.push_back(c.program.native());
  storage.insert(storage.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

// The child side of a start as another user. Only calls that are safe after fork in a threaded
// process: raw system calls, no allocation.
[[noreturn]] void exec_as(const Identity& id, const char* program, char* const* argv, char* const* envp,
                          const char* cwd, int out_fd, int err_fd) {
  ::setsid();
  // exec resets caught signals by itself but keeps ignored ones ignored, and it keeps the blocked
  // mask too, so both are cleared here.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int null_fd = ::open("/dev/null", O_RDWR);
  int err = 0;
  if (null_fd < 0) err = errno;
  if (!err && (::dup2(null_fd, 0) < 0 || ::dup2(out_fd >= 0 ? out_fd : null_fd, 1) < 0 || ::dup2(null_fd, 2) < 0))
    err = errno;
  if (!err && cwd && ::chdir(cwd) != 0) err = errno;
  // Groups first, user last: once the user is no longer root, the kernel would refuse the other
  // two. Setting the real, effective and saved ids together leaves no way back to root. The C
  // library's wrappers would try to reach the other threads, which do not exist after fork.
  if (!err && ::syscall(SYS_setgroups, id.groups.size(), id.groups.data()) != 0) err = errno;
  if (!err && ::syscall(SYS_setresgid, id.gid, id.gid, id.gid) != 0) err = errno;
  if (!err && ::syscall(SYS_setresuid, id.uid, id.uid, id.uid) != 0) err = errno;
  if (!err) {
    // Everything but the standard streams and the error pipe (which closes on exec) goes.
    if (err_fd > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(err_fd - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(err_fd + 1), ~0u, 0u);
    ::execve(program, argv, envp);
    // Reached only if execve failed. When it succeeds, the error pipe closes with nothing written,
    // and spawn_as reads that as success.
    err = errno;
  }
  (void)!::write(err_fd, &err, sizeof err);
  ::_exit(127);
}

// All strings and pointer arrays are built before the fork, because the child must not allocate:
// another thread may have held the heap lock at that moment.
SysResult<int> spawn_as(const Identity& id, const Command& c, int out_fd) {
  std::vector<std::string> storage;
  auto argv = argv_of(c, storage);
  std::vector<std::string> env_storage = id.env;
  std::vector<char*> envp;
  for (auto& s : env_storage) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string cwd = c.cwd ? c.cwd->native() : std::string();

  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return sys_fail_last();
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);
  int pid = ::fork();
  if (pid < 0) return sys_fail_last();
  if (pid == 0) {
    // The child ends in exec_as: no destructor runs there.
    ::close(err_read.get());
    exec_as(id, c.program.c_str(), argv.data(), envp.data(), c.cwd ? cwd.c_str() : nullptr, out_fd, err_write.get());
  }
  // While our own copy stays open, the read below would never see the end of the pipe after a
  // successful exec.
  err_write.reset();
  int child_errno = 0;
  ssize_t n;
  do n = ::read(err_read.get(), &child_errno, sizeof child_errno);
  while (n < 0 && errno == EINTR);
  err_read.reset();
  // A complete int means the child failed before the program ran. For a missing program the caller
  // gets ENOENT instead of a process that exits with 127; the child is reaped here because nobody
  // else learns its id.
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    (void)wait_pid(pid, 0);
    return sys_fail_errno(child_errno);
  }
  return pid;
}

SysResult<int> spawn_self(const Command& c, int out_fd) {
  std::vector<std::string> storage;
  auto argv = argv_of(c, storage);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The actions run in the order they are added, so out_fd is copied to 1 before the last action
  // closes everything from 3 up.
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (c.cwd) posix_spawn_file_actions_addchdir_np(&actions, c.cwd->c_str());
  // Our descriptors are close-on-exec already; this also covers those a library left open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, c.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number and does not promise to set errno.
  if (rc != 0) return sys_fail_errno(rc);
  return static_cast<int>(pid);
}

}  // namespace

// The source is left with -1 for both, so its destructor neither closes the pipe nor reaps the
// process.
Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_out_fd(std::exchange(other.m_out_fd, -1)),
      m_output_cap(other.m_output_cap) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    close_fd(m_out_fd);
    reap_in_background(m_pid);
    m_pid = std::exchange(other.m_pid, -1);
    m_out_fd = std::exchange(other.m_out_fd, -1);
    m_output_cap = other.m_output_cap;
  }
  return *this;
}

// Does not stop the process. One still writing to the pipe finds its reader gone.
Child::~Child() {
  close_fd(m_out_fd);
  reap_in_background(m_pid);
}

// Drains the pipe before reaping: a child blocked on a full pipe would never exit if we waited for
// it first. The reading ends when every holder of the write end has closed it, including programs
// the child started.
SysResult<Exit> Child::wait() {
  if (m_pid <= 0) return sys_fail_errno(ECHILD);
  std::string out;
  if (m_out_fd >= 0) {
    char buf[65536];
    while (true) {
      ssize_t n = ::read(m_out_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // With a cap of 100,000 and full reads of 65,536 bytes, the first is kept whole, the second
      // adds 34,464 and later ones add nothing.
      size_t room = out.size() < m_output_cap ? m_output_cap - out.size() : 0;
      out.append(buf, std::min(room, static_cast<size_t>(n)));  // keep draining past the cap
    }
    close_fd(m_out_fd);
  }
  auto status = wait_pid(m_pid, 0);
  // Cleared even on failure: once reaped, the number may be given to another process, which kill
  // must not hit.
  m_pid = -1;
  if (!status) return sys_fail(status.error());
  Exit e = exit_of(*status);
  e.output = std::move(out);
  return e;
}

// An empty optional means still running, and the Child stays usable. The pipe is not read here, so
// the Exit carries no output.
SysResult<std::optional<Exit>> Child::try_wait() {
  if (m_pid <= 0) return sys_fail_errno(ECHILD);
  auto status = wait_pid(m_pid, WNOHANG);
  if (!status) {
    m_pid = -1;
    return sys_fail(status.error());
  }
  if (*status == -1) return std::optional<Exit>();
  m_pid = -1;
  close_fd(m_out_fd);
  return std::optional<Exit>(exit_of(*status));
}

SysResult<std::optional<Exit>> Child::wait_for(std::chrono::milliseconds timeout) {
  if (m_pid <= 0) return sys_fail_errno(ECHILD);
  // A pidfd becomes readable when the child ends, so the wait ends with it.
  Fd fd(static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0)));
  if (fd) {
    pollfd p{fd.get(), POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    while (r < 0 && errno == EINTR);
  } else {
    // Without a pidfd the full timeout passes even if the child ends early.
    std::this_thread::sleep_for(timeout);
  }
  return try_wait();
}

// Only sends the signal; the process must still be reaped. The guard matters because kill with -1
// would reach every process we may signal.
void Child::kill() {
  if (m_pid > 0) ::kill(m_pid, SIGKILL);
}

// Program paths must be absolute, as neither route searches PATH. When invoking_user finds nobody
// to act for, the start falls back to our own identity.
SysResult<Child> spawn(const Command& command, Output output, RunAs run_as, std::uint64_t output_cap) {
  if (!command.program.is_absolute()) return sys_fail_errno(EINVAL);
  int pipe_fds[2] = {-1, -1};
  if (output == Output::capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return sys_fail_last();
  std::optional<Identity> user = run_as == RunAs::invoking_user ? invoking_user() : std::nullopt;
  Fd out_read(pipe_fds[0]), out_write(pipe_fds[1]);
  SysResult<int> pid = user ? spawn_as(*user, command, out_write.get()) : spawn_self(command, out_write.get());
  // The child has its own copy by now. If ours stayed open, wait would never reach the end of the
  // output.
  out_write.reset();
  if (!pid) return sys_fail(pid.error());
  Child child;
  child.m_pid = *pid;
  child.m_out_fd = out_read.release();
  child.m_output_cap = output_cap;
  return child;
}

SysResult<Exit> run(const Command& command, Output output, std::uint64_t output_cap) {
  auto child = spawn(command, output, RunAs::self, output_cap);
  if (!child) return sys_fail(child.error());
  return child->wait();
}

namespace {
using StartObserver = std::function<void(const Command&, std::uint32_t)>;
struct StartObserverSeam;
TestOverride<StartObserver>& start_observer() { return test_override<StartObserver, StartObserverSeam>(); }
}  // namespace

SysResult<std::uint32_t> start_detached(const Command& command, RunAs run_as) {
  auto child = spawn(command, Output::discard, run_as);
  if (!child) return sys_fail(child.error());
  std::uint32_t pid = child->pid();
  // Called while child is still held and not yet reaped, so the id still belongs to this process.
  if (auto observer = start_observer().get(); observer && *observer) (*observer)(command, pid);
  return pid;  // the child's guard hands it to the reaper as it goes
}

void set_start_observer_for_testing(std::function<void(const Command&, std::uint32_t pid)> observer) {
  if (observer)
    start_observer().set(std::move(observer));
  else
    start_observer().set(std::nullopt);
}

}  // namespace hub::platform
