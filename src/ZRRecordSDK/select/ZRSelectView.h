#pragma once
// The content of one display's selection overlay. It darkens the display outside the
// selection and draws the selected rectangle; the mouse chooses: hovering outlines the window
// under the pointer, a click takes it, a drag draws a rectangle, and once a rectangle exists
// its body moves it and its handles resize it. Bounds are the whole display: points, origin
// at its lower left, y up. Main thread.
//
// Where no compositing manager blends translucent windows, the view paints the display's
// still under the darkening, so the overlay looks the same; once recording starts the
// overlay's window leaves the recorded area out of its shape (see ZRSelectViewController).
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <memory>
#include <optional>

#include "flow/ZRRecordStages.h"
#include "platform/graphics/Image.h"
#include "platform/ui/View.h"
#include "select/ZRSelectWindowInfo.h"
#include "select/ZRSelectedItem.h"

class ZRSelectViewDelegate {
 public:
  virtual ~ZRSelectViewDelegate() = default;
  virtual void didConfirmSelection() {}
  virtual void mouseLocationDidUpdate(const QPointF& point, bool needShowMagnifier) {
    (void)point, (void)needShowMagnifier;
  }
  virtual void selectionDidChange() {}
  virtual std::optional<ZRSelectWindowInfo> windowInfoAtPostion(const QPointF& point) {
    (void)point;
    return std::nullopt;
  }
};

class ZRSelectView : public platform::View, public ZRSelectedItemDelegate {
  Q_OBJECT
 public:
  // Gesture states.
  enum : quint64 { kNone = 0, kSelected = 1, kMoving = 2, kCornerResize = 3, kHorizontalResize = 4, kVerticalResize = 5 };

  explicit ZRSelectView(const QRectF& frame);
  ~ZRSelectView() override;

  void setDelegate(ZRSelectViewDelegate* delegate) { delegate_.set(delegate); }

  // Made (empty) on first use.
  ZRSelectedItem* selectedItem();
  QRectF selectedRect() { return selectedItem()->selectedRect(); }

  QColor backgroundMaskColor() const { return backgroundMaskColor_; }
  void setBackgroundMaskColor(const QColor& color);
  // The display's still, painted under the darkening where windows cannot be translucent.
  void setScreenStill(const platform::Image& still) { screenStill_ = still; }
  platform::Image screenStill() const { return screenStill_; }

  quint64 selectedItemType() const { return selectedItemType_; }
  void setSelectedItemType(quint64 type);
  quint64 cursorType() const { return cursorType_; }
  std::optional<ZRSelectWindowInfo> activeWindowInfo() const { return activeWindowInfo_; }
  bool postedSelectBeginNotification() const { return postedSelectBeginNotification_; }
  bool needScreenCapture() const { return needScreenCapture_; }
  void setNeedScreenCapture(bool need);
  bool selectComfirmed() const { return selectComfirmed_; }
  void setSelectComfirmed(bool confirmed);
  bool needDrawControlPoints() const { return needDrawControlPoints_; }
  void setNeedDrawControlPoints(bool need);
  bool needDrawSelectedItem() const { return needDrawSelectedItem_; }
  void setNeedDrawSelectedItem(bool need);
  bool becomeTransparent() const { return becomeTransparent_; }
  void setBecomeTransparent(bool transparent);

  // What a press at the point grabs: the gesture kind, the cursor type and the fixed point;
  // false (kind 1, cursor 0) on a miss.
  bool updateSelectedItemType(quint64* kind, quint64* cursorType, QPointF* fixedPoint, const QPointF& point);
  void handelMouseDraggedWithFixedPoint(const QPointF& fixed, const QPointF& last, const QPointF& dragged);
  void updateActiveWindowInfoAtPosition(const QPointF& point);
  // The cursor type the view wants at the point.
  quint64 cursorTypeAt(const QPointF& point);

  void mouseDown(const platform::Event& event) override;
  void mouseDragged(const platform::Event& event) override;
  void mouseUp(const platform::Event& event) override;
  void mouseMoved(const platform::Event& event) override;
  void mouseEntered(const platform::Event& event) override;
  void mouseExited(const platform::Event& event) override;
  void cursorUpdate(const platform::Event& event) override;
  void updateTrackingAreas() override;
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

  // ZRSelectedItemDelegate
  void selectionDidChange() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setCursorAt(const QPointF& point);
  void reportMouse(const QPointF& point, bool needShowMagnifier);

  ZRWeakDelegate<ZRSelectViewDelegate> delegate_;
  std::unique_ptr<ZRSelectedItem> selectedItem_;
  QColor backgroundMaskColor_;
  platform::Image screenStill_;
  quint64 trackingArea_ = 0;
  quint64 selectedItemType_ = kNone;
  std::optional<ZRSelectWindowInfo> activeWindowInfo_;
  quint64 cursorType_ = 3;
  bool postedSelectBeginNotification_ = false;
  bool needScreenCapture_ = true;
  bool selectComfirmed_ = false;
  bool needDrawControlPoints_ = false;
  bool needDrawSelectedItem_ = true;
  bool becomeTransparent_ = false;

  // The press being tracked.
  bool tracking_ = false;
  bool dragged_ = false;
  QPointF fixedPoint_, lastPoint_, startPoint_;
};
