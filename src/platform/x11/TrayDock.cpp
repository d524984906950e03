/*
 * Finds the system tray host of an X screen and asks it to take in a newly made icon window. The
 * caller gets the atoms first, uses them to look up the host, and passes both to dock(). That
 * picks a visual, creates the window, sets the properties a host reads and sends the request last.
 * Nothing here waits for the host to accept; the caller learns of that from the window's events.
 */
#include "platform/x11/TrayDock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/x11/InternAtom.h"

namespace platform::x11::traydock {

namespace {
constexpr uint32_t kRequestDock = 0;
constexpr uint32_t kXembedMapped = 1;
}  // namespace

Atoms internAtoms(xcb_connection_t* c, int screenNumber) {
  // The prefix has 18 characters and an int prints as at most 11, so with the final null 30 bytes
  // are the most this needs.
  char selection[40];
  std::snprintf(selection, sizeof selection, "_NET_SYSTEM_TRAY_S%d", screenNumber);
  const char* names[] = {selection, "_NET_SYSTEM_TRAY_OPCODE", "MANAGER", "_NET_SYSTEM_TRAY_VISUAL", "_XEMBED_INFO"};
  xcb_atom_t found[5];
  // Qualified, because the plain name would find the two-argument function of this namespace. The
  // order of names and slots must stay the same.
  platform::x11::internAtoms(c, names, found, 5);
  Atoms atoms;
  xcb_atom_t* slots[] = {&atoms.selection, &atoms.opcode, &atoms.manager, &atoms.visual, &atoms.xembedInfo};
  for (int i = 0; i < 5; ++i) *slots[i] = found[i];
  return atoms;
}

xcb_screen_t* screenOf(xcb_connection_t* c, int screenNumber) {
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Stops at the last screen, so a number that is too high gives that one instead of running past
  // the list.
  for (int i = 0; i < screenNumber && roots.rem > 1; ++i) xcb_screen_next(&roots);
  return roots.data;
}

xcb_window_t findHost(xcb_connection_t* c, const Atoms& atoms) {
  xcb_get_selection_owner_reply_t* r = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms.selection), nullptr);
  const xcb_window_t host = r ? r->owner : xcb_window_t(XCB_WINDOW_NONE);
  std::free(r);
  return host;
}

Docked dock(xcb_connection_t* c, xcb_screen_t* screen, xcb_window_t host, const Atoms& atoms, int width, int height) {
  // The host's visual, when it offers one with alpha.
  xcb_visualid_t visual = screen->root_visual;
  uint8_t depth = screen->root_depth;
  xcb_get_property_reply_t* p =
      xcb_get_property_reply(c, xcb_get_property(c, 0, host, atoms.visual, XCB_ATOM_VISUALID, 0, 1), nullptr);
  if (p && p->format == 32 && xcb_get_property_value_length(p) >= 4) {
    const xcb_visualid_t offered = *static_cast<const xcb_visualid_t*>(xcb_get_property_value(p));
    // The offered visual counts only if this screen lists it at depth 32; otherwise the root's
    // visual and depth stay in use.
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == offered && d.data->depth == 32) {
          visual = offered;
          depth = 32;
        }
  }
  std::free(p);

  Docked docked;
  docked.argb = depth == 32;
  docked.window = xcb_generate_id(c);
  // A window whose depth differs from its parent's needs a border pixel and a colormap of its own,
  // or the server refuses it with BadMatch. The values must follow the order of the mask bits,
  // lowest first.
  if (docked.argb) {
    docked.colormap = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, docked.colormap, screen->root, visual);
    const uint32_t values[] = {0, 0, 1, kWindowEvents, docked.colormap};
    xcb_create_window(c, depth, docked.window, screen->root, 0, 0, uint16_t(width), uint16_t(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK |
                          XCB_CW_COLORMAP,
                      values);
  } else {
    // The parent's background shows through; the image is drawn over it.
    const uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1, kWindowEvents};
    xcb_create_window(c, depth, docked.window, screen->root, 0, 0, uint16_t(width), uint16_t(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                      values);
  }
  // WM_CLASS holds two null-terminated strings, instance then class. sizeof counts the closing
  // null too, 12 bytes in all.
  static const char kClass[] = "kavro\0Kavro";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, docked.window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof kClass,
                      kClass);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, docked.window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 5, "Kavro");
  // Hosts size the icon by its minimum size, else it gets a sliver.
  uint32_t hints[18] = {};
  hints[0] = 1u << 4;  // PMinSize
  // Words 5 and 6 of WM_SIZE_HINTS are the minimum width and height.
  hints[5] = uint32_t(width);
  hints[6] = uint32_t(height);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, docked.window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                      18, hints);
  // The host maps the window once it has taken it in.
  const uint32_t info[] = {0, kXembedMapped};
  // The two words are the XEmbed version, 0, and the flags.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, docked.window, atoms.xembedInfo, atoms.xembedInfo, 32, 2, info);

  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = host;
  m.type = atoms.opcode;
  m.data.data32[0] = XCB_CURRENT_TIME;
  m.data.data32[1] = kRequestDock;
  m.data.data32[2] = docked.window;
  // Sent after the properties on the same connection, so they are already set when the host
  // receives the request.
  xcb_send_event(c, 0, host, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
  xcb_flush(c);
  return docked;
}

}  // namespace platform::x11::traydock
