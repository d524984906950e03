#include "capture/CaptureWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "capture/CLogicCoordinate.h"
#include "capture/CaptureTrace.h"
#include "capture/CaptureView.h"
#include "capture/WindowSnapshot.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/graphics/PixelBuffer.h"
#include "platform/ui/DesktopNotification.h"
#include "platform/ui/KeyCodes.h"
#include "platform/ui/PointerGrab.h"
#include "platform/ui/StatusItem.h"
#include "platform/x11/Desktop.h"
#include "platform/x11/InternAtom.h"
#include "platform/x11/Connection.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

namespace {

constexpr quint16 kEscapeKeyCode = platform::KeyCode::Escape;
// Another program may hold a grab for a moment (a menu closing): try again a few times.
constexpr int kGrabAttempts = 20;
constexpr double kGrabRetrySeconds = 0.05;

xcb_connection_t* qtConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// Waits until the X server has handled everything we sent on Qt's connection.
void syncWithServer() {
  if (xcb_connection_t* c = qtConnection()) free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void flushToServer() {
  if (xcb_connection_t* c = qtConnection()) xcb_flush(c);
}

// How long a capture waits for the window manager to take down the frames of our hidden
// windows; a manager that never does costs each shot this much.
constexpr auto kFrameWait = std::chrono::milliseconds(1000);

bool viewable(xcb_connection_t* c, xcb_window_t w) {
  auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
  const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
  free(a);
  return shown;
}

// The child of the root above `parent`, the window manager's frame around a window.
xcb_window_t topOfTree(xcb_connection_t* c, xcb_window_t parent) {
  for (int depth = 0; parent && depth < 8; ++depth) {
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
    if (!tree) return XCB_WINDOW_NONE;
    const xcb_window_t up = tree->parent, root = tree->root;
    free(tree);
    if (up == root || up == XCB_WINDOW_NONE) return parent;
    parent = up;
  }
  return XCB_WINDOW_NONE;
}

// The shown frames the window manager keeps around these windows of ours. Asked on a
// connection whose requests the server handles after our unmaps.
QList<xcb_window_t> shownFramesAround(xcb_connection_t* c, const QList<xcb_window_t>& clients) {
  QList<xcb_query_tree_cookie_t> asked;
  for (xcb_window_t w : clients) asked.append(xcb_query_tree(c, w));
  QList<xcb_window_t> frames;
  for (const xcb_query_tree_cookie_t& cookie : asked) {
    auto* tree = xcb_query_tree_reply(c, cookie, nullptr);
    // Withdrawn windows are children of the root again.
    const xcb_window_t parent = tree && tree->parent != tree->root ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
    free(tree);
    if (!parent) continue;
    const xcb_window_t top = topOfTree(c, parent);
    if (top && viewable(c, top)) frames.append(top);
  }
  return frames;
}

// The window manager answers a frame-extents request in turn with its other events: once it
// has, it has handled every event the server gave it before, the unmaps of the windows we hid
// among them (and a map still queued of one shown and hidden at once). A manager that does not
// know the request is not asked.
// Worker threads only, one at a time (under mutex()): it waits on a connection of its own,
// never on the main thread.
class WindowManagerProbe {
 public:
  static WindowManagerProbe& shared() {
    // Lives for the process: a wait may still run on a worker while statics go away.
    static auto* probe = new WindowManagerProbe;
    return *probe;
  }
  std::mutex& mutex() { return mutex_; }
  xcb_connection_t* connection() const { return c_; }

  // Sends the request; its answer comes to the probe window.
  bool ask() {
    if (!known_) return false;
    if (!probe_) {
      // Never mapped: the manager only reads it to answer.
      probe_ = xcb_generate_id(c_);
      xcb_create_window(c_, XCB_COPY_FROM_PARENT, probe_, screen_->root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                        XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    xcb_delete_property(c_, probe_, extents_);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = probe_;
    message.type = request_;
    xcb_send_event(c_, 0, screen_->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c_);
    return true;
  }

  // Asks and waits (bounded) for the answer.
  void askAndWait(std::chrono::steady_clock::time_point deadline) {
    if (!ask()) return;
    for (;;) {
      auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, probe_, extents_, XCB_ATOM_CARDINAL, 0, 4), nullptr);
      const bool answered = r && r->type != XCB_ATOM_NONE;
      free(r);
      if (answered) return;
      if (std::chrono::steady_clock::now() >= deadline) {
        std::fprintf(stderr, "kavro: the window manager did not answer in time\n");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  WindowManagerProbe() {
    c_ = platform::x11::connectXcb(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const xcb_atom_t supported = platform::x11::internAtom(c_, "_NET_SUPPORTED");
    request_ = platform::x11::internAtom(c_, "_NET_REQUEST_FRAME_EXTENTS");
    extents_ = platform::x11::internAtom(c_, "_NET_FRAME_EXTENTS");
    if (!screen_ || !request_ || !extents_) return;
    if (auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, screen_->root, supported, XCB_ATOM_ATOM, 0, 1024), nullptr)) {
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
      const int n = r->format == 32 ? xcb_get_property_value_length(r) / 4 : 0;
      known_ = std::find(atoms, atoms + n, request_) != atoms + n;
      free(r);
    }
  }

  std::mutex mutex_;
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_atom_t request_ = XCB_ATOM_NONE, extents_ = XCB_ATOM_NONE;
  xcb_window_t probe_ = XCB_WINDOW_NONE;
  bool known_ = false;
};

// When a window of ours last left the screen (a prompt a new capture closes, a toast whose time
// ran out): the window manager may still be taking its frame down.
class OwnWindowHides : public QObject {
 public:
  OwnWindowHides() { qApp->installEventFilter(this); }
  bool recent() const { return last_.isValid() && !last_.hasExpired(kRecentMs); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
      last_.start();
    return false;
  }

 private:
  // Far longer than a manager takes to handle an unmap, even on a loaded machine.
  static constexpr qint64 kRecentMs = 3000;
  QElapsedTimer last_;
};

// Our hidden top-level windows the window manager may have framed.
QList<xcb_window_t> hiddenClients() {
  QList<xcb_window_t> clients;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // The tray icon sits, shown or not, in the tray host's window: never a frame of ours.
    if (w->isVisible() || platform::StatusItem::isIconWindow(w)) continue;
    QWindow* handle = w->windowHandle();
    if (handle && handle->handle()) clients.append(xcb_window_t(handle->winId()));
  }
  return clients;
}

// A managed window we hid is unmapped at once, but its frame stays on the screen, blank, until
// the window manager has handled the unmap (openbox gives the window back to the root before
// it takes the frame down): wait (bounded) for the manager, then for any frame still shown.
// The wait runs on a worker; `then` runs on the main thread, at once when there is nothing to
// wait for.
void afterFramesOfHiddenWindows(bool justHidden, std::function<void()> then) {
  xcb_connection_t* c = qtConnection();
  if (!c || !qApp) return then();
  static OwnWindowHides hides;
  const auto deadline = std::chrono::steady_clock::now() + kFrameWait;
  // The manager's first answer can take long (it sets itself up for a window it has not seen):
  // when nothing of ours left the screen lately, it is asked without waiting, for next time.
  static bool primed = false;
  const bool askManager = justHidden || hides.recent();
  if (!askManager && !primed) {
    platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([] {
      WindowManagerProbe& manager = WindowManagerProbe::shared();
      std::lock_guard lock(manager.mutex());
      manager.ask();
    });
  }
  primed = true;
  QList<xcb_window_t> clients = hiddenClients();
  QList<xcb_window_t> frames;
  if (askManager) {
    // The worker's requests then come after every unmap we sent on Qt's connection.
    if (!justHidden) syncWithServer();
  } else {
    // Asked on Qt's connection, so the answers come after every unmap we sent on it.
    frames = shownFramesAround(c, clients);
    if (frames.isEmpty()) return then();
    clients.clear();
  }
  CaptureTrace::mark("waiting for window frames");
  platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([askManager, clients, frames, deadline,
                                                                             then = std::move(then)]() mutable {
    {
      WindowManagerProbe& manager = WindowManagerProbe::shared();
      std::lock_guard lock(manager.mutex());
      xcb_connection_t* own = manager.connection();
      if (!xcb_connection_has_error(own)) {
        if (askManager) manager.askAndWait(deadline);
        frames += shownFramesAround(own, clients);
        while (!frames.isEmpty()) {
          frames.removeIf([own](xcb_window_t f) { return !viewable(own, f); });
          if (frames.isEmpty()) break;
          if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "kavro: the window manager left %d frame(s) of ours on the screen\n", int(frames.size()));
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      }
    }
    platform::dispatch::mainQueue().async(std::move(then));
  });
}

// Where Qt puts a display: the Qt screen that starts at the display's pixel origin, else the
// display's pixels in points from that origin.
QRect qtGeometryFor(const platform::DisplayInfo& display) {
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect g = screen->geometry();
    const QSizeF pixels = QSizeF(g.size()) * screen->devicePixelRatio();
    if (g.topLeft() == display.nativeGeometry.topLeft() &&
        std::abs(pixels.width() - display.nativeGeometry.width()) < 1 &&
        std::abs(pixels.height() - display.nativeGeometry.height()) < 1)
      return g;
  }
  const double scale = display.scale > 0 ? display.scale : 1.0;
  return QRect(display.nativeGeometry.topLeft(),
               QSize(int(std::lround(display.nativeGeometry.width() / scale)),
                     int(std::lround(display.nativeGeometry.height() / scale))));
}

// A dimmed copy of one display's part of the frozen desktop, made on a worker thread while
// the windows are being shown, so the first paint is a plain copy.
struct DimmedDisplay {
  std::mutex mutex;
  QImage image;  // device pixels of the display's window
  bool ready = false;

  QImage take() {
    std::lock_guard lock(mutex);
    return ready ? image : QImage();
  }
};

std::shared_ptr<DimmedDisplay> dimInBackground(const CCompatibleHighQualityImage& desktop, const QRectF& logicFrame,
                                               const QPointF& desktopOrigin, QSize pixels, double ratio) {
  auto dimmed = std::make_shared<DimmedDisplay>();
  if (desktop.isEmpty() || pixels.isEmpty()) return dimmed;
  platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([dimmed, desktop, logicFrame, desktopOrigin,
                                                                             pixels, ratio] {
    // A frame of its own each capture, in memory that comes fast and goes back at once.
    QImage image = platform::pixelbuffer::newImage(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return;
    QPainter painter(&image);
    painter.translate(0, pixels.height());
    painter.scale(ratio, -ratio);
    const QRectF area(QPointF(0, 0), logicFrame.size());
    painter.fillRect(area, Qt::black);
    desktop.drawInRect(painter, area, logicFrame.topLeft() - desktopOrigin, QPainter::CompositionMode_Source, 1.0);
    painter.fillRect(area, CaptureView::dimColor());
    painter.end();
    image.setDevicePixelRatio(ratio);
    std::lock_guard lock(dimmed->mutex);
    dimmed->image = std::move(image);
    dimmed->ready = true;
  });
  return dimmed;
}

}  // namespace

class CaptureSurface;

namespace {

// The displays' windows of the last capture, kept hidden for the next one: a new window
// over a large display costs a fresh backing store, which the first paint pays for (tens
// of milliseconds at 3840x2160).
// Weak: the application deletes what is left of them when it ends.
// Never destroyed, like the surfaces it keeps for the next shot: as the process ends they are
// still the pool's, not lost.
std::vector<QPointer<CaptureSurface>>& surfacePool() {
  static auto* pool = new std::vector<QPointer<CaptureSurface>>;
  return *pool;
}

std::unique_ptr<CaptureSurface> surfaceFromPool(const QRect& geometry);

}  // namespace

// One display's window of the overlay.
class CaptureSurface : public QWidget {
 public:
  CaptureSurface()
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                             Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QStringLiteral("Kavro capture"));
  }

  // Serves one capture over one display.
  void attach(CaptureWindow* owner, const QRectF& logicFrame, const QRect& geometry) {
    owner_ = owner;
    logicFrame_ = logicFrame;
    dimmed_.reset();
    leftDown_ = painted_ = false;
    if (geometry != this->geometry()) setGeometry(geometry);
  }
  void detach() {
    hide();
    owner_ = nullptr;
    dimmed_.reset();
  }

  QRectF logicFrame() const { return logicFrame_; }
  void setDimmed(std::shared_ptr<DimmedDisplay> dimmed) { dimmed_ = std::move(dimmed); }

  // Logic point of a point in this window's own coordinates.
  QPointF logicPoint(const QPointF& local) const {
    const double sx = width() > 0 ? logicFrame_.width() / width() : 1.0;
    const double sy = height() > 0 ? logicFrame_.height() / height() : 1.0;
    return QPointF(logicFrame_.x() + local.x() * sx, logicFrame_.y() + logicFrame_.height() - local.y() * sy);
  }

  // This window's own rectangle that shows a logic rectangle.
  QRect localRect(const QRectF& logic) const {
    const double sx = logicFrame_.width() > 0 ? width() / logicFrame_.width() : 1.0;
    const double sy = logicFrame_.height() > 0 ? height() / logicFrame_.height() : 1.0;
    const QRectF r = logic.normalized();
    const QRectF local((r.x() - logicFrame_.x()) * sx, (logicFrame_.y() + logicFrame_.height() - r.y() - r.height()) * sy,
                       r.width() * sx, r.height() * sy);
    return local.toAlignedRect();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    CaptureView* view = owner_ ? owner_->captureView() : nullptr;
    if (!view) return;
    QPainter painter(this);
    painter.setClipRegion(event->region());
    const QRect local = event->rect();
    const QPointF a = logicPoint(local.topLeft()), b = logicPoint(QPointF(local.x() + local.width(), local.y() + local.height()));
    const QRectF dirty = QRectF(a, b).normalized();
    const QImage dimmed = dimmed_ ? dimmed_->take() : QImage();
    if (!dimmed.isNull()) {
      const double ratio = dimmed.devicePixelRatio();
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      painter.drawImage(QRectF(local), dimmed,
                        QRectF(local.x() * ratio, local.y() * ratio, local.width() * ratio, local.height() * ratio));
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // Logic points, y up.
    painter.translate(0, height());
    painter.scale(width() / logicFrame_.width(), -height() / logicFrame_.height());
    painter.translate(-logicFrame_.x(), -logicFrame_.y());
    if (dimmed.isNull()) {
      view->drawRect(painter, dirty);
    } else {
      const QRectF clear = view->clearPart(dirty);
      if (!clear.isNull()) view->drawDesktop(painter, clear);
      view->drawDecorations(painter, dirty);
    }
    painter.end();
    if (!painted_) {
      painted_ = true;
      CaptureTrace::mark("overlay painted");
    }
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || !owner_) return;
    leftDown_ = true;
    owner_->captureView()->mouseDown(owner_->logicPointForGlobal(event->globalPosition(), this));
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    if (!owner_) return;
    const QPointF point = owner_->logicPointForGlobal(event->globalPosition(), this);
    if (leftDown_ && (event->buttons() & Qt::LeftButton))
      owner_->captureView()->mouseDragged(point);
    else
      owner_->captureView()->mouseMoved(point);
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || !owner_ || !leftDown_) return;
    leftDown_ = false;
    CaptureTrace::begin("mouse released");
    owner_->captureView()->mouseUp(owner_->logicPointForGlobal(event->globalPosition(), this));
  }

  void keyPressEvent(QKeyEvent* event) override {
    if (!owner_) return;
    owner_->keyDown(platform::keyCodeForQtKey(event->key()));
  }

 private:
  QPointer<CaptureWindow> owner_;
  QRectF logicFrame_;
  std::shared_ptr<DimmedDisplay> dimmed_;
  bool leftDown_ = false;
  bool painted_ = false;
};

namespace {

std::unique_ptr<CaptureSurface> surfaceFromPool(const QRect& geometry) {
  auto& pool = surfacePool();
  for (auto it = pool.begin(); it != pool.end(); ++it) {
    if (!*it || (*it)->geometry() != geometry) continue;
    std::unique_ptr<CaptureSurface> surface(it->data());
    pool.erase(it);
    return surface;
  }
  return std::make_unique<CaptureSurface>();
}

}  // namespace

std::unique_ptr<CaptureWindow> CaptureWindow::initWithContentRect(const QRectF& contentRect,
                                                                  std::shared_ptr<WindowSnapshot> snapshot,
                                                                  CaptureWindowDelegate* delegate) {
  if (!delegate) return nullptr;
  std::unique_ptr<CaptureWindow> window(new CaptureWindow);
  window->captureView_ = new CaptureView(QRectF(QPointF(0, 0), contentRect.size()), delegate->captureType(), window.get());
  window->captureView_->setParent(window.get());
  window->captureView_->setDelegate(delegate);
  window->captureView_->setWindowSnapshot(std::move(snapshot));
  // A full-screen shot never shows the overlay: no windows, no dimmed copies.
  if (delegate->captureType() == CaptureTypeFullScreen) return window;
  for (const platform::DisplayInfo& display : platform::Desktop::current().displays()) {
    const QRectF logic = CLogicCoordinate::convertRectToLogicRect(display.frame);
    if (logic.isEmpty()) continue;
    const QRect geometry = qtGeometryFor(display);
    std::unique_ptr<CaptureSurface> surface = surfaceFromPool(geometry);
    surface->attach(window.get(), logic, geometry);
    const double ratio = surface->devicePixelRatioF();
    surface->setDimmed(dimInBackground(window->captureView_->desktopImage(), logic,
                                       window->captureView_->displayFrame().topLeft(), surface->size() * ratio, ratio));
    window->surfaces_.push_back(std::move(surface));
  }
  return window;
}

CaptureWindow::~CaptureWindow() {
  releaseGrabs();
  // Kept for the next capture: one window per display, the current displays only.
  auto& pool = surfacePool();
  for (const QPointer<CaptureSurface>& old : pool) delete old.data();
  pool.clear();
  for (auto& s : surfaces_) {
    s->detach();
    pool.emplace_back(s.release());
  }
  surfaces_.clear();
  flushToServer();
}

QList<QWidget*> CaptureWindow::displayWindows() const {
  QList<QWidget*> list;
  for (const auto& s : surfaces_) list.append(s.get());
  return list;
}

bool CaptureWindow::isVisible() const {
  for (const auto& s : surfaces_)
    if (s->isVisible()) return true;
  return false;
}

void CaptureWindow::capture() { captureView_->capture(); }

void CaptureWindow::makeKeyAndOrderFront() {
  if (surfaces_.empty()) return;
  shown_ = true;
  for (const auto& s : surfaces_) {
    s->show();
    s->raise();
  }
  // The key window: the display under the pointer, else the first.
  CaptureSurface* key = surfaces_.front().get();
  const QPointF mouse = CLogicCoordinate::mouseLocation();
  for (const auto& s : surfaces_)
    if (s->logicFrame().contains(mouse)) key = s.get();
  keySurface_ = key;
  key->activateWindow();
  key->setFocus(Qt::ActiveWindowFocusReason);
  flushToServer();
  takeGrabs();
}

void CaptureWindow::takeGrabs() { tryGrabs(kGrabAttempts); }

void CaptureWindow::tryGrabs(int attemptsLeft) {
  if (!shown_ || !keySurface_) return;
  QWindow* handle = keySurface_->windowHandle();
  if (!handle) return;
  if (!keyboardGrabbed_) {
    keyboardGrabbed_ = handle->setKeyboardGrabEnabled(true);
    // Qt gives a key to the window it holds focused, not to the grab's window: while the grab
    // is ours every key is the overlay's, whichever of our windows has the focus.
    if (keyboardGrabbed_ && qApp) qApp->installEventFilter(this);
  }
  if (!pointerGrabbed_ && pointerWanted_) pointerGrabbed_ = platform::grabPointer(handle);
  if ((keyboardGrabbed_ && (pointerGrabbed_ || !pointerWanted_)) || attemptsLeft <= 1) return;
  QPointer<CaptureWindow> self(this);
  platform::Scheduler::current().schedule(kGrabRetrySeconds, [self, attemptsLeft] {
    if (self) self->tryGrabs(attemptsLeft - 1);
  });
}

void CaptureWindow::releaseGrabs() {
  QWindow* handle = keySurface_ ? keySurface_->windowHandle() : nullptr;
  if (handle && keyboardGrabbed_) handle->setKeyboardGrabEnabled(false);
  if (handle && pointerGrabbed_) handle->setMouseGrabEnabled(false);
  keyboardGrabbed_ = pointerGrabbed_ = false;
  if (qApp) qApp->removeEventFilter(this);
}

bool CaptureWindow::isOwnObject(const QObject* object) const {
  const auto* widget = qobject_cast<const QWidget*>(object);
  const auto* window = qobject_cast<const QWindow*>(object);
  for (const auto& s : surfaces_)
    if ((widget && widget->window() == s.get()) || (window && window == s->windowHandle())) return true;
  return false;
}

bool CaptureWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) ||
      !keyboardGrabbed_ || isOwnObject(watched))
    return false;
  // Taken as a plain key, so that no shortcut of a window behind the overlay fires; the key
  // itself then comes to its window, below.
  if (type == QEvent::ShortcutOverride) {
    event->accept();
    return true;
  }
  if (!qobject_cast<QWindow*>(watched)) return false;
  if (type == QEvent::KeyPress) keyDown(platform::keyCodeForQtKey(static_cast<QKeyEvent*>(event)->key()));
  return true;
}

void CaptureWindow::releasePointer() {
  pointerWanted_ = false;
  QWindow* handle = keySurface_ ? keySurface_->windowHandle() : nullptr;
  if (handle && pointerGrabbed_) handle->setMouseGrabEnabled(false);
  pointerGrabbed_ = false;
  flushToServer();
}

void CaptureWindow::orderOut() {
  shown_ = false;
  releaseGrabs();
  for (const auto& s : surfaces_) s->hide();
  flushToServer();
}

void CaptureWindow::keyDown(quint16 keyCode) {
  if (keyCode != kEscapeKeyCode) return;
  platform::NotificationCenter::defaultCenter()->post(QStringLiteral("ScrollAreaCancelNotification"));
  captureView_->cancelScrollCapture();
}

void CaptureWindow::setNeedsDisplayInRect(const QRectF& logicRect) {
  if (!shown_) return;
  for (const auto& s : surfaces_) {
    const QRectF part = logicRect.normalized().intersected(s->logicFrame());
    if (part.width() > 0 && part.height() > 0) s->update(s->localRect(part));
  }
}

QPointF CaptureWindow::logicPointForGlobal(const QPointF& global, const CaptureSurface* receiver) const {
  for (const auto& s : surfaces_)
    if (s->geometry().contains(global.toPoint())) return s->logicPoint(global - s->geometry().topLeft());
  return receiver->logicPoint(global - receiver->geometry().topLeft());
}

namespace {

// Message windows a capture hid, to come back once it ends. A window that closes meanwhile (its
// time ran out, or its owner closed it) leaves the list.
class HiddenMessages : public QObject {
 public:
  static HiddenMessages& instance() {
    static auto* hidden = new HiddenMessages;
    return *hidden;
  }
  void add(QWidget* w) {
    if (windows_.contains(w)) return;
    windows_.append(w);
    w->installEventFilter(this);
  }
  QList<QPointer<QWidget>> take() {
    for (const QPointer<QWidget>& w : windows_)
      if (w) w->removeEventFilter(this);
    return std::exchange(windows_, {});
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close || event->type() == QEvent::DeferredDelete) {
      watched->removeEventFilter(this);
      windows_.removeAll(static_cast<QWidget*>(watched));
    }
    return false;
  }

 private:
  QList<QPointer<QWidget>> windows_;
};

}  // namespace

void CaptureWindow::clearOwnWindowsFromScreen(std::function<void()> then) {
  const Qt::WindowFlags floating = Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint;
  bool hidden = false;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // The tray icon is embedded in the tray host; hiding it would withdraw it from the tray.
    if (!w->isVisible() || platform::StatusItem::isIconWindow(w)) continue;
    const Qt::WindowType type = w->windowType();
    if ((w->windowFlags() & floating) || type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen) {
      w->hide();
      hidden = true;
      if (platform::isMessageWindow(w)) HiddenMessages::instance().add(w);
    }
  }
  if (hidden) syncWithServer();
  // Prompts closed just before (a new capture closes the last one's) count as well.
  afterFramesOfHiddenWindows(hidden, std::move(then));
}

void CaptureWindow::returnOwnWindowsToScreen() {
  for (const QPointer<QWidget>& w : HiddenMessages::instance().take()) {
    if (!w || w->isVisible()) continue;
    // Back as they were, without taking the focus from the editor the capture may open.
    const bool quiet = w->testAttribute(Qt::WA_ShowWithoutActivating);
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->show();
    w->setAttribute(Qt::WA_ShowWithoutActivating, quiet);
  }
}
