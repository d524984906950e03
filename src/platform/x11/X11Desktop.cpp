#include "platform/x11/X11Desktop.h"

#include <atomic>
#include <cstdlib>

#include "platform/x11/DisplayGrabber.h"
#include "platform/x11/Displays.h"
#include "platform/x11/WindowDamage.h"
#include "platform/x11/WindowGrabber.h"
#include "platform/x11/WindowList.h"

namespace platform::x11 {

namespace {
// Shots in a row find their memory mapped; the tray program idles without it.
constexpr std::chrono::milliseconds kReleaseGrabsAfter{4000};
}  // namespace

X11Desktop::X11Desktop() {
  conn_ = Connection::open(&session_);
  if (!conn_) {
    error_ = sessionMessage(session_, qgetenv("DISPLAY"));
    return;
  }
  displayGrabber_ = std::make_unique<DisplayGrabber>(conn_);
  displayGrabber_->releaseWhenIdle(kReleaseGrabsAfter);
  windowGrabber_ = std::make_unique<WindowGrabber>(conn_);
}

X11Desktop::~X11Desktop() = default;

namespace {
std::atomic<bool> sharedCreated{false};
}

X11Desktop& X11Desktop::shared() {
  static X11Desktop desktop;
  sharedCreated.store(true);
  return desktop;
}

bool X11Desktop::hasShared() { return sharedCreated.load(); }

void X11Desktop::warm() {
  if (!conn_) return;
  for (const DisplayInfo& d : queryDisplays(*conn_)) displayGrabber_->warm(d.nativeGeometry);
}

QList<DisplayInfo> X11Desktop::displays() {
  if (!conn_) return {};
  return queryDisplays(*conn_);
}

void X11Desktop::releaseDisplayImageMemory() {
  if (displayGrabber_) displayGrabber_->release();
}

void X11Desktop::drawWindowDirectly(quint32 windowID) {
  if (windowGrabber_) windowGrabber_->leaveUnredirected(windowID);
}

Image X11Desktop::displayImage(const DisplayInfo& display) {
  if (!conn_) return {};
  // The shared-memory segment itself: a capture neither allocates nor copies a frame.
  QImage pixels = displayGrabber_->grabShared(display.nativeGeometry);
  if (pixels.isNull()) return {};
  return Image(pixels, display.frame.size());
}

QList<WindowDescription> X11Desktop::windowList() {
  if (!conn_) return {};
  return queryWindowList(*conn_, queryDisplays(*conn_));
}

Image X11Desktop::windowImage(quint32 windowID) {
  if (!conn_) return {};
  QImage pixels = windowGrabber_->grab(windowID);
  if (pixels.isNull()) return {};
  const QList<DisplayInfo> ds = queryDisplays(*conn_);
  const double scale = ds.isEmpty() ? 1.0 : ds.first().scale;
  return Image(pixels, QSizeF(pixels.width() / scale, pixels.height() / scale));
}

std::unique_ptr<WindowChangeWatch> X11Desktop::watchWindow(quint32 windowID) {
  if (!conn_) return nullptr;
  return WindowDamageWatch::create(windowID);
}

QPointF X11Desktop::mouseLocation() {
  if (!conn_) return {};
  xcb_connection_t* c = conn_->xcb();
  auto* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, conn_->root()), nullptr);
  if (!reply) return {};
  const QPoint root(reply->root_x, reply->root_y);
  free(reply);
  const QList<DisplayInfo> ds = queryDisplays(*conn_);
  if (ds.isEmpty()) return {};
  const DisplayInfo& first = ds.first();
  const double x = (root.x() - first.nativeGeometry.x()) / first.scale;
  const double y = (root.y() - first.nativeGeometry.y()) / first.scale;
  return QPointF(x, first.bounds.height() - y);
}

QString X11Desktop::frontProcessName() {
  if (!conn_) return {};
  xcb_connection_t* c = conn_->xcb();
  auto* active = xcb_get_property_reply(
      c, xcb_get_property(c, 0, conn_->root(), conn_->atom(Atom::NetActiveWindow), XCB_ATOM_WINDOW, 0, 1),
      nullptr);
  xcb_window_t w = XCB_WINDOW_NONE;
  if (active && active->format == 32 && xcb_get_property_value_length(active) >= 4)
    w = *static_cast<const xcb_window_t*>(xcb_get_property_value(active));
  free(active);
  if (w == XCB_WINDOW_NONE) return {};
  auto classCookie = xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64);
  auto pidCookie = xcb_get_property(c, 0, w, conn_->atom(Atom::NetWmPid), XCB_ATOM_CARDINAL, 0, 1);
  QString name;
  if (auto* r = xcb_get_property_reply(c, classCookie, nullptr)) {
    const QList<QByteArray> parts =
        QByteArray(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r))
            .split('\0');
    if (parts.size() > 1) name = QString::fromUtf8(parts[1]);
    free(r);
  }
  qint32 pid = 0;
  if (auto* r = xcb_get_property_reply(c, pidCookie, nullptr)) {
    if (r->format == 32 && xcb_get_property_value_length(r) >= 4)
      pid = *static_cast<const qint32*>(xcb_get_property_value(r));
    free(r);
  }
  return name.isEmpty() ? processName(pid) : name;
}

}  // namespace platform::x11
