#include "platform/ui/Window.h"

#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/PixelBuffer.h"
#include "platform/ui/EventRouter.h"
#include "platform/ui/View.h"

namespace platform {

namespace {

// An unset limit is no limit (Qt warns about the invalid size's -1 x -1).
void applyContentSizeLimits(QWidget* w, const QSizeF& min, const QSizeF& max) {
  w->setMinimumSize(min.isValid() ? QSize(int(std::ceil(min.width())), int(std::ceil(min.height()))) : QSize(0, 0));
  w->setMaximumSize(max.isValid() ? max.toSize() : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

}  // namespace

namespace {

QList<Window*>& registry() {
  static QList<Window*> windows;
  return windows;
}

bool g_changingFirstResponder = false;

// The offscreen platform cannot restack windows and says so on every try.
void raiseWindow(QWidget* w) {
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();
}

void notifyMovedToWindow(View* view) {
  view->viewDidMoveToWindow();
  for (View* sub : view->subviews()) notifyMovedToWindow(sub);
}

struct ChangingFirstResponder {
  bool old = g_changingFirstResponder;
  ChangingFirstResponder() { g_changingFirstResponder = true; }
  ~ChangingFirstResponder() { g_changingFirstResponder = old; }
};

}  // namespace

int windowLevelForKey(int key) {
  switch (key) {
    case 0: return INT_MIN;
    case 1: return INT_MIN + 1;
    case 2: return INT_MIN + 20;
    case 3: return -20;
    case 4: return WindowLevel::Normal;
    case 5: return WindowLevel::Floating;
    case 6: return WindowLevel::TornOffMenu;
    case 7: return WindowLevel::Dock;
    case 8: return WindowLevel::MainMenu;
    case 9: return WindowLevel::Status;
    case 10: return WindowLevel::ModalPanel;
    case 11: return WindowLevel::PopUpMenu;
    case 12: return WindowLevel::Dragging;
    case 13: return WindowLevel::ScreenSaver;
    case 14: return INT_MAX - 16;
    case 15: return WindowLevel::Overlay;
    case 16: return WindowLevel::Help;
    case 17: return WindowLevel::Utility;
    case 18: return INT_MIN + 40;
    case 19: return INT_MAX - 17;
    case 20: return WindowLevel::AssistiveTechHigh;
    default: return WindowLevel::Normal;
  }
}

Window::Window(const QRectF& contentRect, unsigned styleMask) : QWidget(nullptr, Qt::Window), styleMask_(styleMask) {
  registry() << this;
  detail::EventRouter::instance();
  backgroundColor_ = palette().color(QPalette::Window);
  setGeometry(globalRectFromScreen(contentRect).toRect());
  lastPos_ = pos();
  setContentView(new View(QRectF(0, 0, width(), height())));
  applyWindowFlags();
}

Window::~Window() {
  registry().removeAll(this);
  for (const QPointer<Window>& child : children_)
    if (child) child->parentWindow_ = nullptr;
  if (parentWindow_) parentWindow_->children_.removeAll(QPointer<Window>(this));
}

QList<Window*> Window::windows() { return registry(); }

Window* Window::keyWindow() { return qobject_cast<Window*>(QApplication::activeWindow()); }

Window* Window::fromWindowHandle(const QWindow* handle) {
  if (!handle) return nullptr;
  for (Window* w : registry())
    if (w->windowHandle() == handle) return w;
  return nullptr;
}

bool Window::changingFirstResponder() { return g_changingFirstResponder; }

// --- content --------------------------------------------------------------------------------

void Window::setContentView(View* view) {
  if (view == contentView_) return;
  QPointer<View> old = contentView_;
  contentView_ = view;
  if (view) {
    view->setAutoresizingMask(Autoresizing::WidthSizable | Autoresizing::HeightSizable);
    view->setParent(this);
    view->setFrame(QRectF(0, 0, width(), height()));
    if (!view->isHidden()) view->show();
    view->viewDidMoveToSuperview();
    notifyMovedToWindow(view);
  }
  if (old) {
    old->setParent(nullptr);
    old->deleteLater();
  }
}

// --- geometry -----------------------------------------------------------------------------

QRectF Window::frame() const { return screenRectFromGlobal(QRectF(frameGeometry())); }

void Window::setFrame(const QRectF& frame, bool display) {
  const QRect g = globalRectFromScreen(frame).toRect();
  const QRect fg = frameGeometry(), cg = geometry();
  const int extraW = fg.width() - cg.width(), extraH = fg.height() - cg.height();
  applyContentSizeLimits(this, contentMinSize_, contentMaxSize_);
  move(g.topLeft());
  resize(std::max(0, g.width() - extraW), std::max(0, g.height() - extraH));
  if (!(styleMask_ & WindowStyle::Resizable) && (styleMask_ & WindowStyle::Titled)) setFixedSize(size());
  layoutContentView();
  if (display && QWidget::isVisible()) repaint();
}

void Window::setFrameOrigin(const QPointF& origin) {
  const QRectF f = frame();
  setFrame(QRectF(origin, f.size()), false);
}

void Window::setFrameTopLeftPoint(const QPointF& topLeft) {
  const QRectF f = frame();
  setFrame(QRectF(topLeft.x(), topLeft.y() - f.height(), f.width(), f.height()), false);
}

QRectF Window::contentRect() const { return screenRectFromGlobal(QRectF(geometry())); }

void Window::setContentSize(const QSizeF& size) {
  applyContentSizeLimits(this, contentMinSize_, contentMaxSize_);
  resize(qRound(size.width()), qRound(size.height()));
  if (!(styleMask_ & WindowStyle::Resizable) && (styleMask_ & WindowStyle::Titled)) setFixedSize(this->size());
  layoutContentView();
}

// Qt defers resize events of hidden windows; the content view follows at once.
void Window::layoutContentView() {
  if (contentView_) contentView_->setFrame(QRectF(0, 0, width(), height()));
}

void Window::setContentMinSize(const QSizeF& size) {
  contentMinSize_ = size;
  applyContentSizeLimits(this, contentMinSize_, contentMaxSize_);
}


void Window::setContentMaxSize(const QSizeF& size) {
  contentMaxSize_ = size;
  setMaximumSize(size.isValid() ? size.toSize() : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

void Window::center() {
  Screen s = screen();
  if (s.isNull()) s = Screen::mainScreen();
  if (s.isNull()) return;
  const QRectF vf = s.visibleFrame();
  const QRectF f = frame();
  setFrameOrigin(QPointF(std::floor(vf.center().x() - f.width() / 2), std::floor(vf.center().y() - f.height() / 2)));
}

QPointF Window::convertPointToScreen(const QPointF& p) const {
  return screenPointFromGlobal(mapToGlobal(QPointF(p.x(), height() - p.y())));
}

QPointF Window::convertPointFromScreen(const QPointF& s) const {
  const QPointF local = mapFromGlobal(globalPointFromScreen(s));
  return QPointF(local.x(), height() - local.y());
}

QRectF Window::convertRectToScreen(const QRectF& r) const {
  const QPointF o = convertPointToScreen(r.topLeft());
  return QRectF(o, r.size());
}

QRectF Window::convertRectFromScreen(const QRectF& r) const {
  const QPointF o = convertPointFromScreen(r.topLeft());
  return QRectF(o, r.size());
}

QPointF Window::mouseLocationOutsideOfEventStream() const {
  const QPointF local = mapFromGlobal(QPointF(QCursor::pos()));
  return QPointF(local.x(), height() - local.y());
}

Screen Window::screen() const { return Screen(QWidget::screen()); }

double Window::backingScaleFactor() const { return devicePixelRatioF(); }

// --- appearance -----------------------------------------------------------------------------

void Window::setLevel(int level) {
  if (level == level_) return;
  level_ = level;
  applyWindowFlags();
  if (QWidget::isVisible()) restackByLevel();
}

void Window::setStyleMask(unsigned mask) {
  styleMask_ = mask;
  applyWindowFlags();
}

void Window::setOpaque(bool opaque) {
  opaque_ = opaque;
  setAttribute(Qt::WA_TranslucentBackground, !opaque_ || backgroundColor_.alpha() < 255);
  update();
}

void Window::setBackgroundColor(const QColor& color) {
  backgroundColor_ = color;
  setAttribute(Qt::WA_TranslucentBackground, !opaque_ || backgroundColor_.alpha() < 255);
  update();
}

void Window::setIgnoresMouseEvents(bool ignores) {
  ignoresMouseEvents_ = ignores;
  applyWindowFlags();
}

bool Window::canBecomeKeyWindow() const { return styleMask_ & WindowStyle::Titled; }

bool Window::canBecomeMainWindow() const {
  return (styleMask_ & WindowStyle::Titled) && !(styleMask_ & WindowStyle::UtilityWindow);
}

void Window::applyWindowFlags() {
  Qt::WindowFlags f = Qt::Window;
  const bool bypass = level_ >= WindowLevel::Status;
  if (!(styleMask_ & WindowStyle::Titled) || bypass) {
    f |= Qt::FramelessWindowHint;
  } else {
    f |= Qt::WindowTitleHint | Qt::CustomizeWindowHint;
    if (styleMask_ & WindowStyle::Closable) f |= Qt::WindowCloseButtonHint;
    if (styleMask_ & WindowStyle::Miniaturizable) f |= Qt::WindowMinimizeButtonHint;
    if (styleMask_ & WindowStyle::Resizable) f |= Qt::WindowMaximizeButtonHint;
  }
  if (level_ > WindowLevel::Normal) f |= Qt::WindowStaysOnTopHint;
  if (bypass) f |= Qt::X11BypassWindowManagerHint;
  if (ignoresMouseEvents_) f |= Qt::WindowTransparentForInput;
  if (!canBecomeKeyWindow() || (styleMask_ & WindowStyle::NonactivatingPanel)) f |= Qt::WindowDoesNotAcceptFocus;
  // Qt adds hints of its own to what it is given (a system menu beside the buttons), so the
  // flags asked for last are what tells a change; re-applying equal flags would re-create
  // a shown window, and a window manager may lose a window mapped twice in a row.
  if (f == requestedFlags_) return;
  requestedFlags_ = f;
  const bool visible = QWidget::isVisible();
  const QRect g = geometry();
  setWindowFlags(f);
  setGeometry(g);
  if (!(styleMask_ & WindowStyle::Resizable) && (styleMask_ & WindowStyle::Titled)) setFixedSize(size());
  layoutContentView();
  if (visible) show();
}

void Window::restackByLevel() {
  QList<Window*> above;
  for (Window* w : registry())
    if (w != this && w->QWidget::isVisible() && w->level_ > level_) above << w;
  std::stable_sort(above.begin(), above.end(), [](Window* a, Window* b) { return a->level_ < b->level_; });
  for (Window* w : above) raiseWindow(w);
}

// --- ordering -----------------------------------------------------------------------------

void Window::orderFront() {
  applyWindowFlags();
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  if (!QWidget::isVisible()) {
    show();
    if (QWindow* handle = windowHandle()) {
      if (!lastScreen_) {
        lastScreen_ = handle->screen();
        connect(handle, &QWindow::screenChanged, this, [this](QScreen* s) {
          if (s == lastScreen_) return;
          lastScreen_ = s;
          tellDelegate([this](WindowDelegate* d) { d->windowDidChangeScreen(this); });
          post(WindowDidChangeScreenNotification);
        });
      }
    }
  }
  raiseWindow(this);
  restackByLevel();
  for (const QPointer<Window>& child : children_)
    if (child) child->orderFront();
}

void Window::makeKeyAndOrderFront() {
  orderFront();
  makeKeyWindow();
}

void Window::makeKeyWindow() {
  if (!QWidget::isVisible() || !canBecomeKeyWindow() || (styleMask_ & WindowStyle::NonactivatingPanel)) return;
  activateWindow();
}

void Window::orderBack() { lower(); }

void Window::orderOut() {
  for (const QPointer<Window>& child : children_)
    if (child) child->orderOut();
  hide();
}

void Window::releaseNativeWindow() {
  hide();
  destroy(true, true);
}

bool Window::isKeyWindow() const { return QApplication::activeWindow() == this; }

bool Window::isMainWindow() const { return isKeyWindow() && canBecomeMainWindow(); }

void Window::miniaturize() { showMinimized(); }

void Window::deminiaturize() { showNormal(); }

void Window::zoom() {
  if (isMaximized())
    showNormal();
  else
    showMaximized();
}

void Window::toggleFullScreen() {
  if (isFullScreen())
    showNormal();
  else
    showFullScreen();
}

void Window::display() { repaint(); }

void Window::prepareBackingStore() {
  if (isVisible()) return;
  winId();  // the native window, and with it the backing store
  QBackingStore* store = backingStore();
  if (!store) return;
  store->resize(size());
  QPaintDevice* device = store->paintDevice();
  if (!device || device->devType() != QInternal::Image) return;
  auto* image = static_cast<QImage*>(device);
  if (image->isNull()) return;
  // constBits: bits() could detach the store's image into a copy of its own.
  pixelbuffer::populate(const_cast<uchar*>(image->constBits()), size_t(image->sizeInBytes()));
}

// --- closing -------------------------------------------------------------------------------

void Window::close() {
  if (closing_) return;
  closing_ = true;
  QPointer<Window> self(this);
  tellDelegate([this](WindowDelegate* d) { d->windowWillClose(this); });
  if (!self) return;
  post(WindowWillCloseNotification);
  if (!self) return;
  orderOut();
  if (parentWindow_) parentWindow_->removeChildWindow(this);
  closing_ = false;
  if (releasedWhenClosed_) deleteLater();
}

void Window::performClose() {
  if (!windowShouldClose()) return;
  bool allowed = true;
  tellDelegate([&](WindowDelegate* d) { allowed = d->windowShouldClose(this); });
  if (allowed) close();
}

// --- child windows -------------------------------------------------------------------------

void Window::addChildWindow(Window* child, Ordering ordering) {
  if (!child || child == this || child->parentWindow_ == this) return;
  if (child->parentWindow_) child->parentWindow_->removeChildWindow(child);
  child->parentWindow_ = this;
  children_ << QPointer<Window>(child);
  winId();
  child->winId();
  if (child->windowHandle()) child->windowHandle()->setTransientParent(windowHandle());
  if (QWidget::isVisible()) {
    if (ordering == Ordering::Above)
      child->orderFront();
    else
      child->stackUnder(this);
  }
}

void Window::removeChildWindow(Window* child) {
  if (!child || child->parentWindow_ != this) return;
  children_.removeAll(QPointer<Window>(child));
  child->parentWindow_ = nullptr;
  if (child->windowHandle()) child->windowHandle()->setTransientParent(nullptr);
}

QList<Window*> Window::childWindows() const {
  QList<Window*> out;
  for (const QPointer<Window>& c : children_)
    if (c) out << c.data();
  return out;
}

// --- responders ---------------------------------------------------------------------------

Responder* Window::firstResponder() const {
  if (auto* v = qobject_cast<View*>(focusWidget()))
    if (v->window() == this) return v;
  return const_cast<Window*>(this);
}

bool Window::makeFirstResponder(Responder* responder) {
  Responder* current = firstResponder();
  if (!responder) responder = this;
  if (responder == current) return true;
  if (current != this && !current->resignFirstResponder()) return false;
  ChangingFirstResponder guard;
  if (responder == this) {
    if (QWidget* fw = focusWidget()) fw->clearFocus();
    return true;
  }
  auto* view = dynamic_cast<View*>(responder);
  if (!view || view->window() != this || !view->acceptsFirstResponder() || !view->becomeFirstResponder()) {
    if (QWidget* fw = focusWidget()) fw->clearFocus();
    return false;
  }
  view->setFocus(Qt::OtherFocusReason);
  return true;
}

bool Window::performKeyEquivalent(const Event& event) {
  return contentView_ && !contentView_->isHidden() && contentView_->performKeyEquivalent(event);
}

// --- delegate -----------------------------------------------------------------------------

WindowDelegate* Window::delegate() const { return delegate_.get(); }

void Window::setDelegate(WindowDelegate* delegate) { delegate_.set(delegate); }

void Window::setDelegate(const std::shared_ptr<WindowDelegate>& delegate) { delegate_.set(delegate); }

void Window::post(const char* name) {
  NotificationCenter::defaultCenter()->post(QString::fromLatin1(name), QVariant::fromValue<QObject*>(this));
}

void Window::keyStateChanged(bool key) {
  if (key == isKey_) return;
  isKey_ = key;
  QPointer<Window> self(this);
  if (key) {
    tellDelegate([this](WindowDelegate* d) { d->windowDidBecomeKey(this); });
    if (self) post(WindowDidBecomeKeyNotification);
    if (self && canBecomeMainWindow() && !isMain_) {
      isMain_ = true;
      tellDelegate([this](WindowDelegate* d) { d->windowDidBecomeMain(this); });
      if (self) post(WindowDidBecomeMainNotification);
    }
  } else {
    tellDelegate([this](WindowDelegate* d) { d->windowDidResignKey(this); });
    if (self) post(WindowDidResignKeyNotification);
    if (self && isMain_) {
      isMain_ = false;
      tellDelegate([this](WindowDelegate* d) { d->windowDidResignMain(this); });
      if (self) post(WindowDidResignMainNotification);
    }
  }
}

// --- Qt events ------------------------------------------------------------------------------

void Window::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!opaque_ || backgroundColor_.alpha() < 255) painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), backgroundColor_);
}

void Window::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutContentView();
  tellDelegate([this](WindowDelegate* d) { d->windowDidResize(this); });
  post(WindowDidResizeNotification);
}

void Window::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  const QPoint delta = pos() - lastPos_;
  lastPos_ = pos();
  if (!delta.isNull())
    for (const QPointer<Window>& child : children_)
      if (child) child->move(child->pos() + delta);
  tellDelegate([this](WindowDelegate* d) { d->windowDidMove(this); });
  post(WindowDidMoveNotification);
}

void Window::closeEvent(QCloseEvent* event) {
  // The window manager's close button and QWidget::close(): ask first, as the close button
  // of the model does.
  event->ignore();
  if (!closing_) performClose();
}

void Window::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  auto* sc = static_cast<QWindowStateChangeEvent*>(event);
  const Qt::WindowStates was = sc->oldState(), now = windowState();
  if (!(was & Qt::WindowMinimized) && (now & Qt::WindowMinimized))
    tellDelegate([this](WindowDelegate* d) { d->windowDidMiniaturize(this); });
  if ((was & Qt::WindowMinimized) && !(now & Qt::WindowMinimized))
    tellDelegate([this](WindowDelegate* d) { d->windowDidDeminiaturize(this); });
  if (!(was & Qt::WindowFullScreen) && (now & Qt::WindowFullScreen))
    tellDelegate([this](WindowDelegate* d) { d->windowDidEnterFullScreen(this); });
  if ((was & Qt::WindowFullScreen) && !(now & Qt::WindowFullScreen))
    tellDelegate([this](WindowDelegate* d) { d->windowDidExitFullScreen(this); });
}

bool Window::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::WindowActivate: keyStateChanged(true); break;
    case QEvent::WindowDeactivate: keyStateChanged(false); break;
    default: break;
  }
  return QWidget::event(event);
}

}  // namespace platform
