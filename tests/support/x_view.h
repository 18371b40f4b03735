#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hub::test {

// What an X client can see of a program's top-level window (on $DISPLAY), and the close request a
// window manager sends.
class XView {
 public:
  XView();
  ~XView();
  XView(const XView&) = delete;
  XView& operator=(const XView&) = delete;
  bool ok() const { return m_root != 0; }

  xcb_atom_t atom(const char* name);
  std::vector<std::uint32_t> property32(xcb_window_t w, xcb_atom_t prop);
  std::string name_of(xcb_window_t w);
  // The top-level window with this title, or 0.
  xcb_window_t find(const std::string& title);
  bool viewable(xcb_window_t w);
  std::pair<int, int> size(xcb_window_t w);

  struct Look {
    std::size_t colours = 0;  // distinct colours of a grid of samples (1 while nothing is painted)
    std::uint64_t digest = 0;
  };
  Look look(xcb_window_t w);
  // The colour (0xRRGGBB) of one pixel of the window, or none when it cannot be read.
  std::optional<std::uint32_t> pixel(xcb_window_t w, int x, int y);
  // The whole window's pixels (0xRRGGBB, row by row), one request for all of them.
  struct Image {
    int width = 0, height = 0;
    std::vector<std::uint32_t> px;
    std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
  };
  std::optional<Image> image(xcb_window_t w);
  // What a window manager and a keyboard do: give the window the input focus, then press and release
  // the key with this keysym (through the XTEST extension, so that the program sees a real key),
  // with Shift held down for Modifier::shift.
  enum class Modifier { none, shift };
  bool press_key(xcb_window_t w, std::uint32_t keysym, Modifier modifier = Modifier::none);
  // What a mouse does: move the pointer to that point of the window (and click the left button).
  bool move_pointer(xcb_window_t w, int x, int y);
  bool click(xcb_window_t w, int x, int y);
  // WM_DELETE_WINDOW, what a window manager sends when the user closes the window.
  void request_close(xcb_window_t w);

 private:
  xcb_connection_t* m_c;
  xcb_window_t m_root = 0;
};

}  // namespace hub::test
