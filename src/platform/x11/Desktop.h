#pragma once
// The desktop as the capture code sees it: displays with their frames, scales and images,
// the on-screen windows front to back with their frames and owners, window images, the
// pointer. The real one reads X11 (X11Desktop); tests install a fake with several displays.
//
// Coordinates, all in points (pixels / scale):
// - screen coordinates: origin at the lower left of the first display, y up;
// - window-list coordinates: origin at the top left of the first display, y down.
// The first display is the primary output. On X11 a point of the window list is
// (root pixel - primary output origin) / scale.
#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <memory>

#include "platform/graphics/Image.h"

namespace platform {

struct DisplayInfo {
  quint32 displayID = 0;
  QString name;           // output name, e.g. "HDMI-1"
  QRectF frame;           // screen coordinates (y up)
  QRectF bounds;          // window-list coordinates (y down)
  double scale = 1.0;     // pixels per point
  QRect nativeGeometry;   // pixels in the root window

  // Fills frame from bounds, given the height in points of the first display.
  void setBounds(const QRectF& listBounds, double firstDisplayHeight);
};

struct WindowDescription {
  quint32 windowID = 0;   // the application's own (client) window
  qint32 pid = 0;         // owner process; 0 when unknown
  QString ownerName;      // the owning application's name
  QString title;
  int layer = 0;          // see WindowLayer
  QRectF bounds;          // window-list coordinates, decorations included
};

// Window layers, ordered like the levels the capture code compares against.
namespace WindowLayer {
constexpr int Normal = 0;
constexpr int Floating = 3;        // kept above others
constexpr int Dock = 20;           // panels
constexpr int Status = 25;         // status windows; our own overlays sit above this
constexpr int PopUpMenu = 101;     // menus, tool tips
}  // namespace WindowLayer

// Tells when a window's pixels have stopped changing, e.g. after it was asked to scroll.
class WindowChangeWatch {
 public:
  virtual ~WindowChangeWatch();
  // Forgets the changes seen so far.
  virtual void reset() = 0;
  // Waits until the window has changed and then stayed still for quietMs, or until timeoutMs
  // have passed; true when it settled after a change.
  virtual bool waitUntilSettled(int timeoutMs, int quietMs) = 0;
  // Waits until the window has stayed still for quietMs, changed or not, or until timeoutMs
  // have passed; true when it was still.
  virtual bool waitUntilQuiet(int timeoutMs, int quietMs) = 0;
};

class Desktop {
 public:
  virtual ~Desktop();

  // Whether the desktop can be read at all; when not, errorString() says why
  // (no X display, a Wayland session without X11 access...). Every other call then
  // answers empty.
  virtual bool isAvailable() const = 0;
  virtual QString errorString() const = 0;

  // The first display is the primary one.
  virtual QList<DisplayInfo> displays() = 0;
  // The whole display at its own scale: pixels = frame size x scale, point size = frame
  // size. Null when it cannot be read.
  virtual Image displayImage(const DisplayInfo& display) = 0;
  // On-screen windows, front to back, without desktop elements.
  virtual QList<WindowDescription> windowList() = 0;
  // The window with its decorations, also where other windows cover it; point size =
  // its bounds' size. Null when the window is gone or cannot be read.
  virtual Image windowImage(quint32 windowID) = 0;
  // A watch over the window's pixels; null when changes cannot be seen (then callers wait
  // blindly).
  virtual std::unique_ptr<WindowChangeWatch> watchWindow(quint32 windowID);
  // Pointer location in screen coordinates.
  virtual QPointF mouseLocation() = 0;
  // Name of the application that owns the active window; empty when none.
  virtual QString frontProcessName() = 0;
  // Gives back now the memory kept for the next display images (otherwise kept until a few
  // idle seconds have passed); images still held keep theirs.
  virtual void releaseDisplayImageMemory() {}
  // A window of ours, created and not yet mapped, that covers whole displays and is redrawn
  // often (the capture overlay): drawn straight to the screen, without the off-screen copy
  // window images need of other windows. That copy is display-sized, made by the server as
  // the window is mapped, and at 4K a fresh one costs the server hundreds of milliseconds of
  // page faults. A compositing manager's own redirection stays.
  virtual void drawWindowDirectly(quint32 windowID) { (void)windowID; }

  // The process's desktop: the real X11 one unless a test installed another.
  static Desktop& current();
  // Tests install a fake (not owned); nullptr returns to the real desktop.
  static void setCurrent(Desktop* desktop);
  // Connects to the real desktop and grabs every display once on a worker thread, so not
  // even the first capture after start pays for it. Call once the program has started.
  static void prepare();
};

}  // namespace platform
