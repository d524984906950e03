#pragma once
// The composed grabber's picture of the server's windows (ComposedGrabber::Tree): what a
// composition draws, kept from grab to grab and brought up to date from the server's notices.
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QPoint>
#include <QRect>
#include <QRegion>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/x11/ComposedGrabber.h"

namespace platform::x11 {

// An xcb reply, freed with its owner.
template <class T>
struct Reply {
  T* p = nullptr;
  explicit Reply(T* r) : p(r) {}
  ~Reply() { free(p); }
  Reply(const Reply&) = delete;
  Reply(Reply&& o) noexcept : p(o.p) { o.p = nullptr; }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// The windows a composed grab needs, kept from grab to grab and brought up to date from the
// server's notices, so a steady grab waits for nothing but its image: on a busy server each
// wait for a reply is a wait for our turn. The root's children, and two levels under each
// (where a window manager's frame holds our marked windows), with their places, shapes and
// marks.
struct ComposedGrabber::Tree {
  struct Node {
    xcb_window_t parent = XCB_WINDOW_NONE;
    int depth = 0;  // 0: a child of the root; the root itself is -1
    QRect geometry;  // inside the border, from the inside of the parent
    int border = 0;
    bool mapped = false;
    bool inputOutput = true;
    xcb_visualid_t visual = 0;
    bool marked = false;
    bool known = false;       // asked about since it came to us
    bool refresh = false;     // its children are to be asked for again
    bool shapeKnown = false;  // its bounding shape is up to date
    bool shaped = false;      // else the shape is its rectangle with the border
    QRegion shape;            // when shaped, from the inside of the window
    uint32_t childrenRead = 0;  // the request that read the children: older notices of order are stale
    std::vector<xcb_window_t> children;  // bottom to top, above depth 2

    // What of a child of the root shows: its shape inside its rectangle, root coordinates.
    QRegion shown() const { return shaped ? shape.translated(geometry.topLeft()) & geometry : QRegion(geometry); }
    // The bounding region, from the inside of the window.
    QRegion bounding() const {
      return shaped ? shape : QRegion(QRect(-border, -border, geometry.width() + 2 * border, geometry.height() + 2 * border));
    }
  };

  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t markAtom = XCB_ATOM_NONE;
  // Where wallpaper setters publish the wallpaper for a compositing manager to paint, in the
  // order the managers read them.
  xcb_atom_t wallpaperAtoms[2] = {XCB_ATOM_NONE, XCB_ATOM_NONE};
  uint8_t shapeEvent = 0;  // 0 without the Shape extension
  std::unordered_map<xcb_window_t, Node> nodes;
  bool whole = false;  // to be read again from the root down
  // The wallpaper a desktop publishes, used where the root's own background cannot be read.
  bool rootPixmapKnown = false;
  xcb_pixmap_t rootPixmap = XCB_PIXMAP_NONE;
  // The pictures of the last composition and their windows, to judge errors about them.
  std::unordered_map<uint32_t, xcb_window_t> pictures;

  static uint32_t mask(int depth) {
    return depth < 2 ? XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE
                     : XCB_EVENT_MASK_PROPERTY_CHANGE;
  }
  static bool before(const xcb_generic_event_t* e, uint32_t sequence) {
    return int32_t(e->full_sequence - sequence) < 0;
  }
  Node* find(xcb_window_t w) {
    const auto it = nodes.find(w);
    return it == nodes.end() ? nullptr : &it->second;
  }

  void rebuild();
  // A window new to a tracked parent, on top of its siblings; asked about at the next update.
  void adopt(Node& parent, xcb_window_t parentId, xcb_window_t w);
  void forget(xcb_window_t w);
  // The window's inside origin in root coordinates.
  QPoint origin(const Node& n) const;
  bool markedBelow(xcb_window_t w) const;
  // The marked windows' bounding regions under w, in root coordinates.
  void markedRegion(xcb_window_t w, QRegion* region) const;

  void restack(Node& parent, xcb_window_t w, xcb_window_t above);

  // What one round asks about one window.
  struct Ask {
    xcb_window_t w;
    int depth;
    bool discover, children, shape;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_get_property_cookie_t mark;
    xcb_query_tree_cookie_t tree;
    xcb_shape_get_rectangles_cookie_t rectangles;
  };

  // One notice (or error) from the server. True when it changed what a composition draws: a
  // window of the root's, or one of ours, shown, hidden, moved, resized, restacked or reshaped,
  // a mark, the wallpaper, or a tree to read again.
  bool apply(const xcb_generic_event_t* e);
  // Whether a composition places the window itself: a child of the root (what it holds comes
  // with it) or one of ours.
  static bool drawn(const Node& n) { return n.depth == 0 || n.marked; }

  // Reads every notice that came. True when one that the server sent before it did request
  // `taken` of ours (the one that read a frame) changed what a composition draws: the frame
  // was drawn from what we knew, which was no longer so.
  bool drain(std::optional<uint32_t> taken = std::nullopt);
  // Where the root's children that hold marked windows show inside rect, frames included,
  // wherever a marked window's own shape reaches into rect (an overlay that cut the area out
  // of itself does not, and then the screen is what is recorded). *unsure when a window on
  // screen is not known yet (it may be one of ours) or the tree is to be read again.
  QRegion ours(const QRect& rect, xcb_window_t backdrop, bool* unsure) const;

  // A point of the screen where no window covers the root, as far from every window as the
  // tree allows (a compositing manager may draw shadows around them); none when windows
  // cover it all.
  std::optional<QPoint> bareSpot(const QRect& screen, xcb_window_t backdrop) const;

  // Reads every notice that came, then asks the server about whatever they left unknown, a
  // level of windows per round trip; nothing at all in a steady state.
  void update(bool needRootPixmap);

  void read(const Ask& a);
};

}  // namespace platform::x11
