/*
 * Looks at and drives another program's window through a separate X connection, the way a window
 * manager, a screenshot tool and a user would. A test usually finds the window by title, then
 * passes its id to the calls that read properties, size or pixels, or that send input. Queries
 * wait for their reply, and a failed request, such as one for a window that has gone, comes back
 * as null and becomes an empty or zero result. Input goes through XTEST and ends with a round
 * trip, so the server has handled it on return, though the program may not have reacted yet.
 */
#include "support/x_view.h"

#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

namespace hub::test {

XView::XView() : m_c(xcb_connect(nullptr, nullptr)) {
  // On a failed connection m_root stays 0, which is what ok() tests. xcb_connect never returns
  // null, so the destructor can disconnect in either case.
  if (!xcb_connection_has_error(m_c)) m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
}
XView::~XView() { xcb_disconnect(m_c); }

xcb_atom_t XView::atom(const char* name) {
  // The 0 lets the server create the atom if no client has used the name yet.
  auto* r = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, std::strlen(name), name), nullptr);
  xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(r);
  return a;
}

std::vector<std::uint32_t> XView::property32(xcb_window_t w, xcb_atom_t prop) {
  // The length counts 4-byte units, so at most 64 values are read and a longer property is cut
  // off. A property that is not set has format 0 and gives an empty list.
  auto* r = xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
  std::vector<std::uint32_t> out;
  if (r && r->format == 32) {
    auto* v = static_cast<std::uint32_t*>(xcb_get_property_value(r));
    out.assign(v, v + xcb_get_property_value_length(r) / 4);
  }
  free(r);
  return out;
}

std::string XView::name_of(xcb_window_t w) {
  auto* r = xcb_get_property_reply(
      m_c, xcb_get_property(m_c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
  std::string s;
  // The value has no terminating zero, so its length must be passed. At most 256 units, 1024
  // bytes, are fetched.
  if (r) s.assign(static_cast<char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
  free(r);
  return s;
}

// Searches only the root's direct children, so a window that a window manager has put inside a
// frame is not reached. Children come in stacking order from the bottom up; of two with the same
// title the lower one is found.
xcb_window_t XView::find(const std::string& title) {
  auto* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, m_root), nullptr);
  xcb_window_t found = 0;
  if (tree) {
    xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
      if (name_of(kids[i]) == title) found = kids[i];
    free(tree);
  }
  return found;
}

bool XView::viewable(xcb_window_t w) {
  auto* a = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr);
  // Viewable means that the window and all its ancestors are mapped; it may still be covered by
  // others.
  bool v = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
  free(a);
  return v;
}

std::pair<int, int> XView::size(xcb_window_t w) {
  auto* g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr);
  // An X window is at least 1 by 1, so a zero size can only mean failure, and look and image treat
  // it so.
  std::pair<int, int> s = g ? std::pair<int, int>{g->width, g->height} : std::pair<int, int>{0, 0};
  free(g);
  return s;
}

XView::Look XView::look(xcb_window_t w) {
  auto [width, height] = size(w);
  if (!width || !height) return {};
  // The server refuses this request when the window is not viewable or lies partly off the screen;
  // the result is then an empty Look.
  auto* img =
      xcb_get_image_reply(m_c, xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, width, height, ~0u), nullptr);
  if (!img) return {};
  const auto* px = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(img));
  const int len = xcb_get_image_data_length(img) / 4;
  std::set<std::uint32_t> seen;
  std::uint64_t digest = 1469598103934665603ull;
  // Every 97th pixel is enough to tell a painted window from a blank one: 640x480 has 307200
  // pixels and gives 3168 samples. The digest depends on their order, so moved content normally
  // changes it, but a change between samples goes unseen.
  for (int i = 0; i < len; i += 97) {
    seen.insert(px[i] & 0xffffff);
    digest = (digest ^ (px[i] & 0xffffff)) * 1099511628211ull;
  }
  free(img);
  return {seen.size(), digest};
}

std::optional<std::uint32_t> XView::pixel(xcb_window_t w, int x, int y) {
  auto* img = xcb_get_image_reply(
      m_c,
      xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, static_cast<int16_t>(x), static_cast<int16_t>(y), 1, 1, ~0u),
      nullptr);
  if (!img) return std::nullopt;
  std::optional<std::uint32_t> colour;
  if (xcb_get_image_data_length(img) >= 4) {
    std::uint32_t px;
    std::memcpy(&px, xcb_get_image_data(img), 4);
    colour = px & 0xffffff;
  }
  free(img);
  return colour;
}

std::optional<XView::Image> XView::image(xcb_window_t w) {
  auto [width, height] = size(w);
  if (!width || !height) return std::nullopt;
  auto* img =
      xcb_get_image_reply(m_c, xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, width, height, ~0u), nullptr);
  if (!img) return std::nullopt;
  Image out{width, height, {}};
  const std::size_t count = static_cast<std::size_t>(width) * height;
  // Expects 4 bytes per pixel. A 16-bit 640x480 image has 614400 bytes, not 1228800, so px stays
  // empty and the result is none.
  if (static_cast<std::size_t>(xcb_get_image_data_length(img)) >= count * 4) {
    out.px.resize(count);
    std::memcpy(out.px.data(), xcb_get_image_data(img), count * 4);
    for (auto& p : out.px) p &= 0xffffff;
  }
  free(img);
  if (out.px.empty()) return std::nullopt;
  return out;
}

namespace {

// Finds the key whose unshifted symbol is keysym, or 0, which is no valid keycode. Only the first
// symbol of each key is compared, so a capital letter is not found: callers pass the small letter
// with Modifier::shift.
std::uint8_t keycode_of(xcb_connection_t* c, std::uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto* map = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
  if (!map) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  std::uint8_t code = 0;
  for (int k = 0; k < count && !code; ++k)
    if (syms[k * map->keysyms_per_keycode] == keysym) code = static_cast<std::uint8_t>(setup->min_keycode + k);
  free(map);
  return code;
}

// The server handles a client's requests in order, so once this reply is in, all earlier ones have
// been processed. Waiting for it also flushes them.
void round_trip(xcb_connection_t* c) {
  auto* sync = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  free(sync);
}

}  // namespace

bool XView::press_key(xcb_window_t w, std::uint32_t keysym, Modifier modifier) {
  const std::uint8_t code = keycode_of(m_c, keysym);
  const std::uint8_t shift = modifier == Modifier::shift ? keycode_of(m_c, 0xffe1) : 0;  // Shift_L
  // Both keys are looked up before anything is sent, so a failure leaves focus and keyboard
  // untouched.
  if (!code || (modifier == Modifier::shift && !shift)) return false;
  xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME);
  // Without the flush the focus request would sit in the client's buffer during the sleep.
  xcb_flush(m_c);
  // The toolkit takes the focus change before the key comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Shift goes down first and comes up last, so that the key's press and release both carry it.
  if (shift) xcb_test_fake_input(m_c, XCB_KEY_PRESS, shift, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(m_c, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(m_c, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  if (shift) xcb_test_fake_input(m_c, XCB_KEY_RELEASE, shift, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  round_trip(m_c);
  return true;
}

bool XView::move_pointer(xcb_window_t w, int x, int y) {
  // XTEST motion takes root coordinates: point 10,20 of a window at 100,50 becomes 110,70.
  auto* at = xcb_translate_coordinates_reply(
      m_c, xcb_translate_coordinates(m_c, w, m_root, static_cast<int16_t>(x), static_cast<int16_t>(y)), nullptr);
  if (!at) return false;
  const int16_t rx = at->dst_x, ry = at->dst_y;
  free(at);
  xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, rx, ry, 0);
  round_trip(m_c);
  return true;
}

bool XView::click(xcb_window_t w, int x, int y) {
  // Needs no flush of its own, since move_pointer waits for a reply and that sends it.
  xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME);
  if (!move_pointer(w, x, y)) return false;
  // The toolkit sees the pointer arrive (enter and hover) before the button goes down.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  xcb_test_fake_input(m_c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(m_c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  round_trip(m_c);
  return true;
}

void XView::request_close(xcb_window_t w) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = w;
  ev.type = atom("WM_PROTOCOLS");
  ev.data.data32[0] = atom("WM_DELETE_WINDOW");
  ev.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the server delivers the event to the client that created the window.
  // It is a request only: the program decides whether to close.
  xcb_send_event(m_c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  xcb_flush(m_c);
}

}  // namespace hub::test
