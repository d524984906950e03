#pragma once
// A round trip through the window manager: it handles its events in the order the server
// sends them, so once it has answered a request sent now, it has also done what it was asked
// to before (framing, placing, focusing and painting a window mapped earlier). Header-only:
// tests that use it link XCB.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kavro::testing {

// Asks the window manager for the frame extents of a window it does not manage and waits for
// its answer (the property set on that window). False when none came within `ms`, as without
// a window manager.
inline bool windowManagerCaughtUp(int ms = 10000) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const auto atom = [c](const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
  };
  const xcb_atom_t extents = atom("_NET_FRAME_EXTENTS");
  const xcb_window_t probe = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  xcb_client_message_event_t ask{};
  ask.response_type = XCB_CLIENT_MESSAGE;
  ask.format = 32;
  ask.window = probe;
  ask.type = atom("_NET_REQUEST_FRAME_EXTENTS");
  xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ask));
  xcb_flush(c);
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    auto* p = xcb_get_property_reply(c, xcb_get_property(c, 0, probe, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    answered = p && xcb_get_property_value_length(p) >= 16;
    free(p);
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  xcb_destroy_window(c, probe);
  xcb_disconnect(c);
  return answered;
}

}  // namespace kavro::testing
