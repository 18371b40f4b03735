/*
 * Tells whether the running program lies in the user's install folder, and writes or deletes the
 * Run value that starts it at login.
 */
#include "shell/autostart.h"

#include "common/text.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace hub::shell {

namespace reg = platform::registry;

namespace {
constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kValueName = "Skarnel Hub";
}  // namespace

bool is_installed_copy() {
  // A failed lookup counts as not installed, and setup_app then leaves the Run value alone.
  auto base = platform::local_app_data();
  if (!base) return false;
  std::string prefix = text::unicode_lower(text::path_text(*base / "Programs"));
  auto exe = platform::executable_path();
  if (!exe) return false;
  std::string self = text::unicode_lower(text::path_text(*exe));
  return self.starts_with(prefix);
}

// The quotes keep a path with spaces in one piece: /opt/my apps/hub becomes "/opt/my apps/hub"
// --background.
std::string start_value_text(const std::string& exe_path) { return "\"" + exe_path + "\" --background"; }

Status set_start_with_windows(bool on) {
  // set_string needs an existing key, so the key is made first.
  if (auto r = reg::create_key(reg::Hive::current_user, kRunKey); !r)
    return fail("Could not open the startup list (" + r.error().text() + ")");
  if (on) {
    auto exe = platform::executable_path();
    if (!exe) return fail(exe.error().text());
    auto r = reg::set_string(reg::Hive::current_user, kRunKey, kValueName, start_value_text(text::path_text(*exe)));
    if (!r) return fail("Could not add Skarnel Hub to startup (" + r.error().text() + ")");
    return {};
  }
  auto r = reg::delete_value(reg::Hive::current_user, kRunKey, kValueName);
  // A value that is already gone counts as removed, so switching off twice succeeds.
  if (!r && !r.error().not_found()) return fail("Could not remove Skarnel Hub from startup (" + r.error().text() + ")");
  return {};
}

}  // namespace hub::shell
