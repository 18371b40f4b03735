#pragma once

#include <string>

#include "common/result.h"

// Start with Windows: the Run value "Skarnel Hub", which on Linux is the XDG autostart entry.
namespace hub::shell {

// True when the running executable lies under %LOCALAPPDATA%\Programs (a plain text prefix, compared
// after full Unicode lower-casing). Never fails.
bool is_installed_copy();
// Writes ("\"{exe}\" --background") or removes the value; one error text on failure.
Status set_start_with_windows(bool on);

// The value's text for an executable path.
std::string start_value_text(const std::string& exe_path);

}  // namespace hub::shell
