#pragma once
// The tool strip's artwork by name ("rect_active", "bottom_active", ...): our SVG drawings,
// rendered once at twice their point size. An unknown name gives a null image.
#include <QString>

#include "platform/graphics/Image.h"

namespace ToolbarImages {

platform::Image named(const QString& name);

}  // namespace ToolbarImages
