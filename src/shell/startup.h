#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "context/config.h"
#include "shell/setup.h"

namespace hub::shell {

class AppBuilder;

// The switch the self-update passes when it restarts the program: the whole argument, exactly.
inline constexpr std::string_view kUpdatedFrom = "--updated-from";

// True when any argument (the program path included) is exactly "--updated-from".
bool started_after_update(const std::vector<std::string>& args);

// The name under which a self-update parks the executable it replaces: same folder and stem,
// extension "old".
std::filesystem::path old_executable_path(const std::filesystem::path& exe);

using Sleep = std::function<void(std::chrono::milliseconds)>;
void real_sleep(std::chrono::milliseconds d);

inline constexpr unsigned kCleanupAttemptsAfterUpdate = 20;
inline constexpr std::chrono::milliseconds kCleanupRetryPause{500};
inline constexpr std::chrono::seconds kWaitAfterUpdate{3};

// Deletes the old executable: up to `attempts` tries, a pause between them, ending as soon as the
// file is gone. `running` is the executable that runs now; a file that is it (a program itself
// named "*.old") is never deleted. Reports nothing.
void remove_old_executable(const std::filesystem::path& old_exe, unsigned attempts,
                           const std::filesystem::path& running, const Sleep& sleep = real_sleep) noexcept;

inline constexpr std::size_t kContextStackBytes = 8u * 1024u * 1024u;

// Ends the process with the code, output flushed, without unwinding anything: detached task
// threads, the update loop and the cleanup may still be using the configuration and the services.
[[noreturn]] void end_process_now(int code) noexcept;

struct StartupInputs {
  std::vector<std::string> args;  // the program path first
  context::BuildConfig config;
  UpdateHooks hooks;
  Sleep sleep = real_sleep;
  // How the process ends once the event loop has: a test records the code instead (and run then
  // returns it).
  std::function<void(int)> end_process = end_process_now;
};

// The start-up routine: cleanup thread, the wait after a self-update, the application context on an
// 8 MiB stack, the shell's plug-ins in order, the build and the event loop. When the event loop
// ends, the process ends through `end_process` with its code, while the services, the task
// runtime and the configuration still stand. Otherwise it answers the exit code: 0 when the start
// was handed to the running copy, 101 when start-up failed (its one message is then on standard
// error).
int run(StartupInputs inputs, AppBuilder& builder);

}  // namespace hub::shell
