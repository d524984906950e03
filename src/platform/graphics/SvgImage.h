#pragma once
// Our artwork is SVG: this turns a drawing into a bitmap image at a chosen sharpness.
#include <QString>

#include "platform/graphics/Image.h"

namespace platform {

// The SVG file (often a resource, ":/images/<name>.svg") rendered antialiased at `scale`
// pixels per point of its own size, as an image of that point size. A missing or unreadable
// file gives a null image, which draws as nothing.
Image imageFromSvg(const QString& path, double scale);

// Named artwork ":/<folder>/<name>.svg" rendered once at twice its point size and kept; an
// unknown name gives a null image. Main thread.
Image namedSvgImage(const QString& folder, const QString& name);

}  // namespace platform
