#pragma once
// Header-only and libxcb alone, like InternAtom.h.
#include <xcb/xcb.h>

#include <cstdlib>

namespace platform::x11 {

// The child of the root that holds `window`: the window itself, or the window manager's frame
// around it. None when the window is gone or nested deeper than any manager nests.
inline xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t window) {
  for (int depth = 0; window && depth < 8; ++depth) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (!tree) return XCB_WINDOW_NONE;
    const xcb_window_t up = tree->parent, root = tree->root;
    std::free(tree);
    if (up == root || up == XCB_WINDOW_NONE) return window;
    window = up;
  }
  return XCB_WINDOW_NONE;
}

}  // namespace platform::x11
