/*
 * Lists the windows the window manager reports, front to back, with title, owner, layer and frame,
 * and finds the top-level window around a client. queryNativeWindows does the gathering in two
 * passes, first sending the requests for the windows and then reading the replies, and keeps what
 * is on screen in root pixels. queryWindowList turns those frames into coordinates scaled and
 * offset by the first display. Windows can vanish at any moment, so a failed reply counts as a
 * missing value.
 */
#include "platform/x11/WindowList.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/foundation/FileIO.h"
#include "platform/x11/Connection.h"

namespace platform::x11 {

namespace {

// As a window's desktop this means it shows on all of them. It also stands in for the current
// desktop when the root does not tell it, which turns the desktop test off.
constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
// The WM_STATE value of a window that is neither iconified nor withdrawn.
constexpr uint32_t kNormalState = 1;

// Owns one reply and frees it. A copy would free the same reply twice, so these stay locals passed
// by reference.
struct Property {
  xcb_get_property_reply_t* reply = nullptr;
  ~Property() { free(reply); }
  bool has(int format) const {
    return reply && reply->format == format && xcb_get_property_value_length(reply) > 0;
  }
  // Zero for a property that is missing, empty or of another format, so a positive count is what
  // makes u32() readable. The length is in bytes: 12 bytes are 3 values.
  int count32() const { return has(32) ? xcb_get_property_value_length(reply) / 4 : 0; }
  const uint32_t* u32() const { return static_cast<const uint32_t*>(xcb_get_property_value(reply)); }
  QByteArray bytes() const {
    if (!has(8)) return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                      xcb_get_property_value_length(reply));
  }
};

// The limit is in 32-bit units: the default 64 reads at most 256 bytes, and a longer value is cut.
xcb_get_property_cookie_t ask(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop,
                              xcb_atom_t type, uint32_t longs = 64) {
  return xcb_get_property(c, 0, w, prop, type, 0, longs);
}

// p must still be empty, as a reply it already held would leak.
void take(xcb_connection_t* c, xcb_get_property_cookie_t cookie, Property& p) {
  p.reply = xcb_get_property_reply(c, cookie, nullptr);
}

bool containsAtom(const Property& p, xcb_atom_t atom) {
  for (int i = 0; i < p.count32(); ++i)
    if (p.u32()[i] == atom) return true;
  return false;
}

// The requests under way for one window. Each cookie is redeemed once, in the second pass.
struct Pending {
  xcb_window_t window;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t position;
  xcb_get_property_cookie_t extents, netName, name, pid, wmState, wmClass, type, state, desktop,
      level;
};

}  // namespace

// The kernel ends the name with a newline, which trimmed() removes, and cuts it to 15 bytes. Empty
// when the process is gone.
QString processName(qint32 pid) {
  if (pid <= 0) return {};
  const ReadResult comm = readRegularFile(QStringLiteral("/proc/%1/comm").arg(pid), 4096);
  return comm ? QString::fromUtf8(comm.data).trimmed() : QString();
}

// Waiting on each request in turn would cost 12 round trips a window, 360 for 30 windows; sending
// them together lets the replies arrive in a stream. Without a stacking list on the root the
// result is empty.
QList<NativeWindow> queryNativeWindows(Connection& conn) {
  xcb_connection_t* c = conn.xcb();
  const xcb_window_t root = conn.root();
  auto stackCookie = ask(c, root, conn.atom(Atom::NetClientListStacking), XCB_ATOM_WINDOW, 1 << 16);
  auto deskCookie = ask(c, root, conn.atom(Atom::NetCurrentDesktop), XCB_ATOM_CARDINAL, 1);
  Property stack, currentDesktop;
  take(c, stackCookie, stack);
  take(c, deskCookie, currentDesktop);
  const uint32_t current = currentDesktop.count32() ? currentDesktop.u32()[0] : kAllDesktops;

  std::vector<Pending> pending;
  pending.reserve(stack.count32());
  const xcb_atom_t utf8 = conn.atom(Atom::Utf8String);
  // Front to back: the property lists bottom to top.
  for (int i = stack.count32() - 1; i >= 0; --i) {
    const xcb_window_t w = stack.u32()[i];
    Pending p;
    p.window = w;
    p.geometry = xcb_get_geometry(c, w);
    // Geometry is relative to the parent, which is often the window manager's frame, so the
    // client's corner is translated to the root.
    p.position = xcb_translate_coordinates(c, w, root, 0, 0);
    p.extents = ask(c, w, conn.atom(Atom::NetFrameExtents), XCB_ATOM_CARDINAL, 4);
    p.netName = ask(c, w, conn.atom(Atom::NetWmName), utf8, 256);
    // Any type is accepted, since older programs store this name in various encodings.
    p.name = ask(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 256);
    p.pid = ask(c, w, conn.atom(Atom::NetWmPid), XCB_ATOM_CARDINAL, 1);
    p.wmState = ask(c, w, conn.atom(Atom::WmState), conn.atom(Atom::WmState), 2);
    p.wmClass = ask(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 64);
    p.type = ask(c, w, conn.atom(Atom::NetWmWindowType), XCB_ATOM_ATOM, 16);
    p.state = ask(c, w, conn.atom(Atom::NetWmState), XCB_ATOM_ATOM, 32);
    p.desktop = ask(c, w, conn.atom(Atom::NetWmDesktop), XCB_ATOM_CARDINAL, 1);
    p.level = ask(c, w, conn.atom(Atom::KavroWindowLevel), XCB_ATOM_CARDINAL, 1);
    pending.push_back(p);
  }

  QList<NativeWindow> result;
  for (const Pending& p : pending) {
    // Every reply is read, also for windows that are skipped, so none is left queued.
    auto* geometry = xcb_get_geometry_reply(c, p.geometry, nullptr);
    auto* position = xcb_translate_coordinates_reply(c, p.position, nullptr);
    Property extents, netName, name, pid, wmState, wmClass, type, state, desktop, level;
    take(c, p.extents, extents);
    take(c, p.netName, netName);
    take(c, p.name, name);
    take(c, p.pid, pid);
    take(c, p.wmState, wmState);
    take(c, p.wmClass, wmClass);
    take(c, p.type, type);
    take(c, p.state, state);
    take(c, p.desktop, desktop);
    take(c, p.level, level);

    // Either reply is null when the window was destroyed after the list was read. The test also
    // guards the uses of geometry and position below.
    bool onScreen = geometry && position && geometry->width > 0 && geometry->height > 0;
    // A window without WM_STATE is not dropped by this test.
    if (wmState.count32() && wmState.u32()[0] != kNormalState) onScreen = false;
    if (containsAtom(state, conn.atom(Atom::NetWmStateHidden))) onScreen = false;
    // With desktop 1 current, a window on 0 is dropped, while one on 1, on all desktops or without
    // the property stays.
    if (desktop.count32() && desktop.u32()[0] != kAllDesktops && current != kAllDesktops &&
        desktop.u32()[0] != current)
      onScreen = false;
    if (containsAtom(type, conn.atom(Atom::NetWmWindowTypeDesktop))) onScreen = false;

    if (onScreen) {
      NativeWindow nw;
      WindowDescription& d = nw.description;
      d.windowID = p.window;
      d.pid = pid.count32() ? qint32(pid.u32()[0]) : 0;
      // An empty _NET_WM_NAME fails has(8) as well, so the older name is used then too.
      const QByteArray title = netName.has(8) ? netName.bytes() : name.bytes();
      d.title = QString::fromUtf8(title);
      // WM_CLASS is "instance\0Class\0".
      const QList<QByteArray> parts = wmClass.bytes().split('\0');
      // "xterm\0XTerm\0" splits into "xterm", "XTerm" and an empty part; the second is the class.
      // Without it the process name serves.
      d.ownerName = parts.size() > 1 ? QString::fromUtf8(parts[1]) : QString();
      if (d.ownerName.isEmpty()) d.ownerName = processName(d.pid);

      // The first match decides: an explicit level wins over the window's type, and the type over
      // the "above" state. Otherwise the layer keeps its default.
      if (level.count32()) d.layer = int(level.u32()[0]);
      else if (containsAtom(type, conn.atom(Atom::NetWmWindowTypeDock))) d.layer = WindowLayer::Dock;
      else if (containsAtom(type, conn.atom(Atom::NetWmWindowTypeNotification))) d.layer = WindowLayer::Status;
      else if (containsAtom(type, conn.atom(Atom::NetWmWindowTypeTooltip)) ||
               containsAtom(type, conn.atom(Atom::NetWmWindowTypePopupMenu)) ||
               containsAtom(type, conn.atom(Atom::NetWmWindowTypeDropdownMenu)))
        d.layer = WindowLayer::PopUpMenu;
      else if (containsAtom(state, conn.atom(Atom::NetWmStateAbove))) d.layer = WindowLayer::Floating;

      // The property's order is left, right, top, bottom. A window without it gets its bare client
      // area as frame.
      int left = 0, right = 0, top = 0, bottom = 0;
      if (extents.count32() >= 4) {
        left = int(extents.u32()[0]);
        right = int(extents.u32()[1]);
        top = int(extents.u32()[2]);
        bottom = int(extents.u32()[3]);
      }
      // A client at (105, 130) of 800 by 600 with extents 5, 5, 30, 5 gives a frame at (100, 100)
      // of 810 by 635.
      nw.frame = QRect(position->dst_x - left, position->dst_y - top,
                       geometry->width + left + right, geometry->height + top + bottom);
      result.append(nw);
    }
    free(geometry);
    free(position);
  }
  return result;
}

QList<WindowDescription> queryWindowList(Connection& conn, const QList<DisplayInfo>& displays) {
  QList<WindowDescription> result;
  const QList<NativeWindow> windows = queryNativeWindows(conn);
  // The first display sets origin and scale for every window, whichever display it is on. With
  // origin (1920, 0) and scale 2, a frame at (2120, 100) of 1000 by 600 becomes (100, 50) of 500
  // by 300. Without displays the pixels pass through unchanged.
  const QPoint origin = displays.isEmpty() ? QPoint() : displays.first().nativeGeometry.topLeft();
  const double scale = displays.isEmpty() ? 1.0 : displays.first().scale;
  result.reserve(windows.size());
  for (const NativeWindow& nw : windows) {
    WindowDescription d = nw.description;
    d.bounds = QRectF((nw.frame.x() - origin.x()) / scale, (nw.frame.y() - origin.y()) / scale,
                      nw.frame.width() / scale, nw.frame.height() / scale);
    result.append(d);
  }
  return result;
}

// Climbs from parent to parent until the next one is the root. A window that is gone, even midway,
// gives XCB_WINDOW_NONE; the root itself has no parent and is returned as it is.
xcb_window_t topLevelWindow(Connection& conn, xcb_window_t client) {
  xcb_connection_t* c = conn.xcb();
  xcb_window_t w = client;
  // Each step is a round trip. The bound ends the climb if the tree is deeper or changes
  // meanwhile, and the window reached by then is returned.
  for (int depth = 0; depth < 16; ++depth) {
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (!tree) return XCB_WINDOW_NONE;
    const xcb_window_t parent = tree->parent;
    free(tree);
    if (parent == conn.root() || parent == XCB_WINDOW_NONE) return w;
    w = parent;
  }
  return w;
}

}  // namespace platform::x11
