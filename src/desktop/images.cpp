/*
 * Turns RgbaImage pixels into a GdkPixbuf and PNG bytes held in memory into an RgbaImage. Both
 * directions copy the pixels, so the result does not depend on the input's memory. An RgbaImage
 * here is 4 bytes a pixel with no padding between rows, which pixbuf_from relies on and decode_png
 * has to produce.
 */
#include "desktop/images.h"

namespace hub::desktop {

GObjectPtr<GdkPixbuf> pixbuf_from(const RgbaImage& img) {
  if (!img.valid()) return nullptr;
  GBytes* bytes = g_bytes_new(img.rgba.data(), img.rgba.size());
  GdkPixbuf* p = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(img.width),
                                           static_cast<int>(img.height), static_cast<int>(img.width * 4));
  g_bytes_unref(bytes);  // the pixbuf holds its own reference
  return adopt(p);
}

std::optional<RgbaImage> decode_png(std::span<const unsigned char> png) {
  auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return std::nullopt;
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
  // Closed in any case: a loader must be closed before its last reference goes.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* p = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;  // the loader's
  if (!p) return std::nullopt;
  // Makes a new pixbuf of four channels; pixels of an image without alpha get 255 there.
  auto rgba = adopt(gdk_pixbuf_add_alpha(p, FALSE, 0, 0, 0));
  if (!rgba) return std::nullopt;
  const int w = gdk_pixbuf_get_width(rgba.get()), h = gdk_pixbuf_get_height(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guint8* px = gdk_pixbuf_read_pixels(rgba.get());
  RgbaImage img{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  img.rgba.reserve(std::size_t(w) * h * 4);
  // Row by row, since a pixbuf may pad its rows: for w = 3 and a stride of 16, 12 bytes are kept
  // and 4 skipped.
  for (int y = 0; y < h; ++y) img.rgba.insert(img.rgba.end(), px + y * stride, px + y * stride + w * 4);
  return img;
}

}  // namespace hub::desktop
