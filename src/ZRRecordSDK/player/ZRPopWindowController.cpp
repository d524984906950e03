/*
 * Hosts a caller's view in a top-level tool window, places that window against an anchor point and
 * hides it on a click elsewhere. The frame is kept in screen coordinates with y up and converted
 * to Qt's global coordinates when it is applied to the window. Content comes first, since the
 * window takes its size from it. Opening then goes through setArrowPosition with display, which
 * starts click tracking and the animation before showing the window; cancelTracking hides it and
 * ends the tracking.
 */
#include "player/ZRPopWindowController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QWindow>
#include <cmath>

#include "platform/ui/Screen.h"
#include "platform/ui/WindowShape.h"

ZRPopWindowController::ZRPopWindowController() {
  auto* window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                          Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
  window->setAttribute(Qt::WA_ShowWithoutActivating);
  window->setAttribute(Qt::WA_TranslucentBackground);
  window->setWindowOpacity(1.0);
  // Its content draws the bubble: without a compositor the window keeps just what that covers.
  // A light bubble over a light window needs the edge a shadow would have given it.
  platform::keepShapeWithoutCompositor(window, nullptr, platform::lightPanelEdge());
  window_ = window;
}

ZRPopWindowController::~ZRPopWindowController() {
  if (isOpen()) cancelTracking();
  unregisterMouseDownEventMonitor();
  // Deleting the window would delete its child widgets too, so the content is detached first and
  // outlives the controller.
  if (contentView_ && contentView_->parentWidget() == window_) contentView_->setParent(nullptr);
  delete window_.data();
}

void ZRPopWindowController::setWindowFrame(const QRectF& screenFrame) {
  frame_ = screenFrame;
  // toAlignedRect rounds outwards, so a fractional frame still covers the whole content.
  if (window_) window_->setGeometry(platform::globalRectFromScreen(screenFrame).toAlignedRect());
}

void ZRPopWindowController::setContentView(QWidget* view) {
  // A replaced view is left without a parent, not deleted.
  if (contentView_ && contentView_ != view && contentView_->parentWidget() == window_) contentView_->setParent(nullptr);
  contentView_ = view;
  if (!view) return;
  const QSizeF size = view->size();
  view->setParent(window_);
  view->setGeometry(0, 0, int(size.width()), int(size.height()));
  // setParent hides a widget, so the view is shown again here; it stays unseen until the window
  // itself opens.
  view->show();
  setWindowFrame(QRectF(originForArrowPosition(arrowPosition_, size), size));
}

void ZRPopWindowController::setArrowPosition(const QPointF& point) {
  arrowPosition_ = point;
  setWindowFrame(QRectF(originForArrowPosition(point, frame_.size()), frame_.size()));
}

void ZRPopWindowController::setArrowPosition(const QPointF& point, bool display) {
  setArrowPosition(point);
  if (!display || !window_) return;
  // Tracking and animation belong to the change from closed to open. A call on an open pop-up, as
  // during a drag, only moves and raises it.
  if (!window_->isVisible()) {
    registerMouseDownEventMonitor();
    startPopAnimation();
  }
  window_->show();
  window_->raise();
}

// Centres the window on the anchor. With y up, anchor (100, 50) and size 40 x 20 give (80, 30) for
// direction 0, so the top edge is at 50, and (80, 50) otherwise, so the bottom edge is.
QPointF ZRPopWindowController::originForArrowPosition(const QPointF& p, const QSizeF& size) const {
  return QPointF(p.x() - size.width() / 2, arrowDirection_ == 0 ? p.y() - size.height() : p.y());
}

void ZRPopWindowController::cancelTracking() {
  if (!isOpen()) return;
  window_->hide();
  unregisterMouseDownEventMonitor();
}

void ZRPopWindowController::registerMouseDownEventMonitor() {
  using namespace platform::EventMaskBit;
  if (!localMonitor_) {
    QPointer<ZRPopWindowController> weak(this);
    localMonitor_ = platform::EventMonitor::addLocalMonitor(
        LeftMouseDown | RightMouseDown | RightMouseUp, [weak](const platform::Event& event) {
          if (!weak || !weak->window_) return true;
          QWindow* handle = event.windowHandle();
          // Clicks inside the pop-up itself keep it open.
          if (handle && handle == weak->window_->windowHandle()) return true;
          QWidget* hit = nullptr;
          for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!handle || top->windowHandle() != handle) continue;
            const QPointF p = event.locationInWindow();
            // The event counts y from the bottom, childAt from the top: in a window 100 high, y 30
            // becomes 70.
            hit = top->childAt(QPoint(int(std::floor(p.x())), int(std::floor(top->height() - p.y()))));
            if (!hit) hit = top;
            break;
          }
          // Only a hit on superView_ itself keeps the pop-up open; a click on one of its child
          // widgets closes it, as does any click when no superView_ is set.
          if (!hit || hit != weak->superView_) weak->cancelTracking();
          return true;  // never swallowed
        });
  }
  if (!applicationState_) {
    // A click in another application takes the activation away from this one.
    applicationState_ = connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
      if (s != Qt::ApplicationActive) cancelTracking();
    });
  }
}

void ZRPopWindowController::unregisterMouseDownEventMonitor() {
  if (localMonitor_) platform::EventMonitor::removeMonitor(localMonitor_);
  // Clearing both handles makes a second call do nothing and lets the next opening register again.
  localMonitor_ = 0;
  if (applicationState_) disconnect(applicationState_);
  applicationState_ = {};
}

void ZRPopWindowController::startPopAnimation() {
  if (!window_) return;
  // Grows from a point at the anchor to the final frame in 0.02 s while fading in.
  const QRect final = window_->geometry();
  // The final geometry is read before the animation starts, because starting it puts the window at
  // the one-pixel start rectangle.
  const QPointF anchor = platform::globalPointFromScreen(arrowPosition_);
  const QRect start(QPoint(int(std::floor(anchor.x())), int(std::floor(anchor.y()))), QSize(1, 1));
  auto* grow = new QPropertyAnimation(window_, "geometry", window_);
  grow->setDuration(20);
  grow->setEasingCurve(QEasingCurve::InQuad);
  grow->setStartValue(start);
  grow->setEndValue(final);
  QPointer<QWidget> window(window_);
  connect(grow, &QPropertyAnimation::finished, window_, [window, final] {
    if (window) window->setGeometry(final);
  });
  grow->start(QAbstractAnimation::DeleteWhenStopped);
  window_->setWindowOpacity(0.0);
  auto* fade = new QPropertyAnimation(window_, "windowOpacity", window_);
  fade->setDuration(20);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}
