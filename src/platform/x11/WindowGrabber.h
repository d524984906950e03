#pragma once
// Images of single windows. Top-level windows are redirected through Composite for the life
// of the grabber, so the server keeps each window's own pixels, also where other windows
// cover it; a window is read from its frame's named pixmap. Without Composite the visible
// part of the screen under the window is read instead.
#include <xcb/xcb.h>

#include <QImage>
#include <QRect>
#include <memory>

namespace platform::x11 {

class Connection;

class WindowGrabber {
 public:
  explicit WindowGrabber(std::shared_ptr<Connection> connection);
  ~WindowGrabber();
  WindowGrabber(const WindowGrabber&) = delete;
  WindowGrabber& operator=(const WindowGrabber&) = delete;

  // The client's window with its decorations (the window manager's frame); null when the
  // window is gone or not mapped. frame, when given, receives the frame in root pixels.
  QImage grab(xcb_window_t client, QRect* frame = nullptr);
  bool usesComposite() const { return redirected_; }
  // Takes one top-level window out of the redirection (see Desktop::drawWindowDirectly);
  // its image is then what the screen shows. Waits until the server has done it, so a map
  // that follows on another connection finds it done. A window made before the grabber, or
  // gone, is left as it is.
  void leaveUnredirected(xcb_window_t window);

 private:
  std::shared_ptr<Connection> conn_;
  bool redirected_ = false;
};

}  // namespace platform::x11
