#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace hub::test {

// A fresh folder under the system temp folder, removed with everything in it at the end.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return m_path / p; }

 private:
  std::filesystem::path m_path;
};

// Sets or unsets environment variables for one test and puts them back afterwards.
class EnvGuard {
 public:
  EnvGuard() = default;
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> m_saved;
};

// A temporary root with every location the program derives from the environment pointed into it
// (LOCALAPPDATA, XDG folders, ProgramData, HOME, TMPDIR ...), so nothing touches the real user's
// folders.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  const std::filesystem::path& root() const { return m_root.path(); }
  std::filesystem::path local_app_data() const { return root() / "localappdata"; }
  std::filesystem::path config_home() const { return root() / "config"; }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path program_data() const { return root() / "programdata"; }
  EnvGuard& env() { return m_env; }

 private:
  TempRoot m_root;
  EnvGuard m_env;
};

std::string read_text(const std::filesystem::path& p);
void write_text(const std::filesystem::path& p, const std::string& text);  // creates parents

// A named pipe at p (parents made), standing where the program expects a file.
void make_fifo(const std::filesystem::path& p);
// Runs fn on a thread of its own and tells whether it came back within the time. A call that
// hangs is left behind, blocked; the test has failed and its process ends with it.
bool returns_within(std::chrono::milliseconds limit, std::function<void()> fn);

}  // namespace hub::test
