#include "platform/ui/NotRecorded.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QPlatformSurfaceEvent>
#include <QWindow>
#include <cstdlib>
#include <xcb/xcb.h>

#include "platform/x11/ComposedGrabber.h"
#include "platform/x11/InternAtom.h"

namespace platform {

namespace {

xcb_connection_t* qtConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t markAtom(xcb_connection_t* c) {
  static const xcb_atom_t atom = x11::internAtom(c, x11::kNotRecordedProperty);
  return atom;
}

void mark(xcb_window_t window) {
  xcb_connection_t* c = qtConnection();
  if (!c || window == XCB_WINDOW_NONE) return;
  const uint32_t one = 1;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, markAtom(c), XCB_ATOM_CARDINAL, 32, 1, &one);
  xcb_flush(c);
}

// The platform window's own id: the toolkit may make a widget's X window again (a tool tip's,
// as it first shows) without telling the widget.
xcb_window_t nativeWindow(const QWidget* window) {
  const QWindow* handle = window ? window->windowHandle() : nullptr;
  return handle && handle->handle() ? xcb_window_t(handle->winId()) : xcb_window_t(XCB_WINDOW_NONE);
}

void mark(QWidget* window) {
  if (window && window->isWindow()) mark(nativeWindow(window));
}

// Marks the native window each time Qt makes one (or shows it again): before the window is
// mapped, so no frame of a recording ever holds it.
bool marksOn(QEvent::Type type) { return type == QEvent::WinIdChange || type == QEvent::Show; }

struct WindowMark : QObject {
  explicit WindowMark(QWidget* window) : QObject(window) {
    window->installEventFilter(this);
    if (window->testAttribute(Qt::WA_WState_Created)) mark(window);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (marksOn(event->type())) mark(static_cast<QWidget*>(watched));
    return false;
  }
};

// Every native window of the process as the platform makes it, each widget window again as it
// shows, and each window as the server first shows it (a window made again meanwhile).
struct EveryWindowMark : QObject {
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (watched->isWindowType()) {
      auto* window = static_cast<QWindow*>(watched);
      const bool created = type == QEvent::PlatformSurface && static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                                                                   QPlatformSurfaceEvent::SurfaceCreated;
      if ((created || type == QEvent::Expose) && window->handle()) mark(xcb_window_t(window->winId()));
    } else if (marksOn(type) && watched->isWidgetType()) {
      mark(static_cast<QWidget*>(watched));
    }
    return false;
  }
};

}  // namespace

void keepOutOfRecordings(QWidget* window) {
  if (!window || window->property("kavroNotRecorded").toBool()) return;
  window->setProperty("kavroNotRecorded", true);
  new WindowMark(window);
}

namespace {
QPointer<QObject>& everyWindowMark() {
  static QPointer<QObject> filter;  // gone with the application
  return filter;
}
}  // namespace

void keepEveryWindowOutOfRecordings() {
  QPointer<QObject>& filter = everyWindowMark();
  if (filter || !qApp) return;
  filter = new EveryWindowMark;
  filter->setParent(qApp);
  qApp->installEventFilter(filter);
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->testAttribute(Qt::WA_WState_Created)) mark(window);
}

void stopMarkingEveryWindowForTesting() { delete everyWindowMark().data(); }

bool isMarkedNotRecorded(const QWidget* window) {
  xcb_connection_t* c = qtConnection();
  const xcb_window_t native = nativeWindow(window);
  if (!c || native == XCB_WINDOW_NONE) return false;
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, native, markAtom(c), XCB_ATOM_CARDINAL, 0, 1), nullptr);
  const bool marked = r && r->format == 32 && xcb_get_property_value_length(r) >= 4;
  std::free(r);
  return marked;
}

}  // namespace platform
