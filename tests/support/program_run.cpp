/*
 * Runs the program on a display and session bus of its own and drives it through its tray, window
 * and page. The constructor stops at the first part that does not come up and leaves the reason in
 * m_problem, which a test has to look at before it goes on. configure() passes the configuration
 * through the environment, so it belongs before start(). wait_tray() and wait_window() then fill
 * m_item and m_window, on which quit() and screenshot() rely.
 */
#include "support/program_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "hubdata/settings.h"

namespace hub::test {

// The runtime folder is closed to other users, as the XDG base directory specification demands.
// Without WAYLAND_DISPLAY a toolkit does not pick the desktop's Wayland session over the test's X
// display.
void use_private_session(Sandbox& box) {
  const auto runtime = box.root() / "runtime";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  box.env().set("XDG_RUNTIME_DIR", runtime.string());
  box.env().unset("WAYLAND_DISPLAY");
}

bool use_locale(Sandbox& box, const std::string& locale) {
  const auto locales = box.root() / "locales";
  std::filesystem::create_directories(locales);
  // For "de_DE.UTF-8" the source is "de_DE", but the output folder keeps the full name, since that
  // is what LC_ALL is looked up by under LOCPATH.
  const std::string name = locale.substr(0, locale.find('.'));
  auto built = platform::run({"/usr/bin/localedef", {"-i", name, "-f", "UTF-8", (locales / locale).string()}});
  if (!built || built->code != 0) return false;
  box.env().set("LOCPATH", locales.string());
  box.env().set("LC_ALL", locale);
  return true;
}

// A timeout and a failed wait both come out as no value.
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

namespace {
constexpr const char* kBridge = "dev.skarnel.hub.Test";
constexpr const char* kBridgePath = "/dev/skarnel/hub/Test";
constexpr const char* kTitle = "Skarnel Hub";
}  // namespace

DesktopRun::DesktopRun(Sandbox& box, DesktopSetting setting)
    : m_box(box), m_display(setting.screen), m_output(box.root() / "program-output.txt") {
  if (!m_display.ok()) {
    m_problem = "Xvfb did not start";
    return;
  }
  if (!m_bus.ok()) {
    m_problem = "dbus-daemon did not start";
    return;
  }
  use_private_session(box);
  box.env().set("NO_AT_BRIDGE", "1");
  if (setting.page_console) box.env().set("SKARNEL_HUB_PAGE_CONSOLE", "1");
  if (!setting.locale.empty() && !use_locale(box, setting.locale)) {
    m_problem = "localedef could not build " + setting.locale;
    return;
  }
  // emplace() leaves m_tray filled even when the name could not be taken, so m_problem is the sign
  // of failure, not an empty m_tray.
  if (setting.tray && !m_tray.emplace().ok()) {
    m_problem = "could not take the tray host's name";
    return;
  }
  if (setting.notifications && !m_notes.emplace().ok()) {
    m_problem = "could not take the notification service's name";
    return;
  }
  if (!m_x.emplace().ok()) m_problem = "could not connect to the display";
}

// Names under .test are reserved and belong to no public site, so a page that asks for them
// reaches nobody's server. The backend's address and keys stay as given.
context::BuildConfig window_test_config(context::BuildConfig backend) {
  backend.site_origin = "https://skarnel.test";
  backend.avatar_hosts = {};
  backend.template_host = "templates.test";
  backend.video_base = "https://video.test";
  return backend;
}

bool set_up_without_updates() {
  return hubdata::update_settings([](hubdata::Settings& s) {
           s.setup_done = true;
           s.auto_update_kestrip = false;
           s.auto_update_hub = false;
         })
      .has_value();
}

// Two readings 300 ms apart must be equal, so at least two rounds are needed. A window that keeps
// changing for the whole ten seconds still yields its latest reading; only an unreadable one fails
// the test.
XView::Image settled_image(XView& x, xcb_window_t window) {
  std::optional<XView::Image> last;
  std::optional<XView::Image> now;
  eventually(
      [&] {
        last = std::move(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        now = x.image(window);
        return last && now && last->px == now->px;
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(now.has_value()) << "the window could not be read";
  return now.value_or(XView::Image{});
}

DesktopRun::~DesktopRun() { end(); }

void DesktopRun::configure(const context::BuildConfig& c, std::optional<std::array<std::uint64_t, 3>> loop_ms) {
  json::Value file = {{"backend_url", c.backend_url},   {"api_key", c.api_key},
                      {"site_origin", c.site_origin},   {"template_host", c.template_host},
                      {"avatar_hosts", c.avatar_hosts}, {"video_base", c.video_base},
                      {"public_key", c.public_key},     {"ca_file", c.ca_file}};
  if (loop_ms) file["loop_ms"] = {(*loop_ms)[0], (*loop_ms)[1], (*loop_ms)[2]};
  // The program and the stand-ins this test starts are all below this process.
  file["process_ancestor"] = static_cast<std::uint64_t>(::getpid());
  const auto config_file = m_box.root() / "test-config.json";
  write_text(config_file, json::dump(file));
  m_box.env().set("HUB_TEST_CONFIG", config_file.string());
}

// Ends any earlier run and forgets its tray item and window, which wait_tray() would otherwise
// hand out again. True means that the shell was started: a program that cannot be executed shows
// up later as the shell's exit code 127.
bool DesktopRun::start(const std::filesystem::path& program, std::vector<std::string> args) {
  end();
  m_item.clear();
  m_window = 0;
  // The shell only points the output into the file; exec keeps the program's own process.
  std::vector<std::string> shell_args{"-c", "out=$1; shift; exec \"$0\" \"$@\" >\"$out\" 2>&1", program.string(),
                                      m_output.string()};
  // After "-c" and the script, the program is $0 and the output file $1. The shift drops the file,
  // so "$@" is left with just these arguments, each passed on whole.
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  auto child = platform::spawn({"/bin/sh", std::move(shell_args)});
  if (!child) return false;
  m_child.emplace(std::move(*child));
  return true;
}

// An item once found is kept for the rest of the run; an empty answer is not, so a later call
// waits again.
const std::string& DesktopRun::wait_tray(std::chrono::milliseconds timeout) {
  if (m_item.empty() && m_tray) m_item = m_tray->wait_registered(timeout);
  return m_item;
}

xcb_window_t DesktopRun::wait_window(std::chrono::milliseconds timeout, bool mapped) {
  XView& view = x();
  xcb_window_t w = 0;
  // After a timeout w may still hold a window that was found but never became viewable, so the
  // outcome decides and not w.
  m_window = eventually([&] { return (w = view.find(kTitle)) && (!mapped || view.viewable(w)); }, timeout) ? w : 0;
  return m_window;
}

// Needs the tray setting, because the call travels over the tray host's connection. No reply and a
// reply that is not JSON both give null, just like a command that answers null.
json::Value DesktopRun::invoke(const std::string& command, const std::string& args) {
  auto reply =
      m_tray->call_text(kBridge, kBridgePath, kBridge, "Invoke", g_variant_new("(ss)", command.c_str(), args.c_str()));
  auto v = reply ? json::parse(*reply) : std::nullopt;
  return v ? *v : json::Value(nullptr);
}

// The body is that of a function, so it has to return its value. The reply is parsed twice: first
// as a JSON string, then as the JSON text inside it.
json::Value DesktopRun::in_page(const std::string& body) {
  // The page writes the result as JSON itself, so that its key order survives the way back.
  const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  auto reply = m_tray->call_text(kBridge, kBridgePath, kBridge, "RunInPage", g_variant_new("(s)", wrapped.c_str()));
  auto text = reply ? json::parse(*reply) : std::nullopt;
  if (!text || !text->is_string()) return nullptr;
  auto v = json::parse(text->get<std::string>());
  return v ? *v : json::Value(nullptr);
}

// Only the wanted keys are compared, so {"a":1} is met by {"a":1,"b":2}. After a timeout `seen`
// holds the last reading, for the test's failure message.
bool DesktopRun::page_shows(const std::string& probe, const json::Value& want, json::Value& seen,
                            std::chrono::milliseconds timeout) {
  return eventually(
      [&] {
        seen = in_page(probe);
        if (!seen.is_object()) return false;
        for (auto it = want.begin(); it != want.end(); ++it)
          if (!seen.contains(it.key()) || seen[it.key()] != it.value()) return false;
        return true;
      },
      timeout);
}

// Without whole_screen, wait_window() must have found the window first. The id is passed in
// hexadecimal, 4194307 as "0x400003".
bool DesktopRun::screenshot(const std::filesystem::path& file, bool whole_screen) {
  std::filesystem::create_directories(file.parent_path());
  char id[32];
  std::snprintf(id, sizeof id, "0x%x", m_window);
  auto shot = platform::run(
      {"/usr/bin/import", {"-display", m_display.name(), "-window", whole_screen ? "root" : id, file.string()}});
  return shot && shot->code == 0;
}

// Quit is clicked only if wait_tray() found the item before; otherwise the full timeout passes
// unless the program ends by itself. A program still running then is killed, and the answer is
// empty.
std::optional<platform::Exit> DesktopRun::quit(std::chrono::milliseconds timeout) {
  if (!m_child) return std::nullopt;
  if (!m_item.empty()) m_tray->click_menu_item(m_item, 3);  // Quit
  auto ended = ends_within(*m_child, timeout);
  if (!ended) end();
  m_child.reset();
  return ended;
}

void DesktopRun::quit_cleanly() {
  auto ended = quit();
  // A failed ASSERT leaves this function alone; the calling test goes on.
  ASSERT_TRUE(ended) << "Quit did not end the program";
  EXPECT_EQ(ended->code, 0);
  EXPECT_EQ(console_problems(), "") << "the page's console in WebKitGTK";
}

// Killing is followed by a wait so that no zombie stays behind. With no child it does nothing, so
// start(), quit() and the destructor can call it at any point.
void DesktopRun::end() {
  if (!m_child) return;
  m_child->kill();
  (void)m_child->wait();
  m_child.reset();
}

}  // namespace hub::test
