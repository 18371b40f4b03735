#include "support/desktop_fixture.h"

#include <signal.h>

#include <fstream>
#include <thread>

#include "support/temp_root.h"

namespace hub::test {

namespace stdfs = std::filesystem;

stdfs::path fake_desktop_program() { return stdfs::path(HUB_BINARY_DIR) / "tests" / "fake_desktop"; }

std::string desktop_package_name(const std::string& version) { return "KestripDesktop_v" + version + "_linux64.zip"; }

std::vector<ZipEntry> desktop_package_entries(const std::string& version) {
  return {
      {"Kestrip", read_text(fake_desktop_program())},
      {"version.txt", version + "\n"},
      {"resources/", "", ZipEntry::Kind::folder},
      {"resources/kestrip.png", std::string(200, 'p')},
  };
}

std::string publish_desktop(PluginReleases& releases, const std::string& version) {
  return publish_desktop(releases, version, desktop_package_entries(version));
}

// The same bytes are uploaded and signed, and the signature goes under the package name plus
// ".minisig".
std::string publish_desktop(PluginReleases& releases, const std::string& version,
                            const std::vector<ZipEntry>& entries) {
  const std::string name = desktop_package_name(version);
  const std::string bytes = zip_data(entries);
  releases.backend.put(name, bytes);
  releases.backend.put(name + ".minisig", releases.key.sign(bytes, name));
  return name;
}

std::optional<DesktopRecord> wait_for_record(const stdfs::path& file, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The file is looked for before the clock, so a zero timeout still finds one that is already
  // there.
  while (!stdfs::exists(file)) {
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  DesktopRecord r;
  std::ifstream in(file);
  std::string line;
  // The four prefixes are all four characters long, hence substr(4). Lines with another prefix are
  // skipped, and repeated "arg=" lines keep their order.
  while (std::getline(in, line)) {
    if (line.starts_with("pid="))
      r.pid = static_cast<pid_t>(std::stol(line.substr(4)));
    else if (line.starts_with("uid="))
      r.uid = static_cast<unsigned>(std::stoul(line.substr(4)));
    else if (line.starts_with("cwd="))
      r.cwd = line.substr(4);
    else if (line.starts_with("arg="))
      r.args.push_back(line.substr(4));
  }
  return r;
}

bool wait_until_gone(pid_t pid, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // A zombie keeps its /proc entry until its parent reaps it, so an ended but unreaped process
  // still counts as present.
  while (stdfs::exists("/proc/" + std::to_string(pid))) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Signals them all before waiting for any, so they end side by side. The check for a positive pid
// matters because kill takes 0 and negative values as process groups.
EndAtExit::~EndAtExit() {
  for (pid_t pid : m_pids)
    if (pid > 0) ::kill(pid, SIGKILL);
  for (pid_t pid : m_pids) (void)wait_until_gone(pid);
}

}  // namespace hub::test
