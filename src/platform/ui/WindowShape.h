#pragma once
// The shape of a translucent window with soft (antialiased) edges. Without a compositor the
// server shows a window's pixels with their alpha dropped, so a pixel the painting covers only
// in part shows dark: the shape keeps just the pixels the path covers (almost) wholly.
#include <QPainterPath>
#include <QRegion>
#include <QSize>

namespace platform {

// `path` in the window's own pixels, y down.
QRegion windowShape(const QPainterPath& path, const QSize& size);

}  // namespace platform
