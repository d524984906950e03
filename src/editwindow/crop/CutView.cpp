#include "editwindow/crop/CutView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextEdit>
#include <QLineEdit>
#include <cmath>

#include "editor/canvas/Cursor.h"
#include "platform/graphics/Drawing.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/KeyCodes.h"
#include "platform/ui/Window.h"

namespace {
constexpr quint16 kKeyEscape = 53;
constexpr quint16 kKeyReturn = 36;

QRectF spanned(const QPointF& a, const QPointF& b) {
  return QRectF(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()), std::abs(a.y() - b.y()));
}

// Edges may touch.
bool lies(const QRectF& inner, const QRectF& outer) {
  return inner.left() >= outer.left() && inner.right() <= outer.right() && inner.top() >= outer.top() &&
         inner.bottom() <= outer.bottom();
}
}  // namespace

CutView::CutView(const QRectF& frame) : View(frame) {
  cutItem_ = EditableItem::create<CutItem>(QPointF(frame.width() / 2, frame.height() / 2), frame.size());
  updateTrackingAreas();
  // The handler holds the overlay only weakly: it is removed before the overlay goes.
  QPointer<CutView> self(this);
  localEventMonitor_ = platform::EventMonitor::addLocalMonitor(platform::EventMaskBit::KeyDown,
                                                                [self](const platform::Event& e) {
                                                                  if (!self) return true;
                                                                  if (e.keyCode() == kKeyEscape)
                                                                    self->cancelCut();
                                                                  else if (e.keyCode() == kKeyReturn)
                                                                    self->endCut();
                                                                  return true;
                                                                });
}

CutView::~CutView() {
  delegate_.set(nullptr);
  removeAllTrackingAreas();
  removeEventMonitor();
}

QRectF CutView::cutRect() const {
  const QSizeF s = cutItem_->size();
  const QPointF c = cutItem_->center();
  return QRectF(c.x() - s.width() / 2, c.y() - s.height() / 2, s.width(), s.height());
}

void CutView::setCutRect(const QRectF& r) {
  cutItem_->setResizeFixedPoint(r.topLeft());
  cutItem_->setResizeChangePoint(r.topLeft() + QPointF(r.width(), r.height()));
  cutItem_->resize();
  setNeedsDisplay();
  if (maxCutRect_.isNull()) maxCutRect_ = bounds();
  if (CutViewDelegate* d = delegate_.get()) d->onCutSizeChanged(cutItem_->size());
}

void CutView::updateMaxCutRect(const QRectF& m) {
  setCutRect(cutRect().translated(m.topLeft() - maxCutRect_.topLeft()));
  maxCutRect_ = m;
}

void CutView::endCut() {
  removeEventMonitor();
  if (CutViewDelegate* d = delegate_.get()) d->onEndCut();
}

void CutView::cancelCut() {
  removeEventMonitor();
  if (CutViewDelegate* d = delegate_.get()) d->onCancelCut();
}

void CutView::removeEventMonitor() {
  if (!localEventMonitor_) return;
  platform::EventMonitor::removeMonitor(localEventMonitor_);
  localEventMonitor_ = 0;
}

void CutView::updateTrackingAreas() {
  removeAllTrackingAreas();
  addTrackingArea(bounds(), platform::TrackingOption::MouseMoved | platform::TrackingOption::ActiveWhenFirstResponder);
}

// --- pointer ------------------------------------------------------------------------------------------------

quint64 CutView::resizeCursorStyleOfDirection(const QPointF& delta) {
  double degrees = std::atan2(delta.y(), delta.x()) * 180 / M_PI;
  // Sectors (c - 22.5, c + 22.5] around c = 0, 45, ..., 315; opposite ones alike.
  int sector = int(std::ceil((degrees - 22.5) / 45.0));
  sector = ((sector % 8) + 8) % 8;
  return CursorStyleResize0 + quint64(sector % 4);
}

void CutView::mouseMoved(const platform::Event& event) {
  const QPointF p = convertPoint(event.locationInWindow(), nullptr);
  if (!platform::pointInRect(p, bounds())) return;
  const QPointF q = cutItem_->convertPointIn(p);
  quint64 style = CursorStyleNormal;
  if (cutItem_->supportResize() && cutItem_->mouseHitResizeDots(q, nullptr, nullptr, nullptr, nullptr))
    style = resizeCursorStyleOfDirection(p - cutItem_->center());
  else if (cutItem_->supportMove() && cutItem_->mouseHitGraph(q))
    style = CursorStyleMove;
  Cursor::sharedInstance()->setCursorStyle(style);
}

void CutView::mouseDown(const platform::Event& event) {
  if (event.clickCount() == 2) {
    endCut();
    return;
  }
  const QPointF p = convertPoint(event.locationInWindow(), nullptr);
  const QPointF q = cutItem_->convertPointIn(p);
  QPointF fixed, change, drag;
  CutResizeType type = CutResizeTypeCorner;
  if (cutItem_->supportResize() && cutItem_->mouseHitResizeDots(q, &fixed, &change, &drag, &type)) {
    cutItem_->setEditType(EditTypeResize);
    cutItem_->setResizeFixedPoint(fixed);
    cutItem_->setResizeChangePoint(change);
    cutItem_->setResizeType(type);
    lastDragPoint_ = p;
  } else if (cutItem_->supportMove() && cutItem_->mouseHitGraph(q)) {
    cutItem_->setEditType(EditTypeMove);
    lastDragPoint_ = p;
  }
}

void CutView::mouseDragged(const platform::Event& event) {
  const QPointF p = convertPoint(event.locationInWindow(), nullptr);
  if (cutItem_->editType() == EditTypeMove)
    moveDrag(p);
  else if (cutItem_->editType() == EditTypeResize)
    resizeDrag(p);
}

void CutView::moveDrag(const QPointF& p) {
  const QRectF current = cutRect();
  QPointF delta = p - lastDragPoint_;
  const QRectF candidate = current.translated(delta);
  const QRectF& m = maxCutRect_;
  if (!lies(candidate, m)) {
    if (candidate.right() > m.right())
      delta.setX(m.right() - current.right());
    else if (candidate.left() < m.left())
      delta.setX(m.left() - current.left());
    if (candidate.bottom() > m.bottom())  // y up: the top edge
      delta.setY(m.bottom() - current.bottom());
    else if (candidate.top() < m.top())
      delta.setY(m.top() - current.top());
  }
  cutItem_->move(delta);
  setNeedsDisplay();
  lastDragPoint_ = p;
}

void CutView::resizeDrag(const QPointF& p) {
  if (!shouldDrawSize_) {
    shouldDrawSize_ = true;
    setNeedsDisplay();
  }
  const QPointF F = cutItem_->resizeFixedPoint();
  const QPointF C = cutItem_->resizeChangePoint();
  QPointF P = p, D = p;
  if (cutItem_->resizeType() == CutResizeTypeHorizontal) {
    P = QPointF(p.x(), C.y());
    D = QPointF(p.x(), (F.y() + C.y()) / 2);
  } else if (cutItem_->resizeType() == CutResizeTypeVertical) {
    P = QPointF(C.x(), p.y());
    D = QPointF((F.x() + C.x()) / 2, p.y());
  }
  const QRectF& m = maxCutRect_;
  QRectF R = spanned(F, P);
  if (!lies(R, m)) R = R.intersected(m);
  // The minimum size grows the rectangle right and up, never past the image: an image
  // smaller than the minimum is taken whole.
  R.setWidth(std::min(std::max(R.width(), kMinCutSize), m.width()));
  R.setHeight(std::min(std::max(R.height(), kMinCutSize), m.height()));
  if (R.right() > m.right()) R.moveRight(m.right());
  if (R.bottom() > m.bottom()) R.moveBottom(m.bottom());
  if (R.left() < m.left()) R.moveLeft(m.left());
  if (R.top() < m.top()) R.moveTop(m.top());
  cutItem_->resizeToRect(R);
  setNeedsDisplay();
  if (CutViewDelegate* d = delegate_.get()) d->onCutSizeChanged(cutItem_->size());
  cutItem_->setResizeDragPoint(QPointF(std::clamp(D.x(), m.left(), m.right()), std::clamp(D.y(), m.top(), m.bottom())));
  lastDragPoint_ = p;
}

void CutView::mouseUp(const platform::Event&) {
  if (shouldDrawSize_) {
    shouldDrawSize_ = false;
    setNeedsDisplay();
  }
  cutItem_->setEditType(EditTypeNone);
  if (platform::Window* w = window()) {
    QObject* responder = dynamic_cast<QObject*>(w->firstResponder());
    if (qobject_cast<QLineEdit*>(responder) || qobject_cast<QTextEdit*>(responder)) w->makeFirstResponder(this);
  }
}

// --- drawing ----------------------------------------------------------------------------------------------------

QFont CutView::sizeLabelFont() const {
  QFont font(QStringLiteral("Monaco"));
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(12);
  return font;
}

QString CutView::sizeLabelText() const {
  const QSizeF s = cutItem_->size() * imagePointsPerPoint_;
  return QStringLiteral("w:%1\r\nh:%2").arg(std::abs(int(s.width()))).arg(std::abs(int(s.height())));
}

QRectF CutView::sizeLabelRect() const {
  const QFontMetricsF fm(sizeLabelFont());
  const QString text = sizeLabelText();
  const QStringList lines = text.split(QStringLiteral("\r\n"));
  double w = 0;
  for (const QString& line : lines) w = std::max(w, fm.horizontalAdvance(line));
  const double h = fm.height() * lines.size();
  const QPointF D = cutItem_->resizeDragPoint();
  const QPointF F = cutItem_->resizeFixedPoint();
  double x = D.x() >= F.x() ? D.x() + 6 : D.x() - (w + 6);
  double y = D.y() >= F.y() ? D.y() + 4 : D.y() - (h + 4);
  if (cutItem_->resizeType() == CutResizeTypeVertical) x -= w / 2 + 6;
  if (cutItem_->resizeType() == CutResizeTypeHorizontal) y -= h / 2 + 4;
  return QRectF(x, y, w, h);
}

void CutView::drawRect(QPainter& painter, const QRectF& dirtyRect) {
  QPainterPath dim;
  dim.setFillRule(Qt::OddEvenFill);
  dim.addRect(dirtyRect);
  dim.addRect(cutRect());
  painter.fillPath(dim, QColor::fromRgbF(0, 0, 0, 0.5f));
  cutItem_->drawGraph(painter);
  if (cutItem_->supportMove()) cutItem_->drawBorder(painter);
  if (cutItem_->supportResize()) cutItem_->drawResizeDots(painter);
  if (!shouldDrawSize_) return;
  const QRectF r = sizeLabelRect();
  platform::fillRect(painter, QRectF(r.x() - 2, r.y() - 2, r.width() + 4, r.height() + 3), QColor::fromRgbF(0, 0, 0, 0.8f));
  platform::drawText(painter, sizeLabelText().replace(QStringLiteral("\r\n"), QStringLiteral("\n")), r,
                     sizeLabelFont(), Qt::white, Qt::AlignLeft | Qt::AlignTop);
}
