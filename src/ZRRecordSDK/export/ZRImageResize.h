#pragma once
// Resizing of images to an exact size, as the GIF export needs it: drawing into an image of
// a size in points makes twice the pixels on a high-resolution main screen, which a Lanczos
// filter then halves again, so the result always has one pixel per point.
#include <QSizeF>

#include "platform/graphics/Image.h"

namespace imageresize {

// The whole image drawn into the size (source-over), one pixel per point in the end.
platform::Image imageByResizing(const platform::Image& image, const QSizeF& size);
platform::Image imageByResizing(const platform::Image& image, const QSizeF& size, double mainScreenScale);

// Halves a 2x image with a Lanczos filter when the main screen is high-resolution; the
// image itself otherwise. Null gives null.
platform::Image convert2Xto1XImage(const platform::Image& image);
platform::Image convert2Xto1XImage(const platform::Image& image, double mainScreenScale);

}  // namespace imageresize
