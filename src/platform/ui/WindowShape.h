#pragma once
// Translucent windows on a desktop with and without a compositing manager. Without one the
// server shows a window's pixels with their alpha dropped: clear pixels show black and a pixel
// the painting covers only in part shows dark. Such a window is cut by an X shape that keeps
// just the pixels its outline covers (almost) wholly, and a light panel gets a thin line just
// inside its outline where the compositor's shadow would have set it off a light window.
#include <QColor>
#include <QPainterPath>
#include <QRegion>
#include <QSize>
#include <functional>

class QPainter;
class QWidget;

namespace platform {

// `path` in the window's own pixels, y down.
QRegion windowShape(const QPainterPath& path, const QSize& size);

// True while a compositing manager blends translucent windows over what lies beneath (it owns
// the _NET_WM_CM_S0 selection); false without X.
bool compositorRunning();

// The outline of a window of the given size, in its own pixels, y down.
using ShapeOfSize = std::function<QPainterPath(QSize)>;

// Keeps a translucent top-level window's look on either desktop, chosen again each time it
// shows or changes size: with a compositing manager the window keeps its soft edges; without
// one it takes `shape` (null: the pixels its own painting covers). When `edge` is valid a thin
// line of that colour (drawn over the panel, so a translucent black darkens whatever colour
// the panel has) runs along the outline on both desktops: a compositor need not draw shadows,
// and a light panel over a light window needs it. Lasts for the window's life.
void keepShapeWithoutCompositor(QWidget* window, ShapeOfSize shape, const QColor& edge = QColor());
// The window's painting changed its outline: takes the shape again (nothing for other windows).
void reshapeWithoutCompositor(QWidget* window);
// A dark translucent panel's fill as the window must paint it now: itself with a compositing
// manager; without one, as it looks over a light window with one (blended over white), since
// the server would drop its alpha and show black.
QColor panelFill(const QColor& fill);
// The colour of the line for a light panel.
inline QColor lightPanelEdge() { return QColor(0, 0, 0, 72); }
// That line one pixel wide just inside a plain rectangular window's `rect`, on either desktop.
void drawLightPanelEdge(QPainter& painter, const QRectF& rect);

}  // namespace platform
