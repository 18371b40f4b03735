/*
 * Plays back to a test what the code under test asked of its window, tray and application handle.
 * Window operations pass through record(), which logs the action and then decides whether the call
 * may also change the public state. The logs are guarded by mutexes and handed out as copies, so a
 * test may read them while another thread still adds to them. The public fields such as `visible`
 * and `size` are not covered in that way, so changes to them need an order of the test's own.
 */
#include "support/fake_app.h"

#include <algorithm>

namespace hub::test {

// The text before the first space is looked up in `failing`: "size 1180x728" is matched by "size",
// while "show" has no space and is taken whole. The name must be cut out before the action is
// moved into the list.
bool RecordingWindow::record(std::string action) {
  std::string name = action.substr(0, action.find(' '));
  std::lock_guard lock(m_mutex);
  m_actions.push_back(std::move(action));
  return std::find(failing.begin(), failing.end(), name) == failing.end();
}

void RecordingWindow::show() {
  if (record("show")) visible = true;
}
void RecordingWindow::hide() {
  if (record("hide")) visible = false;
}
void RecordingWindow::unminimize() { record("unminimize"); }
void RecordingWindow::set_focus() { record("focus"); }
Result<bool> RecordingWindow::is_visible() { return visible; }
// Queries leave no entry in the actions, not even this one when it fails.
Result<platform::Size> RecordingWindow::outer_size() {
  if (fail_size_query) return fail("no size");
  return size;
}
void RecordingWindow::set_size(platform::Size s) {
  if (record("size " + std::to_string(s.width) + "x" + std::to_string(s.height))) size = s;
}
void RecordingWindow::set_position(platform::Position p) {
  if (record("position " + std::to_string(p.x) + "," + std::to_string(p.y))) position = p;
}
std::optional<platform::WorkArea> RecordingWindow::current_monitor() { return current_area; }
std::optional<platform::WorkArea> RecordingWindow::primary_monitor() { return primary_area; }
void RecordingWindow::on_event(std::function<void(platform::WindowEvent&)> handler) {
  std::lock_guard lock(m_mutex);
  m_handler = std::move(handler);
}
void RecordingWindow::set_icons(const RgbaImage& big, const RgbaImage& small) {
  record("icons " + std::to_string(big.width) + "/" + std::to_string(small.width));
}

// The handler is copied under the lock and called after its release, because a handler that hides
// the window comes back into record(), which takes the same non-recursive mutex.
bool RecordingWindow::send_close_request() {
  std::function<void(platform::WindowEvent&)> handler;
  {
    std::lock_guard lock(m_mutex);
    handler = m_handler;
  }
  platform::WindowEvent e{platform::WindowEvent::Kind::close_requested};
  if (handler) handler(e);
  return e.prevent_close;
}

std::vector<std::string> RecordingWindow::actions() const {
  std::lock_guard lock(m_mutex);
  return m_actions;
}
void RecordingWindow::clear_actions() {
  std::lock_guard lock(m_mutex);
  m_actions.clear();
}

Status RecordingTray::set_tooltip(const std::string& text) {
  std::lock_guard lock(m_mutex);
  m_tooltip = text;
  return {};
}
std::string RecordingTray::tooltip() const {
  std::lock_guard lock(m_mutex);
  return m_tooltip;
}

namespace {
// Four bytes a pixel, so square(16) holds 1024 bytes; widening first keeps the product out of
// 32-bit arithmetic.
RgbaImage square(std::uint32_t size) {
  return {size, size, std::vector<std::uint8_t>(std::size_t{size} * size * 4, 0xff)};
}
}  // namespace

RecordingApp::RecordingApp() = default;

platform::Window* RecordingApp::window(std::string_view label) {
  return label == "main" && has_main_window ? &main_window : nullptr;
}
std::optional<RgbaImage> RecordingApp::default_window_icon() {
  if (!has_default_icon) return std::nullopt;
  return square(16);
}
std::optional<RgbaImage> RecordingApp::program_icon(std::uint32_t size) { return square(size); }

// A scripted failure leaves an earlier tray in place. A success replaces it, so pointers taken
// from tray() or tray_by_id() before then are no longer valid.
Status RecordingApp::add_tray_icon(platform::TrayIconSpec spec) {
  if (tray_fails_with) return fail(*tray_fails_with);
  std::lock_guard lock(m_mutex);
  // Copied before spec is moved from; it is then set through set_tooltip(), so that tooltip()
  // answers the initial text too.
  std::string tooltip = spec.tooltip;
  m_tray = std::make_unique<RecordingTray>(std::move(spec));
  (void)m_tray->set_tooltip(tooltip);
  return {};
}
platform::TrayIcon* RecordingApp::tray_by_id(std::string_view id) {
  std::lock_guard lock(m_mutex);
  return m_tray && m_tray->spec.id == id ? m_tray.get() : nullptr;
}
RecordingTray* RecordingApp::tray() {
  std::lock_guard lock(m_mutex);
  return m_tray.get();
}
// The first request wins: exit(0) followed by exit(3) leaves 0.
void RecordingApp::exit(int code) {
  std::lock_guard lock(m_mutex);
  if (!m_exit) m_exit = code;
}
std::optional<int> RecordingApp::exit_code() const {
  std::lock_guard lock(m_mutex);
  return m_exit;
}
void RecordingApp::emit(const std::string& event, const json::Value& payload) {
  std::lock_guard lock(m_mutex);
  m_events.emplace_back(event, json::dump(payload));
}
Status RecordingApp::notify(const std::string& title, const std::string& body) {
  std::lock_guard lock(m_mutex);
  m_notes.emplace_back(title, body);
  return {};
}
std::vector<std::pair<std::string, std::string>> RecordingApp::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}
std::vector<std::pair<std::string, std::string>> RecordingApp::notifications() const {
  std::lock_guard lock(m_mutex);
  return m_notes;
}

}  // namespace hub::test
