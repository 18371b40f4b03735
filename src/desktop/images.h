#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>
#include <span>

#include "desktop/gobject.h"
#include "platform/app.h"

namespace hub::desktop {

// A pixbuf of the image; none when the image's size and pixels disagree.
GObjectPtr<GdkPixbuf> pixbuf_from(const RgbaImage& img);
// The image of a PNG file, 8-bit RGBA; none when it does not decode.
std::optional<RgbaImage> decode_png(std::span<const unsigned char> png);

}  // namespace hub::desktop
