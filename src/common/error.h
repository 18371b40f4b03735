#pragma once

#include <expected>
#include <string>

#include "common/expected.h"
#include "common/try.h"

namespace hub {

// A failure reported by the operating system (or by the registry store, which keeps Windows' codes).
struct OsError {
  enum class Domain { posix, windows };
  int code = 0;             // errno, or the Windows error code for the registry store
  std::string description;  // the system's description of the code
  Domain domain = Domain::posix;

  // "{description} (os error {code})", the form the messages put in parentheses. Without a code
  // only the description.
  std::string text() const;
  // The short lower-case kind word ("permission denied", "entity not found", ...).
  std::string kind() const;

  bool not_found() const;
  bool access_denied() const;
};

template <class T>
using SysResult = Expected<T, OsError>;
using SysStatus = SysResult<void>;

OsError os_error(int errno_value);
// The current errno as an error.
OsError last_os_error();
// An error without a system code, shown by its text alone.
OsError plain_error(std::string description);
// A Windows error code with Windows' own text (2 not found, 5 access denied, 87 bad parameter).
OsError windows_error(int code);
inline constexpr int kWinFileNotFound = 2;
inline constexpr int kWinAccessDenied = 5;
inline constexpr int kWinInvalidParameter = 87;

inline std::unexpected<OsError> sys_fail(OsError e) { return std::unexpected(std::move(e)); }
inline std::unexpected<OsError> sys_fail_errno(int e) { return std::unexpected(os_error(e)); }
inline std::unexpected<OsError> sys_fail_last() { return std::unexpected(last_os_error()); }

// The kind word of an errno value, as the sign-in store and listener texts show it.
std::string errno_kind(int errno_value);

}  // namespace hub
