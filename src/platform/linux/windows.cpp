/*
 * Collects the ids of the processes behind the windows that an X11 desktop lists. Over a
 * connection of its own, it finds the root window of the chosen screen, reads the window list from
 * it and asks each window for its process id. A display or list that cannot be read is an error,
 * while a window without a usable id is just passed over.
 */
#include "platform/windows.h"

#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace hub::platform {

namespace {

// XCB rather than Xlib: its errors come back per request, so no process-wide error handler is
// replaced behind the toolkit's back, and a private connection per call is safe on any thread.
struct Connection {
  xcb_connection_t* c = nullptr;
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
};

// The 1 asks for existing atoms only, so NONE means nobody on this display has registered the
// name.
xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
  auto cookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.data());
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                       &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

SysResult<std::set<std::uint32_t>> visible_window_process_ids() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return sys_fail(plain_error("no display"));
  Connection conn;
  int screen_number = 0;
  // The screen comes from the display string: ":0.1" gives 1, and the loop below steps to that
  // root.
  conn.c = xcb_connect(display, &screen_number);
  if (!conn.c || xcb_connection_has_error(conn.c)) return sys_fail(plain_error("the display could not be reached"));

  const xcb_setup_t* setup = xcb_get_setup(conn.c);
  auto it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return sys_fail(plain_error("the display has no such screen"));
  xcb_window_t root = it.data->root;

  xcb_atom_t client_list = atom(conn.c, "_NET_CLIENT_LIST");
  xcb_atom_t wm_pid = atom(conn.c, "_NET_WM_PID");
  if (client_list == XCB_ATOM_NONE || wm_pid == XCB_ATOM_NONE)
    return sys_fail(plain_error("the desktop does not list its windows"));

  // The length counts 32-bit units, so up to 65,536 windows are read.
  auto list_cookie = xcb_get_property(conn.c, 0, root, client_list, XCB_ATOM_WINDOW, 0, 1u << 16);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> list(
      xcb_get_property_reply(conn.c, list_cookie, nullptr), &std::free);
  if (!list || list->type != XCB_ATOM_WINDOW || list->format != 32)
    return sys_fail(plain_error("the desktop does not list its windows"));

  auto* windows = static_cast<xcb_window_t*>(xcb_get_property_value(list.get()));
  // The length is in bytes and each id takes four: 40 bytes are ten windows.
  int count = xcb_get_property_value_length(list.get()) / 4;
  // Ask for every window's process at once, then collect the answers.
  std::vector<xcb_get_property_cookie_t> cookies;
  // Sending all requests before reading a reply costs about one round trip instead of one per
  // window.
  cookies.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    cookies.push_back(xcb_get_property(conn.c, 0, windows[i], wm_pid, XCB_ATOM_CARDINAL, 0, 1));
  std::set<std::uint32_t> pids;
  for (auto& cookie : cookies) {
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(conn.c, cookie, &error), &std::free);
    std::free(error);  // a window that went away meanwhile
    // A window that never set the property still answers, but with format 0 and no data.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) continue;
    std::uint32_t pid = 0;
    std::memcpy(&pid, xcb_get_property_value(reply.get()), 4);
    if (pid) pids.insert(pid);
  }
  return pids;
}

}  // namespace hub::platform
