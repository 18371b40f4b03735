/*
 * Checks that switching the program's start at login on and off keeps two records in step: a Run
 * value in the registry layer and a .desktop entry in the autostart folder under the config home.
 * The entry is judged through GLib's parsers and not by its raw text, so what counts is the
 * arguments the desktop ends up with. Each test works in a Sandbox and sets the executable path
 * before the calls that depend on it.
 */
#include "shell/autostart.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/temp_root.h"

namespace hub::shell {
namespace {

namespace reg = platform::registry;
const std::string kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The entry as the desktop reads it, with GLib's own parsers: the key file, its Exec line split as
// a command line ("%%" then stands for "%"), and the GNOME switch. Empty argv when it cannot.
struct DesktopView {
  std::vector<std::string> argv;
  bool enabled = true;
  bool hidden = false;
};
// The Exec value goes through two decoders in order: g_key_file_get_string undoes the key file's
// own escapes, then g_shell_parse_argv strips the quotes and splits. ADD_FAILURE marks the test as
// failed without ending it, so the caller still gets a view to compare.
DesktopView as_the_desktop_reads(const std::filesystem::path& entry) {
  DesktopView view;
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  if (!g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error)) {
    ADD_FAILURE() << "the key file does not load: " << error->message;
    g_error_free(error);
    g_key_file_free(file);
    return view;
  }
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
  gint argc = 0;
  gchar** argv = nullptr;
  if (!exec || !g_shell_parse_argv(exec, &argc, &argv, &error)) {
    ADD_FAILURE() << "the Exec line does not parse: " << (error ? error->message : "");
  } else {
    for (gint i = 0; i < argc; ++i) {
      std::string arg = argv[i];
      // The search resumes after the sign that was kept, so that it can't pair with the next one:
      // "%%%%" becomes "%%%", then "%%", and not a single "%".
      for (size_t at = arg.find("%%"); at != std::string::npos; at = arg.find("%%", at + 1)) arg.erase(at, 1);
      view.argv.push_back(arg);
    }
  }
  // g_key_file_get_boolean gives FALSE for an absent key, so without this check an entry lacking
  // the switch would read as turned off.
  if (g_key_file_has_key(file, "Desktop Entry", "X-GNOME-Autostart-enabled", nullptr))
    view.enabled = g_key_file_get_boolean(file, "Desktop Entry", "X-GNOME-Autostart-enabled", nullptr);
  if (g_key_file_has_key(file, "Desktop Entry", "Hidden", nullptr))
    view.hidden = g_key_file_get_boolean(file, "Desktop Entry", "Hidden", nullptr);
  if (error) g_error_free(error);
  g_strfreev(argv);
  g_free(exec);
  g_key_file_free(file);
  return view;
}

TEST(InstalledCopy, PlainPrefixIgnoringCase) {
  test::Sandbox box;
  const auto base = box.local_app_data();
  struct Case {
    std::filesystem::path exe;
    bool installed;
  };
  // The test creates no file at these paths, so a match can't depend on the executable being
  // there.
  const Case cases[] = {
      {base / "Programs" / "Skarnel Hub" / "skarnel-hub", true},
      {base.parent_path() / "LOCALAPPDATA" / "programs" / "skarnel-hub", true},  // other letter case
      {base / "PROGRAMS" / "skarnel-hub", true},
      {base / "Programs-old" / "skarnel-hub", true},  // a text prefix, no separator needed
      {base / "Other" / "skarnel-hub", false},
      {"/opt/skarnel-hub", false},
  };
  for (const auto& c : cases) {
    platform::set_executable_path_for_testing(c.exe);
    EXPECT_EQ(is_installed_copy(), c.installed) << c.exe;
  }
  platform::set_executable_path_for_testing(std::nullopt);
  EXPECT_FALSE(is_installed_copy());
}

TEST(StartWithWindows, OnTwiceOffTwice) {
  test::Sandbox box;
  platform::set_executable_path_for_testing(box.root() / "My Apps" / "skarnel-hub");
  ASSERT_TRUE(set_start_with_windows(true));
  ASSERT_TRUE(set_start_with_windows(true));
  EXPECT_EQ(reg::get_string(reg::Hive::current_user, kRun, "Skarnel Hub").value(),
            "\"" + (box.root() / "My Apps" / "skarnel-hub").string() + "\" --background");
  // One value after two switch-ons: the second call replaced the first value and added none.
  EXPECT_EQ(reg::value_names(reg::Hive::current_user, kRun).value().size(), 1u);
  ASSERT_TRUE(set_start_with_windows(false));
  ASSERT_TRUE(set_start_with_windows(false));
  EXPECT_FALSE(reg::get_string(reg::Hive::current_user, kRun, "Skarnel Hub"));
}

// A folder of any name the file system allows: the desktop still starts exactly this executable.
TEST(StartWithWindows, TheDesktopReadsTheExactPathWhateverItHolds) {
  test::Sandbox box;
  const auto entry = box.config_home() / "autostart" / "skarnel-hub.desktop";
  // The names aim at different layers: blanks and quotes at the splitting, $ and backticks at
  // shell expansion, % at the Exec field codes, backslash and tab at the key file's escapes.
  // Nothing is switched off between rounds, so each one must also replace the path of the round
  // before.
  for (std::string folder : {"My Apps", "Hub \"Beta\"", "it's $HOME `id` 100% a\\b", "tab\there;&|<>*?#~=", "\"\""}) {
    const auto exe = box.root() / folder / "skarnel-hub";
    platform::set_executable_path_for_testing(exe);
    ASSERT_TRUE(set_start_with_windows(true)) << folder;
    EXPECT_EQ(as_the_desktop_reads(entry).argv, (std::vector<std::string>{exe.string(), "--background"})) << folder;
    EXPECT_EQ(reg::get_string(reg::Hive::current_user, kRun, "Skarnel Hub").value(), start_value_text(exe.string()))
        << folder;
  }
  platform::set_executable_path_for_testing(std::nullopt);
}

// Switched off in the desktop's start-up settings (GNOME's switch, or KDE's Hidden), the entry stays
// off when a start of the installed copy writes it again; turned off and on in the program, it
// is a fresh entry.
TEST(StartWithWindows, KeepsTheDesktopsDisableMarks) {
  test::Sandbox box;
  const auto entry = box.config_home() / "autostart" / "skarnel-hub.desktop";
  const auto exe = box.root() / "Programs" / "skarnel-hub";
  platform::set_executable_path_for_testing(exe);
  ASSERT_TRUE(set_start_with_windows(true));
  EXPECT_TRUE(as_the_desktop_reads(entry).enabled);

  // The find below must succeed, since replace throws for npos, so the switch has to be written
  // without blanks round its "=". The replacement has blanks, which GLib ignores, and the rewrite
  // must recognise that form too. Hidden goes at the end of the text and so lands in the file's
  // last group.
  std::string text = test::read_text(entry);
  const std::string on = "X-GNOME-Autostart-enabled=true";
  text.replace(text.find(on), on.size(), "X-GNOME-Autostart-enabled = false");
  test::write_text(entry, text + "Hidden=true\n");
  ASSERT_TRUE(set_start_with_windows(true));
  DesktopView view = as_the_desktop_reads(entry);
  EXPECT_FALSE(view.enabled);
  EXPECT_TRUE(view.hidden);
  EXPECT_EQ(view.argv, (std::vector<std::string>{exe.string(), "--background"}));

  ASSERT_TRUE(set_start_with_windows(false));
  ASSERT_TRUE(set_start_with_windows(true));
  view = as_the_desktop_reads(entry);
  EXPECT_TRUE(view.enabled);
  EXPECT_FALSE(view.hidden);
  platform::set_executable_path_for_testing(std::nullopt);
}

TEST(StartWithWindows, ErrorTexts) {
  test::Sandbox box;
  platform::set_executable_path_for_testing(box.root() / "skarnel-hub");
  {
    // The registry layer keeps a hive in files below hive_root, so a file fault there makes
    // opening the Run key fail.
    int id = platform::fs::add_fault({.ops = platform::fs::Op::create_dir | platform::fs::Op::write,
                                      .under = reg::hive_root(reg::Hive::current_user)});
    auto r = set_start_with_windows(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not open the startup list (Access is denied. (os error 5))");
    // Were this fault left in place, the next block would stop at opening the list and never reach
    // the autostart entry.
    platform::fs::remove_fault(id);
  }
  {
    // Now the registry part works and only the entry's write fails. EROFS gets the "Access is
    // denied." wording, while EBUSY further down keeps the system's own text.
    int id = platform::fs::add_fault({.ops = static_cast<unsigned>(platform::fs::Op::write),
                                      .under = box.config_home() / "autostart",
                                      .error = EROFS});
    auto r = set_start_with_windows(true);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Could not add Skarnel Hub to startup (Access is denied.")) << r.error();
    platform::fs::remove_fault(id);
  }
  // The remove fault below needs an existing entry to fail on.
  ASSERT_TRUE(set_start_with_windows(true));
  {
    platform::fs::add_fault({.ops = static_cast<unsigned>(platform::fs::Op::remove),
                             .under = box.config_home() / "autostart",
                             .error = EBUSY});
    auto r = set_start_with_windows(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not remove Skarnel Hub from startup (Device or resource busy (os error 16))");
  }
  platform::set_executable_path_for_testing(std::nullopt);
  // With no executable path set, the bare system text comes back, without a "Could not" prefix.
  EXPECT_EQ(set_start_with_windows(true).error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace hub::shell
