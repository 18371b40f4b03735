/*
 * Builds and words system errors: an OsError pairs a code with its description and the domain that
 * says how to read the code, and its methods turn that into message text, a kind word or a
 * yes-or-no test. Errno values get their description from the C library and their kind from a
 * fixed table, while Windows codes have short lists of their own. Code 0 marks an error without a
 * system code, for which the description alone is shown.
 */
#include "common/error.h"

#include <cerrno>
#include <cstring>

namespace hub {

std::string OsError::text() const {
  if (code == 0) return description;
  return description + " (os error " + std::to_string(code) + ")";
}

// The domain is looked at before the code because the two number spaces overlap: 5 is access
// denied for Windows, but EIO on Linux.
bool OsError::not_found() const { return domain == Domain::windows ? code == kWinFileNotFound : code == ENOENT; }
bool OsError::access_denied() const {
  return domain == Domain::windows ? code == kWinAccessDenied : (code == EACCES || code == EPERM);
}

std::string OsError::kind() const {
  // With no code to classify, the description itself serves as the kind, so the answer is never
  // empty.
  if (code == 0) return description.empty() ? "other error" : description;
  if (domain == Domain::windows) {
    if (not_found()) return "entity not found";
    if (access_denied()) return "permission denied";
    return "uncategorized error";
  }
  return errno_kind(code);
}

OsError os_error(int errno_value) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* msg = strerror_r(errno_value, buf, sizeof buf);
  return OsError{errno_value, msg ? std::string(msg) : std::string("Unknown error")};
}

// Must run straight after the failed call, since a later library call may overwrite errno.
OsError last_os_error() { return os_error(errno); }

OsError plain_error(std::string description) { return OsError{0, std::move(description)}; }

OsError windows_error(int code) {
  const char* text = "Unknown error.";
  switch (code) {
    case kWinFileNotFound:
      text = "The system cannot find the file specified.";
      break;
    case kWinAccessDenied:
      text = "Access is denied.";
      break;
    case kWinInvalidParameter:
      text = "The parameter is incorrect.";
      break;
    default:
      break;
  }
  return OsError{code, text, OsError::Domain::windows};
}

std::string errno_kind(int e) {
  switch (e) {
    case ENOENT:
      return "entity not found";
    case EACCES:
    case EPERM:
      return "permission denied";
    case ECONNREFUSED:
      return "connection refused";
    case ECONNRESET:
      return "connection reset";
    case ECONNABORTED:
      return "connection aborted";
    case ENOTCONN:
      return "not connected";
    case EADDRINUSE:
      return "address in use";
    case EADDRNOTAVAIL:
      return "address not available";
    case EPIPE:
      return "broken pipe";
    case EEXIST:
      return "entity already exists";
    // On Linux EWOULDBLOCK has the same value, so this label covers it too.
    case EAGAIN:
      return "operation would block";
    case EINVAL:
      return "invalid input parameter";
    case ETIMEDOUT:
      return "timed out";
    case EINTR:
      return "operation interrupted";
    case ENOTDIR:
      return "not a directory";
    case EISDIR:
      return "is a directory";
    case ENOTEMPTY:
      return "directory not empty";
    case EROFS:
      return "read-only filesystem or storage medium";
    case ENOSPC:
      return "no storage space";
    case EXDEV:
      return "cross-device link or rename";
    case ENAMETOOLONG:
      return "filename too long";
    case ENOMEM:
      return "out of memory";
    case ENOSYS:
    case EOPNOTSUPP:
      return "unsupported";
    default:
      return "uncategorized error";
  }
}

}  // namespace hub
