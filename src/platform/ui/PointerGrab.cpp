#include "platform/ui/PointerGrab.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

namespace platform {

namespace {

// The master pointers, as Qt grabs them; none when this connection cannot speak XInput 2.
std::vector<xcb_input_device_id_t> masterPointers(xcb_connection_t* c) {
  std::vector<xcb_input_device_id_t> ids;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
  if (!ext || !ext->present) return ids;
  auto* reply = xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL_MASTER), nullptr);
  if (!reply) return ids;
  for (auto it = xcb_input_xi_query_device_infos_iterator(reply); it.rem; xcb_input_xi_device_info_next(&it))
    if (it.data->type == XCB_INPUT_DEVICE_TYPE_MASTER_POINTER) ids.push_back(it.data->deviceid);
  free(reply);
  return ids;
}

}  // namespace

bool grabPointer(QWindow* window) {
  if (!window) return false;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (c) {
    // Asked of the server first, on Qt's own connection: refused while another program holds
    // the pointer. Taken, it is already ours, and Qt's grab below only sets the events Qt wants.
    uint32_t mask = XCB_INPUT_XI_EVENT_MASK_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_BUTTON_RELEASE |
                    XCB_INPUT_XI_EVENT_MASK_MOTION;
    bool asked = false, taken = false;
    for (xcb_input_device_id_t id : masterPointers(c)) {
      xcb_generic_error_t* error = nullptr;
      auto* reply = xcb_input_xi_grab_device_reply(
          c,
          xcb_input_xi_grab_device(c, xcb_window_t(window->winId()), XCB_CURRENT_TIME, XCB_CURSOR_NONE, id,
                                   XCB_INPUT_GRAB_MODE_22_ASYNC, XCB_INPUT_GRAB_MODE_22_ASYNC, false, 1, &mask),
          &error);
      // An error (a server without XInput 2.0 grabs) leaves the answer to Qt's own grab.
      if (reply) {
        asked = true;
        taken = taken || reply->status == XCB_GRAB_STATUS_SUCCESS;
      }
      free(reply);
      free(error);
    }
    if (asked && !taken) return false;
  }
  if (window->setMouseGrabEnabled(true)) return true;
  window->setMouseGrabEnabled(false);  // lets go of the check's grab too
  return false;
}

}  // namespace platform
