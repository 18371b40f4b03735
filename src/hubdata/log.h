#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace hub::hubdata {

// Appends "{unix seconds} {message}\n" to hub.log in the data folder, each distinct text at most
// once per run. Never fails and never reports anything.
void write_hub_log(std::string_view message);

// Whole seconds since 1970 for a log line; a clock before 1970 gives 0.
std::int64_t log_seconds(std::chrono::system_clock::time_point now);

}  // namespace hub::hubdata
