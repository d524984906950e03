#include "platform/ui/View.h"

#include <QInputMethodEvent>
#include <QLayout>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

#include "platform/graphics/Drawing.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/EventRouter.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace platform {

namespace {

quint64 nextTrackingAreaId() {
  static quint64 next = 1;
  return next++;
}

// Window-change notifications for a view and everything below it.
void notifyMovedToWindow(View* view) {
  view->viewDidMoveToWindow();
  for (View* sub : view->subviews()) notifyMovedToWindow(sub);
}

// Proportional share of `delta` for one part of an axis (margin, size, margin).
void distribute(double delta, double parts[3], const bool flexible[3]) {
  double total = 0;
  int count = 0;
  for (int i = 0; i < 3; ++i)
    if (flexible[i]) {
      total += std::max(0.0, parts[i]);
      ++count;
    }
  if (count == 0) return;
  for (int i = 0; i < 3; ++i) {
    if (!flexible[i]) continue;
    parts[i] += total > 0 ? delta * std::max(0.0, parts[i]) / total : delta / count;
  }
}

}  // namespace

View::View(const QRectF& frame) : QWidget(nullptr), frame_(frame), bounds_(QPointF(0, 0), frame.size()) {
  setFocusPolicy(Qt::NoFocus);
  detail::EventRouter::instance();
  applyGeometry();
}

View::~View() {
  if (auto* router = detail::EventRouter::instance()) router->viewDestroyed(this);
  if (watchedParent_) watchedParent_->removeEventFilter(this);
}

// --- geometry ---------------------------------------------------------------------------

QTransform View::parentSpaceToParentPixels() const {
  QWidget* pw = parentWidget();
  if (auto* pv = qobject_cast<View*>(pw)) return pv->transformToWidget();
  if (pw) return QTransform(1, 0, 0, -1, 0, pw->height());
  // No parent: the frame itself is the widget's whole area.
  return QTransform(1, 0, 0, -1, -frame_.x(), frame_.y() + frame_.height());
}

QTransform View::transformToWidget() const {
  const QRectF F = parentSpaceToParentPixels().mapRect(frame_);
  const QPointF origin = parentWidget() ? QPointF(pos()) : QPointF(0, 0);
  const QPointF o = F.topLeft() - origin;
  const double sx = (bounds_.width() != 0 && F.width() != 0) ? F.width() / bounds_.width() : 1.0;
  const double sy = (bounds_.height() != 0 && F.height() != 0) ? F.height() / bounds_.height() : 1.0;
  if (isFlipped()) return QTransform(sx, 0, 0, sy, o.x() - bounds_.x() * sx, o.y() - bounds_.y() * sy);
  return QTransform(sx, 0, 0, -sy, o.x() - bounds_.x() * sx, o.y() + F.height() + bounds_.y() * sy);
}

QPointF View::widgetPointToLocal(const QPointF& widgetPoint) const {
  return transformToWidget().inverted().map(widgetPoint);
}

QSizeF View::superviewSpaceSize() const {
  QWidget* pw = parentWidget();
  if (auto* pv = qobject_cast<View*>(pw)) return pv->bounds().size();
  if (pw) return QSizeF(pw->size());
  return frame_.size();
}

bool View::superviewIsFlipped() const {
  auto* pv = qobject_cast<View*>(parentWidget());
  return pv && pv->isFlipped();
}

namespace {
// Edges rounded separately, so neighbouring views keep sharing their edges.
QRect roundedRect(const QRectF& F) {
  const int l = qRound(F.left()), t = qRound(F.top()), r = qRound(F.right()), b = qRound(F.bottom());
  return QRect(l, t, std::max(0, r - l), std::max(0, b - t));
}
}  // namespace

void View::applyGeometry() {
  applyingGeometry_ = true;
  if (parentWidget()) {
    const QRect G = roundedRect(parentSpaceToParentPixels().mapRect(frame_));
    if (geometry() != G) setGeometry(G);
  } else {
    const QSize s(std::max(0, qRound(frame_.width())), std::max(0, qRound(frame_.height())));
    if (size() != s) resize(s);
  }
  applyingGeometry_ = false;
  for (View* sub : subviews()) sub->applyGeometry();
  update();
  geometryDidChange();
}

void View::syncFrameFromWidget() {
  const QTransform P = parentSpaceToParentPixels();
  if (geometry() == roundedRect(P.mapRect(frame_))) return;  // ours, merely rounded
  bool invertible = false;
  const QTransform inv = P.inverted(&invertible);
  if (!invertible) return;
  const QRectF nf = inv.mapRect(QRectF(geometry()));
  frame_.moveTopLeft(nf.topLeft());
  setFrameSizeInternal(nf.size());
  for (View* sub : subviews()) sub->applyGeometry();
  update();
  geometryDidChange();
}

void View::geometryDidChange() {
  cursorRectsValid_ = false;
  if (window()) updateTrackingAreas();
}

void View::setFrame(const QRectF& frame) {
  setFrameOrigin(frame.topLeft());
  setFrameSize(frame.size());
}

void View::setFrameOrigin(const QPointF& origin) {
  if (frame_.topLeft() == origin) return;
  frame_.moveTopLeft(origin);
  applyGeometry();
}

void View::setFrameSize(const QSizeF& size) {
  if (frame_.size() == size) return;
  setFrameSizeInternal(size);
  applyGeometry();
}

void View::setFrameSizeInternal(const QSizeF& size) {
  const QSizeF oldFrame = frame_.size(), oldBounds = bounds_.size();
  const double kx = (oldBounds.width() != 0 && oldFrame.width() != 0) ? oldFrame.width() / oldBounds.width() : 1.0;
  const double ky =
      (oldBounds.height() != 0 && oldFrame.height() != 0) ? oldFrame.height() / oldBounds.height() : 1.0;
  frame_.setSize(size);
  bounds_.setSize(QSizeF(size.width() / kx, size.height() / ky));
  if (autoresizesSubviews_ && bounds_.size() != oldBounds) resizeSubviewsWithOldSize(oldBounds);
}

void View::setBounds(const QRectF& bounds) {
  if (bounds_ == bounds) return;
  bounds_ = bounds;
  applyGeometry();
}

void View::setBoundsOrigin(const QPointF& origin) { setBounds(QRectF(origin, bounds_.size())); }

void View::setBoundsSize(const QSizeF& size) { setBounds(QRectF(bounds_.topLeft(), size)); }

QRectF View::visibleRect() const {
  QRectF r(rect());
  const QWidget* w = this;
  QPointF offset(0, 0);
  while (!w->isWindow() && w->parentWidget()) {
    offset += QPointF(w->pos());
    w = w->parentWidget();
    r = r.intersected(QRectF(w->rect()).translated(-offset));
  }
  if (r.isEmpty()) return QRectF();
  bool ok = false;
  const QTransform inv = transformToWidget().inverted(&ok);
  if (!ok) return QRectF();
  return intersectionRect(inv.mapRect(r), bounds_);
}

void View::resizeSubviewsWithOldSize(const QSizeF& oldBoundsSize) {
  for (View* sub : subviews()) sub->resizeWithOldSuperviewSize(oldBoundsSize);
}

void View::resizeWithOldSuperviewSize(const QSizeF& old) {
  if (autoresizingMask_ == Autoresizing::NotSizable) return;
  const QSizeF now = superviewSpaceSize();
  double h[3] = {frame_.x(), frame_.width(), old.width() - frame_.x() - frame_.width()};
  const bool hf[3] = {bool(autoresizingMask_ & Autoresizing::MinXMargin),
                      bool(autoresizingMask_ & Autoresizing::WidthSizable),
                      bool(autoresizingMask_ & Autoresizing::MaxXMargin)};
  double v[3] = {frame_.y(), frame_.height(), old.height() - frame_.y() - frame_.height()};
  const bool vf[3] = {bool(autoresizingMask_ & Autoresizing::MinYMargin),
                      bool(autoresizingMask_ & Autoresizing::HeightSizable),
                      bool(autoresizingMask_ & Autoresizing::MaxYMargin)};
  distribute(now.width() - old.width(), h, hf);
  distribute(now.height() - old.height(), v, vf);
  setFrame(QRectF(h[0], v[0], std::max(0.0, h[1]), std::max(0.0, v[1])));
}

// --- hierarchy ----------------------------------------------------------------------------

View* View::superview() const { return qobject_cast<View*>(parentWidget()); }

QList<View*> View::subviews() const {
  QList<View*> out;
  for (QObject* child : children())
    if (auto* v = qobject_cast<View*>(child)) out << v;
  return out;
}

void View::addSubview(View* view) { addSubview(view, Ordering::Above, nullptr); }

void View::addSubview(View* view, Ordering place, View* relativeTo) {
  if (!view || view == this || isDescendantOf(view)) return;
  Window* oldWindow = view->window();
  if (view->parentWidget() != this) {
    view->viewWillMoveToSuperview(this);
    view->setParent(this);
  }
  QList<View*> siblings = subviews();
  siblings.removeAll(view);
  if (relativeTo && relativeTo->superview() != this) relativeTo = nullptr;
  if (place == Ordering::Above) {
    const qsizetype i = relativeTo ? siblings.indexOf(relativeTo) : siblings.size() - 1;
    if (i + 1 < siblings.size())
      view->stackUnder(siblings[i + 1]);
    else
      view->raise();
  } else {
    if (relativeTo)
      view->stackUnder(relativeTo);
    else
      view->lower();
  }
  view->applyGeometry();
  // A view hidden before it had a superview must be hidden outright here: Qt would otherwise
  // show it along with its window, at whatever place it had.
  if (view->hidden_)
    view->hide();
  else
    view->show();
  view->viewDidMoveToSuperview();
  if (view->window() != oldWindow) notifyMovedToWindow(view);
}

void View::removeFromSuperview() {
  if (!parentWidget()) return;
  viewWillMoveToSuperview(nullptr);
  Window* oldWindow = window();
  if (oldWindow) {
    QWidget* focus = oldWindow->focusWidget();
    if (focus && (focus == this || isAncestorOf(focus))) oldWindow->makeFirstResponder(nullptr);
  }
  setParent(nullptr);
  applyGeometry();
  viewDidMoveToSuperview();
  if (oldWindow) notifyMovedToWindow(this);
}

bool View::isDescendantOf(const View* view) const {
  for (const View* v = this; v; v = v->superview())
    if (v == view) return true;
  return false;
}

Window* View::window() const { return qobject_cast<Window*>(QWidget::window()); }

void View::setHidden(bool hidden) {
  hidden_ = hidden;
  if (parentWidget()) QWidget::setVisible(!hidden);
}

bool View::isHiddenOrHasHiddenAncestor() const {
  for (const View* v = this; v; v = v->superview())
    if (v->hidden_) return true;
  return false;
}

void View::watchParent() {
  QWidget* pw = parentWidget();
  // A window sizes its content view itself.
  auto* win = qobject_cast<Window*>(pw);
  const bool content = win && win->contentView() == this;
  QWidget* want = (pw && !qobject_cast<View*>(pw) && !content) ? pw : nullptr;
  if (want == watchedParent_) return;
  if (watchedParent_) watchedParent_->removeEventFilter(this);
  watchedParent_ = want;
  if (watchedParent_) watchedParent_->installEventFilter(this);
}

// --- drawing --------------------------------------------------------------------------

void View::drawRect(QPainter&, const QRectF&) {}

void View::setNeedsDisplay(bool needed) {
  needsDisplay_ = needed;
  if (needed) update();
}

void View::setNeedsDisplayInRect(const QRectF& r) {
  needsDisplay_ = true;
  update(transformToWidget().mapRect(r).toAlignedRect().adjusted(-1, -1, 1, 1));
}

void View::display() { repaint(); }

void View::displayIfNeeded() {
  if (needsDisplay_) repaint();
}

void View::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  setUpPainter(painter);
  const QTransform t = transformToWidget();
  painter.setWorldTransform(t);
  bool ok = false;
  const QTransform inv = t.inverted(&ok);
  const QRectF dirty = ok ? inv.mapRect(QRectF(event->rect())) : bounds_;
  needsDisplay_ = false;
  drawRect(painter, dirty);
}

// --- conversion ---------------------------------------------------------------------------

QPointF View::convertPointToWindow(const QPointF& point) const {
  const QPointF w = transformToWidget().map(point);
  const QWidget* top = QWidget::window();
  const QPointF t = top == this ? w : mapTo(top, w);
  return QPointF(t.x(), top->height() - t.y());
}

QPointF View::convertPointFromWindow(const QPointF& windowPoint) const {
  const QWidget* top = QWidget::window();
  const QPointF t(windowPoint.x(), top->height() - windowPoint.y());
  return widgetPointToLocal(top == this ? t : mapFrom(top, t));
}

QPointF View::convertPoint(const QPointF& point, const View* from) const {
  if (!from) return convertPointFromWindow(point);
  if (from == this) return point;
  const QPointF fw = from->transformToWidget().map(point);
  const QWidget* top = QWidget::window();
  if (from->QWidget::window() == top) {
    const QPointF t = from == top ? fw : from->mapTo(top, fw);
    return widgetPointToLocal(this == top ? t : mapFrom(top, t));
  }
  return widgetPointToLocal(mapFromGlobal(from->mapToGlobal(fw)));
}

QPointF View::convertPointToView(const QPointF& point, const View* to) const {
  if (!to) return convertPointToWindow(point);
  return to->convertPoint(point, this);
}

QRectF View::convertRect(const QRectF& rect, const View* from) const {
  return rectFromPoints(convertPoint(rect.topLeft(), from), convertPoint(rect.bottomRight(), from));
}

QRectF View::convertRectToView(const QRectF& rect, const View* to) const {
  return rectFromPoints(convertPointToView(rect.topLeft(), to), convertPointToView(rect.bottomRight(), to));
}

QPointF View::convertPointToScreen(const QPointF& point) const {
  return screenPointFromGlobal(mapToGlobal(transformToWidget().map(point)));
}

QPointF View::convertPointFromScreen(const QPointF& screenPoint) const {
  return widgetPointToLocal(mapFromGlobal(globalPointFromScreen(screenPoint)));
}

QPointF View::superviewPointFromWindow(const QPointF& windowPoint) const {
  if (View* sv = superview()) return sv->convertPointFromWindow(windowPoint);
  const QWidget* top = QWidget::window();
  const QPointF t(windowPoint.x(), top->height() - windowPoint.y());
  if (QWidget* pw = parentWidget()) {
    const QPointF p = pw == top ? t : pw->mapFrom(top, t);
    return QPointF(p.x(), pw->height() - p.y());
  }
  return parentSpaceToParentPixels().inverted().map(t);
}

// --- events -------------------------------------------------------------------------------

View* View::hitTest(const QPointF& point) {
  // Also hidden by Qt directly (QWidget::hide()).
  if (hidden_ || (parentWidget() && QWidget::isHidden())) return nullptr;
  if (!platform::mouseInRect(point, frame_, superviewIsFlipped())) return nullptr;
  QPointF widgetPoint = parentSpaceToParentPixels().map(point);
  if (parentWidget()) widgetPoint -= QPointF(pos());
  const QPointF local = widgetPointToLocal(widgetPoint);
  const QList<View*> subs = subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it)
    if (View* hit = (*it)->hitTest(local)) return hit;
  return this;
}

bool View::mouseInRect(const QPointF& point, const QRectF& rect) const {
  return platform::mouseInRect(point, rect, isFlipped());
}

Responder* View::nextResponder() const {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* v = qobject_cast<View*>(w)) return v;
    if (auto* win = qobject_cast<Window*>(w)) return win;
  }
  return nullptr;
}

bool View::performKeyEquivalent(const Event& event) {
  const QList<View*> subs = subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it)
    if (!(*it)->hidden_ && (*it)->performKeyEquivalent(event)) return true;
  return false;
}

void View::rightMouseDown(const Event& event) {
  if (QMenu* menu = menuForEvent(event)) {
    menu->popup(mapToGlobal(transformToWidget().map(event.locationInView(this))).toPoint());
    return;
  }
  Responder::rightMouseDown(event);
}

void View::setAcceptsTextInput(bool accepts) { setAttribute(Qt::WA_InputMethodEnabled, accepts); }

bool View::acceptsTextInput() const { return testAttribute(Qt::WA_InputMethodEnabled); }

void View::inputMethod(QInputMethodEvent& event) {
  if (!event.commitString().isEmpty()) insertText(event.commitString());
}

void View::inputMethodEvent(QInputMethodEvent* event) {
  inputMethod(*event);
  event->accept();
}

// --- tracking areas and cursor rectangles ---------------------------------------------------

quint64 View::addTrackingArea(const QRectF& rect, unsigned options, const QVariant& userInfo) {
  TrackingArea area;
  area.id = nextTrackingAreaId();
  area.rect = rect;
  area.options = options;
  area.userInfo = userInfo;
  area.inside = options & TrackingOption::AssumeInside;
  trackingAreas_ << area;
  detail::EventRouter::instance()->trackingAreasChanged(this);
  return area.id;
}

void View::removeTrackingArea(quint64 id) {
  trackingAreas_.removeIf([id](const TrackingArea& a) { return a.id == id; });
  detail::EventRouter::instance()->trackingAreasChanged(this);
}

void View::removeAllTrackingAreas() {
  trackingAreas_.clear();
  detail::EventRouter::instance()->trackingAreasChanged(this);
}

void View::addCursorRect(const QRectF& rect, const QCursor& cursor) { cursorRects_ << CursorRect{rect, cursor}; }

void View::discardCursorRects() { cursorRects_.clear(); }

const QCursor* View::cursorAt(const QPointF& point) {
  if (!cursorRectsValid_) {
    cursorRects_.clear();
    resetCursorRects();
    cursorRectsValid_ = true;
  }
  for (auto it = cursorRects_.crbegin(); it != cursorRects_.crend(); ++it)
    if (mouseInRect(point, it->rect)) return &it->cursor;
  return nullptr;
}

// --- Qt events ------------------------------------------------------------------------------

void View::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (applyingGeometry_) return;
  if (parentWidget()) {
    syncFrameFromWidget();
  } else if (QSizeF(size()) != frame_.size()) {
    setFrameSizeInternal(QSizeF(size()));
    for (View* sub : subviews()) sub->applyGeometry();
  }
}

void View::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (!applyingGeometry_ && parentWidget()) syncFrameFromWidget();
}

void View::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  if (!Window::changingFirstResponder() && event->reason() != Qt::ActiveWindowFocusReason &&
      event->reason() != Qt::PopupFocusReason)
    becomeFirstResponder();
}

void View::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  if (!Window::changingFirstResponder() && event->reason() != Qt::ActiveWindowFocusReason &&
      event->reason() != Qt::PopupFocusReason)
    resignFirstResponder();
}

void View::mousePressEvent(QMouseEvent* event) { detail::EventRouter::instance()->deliverDirect(this, event); }
void View::mouseMoveEvent(QMouseEvent* event) { detail::EventRouter::instance()->deliverDirect(this, event); }
void View::mouseReleaseEvent(QMouseEvent* event) { detail::EventRouter::instance()->deliverDirect(this, event); }
void View::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void View::wheelEvent(QWheelEvent* event) { detail::EventRouter::instance()->deliverDirect(this, event); }
void View::keyPressEvent(QKeyEvent* event) { detail::EventRouter::instance()->deliverDirect(this, event); }
void View::keyReleaseEvent(QKeyEvent* event) { detail::EventRouter::instance()->deliverDirect(this, event); }

bool View::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) {
    watchParent();
    if (parentWidget()) applyGeometry();
  }
  return QWidget::event(event);
}

bool View::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedParent_ && event->type() == QEvent::Resize) {
    auto* re = static_cast<QResizeEvent*>(event);
    const QSize old = re->oldSize();
    // A layout places the view itself; the frame follows it (syncFrameFromWidget).
    if (!watchedParent_->layout()) {
      if (old.isValid()) resizeWithOldSuperviewSize(QSizeF(old));
      applyGeometry();
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace platform
