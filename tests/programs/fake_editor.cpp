// A stand-in for the Unreal editor that tests copy into a fixture engine under the editor's names.
//   FAKE_EDITOR_RECORD=file  write the arguments (one per line) to file and end
//   FAKE_EDITOR_WINDOW=1     show a top-level window naming this process, list it as the window
//                            manager would (there is none under a bare Xvfb), and wait
//   FAKE_EDITOR_READY=file   made once the editor runs (and its window is listed)
// Otherwise it waits until it is ended.
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : 0;
  std::free(r);
  return a;
}

bool show_window() {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) return false;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
  xcb_screen_t* screen = it.data;
  xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_map_window(c, w);
  // Append, so that several fake editors (and other test windows) can share one display.
  xcb_grab_server(c);
  xcb_change_property(c, XCB_PROP_MODE_APPEND, screen->root, atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32, 1, &w);
  xcb_ungrab_server(c);
  xcb_flush(c);
  auto* sync = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  std::free(sync);
  return true;  // the connection stays open for as long as the editor runs
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* record = std::getenv("FAKE_EDITOR_RECORD")) {
    std::ofstream out(record, std::ios::trunc);
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    return 0;
  }
  if (const char* w = std::getenv("FAKE_EDITOR_WINDOW"); w && std::string(w) == "1" && !show_window()) return 2;
  if (const char* ready = std::getenv("FAKE_EDITOR_READY")) std::ofstream(ready) << getpid() << "\n";
  while (true) ::pause();
}
