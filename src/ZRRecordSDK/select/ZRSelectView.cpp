/*
 * Turns mouse events into a selected rectangle and paints it over the darkened display. mouseDown
 * decides which gesture a press starts, mouseDragged reshapes the rectangle, and mouseUp settles
 * it and tells the delegate. They share selectedItemType_, where kNone means nothing is chosen yet
 * and hovering still follows windows, and tracking_, without which drags and releases are ignored.
 * The rectangle itself lives in the selected item, which reports back through selectionDidChange.
 */
#include "select/ZRSelectView.h"

#include <QPainter>
#include <QPainterPath>

#include "ZRRecordSDK/ZRRecordSDK.h"
#include "flow/ZRRecordUtilities.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Drawing.h"
#include "platform/ui/Event.h"
#include "select/ZRCursor.h"
#include "select/ZRSelectTheme.h"

namespace {

// All four values must be zero, so an empty rectangle away from the origin does not count as zero
// here.
bool isZeroRect(const QRectF& r) { return r.x() == 0 && r.y() == 0 && r.width() == 0 && r.height() == 0; }

}  // namespace

// The mask colour is read from the theme once; a later theme change reaches this view only through
// setBackgroundMaskColor.
ZRSelectView::ZRSelectView(const QRectF& frame)
    : View(frame), backgroundMaskColor_(ZRSelectTheme::sharedInstance()->selectedItemBackgroundColor()) {
  updateTrackingAreas();
}

ZRSelectView::~ZRSelectView() {
  // The item was given this view as its delegate, so it goes first, while the view's members still
  // exist.
  selectedItem_.reset();
  removeTrackingArea(trackingArea_);
  ZRCursor::sharedInstance()->restoreSystemCursor();
}

// After setNeedScreenCapture(false) has dropped the item, the next call makes a fresh one with an
// empty rectangle.
ZRSelectedItem* ZRSelectView::selectedItem() {
  if (!selectedItem_) {
    selectedItem_ = std::make_unique<ZRSelectedItem>(QRectF(), this);
    selectedItem_->setDelegate(this);
  }
  return selectedItem_.get();
}

void ZRSelectView::setBackgroundMaskColor(const QColor& color) {
  backgroundMaskColor_ = color;
  setNeedsDisplay();
}

// Leaving kNone turns the handles on; going back to kNone does not turn them off.
void ZRSelectView::setSelectedItemType(quint64 type) {
  selectedItemType_ = type;
  if (type != kNone) setNeedDrawControlPoints(true);
}

// Turning capture off discards the rectangle and ends a press in progress, so its remaining drags
// do nothing. Turning it on again does not bring the rectangle back, and selectedItemType_ is left
// as it was.
void ZRSelectView::setNeedScreenCapture(bool need) {
  if (need == needScreenCapture_) return;
  needScreenCapture_ = need;
  if (!need) {
    if (selectedItem_) selectedItem_->setSelectedRect(QRectF());
    selectedItem_.reset();
    tracking_ = false;
  }
  setNeedsDisplay();
}

void ZRSelectView::setSelectComfirmed(bool confirmed) {
  selectComfirmed_ = confirmed;
  if (confirmed) {
    tracking_ = false;
    setNeedDrawControlPoints(false);
    // Asked for explicitly, because setNeedDrawControlPoints returns early when the handles are
    // already hidden.
    setNeedsDisplay();
  }
}

void ZRSelectView::setNeedDrawControlPoints(bool need) {
  if (need == needDrawControlPoints_) return;
  needDrawControlPoints_ = need;
  setNeedsDisplay();
}

void ZRSelectView::setNeedDrawSelectedItem(bool need) {
  if (need == needDrawSelectedItem_) return;
  needDrawSelectedItem_ = need;
  setNeedsDisplay();
}

void ZRSelectView::setBecomeTransparent(bool transparent) {
  becomeTransparent_ = transparent;
  setNeedsDisplay();
}

void ZRSelectView::selectionDidChange() {
  if (auto* d = delegate_.get()) d->selectionDidChange();
}

void ZRSelectView::reportMouse(const QPointF& point, bool needShowMagnifier) {
  if (auto* d = delegate_.get()) d->mouseLocationDidUpdate(point, needShowMagnifier);
}

// --- hit test and gestures ---------------------------------------------------------------------

bool ZRSelectView::updateSelectedItemType(quint64* kind, quint64* cursorType, QPointF* fixedPoint,
                                          const QPointF& point) {
  ZRSelectedItem* item = selectedItem();
  ZRControlPoint corner;
  QPointF fixed;
  // Each output may be null. Without a fixed point, as for a move or a miss, the caller's value
  // stays untouched.
  auto answer = [&](quint64 k, quint64 c, std::optional<QPointF> f) {
    if (kind) *kind = k;
    if (cursorType) *cursorType = c;
    if (fixedPoint && f) *fixedPoint = *f;
  };
  // The first hit wins: corners, then the edge handles, then the body, so a handle lying over the
  // body still resizes.
  if (item->mouseHitCornerResizeControlPoints(point, &corner)) {
    // Handles 0 and 7 lie on the falling diagonal, 2 and 5 on the rising one.
    const bool falling = corner.type == 0 || corner.type == 7;
    answer(kCornerResize, falling ? 7 : 5, corner.point);
    return true;
  }
  if (item->mouseHitVerticalResizeControlPoints(point, &fixed)) {
    answer(kVerticalResize, 6, fixed);
    return true;
  }
  if (item->mouseHitHorizontalResizeControlPoints(point, &fixed)) {
    answer(kHorizontalResize, 4, fixed);
    return true;
  }
  if (item->mouseHitGraph(point)) {
    answer(kMoving, 1, std::nullopt);
    return true;
  }
  answer(kSelected, 0, std::nullopt);
  return false;
}

void ZRSelectView::handelMouseDraggedWithFixedPoint(const QPointF& fixed, const QPointF& last, const QPointF& q) {
  ZRSelectedItem* item = selectedItem();
  const QRectF r = item->selectedRect();
  QRectF next;
  switch (selectedItemType_) {
    case kNone:
    case kCornerResize:
      next = ZRRecordUtilities::minRectWithFirstPoint(fixed, q);
      break;
    case kMoving:
      // The step since the last event is added to the current rectangle: with last x 50 and
      // pointer x 60, a rectangle at x 100 goes to 110 before fixedRect.
      next = ZRRecordUtilities::fixedRect(r.translated(q - last), bounds());
      break;
    case kHorizontalResize:
      // Only the pointer's x counts. For a rectangle at (10, 20) sized 100 by 50 and a pointer at
      // (150, 33), the second point is (150, 70). The vertical case mirrors this with the
      // pointer's y.
      next = ZRRecordUtilities::minRectWithFirstPoint(fixed, QPointF(q.x(), r.y() + r.height()));
      break;
    case kVerticalResize:
      next = ZRRecordUtilities::minRectWithFirstPoint(fixed, QPointF(r.x() + r.width(), q.y()));
      break;
    default:
      return;
  }
  item->resizeToRect(ZRRecordUtilities::cropRect(next, bounds()));
  reportMouse(q, selectedItemType_ != kMoving);
}

void ZRSelectView::updateActiveWindowInfoAtPosition(const QPointF& point) {
  std::optional<ZRSelectWindowInfo> info;
  if (auto* d = delegate_.get()) info = d->windowInfoAtPostion(point);
  ZRSelectedItem* item = selectedItem();
  // With no window under the point, the previous rectangle and window info stay. The crop below
  // runs either way, since a window may reach past the display.
  if (info) {
    activeWindowInfo_ = info;
    item->setSelectedRect(info->windowFrame);
  }
  item->setSelectedRect(ZRRecordUtilities::cropRect(item->selectedRect(), bounds()));
}

quint64 ZRSelectView::cursorTypeAt(const QPointF& point) {
  if (!needScreenCapture_) return 0;
  // Tested before the confirmed flag, so a view with nothing chosen gives 3 even when confirmed.
  if (selectedItemType_ == kNone) return 3;
  if (selectComfirmed_) return 0;
  quint64 type = 0;
  updateSelectedItemType(nullptr, &type, nullptr, point);
  return type;
}

void ZRSelectView::setCursorAt(const QPointF& point) {
  cursorType_ = cursorTypeAt(point);
  ZRCursor::sharedInstance()->setCursorType(cursorType_);
}

void ZRSelectView::cursorUpdate(const platform::Event& event) { setCursorAt(event.locationInView(this)); }

void ZRSelectView::mouseDown(const platform::Event& event) {
  cursorUpdate(event);
  if (!needScreenCapture_ || selectComfirmed_) return;
  if (!postedSelectBeginNotification_) {
    // Set before posting, so the notification goes out once per view even if an observer leads
    // back here.
    postedSelectBeginNotification_ = true;
    QPointer<ZRSelectView> self(this);
    platform::NotificationCenter::defaultCenter()->post(QString::fromLatin1(ZRNotificationSelectDidBegin),
                                                        QVariant::fromValue<QObject*>(this));
    // An observer may have destroyed the view or turned capture off, so both are checked before
    // members are used further.
    if (!self || !needScreenCapture_) return;
  }
  const QPointF p = event.locationInView(this);
  // The press point anchors a new rectangle; for a resize the hit test below replaces it.
  fixedPoint_ = p;
  if (selectedItemType_ != kNone) {
    quint64 kind = kSelected;
    // A press outside an existing rectangle returns before tracking starts, so it neither moves
    // the rectangle nor begins another.
    if (!updateSelectedItemType(&kind, nullptr, &fixedPoint_, p)) {
      setSelectedItemType(kSelected);
      return;
    }
    setSelectedItemType(kind);
  }
  tracking_ = true;
  dragged_ = false;
  lastPoint_ = p;
}

void ZRSelectView::mouseDragged(const platform::Event& event) {
  if (!tracking_) return;
  const QPointF q = event.locationInView(this);
  if (!dragged_) {
    dragged_ = true;
    startPoint_ = lastPoint_;
  }
  handelMouseDraggedWithFixedPoint(fixedPoint_, lastPoint_, q);
  // Moved on after each step so that moves add up: a press at x 50 dragged to 60 and then 65
  // shifts by 10, then by 5.
  lastPoint_ = q;
}

void ZRSelectView::mouseUp(const platform::Event& event) {
  if (!tracking_) return;
  tracking_ = false;
  // A first press without a drag takes the window under the pointer. After a move or resize the
  // type keeps that gesture's kind until the next press is hit-tested.
  if (selectedItemType_ == kNone) {
    if (!dragged_) updateActiveWindowInfoAtPosition(event.locationInView(this));
    setSelectedItemType(kSelected);
  }
  QPointer<ZRSelectView> self(this);
  if (auto* d = delegate_.get()) d->didConfirmSelection();
  // The delegate may destroy the view while handling the confirmation, hence the guard.
  if (self) cursorUpdate(event);
}

void ZRSelectView::mouseMoved(const platform::Event& event) {
  if (!needScreenCapture_ || selectComfirmed_) return;
  cursorUpdate(event);
  // Once something is chosen, hovering changes only the cursor, not the rectangle.
  if (selectedItemType_ != kNone) return;
  const QPointF p = event.locationInView(this);
  reportMouse(p, true);
  updateActiveWindowInfoAtPosition(p);
}

void ZRSelectView::mouseEntered(const platform::Event& event) {
  View::mouseEntered(event);
  cursorUpdate(event);
}

void ZRSelectView::mouseExited(const platform::Event& event) {
  ZRCursor::sharedInstance()->restoreSystemCursor();
  // Before a choice is made, leaving the display clears the hover outline and reports that no
  // magnifier is needed.
  if (needScreenCapture_ && selectedItemType_ == kNone) {
    selectedItem()->setSelectedRect(QRectF());
    reportMouse(event.locationInView(this), false);
  }
}

void ZRSelectView::updateTrackingAreas() {
  // The area is registered with the bounds of the moment, so the old one is replaced after each
  // resize.
  removeTrackingArea(trackingArea_);
  using namespace platform::TrackingOption;
  trackingArea_ = addTrackingArea(bounds(), MouseEnteredAndExited | MouseMoved | CursorUpdate | ActiveAlways);
}

void ZRSelectView::resizeEvent(QResizeEvent* event) {
  View::resizeEvent(event);
  updateTrackingAreas();
}

// --- drawing -------------------------------------------------------------------------------------

void ZRSelectView::drawRect(QPainter& painter, const QRectF& dirtyRect) {
  // Copy mode overwrites the old pixels including their alpha; blending a transparent colour over
  // them would change nothing.
  platform::fillRect(painter, dirtyRect, Qt::transparent, platform::CompositingOperation::Copy);
  if (!screenStill_.isNull()) platform::drawImageUpright(painter, screenStill_, bounds());
  const QRectF r = selectedItem_ ? selectedItem_->selectedRect() : QRectF();
  QPainterPath mask;
  mask.setFillRule(Qt::OddEvenFill);
  mask.addRect(bounds());
  // Under the odd-even rule the area inside both rectangles stays unfilled, which leaves the
  // selection undarkened. With a zero rectangle the whole view is darkened.
  if (!isZeroRect(r)) mask.addRect(r);
  painter.fillPath(mask, backgroundMaskColor_);
  if (needScreenCapture_ && needDrawSelectedItem_ && selectedItem_) {
    selectedItem_->draw(painter);
    if (needDrawControlPoints_) selectedItem_->drawControlPoints(painter);
  }
  // Done last, so it also clears the still and whatever the item painted inside the rectangle.
  if (becomeTransparent_ && !isZeroRect(r)) platform::fillRect(painter, r, Qt::transparent, platform::CompositingOperation::Copy);
}
