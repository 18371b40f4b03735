#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/plugin_fixture.h"
#include "support/zip_file.h"

namespace hub::test {

// The stand-in Kestrip Desktop program (tests/programs/fake_desktop).
std::filesystem::path fake_desktop_program();

// "KestripDesktop_v{version}_linux64.zip", the Linux package name.
std::string desktop_package_name(const std::string& version);
// A package as the maker publishes it: the program "Kestrip" (the stand-in) at the root, beside a
// file naming the version and a resources folder. Zip entries carry no execute bits.
std::vector<ZipEntry> desktop_package_entries(const std::string& version);
// Publishes a signed package on the releases' backend; answers its file name.
std::string publish_desktop(PluginReleases& releases, const std::string& version);
std::string publish_desktop(PluginReleases& releases, const std::string& version, const std::vector<ZipEntry>& entries);

// What a stand-in wrote to its FAKE_DESKTOP_RECORD file.
struct DesktopRecord {
  pid_t pid = 0;
  unsigned uid = 0;
  std::string cwd;
  std::vector<std::string> args;
};
// The record once the file is there; none when it does not come within the timeout.
std::optional<DesktopRecord> wait_for_record(const std::filesystem::path& file,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Whether the process is gone (ended and reaped, no zombie left) within the timeout.
bool wait_until_gone(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Ends the stand-ins that a test left running, when it ends.
class EndAtExit {
 public:
  EndAtExit() = default;
  EndAtExit(const EndAtExit&) = delete;
  EndAtExit& operator=(const EndAtExit&) = delete;
  ~EndAtExit();
  void add(pid_t pid) { m_pids.push_back(pid); }

 private:
  std::vector<pid_t> m_pids;
};

}  // namespace hub::test
