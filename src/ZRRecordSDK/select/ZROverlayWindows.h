#pragma once
// What the recording overlay needs from the window system beyond the window classes: whether
// translucent windows are blended over the desktop (a compositing manager runs), cutting the
// recorded area out of an overlay window's shape so the grab sees the desktop itself, and
// waiting until the server has carried out what our windows asked for. Main thread.
#include <QRectF>
#include <functional>
#include <memory>

class QWidget;
namespace platform {
class Window;
}

namespace ZROverlayWindows {

// True when a compositing manager blends translucent windows over what lies beneath.
bool translucencyAvailable();
// The window keeps its whole area except the rectangle (window coordinates, y up, points),
// aligned outward to whole pixels; neither drawing nor input happens there any more. With a
// frame width, it keeps only that much around the rectangle.
void excludeFromWindow(platform::Window* window, const QRectF& rect, double frameWidth = -1);
// Recordings leave the window out of their frames (the toolbar, the border, the countdown),
// whatever lies under it is recorded instead. Lasts for the window's life.
void keepOutOfRecordings(platform::Window* window);
// What the X server shows of the widget's own window: gone when another client destroyed it,
// hidden when it is unmapped (by us, the window manager or anyone else).
enum class NativeState { Shown, Hidden, Gone };
NativeState nativeState(QWidget* window);
// Returns once the X server has handled every request made so far on the application's
// connection (windows unmapped, shapes changed); at once without X.
void syncWithServer();

// Calls back (on the main thread, from the event loop) whenever the desktop switches to
// another workspace, for as long as it lives; nothing without X.
class WorkspaceWatch {
 public:
  explicit WorkspaceWatch(std::function<void()> changed);
  ~WorkspaceWatch();
  WorkspaceWatch(const WorkspaceWatch&) = delete;
  WorkspaceWatch& operator=(const WorkspaceWatch&) = delete;

 private:
  struct Filter;
  std::unique_ptr<Filter> filter_;
};

}  // namespace ZROverlayWindows
