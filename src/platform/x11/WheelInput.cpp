/*
 * Turns the wheel by faking pointer motion and a button press and release through XTest, and reads
 * where the pointer is. Each call opens a connection of its own and closes it on return, so
 * nothing is kept between calls. turnWheel works in a fixed order: it empties the input shape of
 * this process's windows above the target, moves the pointer, asks the server what lies under it,
 * clicks if that is the target, then moves back and restores the shapes. The shapes must be
 * restored before the connection closes, since nothing else remembers them.
 */
#include "platform/x11/WheelInput.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>
#include <vector>
#include <unistd.h>

#include "platform/x11/Connection.h"
#include "platform/x11/InternAtom.h"
#include "platform/x11/TopLevel.h"

namespace platform::x11 {

namespace {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
// Puts a malloc'ed xcb reply under an owner that frees it. A failed request gives a null reply,
// which the callers test for.
template <class T>
Reply<T> take(T* reply) {
  return Reply<T>(reply, &std::free);
}

// Compares the window's _NET_WM_PID with this process. A window without the property answers with
// format 0 and counts as not ours, so its input is left alone.
bool isOurs(xcb_connection_t* c, xcb_window_t w, xcb_atom_t pidAtom) {
  if (pidAtom == XCB_ATOM_NONE) return false;
  auto r = take(xcb_get_property_reply(c, xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  return r && r->format == 32 && xcb_get_property_value_length(r.get()) == 4 &&
         *static_cast<const uint32_t*>(xcb_get_property_value(r.get())) == uint32_t(::getpid());
}

// A connection of its own and its screen's root; none without a display.
struct Display {
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c{nullptr, &xcb_disconnect};
  xcb_window_t root = XCB_WINDOW_NONE;
};

std::optional<Display> openDisplay() {
  int screenNumber = 0;
  Display d;
  d.c.reset(connectXcb(nullptr, &screenNumber));
  // A connection in error is still an object to release; d does that on return.
  if (!d.c || xcb_connection_has_error(d.c.get())) return std::nullopt;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(d.c.get()));
  // Steps from the first screen to the default one: with screenNumber 1 it advances once and takes
  // the second root.
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return std::nullopt;
  d.root = screens.data->root;
  return d;
}

// A window of ours made to let the pointer through, and how to give its input back.
struct Opened {
  xcb_window_t window;
  // False when the window had no input shape of its own; rects is then not used to restore it.
  bool wasShaped;
  std::vector<xcb_rectangle_t> rects;
};

}  // namespace

bool turnWheel(QPoint at, Wheel wheel, quint32 topLevel) {
  const std::optional<Display> display = openDisplay();
  if (!display) return false;
  xcb_connection_t* c = display->c.get();
  const xcb_window_t root = display->root;
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
  if (!xtest || !xtest->present) return false;
  const xcb_window_t target = topLevelOf(c, topLevel);
  if (target == XCB_WINDOW_NONE) return false;

  // Our windows stacked above the program's at the point.
  std::vector<Opened> opened;
  if (shape && shape->present) {
    const xcb_atom_t pidAtom = internAtom(c, "_NET_WM_PID", true);
    auto tree = take(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree) return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    int i = 0;
    while (i < count && children[i] != target) ++i;
    // The tree lists children bottom to top, so those after the target are above it. If the target
    // is not a child of the root, i is already at count and no window is opened.
    for (++i; i < count; ++i) {
      const xcb_window_t w = children[i];
      auto attributes = take(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
      if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
      auto g = take(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
      // Geometry starts at the border's outer corner. With x 100, width 200 and border 2, the
      // window covers x from 100 to 303.
      if (!g || at.x() < g->x || at.y() < g->y || at.x() >= g->x + g->width + 2 * g->border_width ||
          at.y() >= g->y + g->height + 2 * g->border_width || !isOurs(c, w, pidAtom))
        continue;
      auto rects = take(xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, w, XCB_SHAPE_SK_INPUT), nullptr));
      if (!rects) continue;
      Opened o{w, true, {}};
      const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(rects.get());
      o.rects.assign(r, r + xcb_shape_get_rectangles_rectangles_length(rects.get()));
      // An unshaped window answers with its own rectangle: it is given back unshaped, so
      // that it follows its size again.
      const int bw = g->border_width;
      if (o.rects.size() == 1 && o.rects[0].x == -bw && o.rects[0].y == -bw && o.rects[0].width == g->width + 2 * bw &&
          o.rects[0].height == g->height + 2 * bw)
        o.wasShaped = false;
      // Zero rectangles make an empty input region, so the pointer falls through while the window
      // stays visible. The old region has to be read before this.
      xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, w, 0, 0, 0, nullptr);
      opened.push_back(std::move(o));
    }
  }
  // Has to run on each way out once windows have been opened. A window whose region was empty
  // before gets zero rectangles again and so stays open to the pointer.
  auto giveBack = [&] {
    for (const Opened& o : opened) {
      if (o.wasShaped)
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, o.window, 0, 0,
                             uint32_t(o.rects.size()), o.rects.data());
      else
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, o.window, 0, 0, XCB_NONE);
    }
    // The round trip sends the buffered requests and waits until the server has handled them;
    // closing the connection with them still buffered would lose them.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  };

  auto pointer = take(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
  if (!pointer || !pointer->same_screen) {
    giveBack();
    return false;
  }
  const QPoint was(pointer->root_x, pointer->root_y);
  auto moveTo = [&](QPoint p) {
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(p.x()), int16_t(p.y()), 0);
  };
  if (was != at) moveTo(at);
  // The wheel goes only where the program shows: a window of someone else's on top keeps it.
  auto now = take(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
  // The reply names the root's direct child under the pointer, so it compares with a top-level
  // window. Asked on the same connection, it is answered after the reshaping and the motion. The
  // position is compared too, as the pointer may have moved in between.
  const bool reaches = now && now->child == target && now->root_x == at.x() && now->root_y == at.y();
  if (reaches) {
    const uint8_t button = uint8_t(wheel);
    // A press and its release make one notch; the enum's values are the button numbers. Both are
    // queued ahead of the move back and the reshaping, so the server handles them while the target
    // is still under the pointer.
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, root, 0, 0, 0);
  }
  if (was != at) moveTo(was);
  giveBack();
  return reaches;
}

// None also when the pointer is on another screen than the root asked about, where its coordinates
// would not belong to this root.
std::optional<QPoint> pointerPosition() {
  const std::optional<Display> display = openDisplay();
  if (!display) return std::nullopt;
  xcb_connection_t* c = display->c.get();
  auto pointer = take(xcb_query_pointer_reply(c, xcb_query_pointer(c, display->root), nullptr));
  if (!pointer || !pointer->same_screen) return std::nullopt;
  return QPoint(pointer->root_x, pointer->root_y);
}

}  // namespace platform::x11
