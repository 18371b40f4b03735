#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/spawn.h"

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

// Its exit once it has ended within the timeout; none while it still runs.
std::optional<platform::Exit> ends_within(platform::Child& child, std::chrono::milliseconds timeout);

// The error and warning lines among the page's console lines that WebKitGTK wrote to this file.
std::string page_console_problems(const std::filesystem::path& console);

}  // namespace hub::test
