#include "select/ZROverlayWindows.h"

#include <QGuiApplication>
#include <QRegion>
#include <cmath>
#include <cstdlib>
#include <xcb/xcb.h>

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace {

xcb_connection_t* qtConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

}  // namespace

bool ZROverlayWindows::translucencyAvailable() {
  xcb_connection_t* c = qtConnection();
  if (!c) return false;
  // A compositing manager owns the _NET_WM_CM_S<n> selection of the screen it manages.
  // Qt runs on the display's first X screen.
  const QByteArray name = "_NET_WM_CM_S0";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.constData()), nullptr);
  if (!atom) return false;
  const xcb_atom_t a = atom->atom;
  free(atom);
  if (a == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a), nullptr);
  const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
  free(owner);
  return owned;
}

void ZROverlayWindows::excludeFromWindow(platform::Window* window, const QRectF& rect) {
  if (!window) return;
  const QSize size = window->size();
  // Window coordinates are y up; the widget's are y down.
  const QRectF hole(rect.x(), size.height() - (rect.y() + rect.height()), rect.width(), rect.height());
  const QRect outward(QPoint(int(std::floor(hole.left())), int(std::floor(hole.top()))),
                      QPoint(int(std::ceil(hole.right())) - 1, int(std::ceil(hole.bottom())) - 1));
  window->setMask(QRegion(QRect(QPoint(0, 0), size)).subtracted(QRegion(outward)));
}

void ZROverlayWindows::syncWithServer() {
  if (xcb_connection_t* c = qtConnection()) free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}
