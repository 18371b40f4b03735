#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

// Starting other programs: always by absolute path with an argument vector (never through a
// shell), in a session of their own, standard streams on /dev/null unless the output is captured,
// and none of our descriptors inherited.
namespace hub::platform {

struct Command {
  std::filesystem::path program;  // absolute path of the program
  std::vector<std::string> args;  // the arguments after the program's own name
  std::optional<std::filesystem::path> cwd;
};

enum class Output { discard, capture };
// "As the user": when the program runs as root on behalf of a user (SUDO_UID or PKEXEC_UID), the
// child drops to that user before it starts, as a program started from the desktop would run.
enum class RunAs { self, invoking_user };

struct Exit {
  int code = 0;        // the exit code; -1 when a signal ended the child
  int signal = 0;      // the signal that ended it, else 0
  std::string output;  // standard output when captured (at most the cap)
};

// A started child. Waiting reaps it; a child that is dropped unwaited is reaped in the background,
// so that it never lingers as a zombie.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  std::uint32_t pid() const { return static_cast<std::uint32_t>(m_pid); }
  // Blocks until the child ends, reading its captured output first.
  SysResult<Exit> wait();
  // None while the child still runs. Not for children whose output is captured.
  SysResult<std::optional<Exit>> try_wait();
  // As try_wait, but waits up to the timeout for the child to end (and returns as soon as it does).
  SysResult<std::optional<Exit>> wait_for(std::chrono::milliseconds timeout);
  // Ends the child (SIGKILL); waiting afterwards reaps it.
  void kill();

 private:
  friend SysResult<Child> spawn(const Command&, Output, RunAs, std::uint64_t);
  int m_pid = -1;
  int m_out_fd = -1;
  std::uint64_t m_output_cap = 0;
};

// Starts the program. Fails with the system's error when it cannot be started (a missing program
// included).
SysResult<Child> spawn(const Command& command, Output output = Output::discard, RunAs run_as = RunAs::self,
                       std::uint64_t output_cap = 16u << 20);
// Starts the program and waits for it to end.
SysResult<Exit> run(const Command& command, Output output = Output::discard, std::uint64_t output_cap = 16u << 20);
// Starts the program and lets it go on by itself; it is reaped when it ends and outlives us.
SysResult<std::uint32_t> start_detached(const Command& command, RunAs run_as = RunAs::self);
// The test host records every program the commands start this way; none stops recording.
void set_start_observer_for_testing(std::function<void(const Command&, std::uint32_t pid)> observer);

}  // namespace hub::platform
