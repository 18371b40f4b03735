// Skarnel Hub: the tray-resident desktop program.
#include <cstdio>
#include <cstdlib>

#include "context/config.h"
#include "desktop/gtk_shell.h"
#include "platform/process.h"
#include "shell/setup.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
  // Before anything else: a self-update renames this file later, and the cleanup needs the name
  // it was started under.
  hub::platform::capture_executable_path();
  (void)hub::platform::command_line();
  hub::shell::StartupInputs inputs;
  inputs.args.assign(argv, argv + argc);
  inputs.config = hub::context::release_config();
  inputs.hooks = hub::shell::update_hooks({.config = inputs.config});
  auto builder = hub::desktop::make_app_builder(inputs.args);
  const int code = hub::shell::run(std::move(inputs), *builder);
  // A run whose event loop ended has ended the process itself; a start handed to the running copy
  // or one that failed ends here, without unwinding what detached threads may use.
  std::fflush(nullptr);
  std::_Exit(code);
}
