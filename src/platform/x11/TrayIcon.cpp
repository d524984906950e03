/*
 * Keeps a tray icon window docked in the X system tray host and turns its X events into Qt
 * signals. The constructor takes over a window docked earlier, if one was handed in, or opens its
 * own connection; findHost() then docks a window if the icon is visible and has none. From there
 * events drive the state: a map, resize or exposure leads to paint(), and a host's end or
 * replacement leads to undock(), with the wish to be visible kept for the next host. Methods that
 * wait for a reply call readSoon(), so events fetched along with it are still handled.
 */
#include "platform/x11/TrayIcon.h"
#include "platform/x11/Connection.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyleHints>
#include <cstdlib>
#include <cstring>

namespace platform::x11 {

namespace {

// A connection and docked window waiting for the next TrayIcon to be constructed. The connection
// is owned here until then.
struct Adopted {
  xcb_connection_t* c = nullptr;
  int screen = 0;
  xcb_window_t window = 0;
};
Adopted g_adopted;

qreal devicePixelRatio() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->devicePixelRatio() : 1.0;
}

// Owns a reply that xcb allocated with malloc, and frees it at the end of the scope. A null reply
// is fine and tests false.
template <typename Reply>
struct Freed {
  Reply* r;
  ~Freed() { std::free(r); }
  Reply* operator->() const { return r; }
  explicit operator bool() const { return r != nullptr; }
};

}  // namespace

// Takes ownership of the connection. It must come before the TrayIcon is constructed, as the
// constructor is what picks it up; a second call drops the pair from the first.
void TrayIcon::adoptDockedWindow(xcb_connection_t* connection, int screen, xcb_window_t window) {
  dropAdoptedWindow();
  g_adopted = {connection, screen, window};
}

void TrayIcon::dropAdoptedWindow() {
  if (!g_adopted.c) return;
  if (g_adopted.window) xcb_destroy_window(g_adopted.c, g_adopted.window);
  xcb_disconnect(g_adopted.c);
  g_adopted = {};
}

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {
  int screenNumber = 0;
  if (g_adopted.c && !xcb_connection_has_error(g_adopted.c)) {
    c_ = g_adopted.c;
    screenNumber = g_adopted.screen;
    window_ = g_adopted.window;
    // Ownership has moved to this object; clearing the record keeps a later dropAdoptedWindow()
    // from closing the connection in use.
    g_adopted = {};
  } else {
    dropAdoptedWindow();
    c_ = connectXcb(nullptr, &screenNumber);
  }
  if (!c_ || xcb_connection_has_error(c_)) {
    if (c_) xcb_disconnect(c_);
    // A null c_ marks an icon without a display: hostPresent() answers false, frame() is empty,
    // and setVisible() and painting do nothing.
    c_ = nullptr;
    return;
  }
  screen_ = traydock::screenOf(c_, screenNumber);
  atoms_ = traydock::internAtoms(c_, screenNumber);
  // A host that comes up later announces itself on the root window.
  const quint32 rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c_, screen_->root, XCB_CW_EVENT_MASK, &rootEvents);

  if (window_) {
    // The launcher's window: keep it where it is, as it is. Its events are asked for before its
    // state is read, so a map (and its exposure) by the host in between is not lost.
    xcb_change_window_attributes(c_, window_, XCB_CW_EVENT_MASK, &traydock::kWindowEvents);
    Freed<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window_), nullptr)};
    Freed<xcb_get_window_attributes_reply_t> a{
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window_), nullptr)};
    if (g && a) {
      size_ = QSize(g->width, g->height);
      argb_ = g->depth == 32;
      mapped_ = a->map_state != XCB_MAP_STATE_UNMAPPED;
      gc_ = xcb_generate_id(c_);
      xcb_create_gc(c_, gc_, window_, 0, nullptr);
      // Matches what is on screen, so a later setVisible(true) changes nothing and
      // setVisible(false) takes the window away. With window_ set, findHost() below does not dock
      // a second one.
      visible_ = true;
    } else {
      window_ = 0;
    }
  }
  findHost();

  notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c_), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
  xcb_flush(c_);
  readSoon();
}

TrayIcon::~TrayIcon() {
  if (!c_) return;
  undock();
  xcb_disconnect(c_);
}

bool TrayIcon::hostPresent() {
  if (!c_) return false;
  const bool present = traydock::findHost(c_, atoms_) != XCB_WINDOW_NONE;
  readSoon();
  return present;
}

void TrayIcon::setIcon(const QIcon& icon) {
  icon_ = icon;
  paint();
}

// The wish is kept even when no host runs: findHost() docks as soon as one is found.
void TrayIcon::setVisible(bool visible) {
  if (!c_ || visible == visible_) return;
  visible_ = visible;
  if (!visible)
    undock();
  else if (host_)
    dock();
  else
    findHost();
}

QRect TrayIcon::frame() {
  if (!c_ || !window_ || !mapped_) return {};
  // The host places the window inside its own, so its position is found by translating its origin
  // to the root. X answers in device pixels: at a ratio of 2, an x of 3000 becomes 1500 and a
  // width of 22 becomes 11.
  Freed<xcb_translate_coordinates_reply_t> r{xcb_translate_coordinates_reply(
      c_, xcb_translate_coordinates(c_, window_, screen_->root, 0, 0), nullptr)};
  readSoon();
  if (!r) return {};
  const qreal dpr = devicePixelRatio();
  return QRect(qRound(r->dst_x / dpr), qRound(r->dst_y / dpr), qRound(size_.width() / dpr),
               qRound(size_.height() / dpr));
}

void TrayIcon::findHost() {
  host_ = traydock::findHost(c_, atoms_);
  if (host_) {
    // Its end is seen as the end of the tray.
    const quint32 events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, host_, XCB_CW_EVENT_MASK, &events);
    if (visible_ && !window_) dock();
  }
  xcb_flush(c_);
  readSoon();
}

// Does nothing when a window exists or no host is known. The window is not painted yet: that waits
// for the host to map it, which arrives in handle() as a map notice.
void TrayIcon::dock() {
  if (window_ || !host_) return;
  const traydock::Docked docked = traydock::dock(c_, screen_, host_, atoms_, size_.width(), size_.height());
  window_ = docked.window;
  colormap_ = docked.colormap;
  argb_ = docked.argb;
  gc_ = xcb_generate_id(c_);
  xcb_create_gc(c_, gc_, window_, 0, nullptr);
  xcb_flush(c_);
}

// Harmless to call twice. visible_ and host_ are left alone, so the icon can be docked again.
void TrayIcon::undock() {
  if (!window_) return;
  xcb_destroy_window(c_, window_);
  if (gc_) xcb_free_gc(c_, gc_);
  if (colormap_) xcb_free_colormap(c_, colormap_);
  window_ = 0;
  gc_ = 0;
  colormap_ = 0;
  mapped_ = false;
  // Once window_ is 0, a leave event for the old window no longer matches in handle(), so
  // listeners are told here. The flag is cleared first, so they hear it once.
  if (pointerInside_) {
    pointerInside_ = false;
    emit pointerLeft();
  }
  xcb_flush(c_);
}

// Draws the whole icon anew. It needs a mapped window, since the server refuses to read back one
// that is not viewable; the map notice calls it again.
void TrayIcon::paint() {
  if (!c_ || !window_ || !mapped_ || size_.isEmpty()) return;
  const int w = size_.width(), h = size_.height();
  QImage canvas;
  if (argb_) {
    canvas = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
  } else {
    // The parent's background shows through: read it back and draw over it.
    xcb_clear_area(c_, 0, window_, 0, 0, 0, 0);
    Freed<xcb_get_image_reply_t> r{xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, 0, 0, uint16_t(w), uint16_t(h), ~0u), nullptr)};
    readSoon();
    // Four bytes a pixel are needed: 22 by 22 takes 1936. A 16-bit screen returns 968, and
    // painting stops there.
    if (!r || xcb_get_image_data_length(r.r) < w * h * 4) return;
    // The image wraps the reply's memory, which is freed at the end of this block, hence the copy.
    canvas = QImage(xcb_get_image_data(r.r), w, h, w * 4, QImage::Format_RGB32).copy();
  }
  if (!icon_.isNull()) {
    // The icon is a centred square: in a window of 30 by 22 it has side 22 and starts at x 4, y 0.
    const int side = std::min(w, h);
    QPainter painter(&canvas);
    icon_.paint(&painter, QRect((w - side) / 2, (h - side) / 2, side, side));
  }
  xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, uint16_t(w), uint16_t(h), 0, 0, 0,
                argb_ ? 32 : screen_->root_depth, uint32_t(canvas.sizeInBytes()), canvas.constBits());
  xcb_flush(c_);
}

void TrayIcon::readSoon() {
  // Replies read while waiting may have brought events along, which the socket notifier
  // would not see.
  if (readScheduled_) return;
  // Several calls before the event loop runs share one read. It is queued, so events are not
  // handled in the middle of the method that asked.
  readScheduled_ = true;
  QMetaObject::invokeMethod(this, [this] { readEvents(); }, Qt::QueuedConnection);
}

void TrayIcon::readEvents() {
  // Cleared before the events are handled, because a handler that waits for a reply, such as
  // paint(), may need to schedule another read.
  readScheduled_ = false;
  if (!c_) return;
  while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
    handle(e);
    std::free(e);
  }
  if (xcb_connection_has_error(c_)) {
    qWarning("tray: the connection to the X display broke; the tray icon is gone");
    // A closed socket keeps reporting that it is readable, so the notifier would otherwise fire
    // without end.
    notifier_->setEnabled(false);
  }
}

void TrayIcon::handle(xcb_generic_event_t* e) {
  // The top bit marks events sent by another client, as the host's MANAGER announcement is; it is
  // masked off so they match too.
  switch (e->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
      auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
      // Managers of other selections announce themselves with the same message, so the selection
      // atom is compared as well.
      if (m->type == atoms_.manager && m->data.data32[1] == atoms_.selection) {
        // A new host: the icon moves in there.
        undock();
        // The old window has to go first: findHost() docks only while window_ is 0.
        findHost();
      }
      break;
    }
    case XCB_DESTROY_NOTIFY: {
      auto* d = reinterpret_cast<xcb_destroy_notify_event_t*>(e);
      if (d->window == host_) {
        // Forgotten before undocking, so that nothing docks into the dead host. A new one is found
        // through its MANAGER message.
        host_ = 0;
        undock();
      } else if (d->window == window_) {
        window_ = 0;
        mapped_ = false;
      }
      break;
    }
    case XCB_REPARENT_NOTIFY: {
      // Handed back to the root by a host that went: out of sight until the next host.
      auto* r = reinterpret_cast<xcb_reparent_notify_event_t*>(e);
      if (r->window == window_ && r->parent == screen_->root) undock();
      break;
    }
    case XCB_MAP_NOTIFY:
      if (reinterpret_cast<xcb_map_notify_event_t*>(e)->window == window_) {
        mapped_ = true;
        paint();
      }
      break;
    case XCB_UNMAP_NOTIFY:
      if (reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window == window_) mapped_ = false;
      break;
    case XCB_CONFIGURE_NOTIFY: {
      auto* c = reinterpret_cast<xcb_configure_notify_event_t*>(e);
      if (c->window == window_ && QSize(c->width, c->height) != size_) {
        // The host decides the size. It is kept after undocking, so the next dock() asks for the
        // same one.
        size_ = QSize(c->width, c->height);
        paint();
      }
      break;
    }
    case XCB_EXPOSE: {
      auto* x = reinterpret_cast<xcb_expose_event_t*>(e);
      // A count above 0 means more exposures of the same series follow; as paint() redraws
      // everything, the last one is enough.
      if (x->window == window_ && x->count == 0) paint();
      break;
    }
    case XCB_BUTTON_PRESS: {
      auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
      if (b->event != window_) break;
      // Let go of the pointer at once: a menu opening now must be able to grab it.
      xcb_ungrab_pointer(c_, b->time);
      xcb_flush(c_);
      const quint32 interval = quint32(QGuiApplication::styleHints()->mouseDoubleClickInterval());
      // The second press of a double click is swallowed, and the time is reset so that a third
      // counts as new. With an interval of 400, presses at 1000, 1200 and 1300 emit for the first
      // and the third.
      const bool second = b->detail == lastButton_ && lastPressTime_ && b->time - lastPressTime_ < interval;
      lastButton_ = b->detail;
      lastPressTime_ = second ? 0 : b->time;
      if (!second) emit pressed(b->detail);
      break;
    }
    case XCB_ENTER_NOTIFY: {
      auto* n = reinterpret_cast<xcb_enter_notify_event_t*>(e);
      if (n->event != window_) break;
      pointerInside_ = true;
      const qreal dpr = devicePixelRatio();
      emit pointerEntered(QPoint(qRound(n->root_x / dpr), qRound(n->root_y / dpr)));
      break;
    }
    case XCB_LEAVE_NOTIFY:
      // The flag pairs the signals: pointerLeft follows a pointerEntered, and is not repeated if
      // undock() has already sent it.
      if (reinterpret_cast<xcb_leave_notify_event_t*>(e)->event == window_ && pointerInside_) {
        pointerInside_ = false;
        emit pointerLeft();
      }
      break;
    default:
      break;
  }
}

}  // namespace platform::x11
