#pragma once
// What the recording overlay needs from the window system beyond the window classes: whether
// translucent windows are blended over the desktop (a compositing manager runs), cutting the
// recorded area out of an overlay window's shape so the grab sees the desktop itself, and
// waiting until the server has carried out what our windows asked for. Main thread.
#include <QRectF>

namespace platform {
class Window;
}

namespace ZROverlayWindows {

// True when a compositing manager blends translucent windows over what lies beneath.
bool translucencyAvailable();
// The window keeps its whole area except the rectangle (window coordinates, y up, points),
// aligned outward to whole pixels; neither drawing nor input happens there any more.
void excludeFromWindow(platform::Window* window, const QRectF& rect);
// Returns once the X server has handled every request made so far on the application's
// connection (windows unmapped, shapes changed); at once without X.
void syncWithServer();

}  // namespace ZROverlayWindows
