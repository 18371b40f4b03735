/*
 * Takes the program from its arguments to its exit code. A detached thread first clears away the
 * executable that a self-update replaced, then the application context is built on a thread with a
 * big stack and handed to the builder, which runs the event loop. A start-up step that fails
 * prints one line on standard error and answers 101, while a failed cleanup stays silent. Leftover
 * update files and records are dealt with after the build, once it is known that this copy keeps
 * running.
 */
#include "shell/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "account/templates_fixups.h"
#include "command/tasks.h"
#include "common/error.h"
#include "context/app_context.h"
#include "installs/records.h"
#include "installs/self_update.h"
#include "platform/fs.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "shell/app_builder.h"
#include "shell/dispatch.h"

namespace hub::shell {

namespace fs = platform::fs;

bool started_after_update(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == kUpdatedFrom) return true;
  return false;
}

std::filesystem::path old_executable_path(const std::filesystem::path& exe) {
  auto p = exe;
  // Just the last extension changes: `hub.exe` and `hub` both give `hub.old`, `hub.1.exe` gives
  // `hub.1.old`. A program itself named `hub.old` gives its own path, which is why the removal
  // compares against the running executable.
  p.replace_extension("old");
  return p;
}

void real_sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

void end_process_now(int code) noexcept {
  // `_Exit` runs no exit handlers or static destructors and need not write out buffered output, so
  // the flush has to come first.
  std::fflush(nullptr);
  std::_Exit(code);
}

namespace {
// The same file, by name or by identity (a hard link or another spelling of the path).
bool is_running_executable(const std::filesystem::path& candidate, const std::filesystem::path& running) {
  if (running.empty()) return false;
  if (candidate.lexically_normal() == running.lexically_normal()) return true;
  std::error_code ec;
  // `equivalent` sets `ec` when it cannot examine the files; the answer is then "not the same" and
  // the removal goes on.
  return std::filesystem::equivalent(candidate, running, ec) && !ec;
}
}  // namespace

void remove_old_executable(const std::filesystem::path& old_exe, unsigned attempts,
                           const std::filesystem::path& running, const Sleep& sleep) noexcept {
  // An exception that left this noexcept function would end the whole program, and `sleep` is a
  // caller's function that may throw.
  try {
    if (is_running_executable(old_exe, running)) return;
    for (unsigned attempt = 1; attempt <= attempts; ++attempt) {
      if (fs::remove_file(old_exe)) return;
      if (!fs::lstat(old_exe)) return;  // gone
      sleep(kCleanupRetryPause);
    }
  } catch (...) {
    // The cleanup is best effort; the next start tries again.
  }
}

namespace {
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}
}  // namespace

int run(StartupInputs in, AppBuilder& builder) {
  const bool updated = started_after_update(in.args);

  if (auto exe = platform::executable_path()) {
    const unsigned attempts = updated ? kCleanupAttemptsAfterUpdate : 1;
    try {
      // The thread holds its own copies because it is detached: `run` can return, with 0 or 101,
      // while it is still trying. Twenty failed tries mean about 10 s of pauses.
      std::thread([old = old_executable_path(*exe), running = *exe, attempts, sleep = in.sleep] {
        remove_old_executable(old, attempts, running, sleep);
      }).detach();
    } catch (const std::system_error& e) {
      say(std::string("unable to start the cleanup thread: ") + e.what());
      return 101;
    }
  }

  // The copy that performed the update needs time to end before we look for a running copy.
  if (updated) in.sleep(kWaitAfterUpdate);

  std::optional<context::AppContext> app_context;
  std::string context_error;
  // The lambda fills these locals by reference and they are read right after the call. It is
  // noexcept, so a failure leaves as text in `context_error`; an empty `app_context` marks it.
  auto made = platform::run_on_big_stack(kContextStackBytes, [&]() noexcept {
    try {
      app_context.emplace(context::build_app_context(context::embedded_asset_table(), in.config));
    } catch (const std::exception& e) {
      context_error = e.what();
    } catch (...) {
      context_error = "unknown failure";
    }
  });
  if (!made) {
    say("unable to create thread with 8MiB stack: " + made.error());
    return 101;
  }
  if (!app_context) {
    say("failed to create the application context: " + context_error);
    return 101;
  }

  command::TaskRuntime tasks;
  platform::SystemOpener opener;
  command::Services services{in.config, opener, builder.dialogs(), tasks, &builder.app()};
  const std::vector<std::string> args = in.args;
  const UpdateHooks hooks = in.hooks;

  builder.add_single_instance(
      [](platform::App& app, const platform::SecondStart& start) { on_second_instance(app, start.args, start.cwd); });
  builder.add_opener();
  builder.add_notifications();
  builder.set_setup([args, hooks](platform::App& app) { return setup_app(app, args, hooks); });
  builder.set_command_handler(services);

  // The context is moved out here, so `app_context` must not be read from now on.
  auto built = builder.build(std::move(*app_context));
  if (!built) {
    say("error while running Skarnel Hub: " + built.error());
    return 101;
  }
  if (*built == AppBuilder::Built::handed_over) return 0;
  // Only the copy that runs on: a second start may come while this one downloads its update.
  installs::remove_unfinished_update();
  installs::sweep_install_records();
  account::forget_unplaced_template_records();
  const int code = builder.run();
  // Here, not after returning: what the tasks and the update loop use must outlive them.
  in.end_process(code);
  return code;
}

}  // namespace hub::shell
