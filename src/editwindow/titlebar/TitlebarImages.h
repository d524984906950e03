#pragma once
// The title bar's artwork by name ("undo", "scale_max_disable", ...): our SVG drawings. One
// icon object per name, so a control shows exactly the icon of the name it was given.
#include <QIcon>
#include <QPointF>
#include <QString>

#include "platform/graphics/Image.h"

class QPainter;

namespace TitlebarImages {

// Null for an unknown name.
platform::Image named(const QString& name);
// The same as an icon (empty for an unknown name), made once per name.
QIcon icon(const QString& name);
// Draws the image at its point size with its top-left corner at `topLeft` (y down).
void draw(QPainter& painter, const QString& name, const QPointF& topLeft);

}  // namespace TitlebarImages
