/*
 * Isolates tests from the machine and from each other. Sandbox combines a TempRoot for files with
 * an EnvGuard for variables, and also narrows the process snapshot and engine discovery, which are
 * global settings, so two sandboxes should not be alive at once in a process. The free functions
 * read and write files, make pipes and bound a call's time.
 */
#include "support/temp_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "installs/unreal.h"
#include "platform/fs.h"
#include "platform/processes.h"

namespace hub::test {

namespace stdfs = std::filesystem;

TempRoot::TempRoot() {
  static std::atomic<int> counter{0};
  const char* tmp = std::getenv("TMPDIR");
  stdfs::path base = tmp && *tmp ? tmp : "/tmp";
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // The process id separates test processes running together, and the counter separates roots made
  // within one process even if the clock gives the same value.
  m_path =
      base / ("hub-test-" + std::to_string(::getpid()) + "-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  stdfs::create_directories(m_path);
}

TempRoot::~TempRoot() {
  platform::fs::clear_faults();
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  stdfs::remove_all(m_path, ec);
}

void EnvGuard::remember(const std::string& name) {
  // Only the first value is kept: with X=1, setting 2 and then 3 still restores 1.
  if (m_saved.count(name)) return;
  const char* v = std::getenv(name.c_str());
  // The text is copied because a later setenv may invalidate the pointer. An empty optional means
  // the variable was unset, which differs from set but empty.
  m_saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

void EnvGuard::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void EnvGuard::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

EnvGuard::~EnvGuard() {
  for (auto& [name, value] : m_saved) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

Sandbox::Sandbox() {
  for (auto* sub : {"localappdata", "config", "home", "programdata", "data", "tmp"})
    stdfs::create_directories(root() / sub);
  m_env.set("LOCALAPPDATA", local_app_data());
  m_env.set("XDG_CONFIG_HOME", config_home());
  m_env.set("XDG_DATA_HOME", root() / "data");
  m_env.set("HOME", home());
  m_env.set("USERPROFILE", home());
  m_env.set("ProgramData", program_data());
  m_env.set("ProgramFiles", root() / "programfiles");
  m_env.unset("ProgramFiles(x86)");
  // m_root already exists in the outer temp folder; a TempRoot made from here on lands inside the
  // sandbox.
  m_env.set("TMPDIR", root() / "tmp");
  // The machine's other processes (other tests' stand-in editors among them) stay out of view,
  // and engine discovery looks only inside the sandbox.
  platform::set_snapshot_scope_for_testing(platform::current_process_id());
  installs::set_engine_sources_for_testing(installs::EngineSources{program_data(), {root() / "drive"}, home()});
}

// After this body the members go in reverse order: the environment is restored first, then the
// folder is removed.
Sandbox::~Sandbox() {
  installs::set_engine_sources_for_testing(std::nullopt);
  platform::set_snapshot_scope_for_testing(std::nullopt);
  platform::fs::clear_faults();
}

std::string read_text(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

void make_fifo(const stdfs::path& p) {
  stdfs::create_directories(p.parent_path());
  // An existing file at p makes this fail, so the pipe must be made first.
  if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("cannot make a named pipe at " + p.string());
}

bool returns_within(std::chrono::milliseconds limit, std::function<void()> fn) {
  // The detached thread may outlive this call, so it shares ownership of the promise. Whatever fn
  // refers to must live as long, and fn must not throw, since that would end the process.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([done, fn = std::move(fn)] {
    fn();
    done->set_value();
  }).detach();
  // A future from a promise does not block when destroyed, unlike one from std::async, so a hung
  // fn cannot hold up the return.
  return finished.wait_for(limit) == std::future_status::ready;
}

}  // namespace hub::test
