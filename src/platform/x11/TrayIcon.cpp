#include "platform/x11/TrayIcon.h"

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

struct Adopted {
  xcb_connection_t* c = nullptr;
  int screen = 0;
  xcb_window_t window = 0;
};
Adopted g_adopted;

constexpr quint32 kRequestDock = 0;
constexpr quint32 kXembedMapped = 1;
constexpr quint32 kWindowEvents = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                  XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW |
                                  XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

qreal devicePixelRatio() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->devicePixelRatio() : 1.0;
}

template <typename Reply>
struct Freed {
  Reply* r;
  ~Freed() { std::free(r); }
  Reply* operator->() const { return r; }
  explicit operator bool() const { return r != nullptr; }
};

}  // namespace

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
    g_adopted = {};
  } else {
    dropAdoptedWindow();
    c_ = xcb_connect(nullptr, &screenNumber);
  }
  if (!c_ || xcb_connection_has_error(c_)) {
    if (c_) xcb_disconnect(c_);
    c_ = nullptr;
    return;
  }
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(c_));
  for (int i = 0; i < screenNumber && roots.rem > 1; ++i) xcb_screen_next(&roots);
  screen_ = roots.data;

  const QByteArray selectionName = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber);
  const char* names[] = {selectionName.constData(), "_NET_SYSTEM_TRAY_OPCODE", "MANAGER", "_NET_SYSTEM_TRAY_VISUAL",
                         "_XEMBED_INFO"};
  xcb_intern_atom_cookie_t cookies[5];
  for (int i = 0; i < 5; ++i) cookies[i] = xcb_intern_atom(c_, 0, uint16_t(std::strlen(names[i])), names[i]);
  xcb_atom_t* atoms[] = {&selection_, &opcode_, &manager_, &visualAtom_, &xembedInfo_};
  for (int i = 0; i < 5; ++i) {
    Freed<xcb_intern_atom_reply_t> r{xcb_intern_atom_reply(c_, cookies[i], nullptr)};
    *atoms[i] = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  }
  // A host that comes up later announces itself on the root window.
  const quint32 rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c_, screen_->root, XCB_CW_EVENT_MASK, &rootEvents);

  if (window_) {
    // The launcher's window: keep it where it is, as it is.
    Freed<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window_), nullptr)};
    Freed<xcb_get_window_attributes_reply_t> a{
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window_), nullptr)};
    if (g && a) {
      size_ = QSize(g->width, g->height);
      argb_ = g->depth == 32;
      mapped_ = a->map_state != XCB_MAP_STATE_UNMAPPED;
      gc_ = xcb_generate_id(c_);
      xcb_create_gc(c_, gc_, window_, 0, nullptr);
      xcb_change_window_attributes(c_, window_, XCB_CW_EVENT_MASK, &kWindowEvents);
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
  Freed<xcb_get_selection_owner_reply_t> r{
      xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr)};
  readSoon();
  return r && r->owner != XCB_WINDOW_NONE;
}

void TrayIcon::setIcon(const QIcon& icon) {
  icon_ = icon;
  paint();
}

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
  Freed<xcb_translate_coordinates_reply_t> r{xcb_translate_coordinates_reply(
      c_, xcb_translate_coordinates(c_, window_, screen_->root, 0, 0), nullptr)};
  readSoon();
  if (!r) return {};
  const qreal dpr = devicePixelRatio();
  return QRect(qRound(r->dst_x / dpr), qRound(r->dst_y / dpr), qRound(size_.width() / dpr),
               qRound(size_.height() / dpr));
}

void TrayIcon::findHost() {
  Freed<xcb_get_selection_owner_reply_t> r{
      xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr)};
  host_ = r ? r->owner : xcb_window_t(XCB_WINDOW_NONE);
  if (host_) {
    // Its end is seen as the end of the tray.
    const quint32 events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, host_, XCB_CW_EVENT_MASK, &events);
    if (visible_ && !window_) dock();
  }
  xcb_flush(c_);
  readSoon();
}

void TrayIcon::dock() {
  if (window_ || !host_) return;
  // The host's visual, when it offers one with alpha.
  xcb_visualid_t visual = screen_->root_visual;
  quint8 depth = screen_->root_depth;
  {
    Freed<xcb_get_property_reply_t> p{xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, host_, visualAtom_, XCB_ATOM_VISUALID, 0, 1), nullptr)};
    if (p && p->format == 32 && xcb_get_property_value_length(p.r) >= 4) {
      const xcb_visualid_t offered = *static_cast<const xcb_visualid_t*>(xcb_get_property_value(p.r));
      for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
          if (v.data->visual_id == offered && d.data->depth == 32) {
            visual = offered;
            depth = 32;
          }
      }
    }
  }
  argb_ = depth == 32;
  window_ = xcb_generate_id(c_);
  if (argb_) {
    colormap_ = xcb_generate_id(c_);
    xcb_create_colormap(c_, XCB_COLORMAP_ALLOC_NONE, colormap_, screen_->root, visual);
    const quint32 values[] = {0, 0, 1, kWindowEvents, colormap_};
    xcb_create_window(c_, depth, window_, screen_->root, 0, 0, uint16_t(size_.width()), uint16_t(size_.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK |
                          XCB_CW_COLORMAP,
                      values);
  } else {
    const quint32 values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1, kWindowEvents};
    xcb_create_window(c_, depth, window_, screen_->root, 0, 0, uint16_t(size_.width()), uint16_t(size_.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  }
  static const char kClass[] = "kavro\0Kavro";
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof kClass,
                      kClass);
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 5, "Kavro");
  // Hosts size the icon by its minimum size (the common 22 pixels), else it gets a sliver.
  quint32 hints[18] = {};
  hints[0] = 1u << 4;  // PMinSize
  hints[5] = quint32(size_.width());
  hints[6] = quint32(size_.height());
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                      hints);
  // The host maps the window once it has taken it in.
  const quint32 info[] = {0, kXembedMapped};
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, xembedInfo_, xembedInfo_, 32, 2, info);
  gc_ = xcb_generate_id(c_);
  xcb_create_gc(c_, gc_, window_, 0, nullptr);

  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = host_;
  m.type = opcode_;
  m.data.data32[0] = XCB_CURRENT_TIME;
  m.data.data32[1] = kRequestDock;
  m.data.data32[2] = window_;
  xcb_send_event(c_, 0, host_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
  xcb_flush(c_);
}

void TrayIcon::undock() {
  if (!window_) return;
  xcb_destroy_window(c_, window_);
  if (gc_) xcb_free_gc(c_, gc_);
  if (colormap_) xcb_free_colormap(c_, colormap_);
  window_ = 0;
  gc_ = 0;
  colormap_ = 0;
  mapped_ = false;
  if (pointerInside_) {
    pointerInside_ = false;
    emit pointerLeft();
  }
  xcb_flush(c_);
}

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
    if (!r || xcb_get_image_data_length(r.r) < w * h * 4) return;
    canvas = QImage(xcb_get_image_data(r.r), w, h, w * 4, QImage::Format_RGB32).copy();
  }
  if (!icon_.isNull()) {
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
  readScheduled_ = true;
  QMetaObject::invokeMethod(this, [this] { readEvents(); }, Qt::QueuedConnection);
}

void TrayIcon::readEvents() {
  readScheduled_ = false;
  if (!c_) return;
  while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
    handle(e);
    std::free(e);
  }
  if (xcb_connection_has_error(c_)) {
    qWarning("tray: the connection to the X display broke; the tray icon is gone");
    notifier_->setEnabled(false);
  }
}

void TrayIcon::handle(xcb_generic_event_t* e) {
  switch (e->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
      auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
      if (m->type == manager_ && m->data.data32[1] == selection_) {
        // A new host: the icon moves in there.
        undock();
        findHost();
      }
      break;
    }
    case XCB_DESTROY_NOTIFY: {
      auto* d = reinterpret_cast<xcb_destroy_notify_event_t*>(e);
      if (d->window == host_) {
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
        size_ = QSize(c->width, c->height);
        paint();
      }
      break;
    }
    case XCB_EXPOSE: {
      auto* x = reinterpret_cast<xcb_expose_event_t*>(e);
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
