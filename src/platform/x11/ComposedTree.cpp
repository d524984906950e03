/*
 * Keeps a partial copy of the server's window tree, so that a composition can be worked out
 * without asking for everything again. Notices pass through drain() into apply(), which corrects
 * the nodes or flags what it cannot settle; update() then asks the server about the flagged parts
 * in rounds, and read() stores the answers. ours() and bareSpot() answer from the nodes as they
 * stand, so they are as fresh as the last drain or update. Nodes live in one map keyed by window
 * and refer to each other by id, since read() and apply() can erase them at any step.
 */
#include "platform/x11/ComposedTree.h"

#include <algorithm>
#include <iterator>

namespace platform::x11 {

// Leaves a root that is not yet known, so the next round of update() asks for its children and the
// tree grows again level by level. Its depth of -1 makes those children depth 0. Pointers to nodes
// held across this call are dead.
void ComposedGrabber::Tree::rebuild() {
  nodes.clear();
  Node& r = nodes[root];
  r.depth = -1;
  r.mapped = true;
  whole = false;
  rootPixmapKnown = false;
}

// The new node starts with known false, which is what makes update() select its events and query
// it. Adding to the map may rehash it, but references to its elements stay valid, so parent can
// still be read afterwards.
void ComposedGrabber::Tree::adopt(Node& parent, xcb_window_t parentId, xcb_window_t w) {
  parent.children.push_back(w);
  Node& n = nodes[w];
  n = Node();
  n.parent = parentId;
  n.depth = parent.depth + 1;
}

// Drops the window and what we track below it. An unknown window is ignored, so a second notice of
// the same end does no harm.
void ComposedGrabber::Tree::forget(xcb_window_t w) {
  Node* n = find(w);
  if (!n) return;
  // Taken out first, because the node that holds the list is erased before the recursion. By then
  // the children find no parent in the map and skip the unlinking.
  const std::vector<xcb_window_t> children = std::move(n->children);
  if (Node* p = find(n->parent)) std::erase(p->children, w);
  nodes.erase(w);
  for (xcb_window_t child : children) forget(child);
}

// Geometry is relative to the inside of the parent, so the places are summed up to the root, which
// adds nothing. A window at (4, 24) in a frame at (100, 50) gives (104, 74).
QPoint ComposedGrabber::Tree::origin(const Node& n) const {
  QPoint at = n.geometry.topLeft();
  for (auto p = nodes.find(n.parent); p != nodes.end() && p->second.depth >= 0; p = nodes.find(p->second.parent))
    at += p->second.geometry.topLeft();
  return at;
}

bool ComposedGrabber::Tree::markedBelow(xcb_window_t w) const {
  const auto it = nodes.find(w);
  if (it == nodes.end()) return false;
  if (it->second.marked) return true;
  for (xcb_window_t child : it->second.children)
    if (markedBelow(child)) return true;
  return false;
}

// Adds to region rather than replacing it, and goes on below a marked window, since its children
// may carry marks of their own.
void ComposedGrabber::Tree::markedRegion(xcb_window_t w, QRegion* region) const {
  const auto it = nodes.find(w);
  if (it == nodes.end()) return;
  if (it->second.marked) *region += it->second.bounding().translated(origin(it->second));
  for (xcb_window_t child : it->second.children) markedRegion(child, region);
}

// Children are kept bottom to top, and above is the sibling directly under w, none meaning the
// bottom. With A, B, C and C now above A, the result is A, C, B. The window is taken out first so
// that it is not listed twice.
void ComposedGrabber::Tree::restack(Node& parent, xcb_window_t w, xcb_window_t above) {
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

bool ComposedGrabber::Tree::apply(const xcb_generic_event_t* e) {
  // The top bit only tells that an event came through SendEvent; the rest is the type, and 0
  // stands for an error.
  const uint8_t type = e->response_type & 0x7f;
  switch (type) {
    case 0: {
      // A request of ours met a window we thought was there: unless its end is known to us
      // by now (the notice comes first), the tree is wrong.
      const auto* error = reinterpret_cast<const xcb_generic_error_t*>(e);
      xcb_window_t w = error->resource_id;
      // An error about a picture names the picture, so it is traced back to the window it was made
      // for.
      if (const auto p = pictures.find(w); p != pictures.end()) w = p->second;
      if (!find(w) || w == root) return false;
      whole = true;
      return true;
    }
    case XCB_CREATE_NOTIFY: {
      // Made unmapped: nothing shows until it is mapped.
      const auto* ev = reinterpret_cast<const xcb_create_notify_event_t*>(e);
      Node* p = find(ev->parent);
      // Windows below depth 2 are not tracked. A notice older than the last reading of the
      // children is already reflected in that list, and adopting from it could bring back a window
      // that has since gone.
      if (!p || p->depth >= 2 || find(ev->window) || before(e, p->childrenRead)) return false;
      adopt(*p, ev->parent, ev->window);
      Node& n = nodes[ev->window];
      // The server gives the outer corner of the border, while geometry is the inside: x 10 with a
      // border of 2 becomes 12.
      n.geometry = QRect(ev->x + ev->border_width, ev->y + ev->border_width, ev->width, ev->height);
      n.border = ev->border_width;
      return false;
    }
    case XCB_DESTROY_NOTIFY: {
      const Node* n = find(reinterpret_cast<const xcb_destroy_notify_event_t*>(e)->window);
      // Settled before forget() erases the node it is read from.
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
        // A tracked parent reports a child we do not have, and the notice is newer than our list:
        // the list is wrong and is read again.
        if (Node* p = find(ev->event); p && p->depth < 2 && !before(e, p->childrenRead)) {
          p->refresh = true;
          return true;
        }
        return false;
      }
      const QRect g(ev->x + ev->border_width, ev->y + ev->border_width, ev->width, ev->height);
      // A new size or border may go with a new shape, so the rectangles are asked for again. An
      // unshaped window needs no question, as its region follows from its geometry.
      if (n->shaped && (g.size() != n->geometry.size() || ev->border_width != n->border)) n->shapeKnown = false;
      // A child of the root always counts as changed, because a mere restacking leaves its
      // geometry and border equal.
      const bool changed = n->geometry != g || n->border != ev->border_width || n->depth == 0;
      n->geometry = g;
      n->border = ev->border_width;
      Node* p = find(n->parent);
      // A notice older than the list of children must not reorder it: its sibling describes a
      // stacking the list has already replaced.
      if (p && !before(e, p->childrenRead)) restack(*p, ev->window, ev->above_sibling);
      return changed && drawn(*n);
    }
    case XCB_GRAVITY_NOTIFY: {
      const auto* ev = reinterpret_cast<const xcb_gravity_notify_event_t*>(e);
      Node* n = find(ev->window);
      if (!n) return false;
      // The window moved because its parent was resized; its own size and border stay, so only the
      // corner is set.
      n->geometry.moveTo(ev->x + n->border, ev->y + n->border);
      return drawn(*n);
    }
    case XCB_CIRCULATE_NOTIFY: {
      const auto* ev = reinterpret_cast<const xcb_circulate_notify_event_t*>(e);
      Node* n = find(ev->window);
      Node* p = n ? find(n->parent) : nullptr;
      if (!p || before(e, p->childrenRead)) return false;
      std::erase(p->children, ev->window);
      // The end of the list is the top of the stack.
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
      // The node stays under its old parent for now; read() moves or forgets it when the new lists
      // of children arrive.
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
        // Only the knowledge is dropped here. The property is read again by the next update() that
        // needs the wallpaper.
        rootPixmapKnown = false;
        return true;
      }
      return false;
    }
    default:
      // The number of this event is assigned by the server at run time, so it cannot be a case of
      // the switch.
      if (shapeEvent && type == shapeEvent) {
        const auto* ev = reinterpret_cast<const xcb_shape_notify_event_t*>(e);
        if (ev->shape_kind != XCB_SHAPE_SK_BOUNDING) return false;
        if (Node* n = find(ev->affected_window)) {
          n->shaped = ev->shaped;
          // Without a shape there is nothing to fetch. With one, the rectangles are left for
          // update() to ask for.
          n->shapeKnown = !ev->shaped;
          return drawn(*n);
        }
      }
      return false;
  }
}

bool ComposedGrabber::Tree::drain(std::optional<uint32_t> taken) {
  bool stale = false;
  while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
    // apply() stands first so that every notice is applied, whether or not taken is given. The
    // comparison is made on the signed difference and so survives a wrap of the counter:
    // 0xFFFFFFFE against 3 gives -5, still before.
    if (apply(e) && taken && before(e, *taken)) stale = true;
    free(e);
  }
  return stale;
}

QRegion ComposedGrabber::Tree::ours(const QRect& rect, xcb_window_t backdrop, bool* unsure) const {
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
    // The cheap tests come before the walk through the children. An input-only window draws
    // nothing and cannot show.
    if (!n.known || !n.inputOutput || !n.geometry.intersects(rect) || !markedBelow(id)) continue;
    QRegion marked;
    markedRegion(id, &marked);
    // The marked windows' own region decides whether the window counts, but what is added is
    // everything it shows, frame included.
    if (marked.intersects(rect)) region += n.shown();
  }
  return region & rect;
}

std::optional<QPoint> ComposedGrabber::Tree::bareSpot(const QRect& screen, xcb_window_t backdrop) const {
  const auto r = nodes.find(root);
  if (r == nodes.end()) return std::nullopt;
  QRegion bare(screen);
  for (xcb_window_t id : r->second.children) {
    const auto it = nodes.find(id);
    // The border covers the root too, so the bounding region is subtracted and not just the
    // inside.
    if (it != nodes.end() && id != backdrop && it->second.mapped && it->second.inputOutput)
      bare -= it->second.bounding().translated(it->second.geometry.topLeft());
  }
  std::optional<QPoint> spot;
  int clearance = -1;
  // Takes the rectangle whose shorter side is longest, the first one on a tie. If windows leave
  // only a strip 120 wide and 1080 high at x 1800, the spot is its centre, (1859, 539). An empty
  // region leaves no spot.
  for (const QRect& b : bare)
    if (std::min(b.width(), b.height()) > clearance) {
      clearance = std::min(b.width(), b.height());
      spot = b.center();
    }
  return spot;
}

void ComposedGrabber::Tree::update(bool needRootPixmap) {
  drain();
  if (whole || nodes.empty()) rebuild();
  // Cleared only after the drain, which needs the map to tie errors about the last composition to
  // their windows.
  pictures.clear();
  // A tree built from nothing takes four rounds, for the root and depths 0 to 2, and a fifth that
  // finds nothing to ask. The limit keeps a desktop that changes all the time from holding the
  // caller here.
  for (int round = 0; round < 8; ++round) {
    // The questions are collected and sent together, so a round costs about one wait. They are
    // answered in a second loop because read() adds and erases nodes, which must not happen while
    // the map is being walked.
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
        // Map state and class are what ours() and bareSpot() test on the root's children, so
        // deeper windows are spared the question.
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
        // The first atom that holds a pixmap wins, but the loop goes on so that the other reply is
        // taken and freed as well. The length is in bytes: 4 is one 32-bit id.
        if (rootPixmap == XCB_PIXMAP_NONE && p && p->format == 32 && xcb_get_property_value_length(p.p) >= 4)
          rootPixmap = *static_cast<const xcb_pixmap_t*>(xcb_get_property_value(p.p));
      }
      rootPixmapKnown = true;
    }
    for (const Ask& a : asks) read(a);
  }
}

void ComposedGrabber::Tree::read(const Ask& a) {
  // Every reply is taken, whatever became of the window.
  xcb_generic_error_t* error = nullptr;
  // The reply is fetched before this body runs, so an error it left is freed here at once and the
  // pointer is clean for the next call.
  const auto quiet = [&](auto* reply) {
    free(error);
    error = nullptr;
    return reply;
  };
  const bool own = a.depth >= 0;
  // The conditions repeat those under which update() sent each request; a reply may only be waited
  // for if its cookie was filled in.
  Reply g(a.discover && own ? quiet(xcb_get_geometry_reply(c, a.geometry, &error)) : nullptr);
  Reply p(a.discover && own ? quiet(xcb_get_property_reply(c, a.mark, &error)) : nullptr);
  Reply at(a.discover && a.depth == 0 ? quiet(xcb_get_window_attributes_reply(c, a.attributes, &error)) : nullptr);
  Reply t(a.children ? quiet(xcb_query_tree_reply(c, a.tree, &error)) : nullptr);
  Reply s(a.shape ? quiet(xcb_shape_get_rectangles_reply(c, a.rectangles, &error)) : nullptr);
  Node* n = find(a.w);
  // Moved elsewhere by an earlier answer of this round: asked again next round.
  if (!n || n->depth != a.depth) return;
  // A missing mark or shape does not count as a lost window; both have a fallback below.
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
    // Set even without a reply, or the same question would come back in every round; the window
    // then counts as unshaped.
    n->shapeKnown = true;
    n->shaped = false;
    if (s) {
      QRegion region;
      const xcb_rectangle_t* rs = xcb_shape_get_rectangles_rectangles(s.p);
      for (int j = 0; j < xcb_shape_get_rectangles_rectangles_length(s.p); ++j)
        region += QRect(rs[j].x, rs[j].y, rs[j].width, rs[j].height);
      // The server also describes an unshaped window by a rectangle. One of 100x50 with a border
      // of 2 gives (-2, -2) 104x54, which equals bounding() while shaped is false. That is why
      // shaped is cleared, and the geometry stored, before this line.
      n->shaped = region != n->bounding();
      n->shape = region;
    }
  }
  if (!t) return;
  // The server's list of children, in its order; those we knew keep what we know of them.
  n->refresh = false;
  // From here on apply() ignores notices of order and creation sent before this request.
  n->childrenRead = a.tree.sequence;
  const xcb_window_t* ids = xcb_query_tree_children(t.p);
  const std::vector<xcb_window_t> children(ids, ids + xcb_query_tree_children_length(t.p));
  const std::vector<xcb_window_t> old = std::move(n->children);
  n->children.clear();
  // Windows no longer listed go with their subtrees. The list was emptied before, so forget() has
  // nothing to unlink in it.
  for (xcb_window_t o : old)
    if (std::find(children.begin(), children.end(), o) == children.end()) forget(o);
  // Rebuilt in the server's order, which also puts right any stacking we had wrong.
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

}  // namespace platform::x11
