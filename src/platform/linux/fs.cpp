/*
 * Carries out the program's file and folder work on Linux through direct system calls, turning a
 * failed call's errno into a result value. Reads, writes, renames and removals by path first ask
 * check_fault, which looks in one process-wide table of posed faults, so tests can make a chosen
 * step fail or run a hook there. Files are then mostly opened by open_regular, held by an Fd
 * guard, and moved through the read_all and write_all loops. Atomic writes build on this: sweep
 * old temporary files, write and flush a new one beside the target, then rename it over the
 * target.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "common/locked.h"
#include "platform/linux/fd.h"
#include "platform/processes.h"

namespace hub::platform::fs {

namespace {

// The posed faults in the order they were added, each paired with its id. next_id only grows, and
// clear_faults leaves it alone, so an id kept from earlier never matches a later fault.
struct Faults {
  std::vector<std::pair<int, Fault>> list;
  int next_id = 1;
};
struct FaultTable {
  Locked<Faults> faults;
  // Changed only while the lock on faults is held, so it stays in step with whether the list is
  // empty.
  std::atomic<bool> any{false};  // read without the lock by every file operation
};

FaultTable& fault_table() { return never_destroyed<FaultTable>(); }

// Compares text only: neither path is normalised and no link is resolved. Under the root /a/b lie
// /a/b itself and /a/b/c but not /a/bc, because the character after the root must be a slash. A
// root that already ends in a slash, such as /, needs no further one.
bool lies_under(const path& p, const path& root) {
  const std::string& a = p.native();
  const std::string& r = root.native();
  if (r.empty()) return true;
  if (!a.starts_with(r)) return false;
  return a.size() == r.size() || a[r.size()] == '/' || r.back() == '/';
}

// Opens p, trying again when a signal interrupts the call. O_CLOEXEC is set in the open itself, so
// a program started by another thread at that moment can't inherit the descriptor. The mode counts
// only when the flags let the file be created, and the umask narrows it.
int retry_open(const char* p, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(p, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

SysStatus write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // A write may take fewer bytes than it was given: if 4 of 10 go out, the loop comes round with
    // the remaining 6.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_fail_last();
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Reads fd to its end in pieces; the first failing piece ends the read with its error.
SysStatus read_all(int fd, std::size_t chunk, const std::function<SysStatus(std::string_view)>& piece) {
  // At least one byte, because a read into an empty buffer answers 0, which the loop would take
  // for the end of the file.
  std::vector<char> buf(std::max<std::size_t>(chunk, 1));
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_fail_last();
    }
    if (n == 0) return {};
    HUB_TRY_VOID(piece(std::string_view(buf.data(), static_cast<size_t>(n))));
  }
}

// Opens a file whose contents are read or written without waiting on what is not a file: a named
// pipe in place of a settings file or a descriptor would hold a blocking open (and the read after
// it) for good. Anything but a regular file is refused before a byte moves.
SysResult<Fd> open_regular(const path& p, int flags, mode_t mode = 0, struct stat* opened = nullptr) {
  // With O_NONBLOCK, opening a pipe returns at once instead of waiting for its other end, so the
  // type check below is reached. O_NOCTTY keeps a terminal found at this name from becoming the
  // controlling terminal.
  Fd fd(retry_open(p.c_str(), flags | O_NONBLOCK | O_NOCTTY, mode));
  if (!fd) return sys_fail_last();
  struct stat st {};
  // Asks the open descriptor and not the path, so the type checked is that of the very file the
  // caller will use, even if the name is changed meanwhile.
  if (::fstat(fd.get(), &st) != 0) return sys_fail_last();
  if (opened) *opened = st;
  if (S_ISDIR(st.st_mode)) return sys_fail_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return sys_fail(OsError{EINVAL, "Not a regular file"});
  // Regular files ignore the flag; the descriptor is made plain again all the same.
  if (int fl = ::fcntl(fd.get(), F_GETFL); fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

// Turns a stat result into the portable form. At most one of the three type flags is set, and for
// a pipe, socket or device none is. The modification time keeps whole seconds only.
Info info_of(const struct stat& st) {
  Info i;
  i.is_dir = S_ISDIR(st.st_mode);
  i.is_file = S_ISREG(st.st_mode);
  i.is_symlink = S_ISLNK(st.st_mode);
  i.size = static_cast<std::uint64_t>(st.st_size);
  i.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  i.device = static_cast<std::uint64_t>(st.st_dev);
  i.links = static_cast<std::uint64_t>(st.st_nlink);
  return i;
}

}  // namespace

// Adds a fault and answers the id that remove_fault takes. Faults are tried in the order they were
// added, so an earlier one that matches the same operation is used first.
int add_fault(Fault fault) {
  auto& t = fault_table();
  auto faults = t.faults.lock();
  int id = faults->next_id++;
  faults->list.emplace_back(id, std::move(fault));
  t.any = true;
  return id;
}

// An id that isn't in the list changes nothing. The flag is worked out again from what remains, so
// it stays up while other faults are posed.
void remove_fault(int id) {
  auto& t = fault_table();
  auto faults = t.faults.lock();
  std::erase_if(faults->list, [id](const auto& f) { return f.first == id; });
  t.any = !faults->list.empty();
}

void clear_faults() {
  auto& t = fault_table();
  auto faults = t.faults.lock();
  faults->list.clear();
  t.any = false;
}

// Asked before an operation: success lets it go on, an error is to be returned in its place. The
// first fault that fits the operation, the path and its own condition is used, and no later one is
// looked at.
SysStatus check_fault(Op op, const path& p) {
  auto& t = fault_table();
  // Keeps the usual case, with no fault posed, free of the lock. Relaxed order is enough because
  // the flag guards no data: the list itself is read only under the lock.
  if (!t.any.load(std::memory_order_relaxed)) return {};
  std::function<void(Op, const path&)> hook;
  int error = 0;
  {
    auto faults = t.faults.lock();
    for (auto& [id, f] : faults->list) {
      // A remaining count of 0 marks a spent fault, which is passed over so that a later one can
      // match. A negative count never runs out. With 2, the fault is used twice and then skipped.
      if (!(f.ops & static_cast<unsigned>(op)) || f.remaining == 0 || !lies_under(p, f.under)) continue;
      // Asked before the count goes down, so a path that the condition turns away uses up nothing.
      // The condition runs with the lock held, unlike the hook.
      if (f.only_if && !f.only_if(p)) continue;
      if (f.remaining > 0) --f.remaining;
      // Copied out so that the hook can run after the lock is released; it may then do file work
      // of its own or change the faults, both of which can take this lock.
      hook = f.hook;
      error = f.error;
      break;
    }
  }
  // The hook runs before the error is given. With an error of 0 the fault only runs its hook, and
  // the operation then goes ahead.
  if (hook) hook(op, p);
  if (error) return sys_fail_errno(error);
  return {};
}

namespace {

SysResult<std::string> read_opened(const Fd& fd, std::uint64_t max_bytes) {
  std::string out;
  auto r = read_all(fd.get(), 65536, [&](std::string_view piece) -> SysStatus {
    // Checked before the piece is added, so the text never grows past the limit. A limit of 100
    // lets a file of 100 bytes through and fails one of 101 with EFBIG.
    if (out.size() + piece.size() > max_bytes) return sys_fail_errno(EFBIG);
    out.append(piece);
    return {};
  });
  if (!r) return sys_fail(r.error());
  return out;
}

}  // namespace

SysResult<std::string> read_file(const path& p, std::uint64_t max_bytes) {
  HUB_TRY_VOID(check_fault(Op::read, p));
  Fd fd = HUB_TRY(open_regular(p, O_RDONLY));
  return read_opened(fd, max_bytes);
}

// The info comes from the fstat made when the file was opened, so data and info belong to the same
// file even if the name is given to another one in between.
SysResult<FileAndInfo> read_file_and_info(const path& p, std::uint64_t max_bytes) {
  HUB_TRY_VOID(check_fault(Op::read, p));
  struct stat st {};
  Fd fd = HUB_TRY(open_regular(p, O_RDONLY, 0, &st));
  FileAndInfo out{HUB_TRY(read_opened(fd, max_bytes)), std::nullopt};
  // A fault posed on stat leaves the info empty and still returns the data, so a caller can meet
  // contents without info.
  if (check_fault(Op::stat, p)) out.info = info_of(st);
  return out;
}

SysStatus read_file_chunks(const path& p, std::size_t chunk, const std::function<void(std::string_view)>& sink) {
  HUB_TRY_VOID(check_fault(Op::read, p));
  Fd fd = HUB_TRY(open_regular(p, O_RDONLY));
  return read_all(fd.get(), chunk, [&](std::string_view piece) -> SysStatus {
    sink(piece);
    return {};
  });
}

// Answers true when the file was read to its end, false when the sink asked to stop, and an error
// when reading failed.
SysResult<bool> read_file_while(const path& p, std::size_t chunk, const std::function<bool(std::string_view)>& sink) {
  HUB_TRY_VOID(check_fault(Op::read, p));
  Fd fd = HUB_TRY(open_regular(p, O_RDONLY));
  bool stopped = false;
  auto r = read_all(fd.get(), chunk, [&](std::string_view piece) -> SysStatus {
    if (sink(piece)) return {};
    // Returning an error is the only way to end read_all early. The flag tells this made-up
    // ECANCELED from a real failure, which is why it is looked at first below.
    stopped = true;
    return sys_fail_errno(ECANCELED);
  });
  if (stopped) return false;
  if (!r) return sys_fail(r.error());
  return true;
}

// Writes in place: the old contents go when the file is opened, so a failure later on leaves a
// short or empty file. write_file_atomic is the one that keeps the old contents until the new ones
// are complete.
SysStatus write_file(const path& p, std::string_view data, Flush flush) {
  HUB_TRY_VOID(check_fault(Op::write, p));
  Fd fd = HUB_TRY(open_regular(p, O_WRONLY | O_CREAT | O_TRUNC, 0666));
  auto w = write_all(fd.get(), data);
  if (w && flush == Flush::yes && ::fsync(fd.get()) != 0) w = sys_fail_last();
  // The first error is the one reported; a failing close counts only when everything before it
  // succeeded.
  if (auto closed = fd.close(); !closed && w) w = closed;
  return w;
}

// Fails with EEXIST when anything stands at the name, even a link that leads nowhere, because
// O_EXCL doesn't follow it.
SysStatus write_new_file(const path& p, std::string_view data) {
  HUB_TRY_VOID(check_fault(Op::write, p));
  Fd fd(retry_open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
  if (!fd) return sys_fail_last();
  auto w = write_all(fd.get(), data);
  if (auto closed = fd.close(); !closed && w) w = closed;
  // The file is ours (it did not exist before): a failed write takes it away again.
  if (!w) ::unlink(p.c_str());
  return w;
}

SysStatus append_file(const path& p, std::string_view data) {
  HUB_TRY_VOID(check_fault(Op::write, p));
  Fd fd = HUB_TRY(open_regular(p, O_WRONLY | O_CREAT | O_APPEND, 0666));
  // One write call, so that lines of different threads or processes never interleave.
  ssize_t n;
  do n = ::write(fd.get(), data.data(), data.size());
  while (n < 0 && errno == EINTR);
  SysStatus r;
  // A short write is reported as EIO and not continued: the rest would need a second write, and
  // another writer's line could land between the two.
  if (n < 0)
    r = sys_fail_last();
  else if (static_cast<size_t>(n) != data.size())
    r = sys_fail_errno(EIO);
  return r;
}

SysStatus write_private_file(const path& p, std::string_view data) {
  HUB_TRY_VOID(check_fault(Op::write, p));
  Fd fd = HUB_TRY(open_regular(p, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600));
  // The 0600 given to the open counts only for a file created by it; one that existed keeps its
  // mode. So the mode is set here, before the first byte is written: a file found with 0644 is
  // narrowed while it is still empty.
  struct stat st {};
  SysStatus w;
  if (::fstat(fd.get(), &st) != 0)
    w = sys_fail_last();
  else if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0)
    w = sys_fail_last();
  if (w) w = write_all(fd.get(), data);
  if (w && ::fsync(fd.get()) != 0) w = sys_fail_last();
  if (auto closed = fd.close(); !closed && w) w = closed;
  return w;
}

// Only the last folder is made private. Missing parents are made by create_directories with the
// ordinary mode.
SysStatus create_private_directories(const path& p) {
  if (p.empty()) return sys_fail_errno(ENOENT);
  path parent = p.parent_path();
  if (!parent.empty() && parent != p) HUB_TRY_VOID(fs::create_directories(parent));
  HUB_TRY_VOID(check_fault(Op::create_dir, p));
  if (::mkdir(p.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return sys_fail_last();
  Fd fd(retry_open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (!fd) {
    if (errno != ELOOP) return sys_fail_last();
    // A link: it must lead to a folder; what it leads to is the user's own choice.
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return sys_fail_last();
    if (!S_ISDIR(st.st_mode)) return sys_fail_errno(ENOTDIR);
    return {};
  }
  // Takes the group's and others' bits from a folder that already existed, if the effective user
  // owns it: 0755 & 07700 gives 0700. It works through the descriptor, so the folder checked is
  // the folder changed.
  struct stat st {};
  SysStatus r;
  if (::fstat(fd.get(), &st) != 0)
    r = sys_fail_last();
  else if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && ::fchmod(fd.get(), st.st_mode & 07700) != 0)
    r = sys_fail_last();
  return r;
}

// The source is left with -1, so just one of the two objects closes the descriptor.
OpenFile::OpenFile(OpenFile&& other) noexcept : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  // Without this check, moving an object into itself would close the descriptor it is meant to
  // keep.
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_path = std::move(other.m_path);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (m_fd >= 0) ::close(m_fd);
}

SysStatus OpenFile::close() {
  if (m_fd < 0) return {};
  // The member is cleared before the call, so even after a failed close the destructor doesn't
  // close the number again, which may by then belong to another file.
  int r = ::close(std::exchange(m_fd, -1));
  if (r != 0) return sys_fail_last();
  return {};
}

// Turns the mode into open flags. append_existing leaves out O_CREAT, so a missing file fails with
// ENOENT, while the other modes create it.
SysResult<FileWriter> FileWriter::open(const path& p, Mode mode, Links links) {
  HUB_TRY_VOID(check_fault(Op::write, p));
  int flags = O_WRONLY;
  if (mode == Mode::truncate) flags |= O_CREAT | O_TRUNC;
  if (mode == Mode::append) flags |= O_CREAT | O_APPEND;
  if (mode == Mode::append_existing) flags |= O_APPEND;
  if (links == Links::refuse) flags |= O_NOFOLLOW;
  if (mode == Mode::replace) {
    // Only the name goes: a hard link's other names keep their data. Something planted between the
    // removal and the creation fails the creation (EEXIST) rather than being written through.
    struct stat st {};
    // Anything else at the name, such as a folder or a pipe, is left in place, and the creation
    // below then fails with EEXIST. A failing lstat, usually because nothing is there, also goes
    // on to the creation.
    if (::lstat(p.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode) && links == Links::refuse) return sys_fail_errno(ELOOP);
      if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
        HUB_TRY_VOID(check_fault(Op::remove, p));
        if (::unlink(p.c_str()) != 0 && errno != ENOENT) return sys_fail_last();
      }
    }
    flags |= O_CREAT | O_EXCL;
  }
  Fd fd = HUB_TRY(open_regular(p, flags, 0666));
  // release hands the descriptor to the OpenFile, which closes it from here on; with get, the
  // guard would close it on return as well.
  return FileWriter(OpenFile(p, fd.release()));
}

// Passes the fault check on each call, so a test can fail a write in the middle of a file. EBADF
// answers a writer that was closed or moved from.
SysStatus FileWriter::write(std::string_view data) {
  if (m_file.fd() < 0) return sys_fail_errno(EBADF);
  HUB_TRY_VOID(check_fault(Op::write, m_file.file()));
  return write_all(m_file.fd(), data);
}

SysStatus FileWriter::set_modified_time(std::int64_t seconds, std::int64_t nanoseconds) {
  if (m_file.fd() < 0) return sys_fail_errno(EBADF);
  HUB_TRY_VOID(check_fault(Op::write, m_file.file()));
  // The first entry is the access time, which UTIME_OMIT leaves as it is. Writing afterwards sets
  // the modification time anew, so this belongs after the last write.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
  if (::futimens(m_file.fd(), times) != 0) return sys_fail_last();
  return {};
}

SysResult<Info> FileWriter::info() const {
  if (m_file.fd() < 0) return sys_fail_errno(EBADF);
  struct stat st {};
  if (::fstat(m_file.fd(), &st) != 0) return sys_fail_last();
  return info_of(st);
}

SysResult<FileReader> FileReader::open(const path& p) {
  HUB_TRY_VOID(check_fault(Op::read, p));
  Fd fd = HUB_TRY(open_regular(p, O_RDONLY));
  return FileReader(OpenFile(p, fd.release()));
}

// May give fewer bytes than asked for, and 0 at the end of the file, so a caller that wants a full
// buffer has to call again.
SysResult<std::size_t> FileReader::read(char* into, std::size_t size) {
  if (m_file.fd() < 0) return sys_fail_errno(EBADF);
  HUB_TRY_VOID(check_fault(Op::read, m_file.file()));
  while (true) {
    ssize_t n = ::read(m_file.fd(), into, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return sys_fail_last();
  }
}

SysResult<std::int64_t> FileReader::seek(std::int64_t offset, int whence) {
  if (m_file.fd() < 0) return sys_fail_errno(EBADF);
  off_t at = ::lseek(m_file.fd(), static_cast<off_t>(offset), whence);
  if (at < 0) return sys_fail_last();
  return static_cast<std::int64_t>(at);
}

namespace {

// Writes data, flushed, into a file made new at p: what stands at the name (a file, or a link,
// which is not followed) goes first, so nothing planted there is written through or put in place
// by the rename after it; only that name goes, a hard link's other names keep their data.
SysStatus write_fresh_file(const path& p, std::string_view data) {
  HUB_TRY_VOID(check_fault(Op::write, p));
  struct stat st {};
  // A folder isn't removed; it makes the creation below fail with EEXIST.
  if (::lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    HUB_TRY_VOID(check_fault(Op::remove, p));
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) return sys_fail_last();
  }
  // Something planted between the removal and here fails the creation rather than being used.
  Fd fd(retry_open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
  if (!fd) return sys_fail_last();
  auto w = write_all(fd.get(), data);
  // Flushed before the caller renames the file, so that after a crash the target name doesn't lead
  // to contents that never reached the disk.
  if (w && ::fsync(fd.get()) != 0) w = sys_fail_last();
  if (auto closed = fd.close(); !closed && w) w = closed;
  return w;
}

}  // namespace

// Both names must lie on one file system, since a rename across two fails with EXDEV.
SysStatus write_file_atomic(const path& target, const path& tmp, std::string_view data) {
  HUB_TRY_VOID(write_fresh_file(tmp, data));
  return rename_replace(tmp, target);
}

// Makes up its own temporary name in the target's folder, which keeps the rename within one
// folder. For settings.json in process 4321 the first is settings.json.tmp-4321-0. The counter is
// shared by all threads and targets, so two writes at once don't meet in one file.
SysStatus write_file_atomic(const path& target, std::string_view data) {
  static std::atomic<std::uint64_t> counter{0};
  const std::string head = target.filename().string() + ".tmp-";
  const path folder = target.parent_path();
  // The form given here, the head and then two numbers parted by a dash, must match the name built
  // below, or files left by ended processes would no longer be found.
  sweep_leftovers(folder, {head, '-', 2}, LeftoverKind::file);
  const path tmp = folder / (head + std::to_string(current_process_id()) + "-" + std::to_string(counter++));
  // Made new: a process of an earlier boot may have had this id and left it, or a link stand there.
  if (auto written = write_fresh_file(tmp, data); !written) {
    (void)remove_file(tmp);
    return written;
  }
  auto moved = rename_replace(tmp, target);
  if (!moved) (void)remove_file(tmp);
  return moved;
}

// Both names pass the fault check, so a fault posed under either folder can stop the rename. An
// existing file at the new name is replaced in one step.
SysStatus rename_replace(const path& from, const path& to) {
  HUB_TRY_VOID(check_fault(Op::rename, from));
  HUB_TRY_VOID(check_fault(Op::rename, to));
  if (::rename(from.c_str(), to.c_str()) != 0) return sys_fail_last();
  return {};
}

SysStatus rename_no_replace(const path& from, const path& to) {
  HUB_TRY_VOID(check_fault(Op::rename, from));
  HUB_TRY_VOID(check_fault(Op::rename, to));
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL comes from a file system that doesn't know the flag and ENOSYS from a kernel without
  // the call. Other errors are final, among them EEXIST for a name already taken.
  if (errno != EINVAL && errno != ENOSYS) return sys_fail_last();
  // File systems without RENAME_NOREPLACE: check, then rename (a narrow race, as on Windows' move).
  struct stat st {};
  // lstat, so that a link leading nowhere also counts as a taken name.
  if (::lstat(to.c_str(), &st) == 0) return sys_fail_errno(EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return sys_fail_last();
  return {};
}

// Swaps two existing names in one step. There is no fallback here; exchange_unsupported tells a
// caller whether the failure means that swapping isn't available.
SysStatus rename_exchange(const path& a, const path& b) {
  HUB_TRY_VOID(check_fault(Op::rename, a));
  HUB_TRY_VOID(check_fault(Op::rename, b));
  if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return sys_fail_last();
  return {};
}

bool exchange_unsupported(const OsError& e) { return e.code == EINVAL || e.code == ENOSYS || e.code == EOPNOTSUPP; }

SysStatus create_directory(const path& p) {
  HUB_TRY_VOID(check_fault(Op::create_dir, p));
  if (::mkdir(p.c_str(), 0777) != 0) return sys_fail_last();
  return {};
}

SysStatus create_private_directory(const path& p) {
  HUB_TRY_VOID(check_fault(Op::create_dir, p));
  if (::mkdir(p.c_str(), 0700) != 0) return sys_fail_last();
  return {};
}

// Works from the top down by calling itself for the parent: with only a present, a/b/c makes a/b
// and then a/b/c. The fault check is met only for folders that have to be made.
SysStatus create_directories(const path& p) {
  if (p.empty()) return {};
  struct stat st {};
  // stat follows links, so a link to a folder counts as that folder.
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return sys_fail_errno(EEXIST);
  }
  path parent = p.parent_path();
  if (!parent.empty() && parent != p) HUB_TRY_VOID(fs::create_directories(parent));
  HUB_TRY_VOID(check_fault(Op::create_dir, p));
  // EEXIST is accepted because another thread or process may have made the folder since the stat
  // above.
  if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return sys_fail_last();
  return {};
}

SysStatus make_executable(const path& p) {
  HUB_TRY_VOID(check_fault(Op::write, p));
  struct ::stat st {};
  if (::stat(p.c_str(), &st) != 0) return sys_fail_last();
  const mode_t bits = st.st_mode & 0777;
  // Whoever may read may also run: shifting the read bits right by two turns them into execute
  // bits, so 0644 becomes 0755 and 0640 becomes 0750. The owner gets the right in any case.
  const mode_t runnable = bits | ((bits & 0444) >> 2) | S_IXUSR;
  if (::chmod(p.c_str(), runnable) != 0) return sys_fail_last();
  return {};
}

SysStatus make_not_executable(const path& p) {
  HUB_TRY_VOID(check_fault(Op::write, p));
  struct ::stat st {};
  if (::lstat(p.c_str(), &st) != 0) return sys_fail_last();
  // chmod follows links, so a link is refused here rather than having the file it leads to
  // changed.
  if (!S_ISREG(st.st_mode)) return sys_fail_errno(EINVAL);
  if ((st.st_mode & 0111) == 0) return {};
  // Clears the execute bits and keeps reading and writing: 0755 becomes 0644.
  if (::chmod(p.c_str(), st.st_mode & 0666) != 0) return sys_fail_last();
  return {};
}

SysStatus remove_file(const path& p) {
  HUB_TRY_VOID(check_fault(Op::remove, p));
  if (::unlink(p.c_str()) != 0) return sys_fail_last();
  return {};
}

SysStatus remove_empty_dir(const path& p) {
  HUB_TRY_VOID(check_fault(Op::remove, p));
  if (::rmdir(p.c_str()) != 0) return sys_fail_last();
  return {};
}

namespace {

// The folder's entries' names, sorted byte-wise; the fault seam is the caller's.
SysResult<std::vector<std::string>> sorted_names(const path& p) {
  DIR* d = ::opendir(p.c_str());
  if (!d) return sys_fail_last();
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  // readdir gives names in no set order; sorting makes a deletion go through the same steps on
  // each run, so a counted fault falls on the same entry.
  std::sort(names.begin(), names.end());
  return names;
}

// p, which has passed the fault seam, goes; a folder's entries go first (a link is not followed),
// depth first in name order, each passing the seam on its own, so that a test can stop a deletion
// between any two files, as a kill can.
SysStatus remove_passed(const path& p) {
  struct stat st {};
  // Something already gone counts as removed, here and at the calls below, so a deletion that was
  // cut short or runs beside another can simply be repeated.
  if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT ? SysStatus{} : sys_fail_last();
  if (S_ISDIR(st.st_mode)) {
    auto names = sorted_names(p);
    if (!names) return names.error().not_found() ? SysStatus{} : SysStatus(sys_fail(names.error()));
    for (const auto& name : *names) {
      HUB_TRY_VOID(check_fault(Op::remove, p / name));
      HUB_TRY_VOID(remove_passed(p / name));
    }
    if (::rmdir(p.c_str()) != 0 && errno != ENOENT) return sys_fail_last();
  } else if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
    return sys_fail_last();
  }
  return {};
}

}  // namespace

// Only the top path is checked here; remove_passed checks the entries below it. A missing path is
// a success, whereas remove_file reports ENOENT.
SysStatus remove_all(const path& p) {
  HUB_TRY_VOID(check_fault(Op::remove, p));
  return remove_passed(p);
}

SysResult<Info> stat(const path& p) {
  HUB_TRY_VOID(check_fault(Op::stat, p));
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return sys_fail_last();
  return info_of(st);
}

SysResult<Info> lstat(const path& p) {
  HUB_TRY_VOID(check_fault(Op::stat, p));
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return sys_fail_last();
  return info_of(st);
}

// A failure of any kind answers false, a missing right to look as much as a missing path. Links
// are followed, so a link to a folder is a folder here.
bool is_dir(const path& p) {
  auto i = stat(p);
  return i && i->is_dir;
}

bool is_file(const path& p) {
  auto i = stat(p);
  return i && i->is_file;
}

bool exists(const path& p) { return stat(p).has_value(); }

SysResult<path> real_path(const path& p) {
  HUB_TRY_VOID(check_fault(Op::stat, p));
  // Given a null buffer, realpath allocates the result with malloc, so it has to be given back
  // with free.
  std::unique_ptr<char, decltype(&::free)> real(::realpath(p.c_str(), nullptr), &::free);
  if (!real) return sys_fail_last();
  return path(real.get());
}

SysResult<std::vector<std::string>> list_dir(const path& p) {
  HUB_TRY_VOID(check_fault(Op::stat, p));
  return sorted_names(p);
}

namespace {

// A decimal number as the program writes it into a name: digits only, no leading zero.
std::optional<std::uint64_t> decimal_field(std::string_view s) {
  if (s.empty() || s.size() > 20 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The process id in a name of that form; none for any other name.
std::optional<std::uint64_t> leftover_pid(std::string_view name, const LeftoverName& form) {
  // With the head a.tmp-, a dash and 2 numbers, a.tmp-4321-7 gives 4321. a.tmp-4321 gives none
  // because the separator is missing, and neither does a.tmp-4321-7-1, whose last field, 7-1,
  // isn't a number.
  if (form.numbers < 1 || !name.starts_with(form.head)) return std::nullopt;
  name.remove_prefix(form.head.size());
  std::optional<std::uint64_t> pid;
  for (int i = 0; i < form.numbers; ++i) {
    const bool last = i + 1 == form.numbers;
    const std::size_t end = last ? name.size() : name.find(form.sep);
    if (end == std::string_view::npos) return std::nullopt;
    auto n = decimal_field(name.substr(0, end));
    if (!n) return std::nullopt;
    if (i == 0) pid = n;
    name.remove_prefix(last ? end : end + 1);
  }
  return pid;
}

}  // namespace

// Finds entries whose name carries the id of a process that no longer runs. A folder that can't be
// listed gives an empty result.
std::vector<path> ended_leftovers(const path& parent, const LeftoverName& name, LeftoverKind kind) {
  std::vector<path> out;
  auto names = list_dir(parent);
  if (!names) return out;
  const std::uint64_t self = current_process_id();
  for (const auto& entry : *names) {
    const auto pid = leftover_pid(entry, name);
    // This process's own entries are passed over, since another thread may be using them now. The
    // range is checked before the cast, which would otherwise cut a large number down to some
    // other process's id.
    if (!pid || *pid == self || *pid > UINT32_MAX || process_exists(static_cast<std::uint32_t>(*pid))) continue;
    auto found = parent / entry;
    // lstat, so a link is seen as a link and left alone, whatever it leads to.
    auto info = lstat(found);
    if (!info || info->is_symlink || (kind == LeftoverKind::folder ? !info->is_dir : !info->is_file)) continue;
    out.push_back(std::move(found));
  }
  return out;
}

// Done as far as possible: a failed removal is ignored, and the entry is found again by the next
// sweep.
void sweep_leftovers(const path& parent, const LeftoverName& name, LeftoverKind kind) {
  for (const auto& found : ended_leftovers(parent, name, kind)) (void)fs::remove_all(found);
}

namespace {
// Never defined, because it serves only as a template argument that gives this override a type of
// its own.
struct FreeSpaceSeam;
TestOverride<std::uint64_t>& free_space_override() { return test_override<std::uint64_t, FreeSpaceSeam>(); }
}  // namespace

SysResult<std::uint64_t> free_space(const path& p) {
  // A posed number is answered without looking at the path.
  if (auto posed = free_space_override().get()) return *posed;
  struct statvfs s {};
  if (::statvfs(p.c_str(), &s) != 0) return sys_fail_last();
  // f_bavail counts the blocks open to ordinary users, without the reserve kept for root, in units
  // of f_frsize: 1000 blocks of 4096 give 4096000 bytes. Both are widened first so that the
  // product is worked out in 64 bits.
  return static_cast<std::uint64_t>(s.f_bavail) * static_cast<std::uint64_t>(s.f_frsize);
}

void set_free_space_for_testing(std::optional<std::uint64_t> bytes) { free_space_override().set(bytes); }

}  // namespace hub::platform::fs
