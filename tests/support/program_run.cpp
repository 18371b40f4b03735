/*
 * Prepares the sandbox's environment for a started program, then helps judge how it ended and what
 * its page logged.
 */
#include "support/program_run.h"

#include <sys/stat.h>

#include <fstream>

namespace hub::test {

void use_private_session(Sandbox& box) {
  const auto runtime = box.root() / "runtime";
  // The mode is set separately because folder creation is subject to the umask.
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  box.env().set("XDG_RUNTIME_DIR", runtime.string());
  box.env().unset("WAYLAND_DISPLAY");
}

bool use_locale(Sandbox& box, const std::string& locale) {
  const auto locales = box.root() / "locales";
  std::filesystem::create_directories(locales);
  // "ar_SA.UTF-8" gives "ar_SA"; a name without a dot is used whole.
  const std::string name = locale.substr(0, locale.find('.'));
  auto built = platform::run({"/usr/bin/localedef", {"-i", name, "-f", "UTF-8", (locales / locale).string()}});
  // The environment changes only after a successful build.
  if (!built || built->code != 0) return false;
  box.env().set("LOCPATH", locales.string());
  box.env().set("LC_ALL", locale);
  return true;
}

std::optional<platform::Exit> ends_within(platform::Child& child, std::chrono::milliseconds timeout) {
  auto ended = child.wait_for(timeout);
  // A failed wait and a child still running both give none.
  return ended ? *ended : std::nullopt;
}

std::string page_console_problems(const std::filesystem::path& console) {
  std::ifstream in(console);
  std::string line, problems;
  // A missing file reads as no lines, so it gives the same empty result as a clean page.
  while (std::getline(in, line))
    if (line.find("CONSOLE") != std::string::npos &&
        (line.find("ERROR") != std::string::npos || line.find("WARN") != std::string::npos))
      problems += line + "\n";
  return problems;
}

}  // namespace hub::test
