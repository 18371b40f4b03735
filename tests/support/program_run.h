#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/spawn.h"
#include "support/temp_root.h"

// What the desktop tests ask of a started copy of the program.
namespace hub::test {

// Asks `f` every 50 ms until it holds or the timeout has passed; whether it held.
template <class F>
bool eventually(F f, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (f()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A desktop session of the sandbox's own on X11: a private runtime folder (0700) under it, and no
// Wayland display from the caller's session.
void use_private_session(Sandbox& box);

// Builds the locale ("ar_SA.UTF-8") under the sandbox and makes it the session's, as a user's
// desktop has it; false when it cannot be built.
bool use_locale(Sandbox& box, const std::string& locale);

// Its exit once it has ended within the timeout; none while it still runs.
std::optional<platform::Exit> ends_within(platform::Child& child, std::chrono::milliseconds timeout);

// The error and warning lines among the page's console lines that WebKitGTK wrote to this file.
std::string page_console_problems(const std::filesystem::path& console);

}  // namespace hub::test
