/*
 * Talks to the X server over Qt's own connection for what the overlay needs: cutting a hole in a
 * window's shape, asking whether a window is really mapped, waiting for earlier requests, and
 * noticing a change of workspace. Where there is no X connection, the watch and the wait do
 * nothing and the window state falls back on what Qt believes.
 */
#include "select/ZROverlayWindows.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QRegion>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <xcb/xcb.h>

#include "platform/ui/NotRecorded.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowShape.h"
#include "platform/x11/InternAtom.h"

namespace {

xcb_connection_t* qtConnection() {
  // Null when there is no application object or Qt runs on another platform than X11. Qt owns the
  // connection, so callers must not close it.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

}  // namespace

struct ZROverlayWindows::WorkspaceWatch::Filter : QAbstractNativeEventFilter {
  std::function<void()> changed;
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = XCB_WINDOW_NONE;
  xcb_atom_t currentDesktop = XCB_ATOM_NONE;
  // The workspace when the watch began. It is read once, and each later notice is compared with
  // it.
  std::optional<uint32_t> startDesktop;

  std::optional<uint32_t> readDesktop() const {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, currentDesktop, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    std::optional<uint32_t> value;
    // An absent property, or one of another format, gives an empty value; two empty values compare
    // equal and so count as no change.
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
      value = *static_cast<const uint32_t*>(xcb_get_property_value(r));
    free(r);
    return value;
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* e = static_cast<xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client with SendEvent; masking it off lets both
    // kinds match.
    if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
    if (p->window != root || p->atom != currentDesktop) return false;
    // A late notice of a switch made before the watch began is no change.
    if (readDesktop() != startDesktop && changed) changed();
    // False lets Qt go on handling the event, here as on the other paths.
    return false;
  }
};

ZROverlayWindows::WorkspaceWatch::WorkspaceWatch(std::function<void()> changed) {
  xcb_connection_t* c = qtConnection();
  // filter_ stays null here, which the destructor checks.
  if (!c) return;
  filter_ = std::make_unique<Filter>();
  filter_->changed = std::move(changed);
  filter_->connection = c;
  filter_->currentDesktop = platform::x11::internAtom(c, "_NET_CURRENT_DESKTOP");
  // The window manager announces the workspace on the root window; the events of our own
  // connection on it keep what Qt asked for, plus property changes.
  const xcb_window_t root = filter_->root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  filter_->startDesktop = filter_->readDesktop();
  xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr);
  // Setting the event mask replaces this client's whole mask on the root window, so the present
  // one is read and extended; otherwise Qt would stop getting its own root events.
  const uint32_t mask = (a ? a->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE;
  free(a);
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);
  QCoreApplication::instance()->installNativeEventFilter(filter_.get());
}

ZROverlayWindows::WorkspaceWatch::~WorkspaceWatch() {
  if (filter_ && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(filter_.get());
}

bool ZROverlayWindows::translucencyAvailable() { return platform::compositorRunning(); }

void ZROverlayWindows::excludeFromWindow(platform::Window* window, const QRectF& rect, double frameWidth) {
  if (!window) return;
  const QSize size = window->size();
  // Window coordinates are y up; the widget's are y down.
  const QRectF hole(rect.x(), size.height() - (rect.y() + rect.height()), rect.width(), rect.height());
  // QRect takes inclusive corners, hence the - 1. In a window 100 high, the rectangle (10.5, 20,
  // 30, 40) becomes a hole with top 40 and bottom 80, covering columns 10 to 40 and rows 40 to 79.
  const QRect outward(QPoint(int(std::floor(hole.left())), int(std::floor(hole.top()))),
                      QPoint(int(std::ceil(hole.right())) - 1, int(std::ceil(hole.bottom())) - 1));
  const int frame = int(std::ceil(frameWidth));
  // A negative width keeps the whole window; a width of 2.5 keeps a band of 3 pixels round the
  // hole.
  const QRegion kept = frameWidth < 0 ? QRegion(QRect(QPoint(0, 0), size))
                                      : QRegion(outward.adjusted(-frame, -frame, frame, frame));
  window->setMask(kept.subtracted(QRegion(outward)));
}

void ZROverlayWindows::keepOutOfRecordings(platform::Window* window) { platform::keepOutOfRecordings(window); }

ZROverlayWindows::NativeState ZROverlayWindows::nativeState(QWidget* window) {
  xcb_connection_t* c = qtConnection();
  if (!window) return NativeState::Gone;
  // internalWinId() reads the id without creating a native window, as winId() would.
  if (!c || !window->internalWinId()) return window->isVisible() ? NativeState::Shown : NativeState::Hidden;
  xcb_generic_error_t* error = nullptr;
  xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(
      c, xcb_get_window_attributes(c, xcb_window_t(window->internalWinId())), &error);
  free(error);
  // A destroyed window brings an error instead of a reply, so a null reply means gone. Viewable
  // also requires the ancestors to be mapped, so a window inside an unmapped parent counts as
  // hidden.
  const NativeState state =
      !a ? NativeState::Gone : a->map_state == XCB_MAP_STATE_VIEWABLE ? NativeState::Shown : NativeState::Hidden;
  free(a);
  return state;
}

void ZROverlayWindows::syncWithServer() {
  // The server handles one connection's requests in order, so once this small query is answered
  // the earlier ones are done. The answer itself is thrown away.
  if (xcb_connection_t* c = qtConnection()) free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}
