#pragma once
// Docking a window in the X system tray host (XEmbed), on plain xcb: shared by the tray icon
// and by the launcher, which docks the icon before the toolkit is loaded.
#include <xcb/xcb.h>

namespace platform::x11::traydock {

// The side of the icon's window that hosts are asked for (the common tray icon size).
inline constexpr int kIconSide = 22;

struct Atoms {
  xcb_atom_t selection = 0, opcode = 0, manager = 0, visual = 0, xembedInfo = 0;
};
Atoms internAtoms(xcb_connection_t* c, int screenNumber);
xcb_screen_t* screenOf(xcb_connection_t* c, int screenNumber);
// The host's window, 0 when no tray runs.
xcb_window_t findHost(xcb_connection_t* c, const Atoms& atoms);

inline constexpr uint32_t kWindowEvents = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                          XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW |
                                          XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

struct Docked {
  xcb_window_t window = 0;
  xcb_colormap_t colormap = 0;  // made for the host's visual with alpha
  bool argb = false;
};
// Makes the icon's window (class "kavro") and asks the host to take it in; the host maps it.
Docked dock(xcb_connection_t* c, xcb_screen_t* screen, xcb_window_t host, const Atoms& atoms, int width, int height);

}  // namespace platform::x11::traydock
