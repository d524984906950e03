#include "platform/x11/ComposedGrabber.h"

#include <xcb/composite.h>
#include <xcb/render.h>
#include <xcb/shape.h>

#include <QPainter>
#include <QRegion>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/x11/Connection.h"
#include "platform/x11/DisplayGrabber.h"
#include "platform/x11/InternAtom.h"

namespace platform::x11 {

namespace {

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

}  // namespace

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

  void rebuild() {
    nodes.clear();
    Node& r = nodes[root];
    r.depth = -1;
    r.mapped = true;
    whole = false;
    rootPixmapKnown = false;
  }
  // A window new to a tracked parent, on top of its siblings; asked about at the next update.
  void adopt(Node& parent, xcb_window_t parentId, xcb_window_t w) {
    parent.children.push_back(w);
    Node& n = nodes[w];
    n = Node();
    n.parent = parentId;
    n.depth = parent.depth + 1;
  }
  void forget(xcb_window_t w) {
    Node* n = find(w);
    if (!n) return;
    const std::vector<xcb_window_t> children = std::move(n->children);
    if (Node* p = find(n->parent)) std::erase(p->children, w);
    nodes.erase(w);
    for (xcb_window_t child : children) forget(child);
  }
  // The window's inside origin in root coordinates.
  QPoint origin(const Node& n) const {
    QPoint at = n.geometry.topLeft();
    for (auto p = nodes.find(n.parent); p != nodes.end() && p->second.depth >= 0; p = nodes.find(p->second.parent))
      at += p->second.geometry.topLeft();
    return at;
  }
  bool markedBelow(xcb_window_t w) const {
    const auto it = nodes.find(w);
    if (it == nodes.end()) return false;
    if (it->second.marked) return true;
    for (xcb_window_t child : it->second.children)
      if (markedBelow(child)) return true;
    return false;
  }
  // The marked windows' bounding regions under w, in root coordinates.
  void markedRegion(xcb_window_t w, QRegion* region) const {
    const auto it = nodes.find(w);
    if (it == nodes.end()) return;
    if (it->second.marked) *region += it->second.bounding().translated(origin(it->second));
    for (xcb_window_t child : it->second.children) markedRegion(child, region);
  }

  void restack(Node& parent, xcb_window_t w, xcb_window_t above) {
    std::erase(parent.children, w);
    if (above == XCB_WINDOW_NONE) {
      parent.children.insert(parent.children.begin(), w);
      return;
    }
    const auto at = std::find(parent.children.begin(), parent.children.end(), above);
    if (at == parent.children.end()) {
      // A sibling we never heard of: our idea of this parent's children is wrong.
      parent.children.push_back(w);
      parent.refresh = true;
      return;
    }
    parent.children.insert(at + 1, w);
  }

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
  bool apply(const xcb_generic_event_t* e) {
    const uint8_t type = e->response_type & 0x7f;
    switch (type) {
      case 0: {
        // A request of ours met a window we thought was there: unless its end is known to us
        // by now (the notice comes first), the tree is wrong.
        const auto* error = reinterpret_cast<const xcb_generic_error_t*>(e);
        xcb_window_t w = error->resource_id;
        if (const auto p = pictures.find(w); p != pictures.end()) w = p->second;
        if (!find(w) || w == root) return false;
        whole = true;
        return true;
      }
      case XCB_CREATE_NOTIFY: {
        // Made unmapped: nothing shows until it is mapped.
        const auto* ev = reinterpret_cast<const xcb_create_notify_event_t*>(e);
        Node* p = find(ev->parent);
        if (!p || p->depth >= 2 || find(ev->window) || before(e, p->childrenRead)) return false;
        adopt(*p, ev->parent, ev->window);
        Node& n = nodes[ev->window];
        n.geometry = QRect(ev->x + ev->border_width, ev->y + ev->border_width, ev->width, ev->height);
        n.border = ev->border_width;
        return false;
      }
      case XCB_DESTROY_NOTIFY: {
        const Node* n = find(reinterpret_cast<const xcb_destroy_notify_event_t*>(e)->window);
        const bool shown = n && n->mapped && drawn(*n);
        forget(reinterpret_cast<const xcb_destroy_notify_event_t*>(e)->window);
        return shown;
      }
      case XCB_MAP_NOTIFY:
      case XCB_UNMAP_NOTIFY: {
        const xcb_window_t w = type == XCB_MAP_NOTIFY ? reinterpret_cast<const xcb_map_notify_event_t*>(e)->window
                                                      : reinterpret_cast<const xcb_unmap_notify_event_t*>(e)->window;
        Node* n = find(w);
        if (!n) return false;
        n->mapped = type == XCB_MAP_NOTIFY;
        return drawn(*n);
      }
      case XCB_CONFIGURE_NOTIFY: {
        const auto* ev = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
        if (ev->window == root) return false;
        Node* n = find(ev->window);
        if (!n) {
          if (Node* p = find(ev->event); p && p->depth < 2 && !before(e, p->childrenRead)) {
            p->refresh = true;
            return true;
          }
          return false;
        }
        const QRect g(ev->x + ev->border_width, ev->y + ev->border_width, ev->width, ev->height);
        if (n->shaped && (g.size() != n->geometry.size() || ev->border_width != n->border)) n->shapeKnown = false;
        const bool changed = n->geometry != g || n->border != ev->border_width || n->depth == 0;
        n->geometry = g;
        n->border = ev->border_width;
        Node* p = find(n->parent);
        if (p && !before(e, p->childrenRead)) restack(*p, ev->window, ev->above_sibling);
        return changed && drawn(*n);
      }
      case XCB_GRAVITY_NOTIFY: {
        const auto* ev = reinterpret_cast<const xcb_gravity_notify_event_t*>(e);
        Node* n = find(ev->window);
        if (!n) return false;
        n->geometry.moveTo(ev->x + n->border, ev->y + n->border);
        return drawn(*n);
      }
      case XCB_CIRCULATE_NOTIFY: {
        const auto* ev = reinterpret_cast<const xcb_circulate_notify_event_t*>(e);
        Node* n = find(ev->window);
        Node* p = n ? find(n->parent) : nullptr;
        if (!p || before(e, p->childrenRead)) return false;
        std::erase(p->children, ev->window);
        if (ev->place == XCB_PLACE_ON_TOP)
          p->children.push_back(ev->window);
        else
          p->children.insert(p->children.begin(), ev->window);
        return drawn(*n);
      }
      case XCB_REPARENT_NOTIFY: {
        // Both parents are read again: the order of their children is the server's to say.
        const auto* ev = reinterpret_cast<const xcb_reparent_notify_event_t*>(e);
        bool changed = false;
        if (Node* n = find(ev->window))
          if (Node* p = find(n->parent)) changed = p->refresh = true;
        if (Node* p = find(ev->parent); p && p->depth < 2) changed = p->refresh = true;
        return changed;
      }
      case XCB_PROPERTY_NOTIFY: {
        const auto* ev = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        if (ev->atom == markAtom) {
          Node* n = find(ev->window);
          if (!n) return false;
          n->marked = ev->state == XCB_PROPERTY_NEW_VALUE;
          return true;
        }
        if (ev->window == root && std::find(std::begin(wallpaperAtoms), std::end(wallpaperAtoms), ev->atom) !=
                                      std::end(wallpaperAtoms)) {
          rootPixmapKnown = false;
          return true;
        }
        return false;
      }
      default:
        if (shapeEvent && type == shapeEvent) {
          const auto* ev = reinterpret_cast<const xcb_shape_notify_event_t*>(e);
          if (ev->shape_kind != XCB_SHAPE_SK_BOUNDING) return false;
          if (Node* n = find(ev->affected_window)) {
            n->shaped = ev->shaped;
            n->shapeKnown = !ev->shaped;
            return drawn(*n);
          }
        }
        return false;
    }
  }
  // Whether a composition places the window itself: a child of the root (what it holds comes
  // with it) or one of ours.
  static bool drawn(const Node& n) { return n.depth == 0 || n.marked; }

  // Reads every notice that came. True when one that the server sent before it did request
  // `taken` of ours (the one that read a frame) changed what a composition draws: the frame
  // was drawn from what we knew, which was no longer so.
  bool drain(std::optional<uint32_t> taken = std::nullopt) {
    bool stale = false;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      if (apply(e) && taken && before(e, *taken)) stale = true;
      free(e);
    }
    return stale;
  }
  // Where the root's children that hold marked windows show inside rect, frames included,
  // wherever a marked window's own shape reaches into rect (an overlay that cut the area out
  // of itself does not, and then the screen is what is recorded). *unsure when a window on
  // screen is not known yet (it may be one of ours) or the tree is to be read again.
  QRegion ours(const QRect& rect, xcb_window_t backdrop, bool* unsure) const {
    *unsure = whole;
    QRegion region;
    const auto r = nodes.find(root);
    if (r == nodes.end()) return region;
    *unsure |= r->second.refresh || !r->second.known;
    for (xcb_window_t id : r->second.children) {
      const auto it = nodes.find(id);
      if (it == nodes.end() || id == backdrop || !it->second.mapped) continue;
      const Node& n = it->second;
      if (!n.known) *unsure = true;
      if (!n.known || !n.inputOutput || !n.geometry.intersects(rect) || !markedBelow(id)) continue;
      QRegion marked;
      markedRegion(id, &marked);
      if (marked.intersects(rect)) region += n.shown();
    }
    return region & rect;
  }

  // A point of the screen where no window covers the root, as far from every window as the
  // tree allows (a compositing manager may draw shadows around them); none when windows
  // cover it all.
  std::optional<QPoint> bareSpot(const QRect& screen, xcb_window_t backdrop) const {
    const auto r = nodes.find(root);
    if (r == nodes.end()) return std::nullopt;
    QRegion bare(screen);
    for (xcb_window_t id : r->second.children) {
      const auto it = nodes.find(id);
      if (it != nodes.end() && id != backdrop && it->second.mapped && it->second.inputOutput)
        bare -= it->second.bounding().translated(it->second.geometry.topLeft());
    }
    std::optional<QPoint> spot;
    int clearance = -1;
    for (const QRect& b : bare)
      if (std::min(b.width(), b.height()) > clearance) {
        clearance = std::min(b.width(), b.height());
        spot = b.center();
      }
    return spot;
  }

  // Reads every notice that came, then asks the server about whatever they left unknown, a
  // level of windows per round trip; nothing at all in a steady state.
  void update(bool needRootPixmap) {
    drain();
    if (whole || nodes.empty()) rebuild();
    pictures.clear();
    for (int round = 0; round < 8; ++round) {
      std::vector<Ask> asks;
      for (auto& [w, n] : nodes) {
        Ask a{};
        a.w = w;
        a.depth = n.depth;
        a.discover = !n.known;
        a.children = n.depth < 2 && (!n.known || n.refresh);
        // Shapes matter for the windows drawn (the root's children) and for the marked ones.
        a.shape = shapeEvent && n.depth >= 0 && (a.discover || (!n.shapeKnown && (n.depth == 0 || n.marked)));
        if (!a.discover && !a.children && !a.shape) continue;
        if (a.discover) {
          // Notices first, then the questions: nothing that changes in between is missed.
          const uint32_t events = mask(n.depth);
          xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &events);
          if (shapeEvent && n.depth >= 0) xcb_shape_select_input(c, w, 1);
          if (n.depth >= 0) {
            a.geometry = xcb_get_geometry(c, w);
            a.mark = xcb_get_property(c, 0, w, markAtom, XCB_ATOM_CARDINAL, 0, 1);
          }
          if (n.depth == 0) a.attributes = xcb_get_window_attributes(c, w);
        }
        if (a.children) a.tree = xcb_query_tree(c, w);
        if (a.shape) a.rectangles = xcb_shape_get_rectangles(c, w, XCB_SHAPE_SK_BOUNDING);
        asks.push_back(a);
      }
      xcb_get_property_cookie_t wallpapers[std::size(wallpaperAtoms)]{};
      const bool askWallpaper = needRootPixmap && !rootPixmapKnown;
      if (askWallpaper)
        for (size_t i = 0; i < std::size(wallpaperAtoms); ++i)
          wallpapers[i] = xcb_get_property(c, 0, root, wallpaperAtoms[i], XCB_ATOM_PIXMAP, 0, 1);
      if (asks.empty() && !askWallpaper) return;
      if (askWallpaper) {
        rootPixmap = XCB_PIXMAP_NONE;
        for (const xcb_get_property_cookie_t& cookie : wallpapers) {
          Reply p(xcb_get_property_reply(c, cookie, nullptr));
          if (rootPixmap == XCB_PIXMAP_NONE && p && p->format == 32 && xcb_get_property_value_length(p.p) >= 4)
            rootPixmap = *static_cast<const xcb_pixmap_t*>(xcb_get_property_value(p.p));
        }
        rootPixmapKnown = true;
      }
      for (const Ask& a : asks) read(a);
    }
  }

  void read(const Ask& a) {
    // Every reply is taken, whatever became of the window.
    xcb_generic_error_t* error = nullptr;
    const auto quiet = [&](auto* reply) {
      free(error);
      error = nullptr;
      return reply;
    };
    const bool own = a.depth >= 0;
    Reply g(a.discover && own ? quiet(xcb_get_geometry_reply(c, a.geometry, &error)) : nullptr);
    Reply p(a.discover && own ? quiet(xcb_get_property_reply(c, a.mark, &error)) : nullptr);
    Reply at(a.discover && a.depth == 0 ? quiet(xcb_get_window_attributes_reply(c, a.attributes, &error)) : nullptr);
    Reply t(a.children ? quiet(xcb_query_tree_reply(c, a.tree, &error)) : nullptr);
    Reply s(a.shape ? quiet(xcb_shape_get_rectangles_reply(c, a.rectangles, &error)) : nullptr);
    Node* n = find(a.w);
    // Moved elsewhere by an earlier answer of this round: asked again next round.
    if (!n || n->depth != a.depth) return;
    if ((a.discover && own && !g) || (a.discover && a.depth == 0 && !at) || (a.children && !t)) {
      // Gone between the notice and the question, and its children with it.
      if (a.w != root) forget(a.w);
      return;
    }
    if (g) {
      n->geometry = QRect(g->x + g->border_width, g->y + g->border_width, g->width, g->height);
      n->border = g->border_width;
    }
    if (a.discover) {
      n->marked = p && p->format == 32 && xcb_get_property_value_length(p.p) >= 4;
      n->known = true;
    }
    if (at) {
      n->mapped = at->map_state != XCB_MAP_STATE_UNMAPPED;
      n->inputOutput = at->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
      n->visual = at->visual;
    }
    if (a.shape) {
      n->shapeKnown = true;
      n->shaped = false;
      if (s) {
        QRegion region;
        const xcb_rectangle_t* rs = xcb_shape_get_rectangles_rectangles(s.p);
        for (int j = 0; j < xcb_shape_get_rectangles_rectangles_length(s.p); ++j)
          region += QRect(rs[j].x, rs[j].y, rs[j].width, rs[j].height);
        n->shaped = region != n->bounding();
        n->shape = region;
      }
    }
    if (!t) return;
    // The server's list of children, in its order; those we knew keep what we know of them.
    n->refresh = false;
    n->childrenRead = a.tree.sequence;
    const xcb_window_t* ids = xcb_query_tree_children(t.p);
    const std::vector<xcb_window_t> children(ids, ids + xcb_query_tree_children_length(t.p));
    const std::vector<xcb_window_t> old = std::move(n->children);
    n->children.clear();
    for (xcb_window_t o : old)
      if (std::find(children.begin(), children.end(), o) == children.end()) forget(o);
    for (xcb_window_t child : children) {
      Node* known = find(child);
      if (known && known->parent == a.w) {
        n->children.push_back(child);
        continue;
      }
      if (known) forget(child);
      // A window we had elsewhere may have held this one: then nothing here is sure.
      n = find(a.w);
      if (!n) {
        whole = true;
        return;
      }
      adopt(*n, a.w, child);
    }
  }
};

struct ComposedGrabber::Render {
  xcb_connection_t* c = nullptr;
  struct Format {
    xcb_render_pictformat_t id = 0;
    bool alpha = false;
  };
  std::map<xcb_visualid_t, Format> formats;
  Format rootFormat;
  bool redirected = false;
  // The pixmap a composed grab is drawn into, kept for the next grab of the same size.
  xcb_pixmap_t pixmap = 0;
  xcb_render_picture_t picture = 0;
  QSize size;
  // The root's own background, painted by the server into a window of ours that never
  // reaches the screen: 0 where a compositing manager already redirects the root's windows.
  xcb_window_t backdrop = 0;
  xcb_render_picture_t backdropPicture = 0;
  QSize backdropSize;
  // Where a compositing manager paints the desktop itself and publishes no wallpaper, the
  // colour it shows there, copied from the screen into a repeating pixel of ours; black until
  // the screen first shows the desktop somewhere.
  xcb_pixmap_t samplePixmap = 0;
  xcb_gcontext_t sampleGc = 0;
  xcb_render_picture_t samplePicture = 0;

  // The desktop's colour at spot (root coordinates) as the screen shows it, copied by the
  // server in turn with the composition's other requests; the last one when there is no spot.
  xcb_render_picture_t sampleDesktop(xcb_window_t root, uint8_t depth, const std::optional<QPoint>& spot) {
    if (!samplePicture) {
      samplePixmap = xcb_generate_id(c);
      xcb_create_pixmap(c, depth, samplePixmap, root, 1, 1);
      sampleGc = xcb_generate_id(c);
      const uint32_t gc[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
      xcb_create_gc(c, sampleGc, samplePixmap, XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, gc);
      samplePicture = xcb_generate_id(c);
      const uint32_t repeat = XCB_RENDER_REPEAT_NORMAL;
      xcb_render_create_picture(c, samplePicture, samplePixmap, rootFormat.id, XCB_RENDER_CP_REPEAT, &repeat);
      const xcb_render_color_t black{0, 0, 0, 0xffff};
      const xcb_rectangle_t pixel{0, 0, 1, 1};
      xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, samplePicture, black, 1, &pixel);
    }
    if (spot)
      xcb_copy_area(c, root, samplePixmap, sampleGc, int16_t(spot->x()), int16_t(spot->y()), 0, 0, 1, 1);
    return samplePicture;
  }
  void dropSample() {
    if (samplePicture) xcb_render_free_picture(c, samplePicture);
    if (sampleGc) xcb_free_gc(c, sampleGc);
    if (samplePixmap) xcb_free_pixmap(c, samplePixmap);
    samplePicture = sampleGc = samplePixmap = 0;
  }

  // The root shows its background (a pixel or a tile, from xsetroot, an image viewer or a
  // wallpaper setter) only where no window covers it, and the screen under our windows holds
  // our windows: a window whose background is its parent's, full-screen at the root's origin,
  // gets the same pixels painted into its storage on each clear (before each grab). Manual
  // redirection keeps it off the screen and an empty input shape out of the pointer's way.
  void makeBackdrop(xcb_window_t root, const QSize& screen) {
    backdrop = xcb_generate_id(c);
    const uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, backdrop, root, 0, 0, uint16_t(screen.width()),
                      uint16_t(screen.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_composite_redirect_window_checked(c, backdrop, XCB_COMPOSITE_REDIRECT_MANUAL));
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (error || !shape || !shape->present) {
      // Someone else composes the screen: mapped, this window would show there.
      free(error);
      xcb_destroy_window(c, backdrop);
      backdrop = 0;
      return;
    }
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, backdrop, 0, 0, 0,
                         nullptr);
    const uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(c, backdrop, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    xcb_map_window(c, backdrop);
    backdropPicture = xcb_generate_id(c);
    xcb_render_create_picture(c, backdropPicture, backdrop, rootFormat.id, 0, nullptr);
    backdropSize = screen;
  }
  void dropBackdrop() {
    if (backdropPicture) xcb_render_free_picture(c, backdropPicture);
    if (backdrop) xcb_destroy_window(c, backdrop);
    backdropPicture = backdrop = 0;
  }
  void resizeBackdrop(const QSize& screen) {
    if (screen == backdropSize) return;
    const uint32_t size[] = {uint32_t(screen.width()), uint32_t(screen.height())};
    xcb_configure_window(c, backdrop, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    backdropSize = screen;
  }

  void dropTarget() {
    if (picture) xcb_render_free_picture(c, picture);
    if (pixmap) xcb_free_pixmap(c, pixmap);
    picture = pixmap = 0;
    size = QSize();
  }
};

ComposedGrabber::ComposedGrabber(std::shared_ptr<Connection> connection)
    : conn_(std::move(connection)), grabber_(std::make_unique<DisplayGrabber>(conn_)) {
  if (!conn_ || !conn_->hasComposite()) return;
  xcb_connection_t* c = conn_->xcb();
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_render_id);
  if (!ext || !ext->present) return;
  Reply version(xcb_render_query_version_reply(c, xcb_render_query_version(c, 0, 11), nullptr));
  Reply formats(xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
  if (!version || !formats) return;
  auto render = std::make_unique<Render>();
  render->c = c;
  std::map<xcb_render_pictformat_t, bool> alphaOf;
  for (auto f = xcb_render_query_pict_formats_formats_iterator(formats.p); f.rem; xcb_render_pictforminfo_next(&f))
    alphaOf[f.data->id] = f.data->type == XCB_RENDER_PICT_TYPE_DIRECT && f.data->direct.alpha_mask != 0;
  for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.p); s.rem; xcb_render_pictscreen_next(&s))
    for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d))
      for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
        render->formats[v.data->visual] = {v.data->format, alphaOf[v.data->format]};
  const auto root = render->formats.find(conn_->screen()->root_visual);
  if (root == render->formats.end()) return;
  render->rootFormat = root->second;
  auto tree = std::make_unique<Tree>();
  tree->c = c;
  tree->root = conn_->root();
  tree->markAtom = internAtom(c, kNotRecordedProperty);
  tree->wallpaperAtoms[0] = internAtom(c, "_XROOTPMAP_ID");
  tree->wallpaperAtoms[1] = internAtom(c, "_XSETROOT_ID");
  if (const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id); shape && shape->present)
    tree->shapeEvent = uint8_t(shape->first_event + XCB_SHAPE_NOTIFY);
  // Automatic redirection changes nothing on screen; each window gets storage of its own.
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_composite_redirect_subwindows_checked(c, conn_->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC));
  if (error) {
    free(error);
    return;
  }
  render->redirected = true;
  render->makeBackdrop(conn_->root(), QSize(conn_->screen()->width_in_pixels, conn_->screen()->height_in_pixels));
  render_ = std::move(render);
  tree_ = std::move(tree);
  compose_ = true;
}

ComposedGrabber::~ComposedGrabber() {
  if (!render_) return;
  xcb_connection_t* c = conn_->xcb();
  render_->dropTarget();
  render_->dropBackdrop();
  render_->dropSample();
  // The connection may outlive us: no more notices for it to queue.
  const uint32_t none = 0;
  for (const auto& [w, n] : tree_->nodes) {
    xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &none);
    if (tree_->shapeEvent && n.depth >= 0) xcb_shape_select_input(c, w, 0);
  }
  if (render_->redirected)
    xcb_composite_unredirect_subwindows(c, conn_->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(c);
}

void ComposedGrabber::warm(const QRect& rect) {
  grabber_->warm(rect);
}

QImage ComposedGrabber::grabLent(const QRect& rect, const std::function<void()>& beforeImage) {
  lend_ = true;
  QImage image = grab(rect, QImage(), beforeImage);
  lend_ = false;
  return image;
}

QImage ComposedGrabber::readScreen(const QRect& rect, QImage reuse) {
  return lend_ ? grabber_->grabShared(rect, false) : grabber_->grab(rect, std::move(reuse));
}

QImage ComposedGrabber::grab(const QRect& requested, QImage reuse, const std::function<void()>& beforeImage) {
  lastComposed_ = false;
  if (!conn_) return {};
  const xcb_screen_t* screen = conn_->screen();
  const QRect rect = requested & QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
  if (rect.isEmpty()) return {};
  const auto read = [&](QImage reuse) {
    if (beforeImage) beforeImage();
    return readScreen(rect, std::move(reuse));
  };
  if (!compose_) return read(std::move(reuse));
  xcb_connection_t* c = conn_->xcb();
  Tree& tree = *tree_;
  // A window that changes again and again (one being dragged) has its frame drawn as it was a
  // moment before rather than waited for.
  constexpr int kAttempts = 3;
  for (int attempt = 0;; ++attempt) {
    const bool last = attempt + 1 >= kAttempts;
    tree.update(!render_->backdrop);
    const Tree::Node* rootNode = tree.find(conn_->root());
    if (!rootNode || !rootNode->known) return read(std::move(reuse));
    bool unsure = false;
    const QRegion ours = tree.ours(rect, render_->backdrop, &unsure);
    // Where our windows cover little of the area, only the part under them is composed and
    // the rest read from the screen as shown: the server copies a few thousand pixels more
    // than for a plain grab, not the whole area twice. Where someone else composes the
    // screen, our windows' shadows reach past them: all of it is composed.
    const QRect patch = ours.boundingRect();
    const bool patchOnly = render_->backdrop && attempt == 0 &&
                           qint64(patch.width()) * patch.height() * 4 <= qint64(rect.width()) * rect.height();
    if (!ours.isEmpty() && !patchOnly) {
      if (beforeImage) beforeImage();
      compose(rect);
      QImage frame = grabber_->grabFrom(render_->pixmap, QRect(QPoint(0, 0), rect.size()), std::move(reuse));
      // A window that moved, resized, showed or hid after we read the notices but before the
      // server drew the frame is drawn where it was: its notice comes before the frame.
      if (!frame.isNull() && tree.drain(grabber_->lastImageRequest()) && !last) {
        if (!lend_) reuse = std::move(frame);
        continue;
      }
      lastComposed_ = !frame.isNull();
      return frame;
    }
    // The patch is read with the screen: its answer comes just before the screen's.
    if (beforeImage) beforeImage();
    std::optional<xcb_get_image_cookie_t> part;
    if (!ours.isEmpty()) {
      compose(patch);
      part = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, render_->pixmap, 0, 0, uint16_t(patch.width()),
                           uint16_t(patch.height()), ~0u);
    }
    QImage frame = readScreen(rect, std::move(reuse));
    Reply<xcb_get_image_reply_t> under(part ? xcb_get_image_reply(c, *part, nullptr) : nullptr);
    if (frame.isNull() || attempt > 0) {
      if (!frame.isNull() && under) paste(&frame, rect, ours, patch, under.p);
      lastComposed_ = !frame.isNull() && !ours.isEmpty();
      return frame;
    }
    // A window of ours that moved, reshaped or showed while the screen was read is in it:
    // the notices of that came before the screen's answer; and the patch, like a whole
    // composition, may have been drawn from windows that had changed. Then the area is
    // composed whole.
    const bool stale = tree.drain(part ? std::optional<uint32_t>(part->sequence) : std::nullopt);
    bool nowUnsure = false;
    const QRegion now = tree.ours(rect, render_->backdrop, &nowUnsure);
    if (!stale && !unsure && !nowUnsure && now == ours && (ours.isEmpty() || under)) {
      if (under) paste(&frame, rect, ours, patch, under.p);
      lastComposed_ = !ours.isEmpty();
      return frame;
    }
    // A lent frame goes, so the next try reads into the same memory.
    if (!lend_) reuse = std::move(frame);
  }
}

// The composed pixels of patch (root coordinates) over the frame of rect, where ours shows.
void ComposedGrabber::paste(QImage* frame, const QRect& rect, const QRegion& ours, const QRect& patch,
                            const void* reply) {
  const auto* r = static_cast<const xcb_get_image_reply_t*>(reply);
  xcb_connection_t* c = conn_->xcb();
  const xcb_setup_t* setup = xcb_get_setup(c);
  int bpp = 0;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
    if (it.data->depth == r->depth) bpp = it.data->bits_per_pixel;
  const int length = xcb_get_image_data_length(r);
  const QImage under = imageFromZPixmap(xcb_get_image_data(r), patch.width(), patch.height(), r->depth, bpp,
                                        patch.height() ? length / patch.height() : 0);
  if (under.isNull()) return;
  QPainter painter(frame);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  for (const QRect& b : ours)
    painter.drawImage(b.topLeft() - rect.topLeft(), under, b.translated(-patch.topLeft()));
}

// Composes area (root coordinates) without the marked windows into the target pixmap, from
// the tree as the last update left it.
void ComposedGrabber::compose(const QRect& rect) {
  xcb_connection_t* c = conn_->xcb();
  Render& r = *render_;
  Tree& tree = *tree_;
  const Tree::Node* rootNode = tree.find(conn_->root());
  // The root's children that show, bottom to top, each with what of it shows (its shape inside
  // its rectangle) in root coordinates.
  struct Top {
    xcb_window_t id;
    const Tree::Node* node;
    QRegion shown;
    bool marked;
  };
  std::vector<Top> tops;
  for (xcb_window_t id : rootNode->children) {
    const Tree::Node* n = tree.find(id);
    if (!n || !n->known || !n->mapped || !n->inputOutput || id == r.backdrop || !n->geometry.intersects(rect))
      continue;
    tops.push_back({id, n, n->shown(), tree.markedBelow(id)});
  }

  if (r.size != rect.size()) {
    r.dropTarget();
    r.pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, conn_->screen()->root_depth, r.pixmap, conn_->root(), uint16_t(rect.width()),
                      uint16_t(rect.height()));
    r.picture = xcb_generate_id(c);
    xcb_render_create_picture(c, r.picture, r.pixmap, r.rootFormat.id, 0, nullptr);
    r.size = rect.size();
  }
  // The desktop's background, only where no opaque window will be drawn over it (a desktop
  // full of windows costs nothing): the root's own where we can read it; under a compositing
  // manager what it paints there, the wallpaper published for it or else the colour the screen
  // shows where no window covers the root. What the screen shows under our windows is no
  // help: there it holds our windows.
  QRegion bare(rect);
  for (const Top& t : tops) {
    if (t.marked) continue;
    const auto format = r.formats.find(t.node->visual);
    if (format != r.formats.end() && !format->second.alpha) bare -= t.shown;
  }
  if (!bare.isEmpty()) {
    const xcb_screen_t* screen = conn_->screen();
    const QRect whole(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    xcb_render_picture_t desktop = 0, wallpaper = 0;
    if (r.backdrop) {
      r.resizeBackdrop(whole.size());
      desktop = r.backdropPicture;
    } else if (tree.rootPixmap != XCB_PIXMAP_NONE) {
      // Tiled from the root's origin, as the managers paint it.
      desktop = wallpaper = xcb_generate_id(c);
      const uint32_t repeat = XCB_RENDER_REPEAT_NORMAL;
      xcb_render_create_picture(c, wallpaper, tree.rootPixmap, r.rootFormat.id, XCB_RENDER_CP_REPEAT, &repeat);
    } else {
      desktop = r.sampleDesktop(conn_->root(), screen->root_depth, tree.bareSpot(whole, r.backdrop));
    }
    // Each part from the same place of the desktop (the backdrop and the wallpaper start at
    // the root's origin; the sample repeats everywhere).
    const auto paint = [&](const QRect& b) {
      if (r.backdrop)
        xcb_clear_area(c, 0, r.backdrop, int16_t(b.x()), int16_t(b.y()), uint16_t(b.width()), uint16_t(b.height()));
      xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, desktop, 0, r.picture, int16_t(b.x()), int16_t(b.y()), 0, 0,
                           int16_t(b.x() - rect.x()), int16_t(b.y() - rect.y()), uint16_t(b.width()),
                           uint16_t(b.height()));
    };
    if (bare.rectCount() > 32)
      paint(bare.boundingRect());
    else
      for (const QRect& b : bare) paint(b);
    if (wallpaper) xcb_render_free_picture(c, wallpaper);
  }
  // Bottom to top, each window from its own storage, children included, a shaped one only
  // inside its shape.
  const uint32_t includeInferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
  for (const Top& t : tops) {
    if (t.marked) continue;
    const QRect part = t.node->geometry & rect;
    const auto format = r.formats.find(t.node->visual);
    if (format == r.formats.end()) continue;
    const bool clipped = t.node->shaped;
    if (clipped) {
      std::vector<xcb_rectangle_t> clip;
      for (const QRect& b : t.shown & rect)
        clip.push_back({int16_t(b.x() - rect.x()), int16_t(b.y() - rect.y()), uint16_t(b.width()), uint16_t(b.height())});
      if (clip.empty()) continue;
      xcb_render_set_picture_clip_rectangles(c, r.picture, 0, 0, uint32_t(clip.size()), clip.data());
    }
    const xcb_render_picture_t src = xcb_generate_id(c);
    tree.pictures[src] = t.id;
    xcb_render_create_picture(c, src, t.id, format->second.id, XCB_RENDER_CP_SUBWINDOW_MODE, &includeInferiors);
    xcb_render_composite(c, format->second.alpha ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC, src, 0,
                         r.picture, int16_t(part.x() - t.node->geometry.x()), int16_t(part.y() - t.node->geometry.y()),
                         0, 0, int16_t(part.x() - rect.x()), int16_t(part.y() - rect.y()), uint16_t(part.width()),
                         uint16_t(part.height()));
    xcb_render_free_picture(c, src);
    if (clipped) {
      const uint32_t none = XCB_NONE;
      xcb_render_change_picture(c, r.picture, XCB_RENDER_CP_CLIP_MASK, &none);
    }
  }
}

}  // namespace platform::x11
