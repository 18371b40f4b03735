#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

// File operations of the program. Each names nothing but the system's error on failure; the
// messages built from it are made by the callers. Every operation passes through the fault seam
// below, so tests running as root can still make a write, a rename or a folder creation fail.
namespace hub::platform::fs {

namespace stdfs = std::filesystem;
using path = stdfs::path;

enum class Op : unsigned {
  read = 1u << 0,        // reading a file's contents
  write = 1u << 1,       // creating, truncating, writing or appending to a file
  rename = 1u << 2,      // the source or the destination of a rename
  create_dir = 1u << 3,  // making a folder
  remove = 1u << 4,      // deleting a file or a folder tree
  stat = 1u << 5,        // reading metadata or listing a folder
};
constexpr unsigned operator|(Op a, Op b) { return static_cast<unsigned>(a) | static_cast<unsigned>(b); }
constexpr unsigned operator|(unsigned a, Op b) { return a | static_cast<unsigned>(b); }

SysResult<std::string> read_file(const path& p, std::uint64_t max_bytes = UINT64_MAX);
// Reads the file in pieces of at most chunk bytes, handing each to sink in order.
SysStatus read_file_chunks(const path& p, std::size_t chunk, const std::function<void(std::string_view)>& sink);
// As above, but the sink may stop the read by answering false; then the answer is false.
SysResult<bool> read_file_while(const path& p, std::size_t chunk, const std::function<bool(std::string_view)>& sink);
// Creates or truncates the file and writes all of data; with flush the data reaches the disk first.
enum class Flush { no, yes };
SysStatus write_file(const path& p, std::string_view data, Flush flush = Flush::no);
// Creates the file as a new one (failing with EEXIST when it exists) and writes all of data; when
// the write fails the new file is removed again.
SysStatus write_new_file(const path& p, std::string_view data);
// Opens for appending (creating when missing) and appends data in one write call.
SysStatus append_file(const path& p, std::string_view data);
// Writes data to tmp (flushed) and renames it over target; the temporary file is left when the
// rename fails. The temporary is made new: a file or link standing at its name is removed first
// (only the name), never written through, so the rename never puts a planted link in place.
SysStatus write_file_atomic(const path& target, const path& tmp, std::string_view data);
// The same through a temporary file of its own beside target, "{target's name}.tmp-{pid}-{n}" (n
// counts this process's writes), made new in the same way and removed again when the write or the
// rename fails. The temporaries of that name that ended processes left (a kill at the rename) are
// removed first.
SysStatus write_file_atomic(const path& target, std::string_view data);

// Creates or truncates a file that only its owner may read or write (0600, tightened when it
// existed with wider rights) and writes all of data, flushed. A link or anything but a plain file
// at the path is refused (ELOOP, EINVAL), so a planted link cannot redirect the write.
SysStatus write_private_file(const path& p, std::string_view data);
// Creates a folder with its missing parents; the folder itself is made, or tightened when it is
// ours, so that only its owner may enter it (0700). A link to a folder is accepted as it is.
SysStatus create_private_directories(const path& p);

// An open file of this system and its path, closed when it ends: what the two classes below hold.
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(path p, int fd) : m_path(std::move(p)), m_fd(fd) {}
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();
  const path& file() const { return m_path; }
  int fd() const { return m_fd; }
  SysStatus close();

 private:
  path m_path;
  int m_fd = -1;
};

struct Info;

// A file written piece by piece (a download streaming in). Every write passes the fault seam.
class FileWriter {
 public:
  // append_existing never creates the file. replace makes the file new: a file standing at the path
  // is removed first and the path created as a new one, so nothing planted there (a hard link to
  // another file among them) is written through.
  enum class Mode { truncate, append, append_existing, replace };
  // refuse: a symbolic link in the path's last part fails the open (ELOOP) instead of being followed.
  enum class Links { follow, refuse };
  static SysResult<FileWriter> open(const path& p, Mode mode, Links links = Links::follow);
  SysStatus write(std::string_view data);
  // The file's last-write time, as a copy keeps it (seconds and nanoseconds since 1970).
  SysStatus set_modified_time(std::int64_t seconds, std::int64_t nanoseconds);
  // The opened file's metadata (fstat): the file this writer holds, whatever its path names by now.
  SysResult<Info> info() const;
  SysStatus close() { return m_file.close(); }

 private:
  explicit FileWriter(OpenFile file) : m_file(std::move(file)) {}
  OpenFile m_file;
};

// A plain file read piece by piece, with moves within it (an archive read in place). Every read
// passes the fault seam.
class FileReader {
 public:
  static SysResult<FileReader> open(const path& p);
  // Up to size bytes at the current place; 0 at the end.
  SysResult<std::size_t> read(char* into, std::size_t size);
  // The new place, from the start (SEEK_SET), the current place (SEEK_CUR) or the end (SEEK_END).
  SysResult<std::int64_t> seek(std::int64_t offset, int whence);

 private:
  explicit FileReader(OpenFile file) : m_file(std::move(file)) {}
  OpenFile m_file;
};

// Replaces an existing destination file (POSIX rename).
SysStatus rename_replace(const path& from, const path& to);
// Refuses an existing destination with EEXIST, as a Windows move does.
SysStatus rename_no_replace(const path& from, const path& to);
// Swaps two existing paths in one step (renameat2 RENAME_EXCHANGE).
SysStatus rename_exchange(const path& a, const path& b);
// True when rename_exchange failed because the system or the file system cannot swap at all (the
// caller then takes two renames); false for every other failure.
bool exchange_unsupported(const OsError& e);

SysStatus create_directory(const path& p);  // fails when it exists
// Like create_directory, but only its owner may enter it: a private folder in a shared place.
SysStatus create_private_directory(const path& p);
SysStatus create_directories(const path& p);  // with parents; an existing folder is fine
SysStatus remove_file(const path& p);
SysStatus remove_empty_dir(const path& p);
SysStatus remove_all(const path& p);  // a folder tree or a file; a missing path is fine
// Lets whoever may read the file run it too (chmod +x within its read bits); a write to the fault seam.
SysStatus make_executable(const path& p);
// Takes every execute bit off a plain file (a link is not followed); a write to the fault seam.
SysStatus make_not_executable(const path& p);

struct Info {
  bool is_dir = false;
  bool is_file = false;
  bool is_symlink = false;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;  // Unix seconds of the last write (may be negative)
  std::uint64_t device = 0;    // the file system it lies on: a rename works only within one
  std::uint64_t links = 1;     // the names of its data (more than one: a hard link shares it)
};
SysResult<Info> stat(const path& p);  // follows links
// read_file, with the metadata of the file it opened: one look-up of the path rather than a read
// and a stat. The metadata is none where stat would fail (a fault of the seam).
struct FileAndInfo {
  std::string bytes;
  std::optional<Info> info;
};
SysResult<FileAndInfo> read_file_and_info(const path& p, std::uint64_t max_bytes = UINT64_MAX);
SysResult<Info> lstat(const path& p);  // does not follow links
bool is_dir(const path& p);
bool is_file(const path& p);
bool exists(const path& p);
// The final form of an existing path, as the system resolves it (links, "." and ".." followed).
SysResult<path> real_path(const path& p);

// The folder's entries' names, sorted byte-wise so every run lists in one order.
SysResult<std::vector<std::string>> list_dir(const path& p);

// What a killed process leaves: the passing files and folders that the program names after the
// process that makes them, "{head}{pid}{sep}{number}..." with `numbers` decimal numbers in all, the
// id included (digits only, no leading zero).
struct LeftoverName {
  std::string_view head;
  char sep;
  int numbers;
};
enum class LeftoverKind { file, folder };
// The entries of parent with such a name, of that kind themselves (a link is neither, and is not
// looked through), whose process has ended: neither this one nor any other that runs now.
std::vector<path> ended_leftovers(const path& parent, const LeftoverName& name, LeftoverKind kind);
// Removes those (a folder with everything in it); failures are ignored.
void sweep_leftovers(const path& parent, const LeftoverName& name, LeftoverKind kind);

// Free bytes for an unprivileged user on the file system holding p.
SysResult<std::uint64_t> free_space(const path& p);
// Tests pose a nearly full disk: while set, every path has that many bytes free.
void set_free_space_for_testing(std::optional<std::uint64_t> bytes);

// ---- fault seam (tests) ------------------------------------------------------------------------
struct Fault {
  unsigned ops = 0;    // mask of Op
  path under;          // the operation's path equals it or lies below it
  int error = EACCES;  // errno to fail with; 0 with a hook means "call the hook, then go on"
  int remaining = -1;  // how many times it fires; -1 for always
  // Called before the fault fires; may block (a test holds an operation here).
  std::function<void(Op, const path&)> hook;
  // When set, the fault fires only for paths it accepts (a file of one name, a folder's own level).
  std::function<bool(const path&)> only_if;
};
// Returns an id for remove_fault.
int add_fault(Fault fault);
void remove_fault(int id);
void clear_faults();
// Called by every operation here; also by other platform code that touches files itself.
SysStatus check_fault(Op op, const path& p);

}  // namespace hub::platform::fs
