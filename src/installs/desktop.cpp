/*
 * Locates Kestrip Desktop, reads its version and starts it. find_desktop_exe picks the path for
 * both desktop_info and open_desktop, and may answer one that does not exist, so both test the
 * file themselves. open_desktop first starts it as the invoking user from a short-lived thread;
 * the direct start is a fallback, used only when this program is not elevated. If both fail, the
 * message holds both errors.
 */
#include "installs/desktop.h"

#include <thread>

#include "common/text.h"
#include "installs/app_catalog.h"
#include "installs/apps.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/release_names.h"
#include "platform/spawn.h"

namespace hub::installs {

namespace fs = platform::fs;

namespace {

constexpr std::uint64_t kVersionFileCap = 1u << 20;

std::filesystem::path desktop_under(const std::filesystem::path& base) {
  return base / "Kestrip" / "Desktop" / std::string(platform::kDesktopExe);
}

// A folder from the environment counts only when its value is text.
void add_if_text(std::vector<std::filesystem::path>& out, const std::optional<std::filesystem::path>& base) {
  if (base && !base->empty() && text::is_valid_utf8(base->native())) out.push_back(desktop_under(*base));
}

// A version.json that cannot be read or parsed, or has no string "version", gives "", so the
// caller sees one empty text for all these cases.
std::string version_beside(const std::filesystem::path& exe) {
  auto bytes = fs::read_file(exe.parent_path() / "version.json", kVersionFileCap);
  if (!bytes) return "";
  auto value = json::parse(*bytes, {.unique_top_level_key = [](std::string_view k) { return k == "version"; }});
  if (!value) return "";
  return json::string_member(*value, "version").value_or("");
}

platform::Command command_for(const std::string& exe, const std::string& folder) {
  platform::Command c{std::filesystem::path(exe), {}, std::nullopt};
  if (!folder.empty()) c.cwd = std::filesystem::path(folder);
  return c;
}

}  // namespace

json::Value to_json(const DesktopInfo& info) { return json::write_record(info); }

std::optional<std::filesystem::path> find_desktop_exe() {
  if (auto install = read_app_install_file(kDesktopAppId)) return install->exe;
  auto self = platform::executable_path();
  if (!self || !self->has_parent_path()) return std::nullopt;
  std::vector<std::filesystem::path> candidates{self->parent_path() / "Desktop" / std::string(platform::kDesktopExe)};
  add_if_text(candidates, platform::program_files());
  add_if_text(candidates, platform::program_files_x86());
  for (const auto& c : candidates)
    if (fs::is_file(c)) return c;
  return candidates.front();
}

DesktopInfo desktop_info() {
  DesktopInfo info;
  auto exe = find_desktop_exe();
  if (!exe) return info;
  info.installed = fs::is_file(*exe);
  // Filled even when installed is false, since the path may be only the place where the program
  // was expected.
  info.path = text::path_text(*exe);
  info.version = version_beside(*exe);
  return info;
}

Status shell_execute_unelevated(const std::string& exe, const std::string& folder) {
  auto started = platform::start_detached(command_for(exe, folder), platform::RunAs::invoking_user);
  if (!started) return fail("Explorer could not start it: " + started.error().description);
  return {};
}

Status open_desktop() {
  auto exe = find_desktop_exe();
  if (!exe || !fs::is_file(*exe))
    return fail("Kestrip Desktop is not installed. Install it from the Kestrip page in the Hub.");
  const std::string path = text::path_text(*exe);
  const std::string folder = exe->has_parent_path() ? text::path_text(exe->parent_path()) : "";

  // Empty after the join when the thread's body threw, which the code below tells apart from a
  // start that reported an error.
  std::optional<Status> shell;
  try {
    // The body catches everything, because an exception leaving a thread function ends the
    // process. It writes shell by reference, and join() below puts that write before the first
    // read.
    std::thread launcher([&]() noexcept {
      try {
        shell = shell_execute_unelevated(path, folder);
      } catch (...) {
        shell.reset();
      }
    });
    launcher.join();
  } catch (...) {
    // std::thread throws when the system gives no thread. That becomes an ordinary start failure,
    // so the code below handles it like the others.
    shell = fail("the launch thread could not be started");
  }
  if (shell && *shell) return {};
  const std::string shell_error = shell ? shell->error() : "the launch thread stopped unexpectedly";

  // An elevated program must not fall through: the direct start below would hand its own rights to
  // the child.
  if (platform::running_elevated())
    return fail("Could not open Kestrip Desktop without admin rights (" + shell_error +
                "). Open \"Kestrip\" from the Start menu instead.");
  if (auto started = platform::start_detached(command_for(path, folder)); !started)
    return fail("Could not open Kestrip Desktop (" + shell_error + "; " + started.error().text() + ")");
  return {};
}

}  // namespace hub::installs
