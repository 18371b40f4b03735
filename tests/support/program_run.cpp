#include "support/program_run.h"

#include <fstream>

namespace hub::test {

std::optional<platform::Exit> ends_within(platform::Child& child, std::chrono::milliseconds timeout) {
  auto ended = child.wait_for(timeout);
  return ended ? *ended : std::nullopt;
}

std::string page_console_problems(const std::filesystem::path& console) {
  std::ifstream in(console);
  std::string line, problems;
  while (std::getline(in, line))
    if (line.find("CONSOLE") != std::string::npos &&
        (line.find("ERROR") != std::string::npos || line.find("WARN") != std::string::npos))
      problems += line + "\n";
  return problems;
}

}  // namespace hub::test
