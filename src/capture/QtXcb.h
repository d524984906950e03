#pragma once
// Qt's own connection to the X server, for the few requests the overlay sends beside Qt's.
// Main thread.
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace capturexcb {

// Null off X11 (the offscreen platform of tests).
inline xcb_connection_t* qtConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// Waits until the X server has handled everything we sent on Qt's connection.
inline void syncWithServer() {
  if (xcb_connection_t* c = qtConnection()) free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

inline void flushToServer() {
  if (xcb_connection_t* c = qtConnection()) xcb_flush(c);
}

}  // namespace capturexcb
