#pragma once
// The crop overlay of the edit window. While the user crops it lies over the zooming scroll
// view, dims everything outside the crop rectangle and lets the user move the rectangle or
// drag one of its eight handles, with the size shown beside the pointer while a handle is
// dragged. The rectangle is a CutItem that the overlay drives and asks to draw; the overlay
// never touches the image. Confirming (double click, Return) and cancelling (Esc) only tell the
// delegate, which reads cutRect(), applies the crop and removes the overlay.
//
// Coordinates are the overlay's own (origin at the lower left, y up), lengths in points.
// Main thread.
#include <QRectF>
#include <QSizeF>
#include <memory>

#include "editwindow/toolstrip/WeakObject.h"
#include "editor/items/CutItem.h"
#include "platform/ui/EventMonitor.h"
#include "platform/ui/View.h"

// Every operation is optional.
class CutViewDelegate {
 public:
  virtual ~CutViewDelegate() = default;
  // The crop rectangle's size in overlay points, after every change of it.
  virtual void onCutSizeChanged(const QSizeF&) {}
  virtual void onBeginCut() {}
  virtual void onEndCut() {}
  virtual void onCancelCut() {}
};

class CutView : public platform::View {
  Q_OBJECT
 public:
  // The smallest width and height a handle drag leaves.
  static constexpr double kMinCutSize = 10;

  // The whole frame starts selected; the key monitor is installed at once.
  explicit CutView(const QRectF& frame);
  ~CutView() override;

  void setDelegate(CutViewDelegate* delegate) { delegate_.set(delegate); }
  CutViewDelegate* delegate() const { return delegate_.get(); }

  QRectF cutRect() const;
  void setCutRect(const QRectF& rect);
  // The rectangle the crop may not leave (the displayed image); empty until set.
  QRectF maxCutRect() const { return maxCutRect_; }
  void setMaxCutRect(const QRectF& rect) { maxCutRect_ = rect; }
  // After a window resize: the crop moves with the image's new place, then the limit follows.
  void updateMaxCutRect(const QRectF& rect);
  // Image points per overlay point, for the size shown while a handle is dragged.
  double imagePointsPerPoint() const { return imagePointsPerPoint_; }
  void setImagePointsPerPoint(double factor) { imagePointsPerPoint_ = factor > 0 ? factor : 1; }

  void endCut();
  void cancelCut();
  void removeEventMonitor();
  bool hasEventMonitor() const { return localEventMonitor_ != 0; }

  CutItem* cutItem() const { return cutItem_.get(); }
  bool shouldDrawSize() const { return shouldDrawSize_; }
  // The text of the size label: "w:<width>\r\nh:<height>" in image points.
  QString sizeLabelText() const;
  // The size label's text origin (lower left) from the drag anchor and the fixed corner.
  QRectF sizeLabelRect() const;
  // The resize cursor for a direction from the rectangle's centre (styles 5 to 8).
  static quint64 resizeCursorStyleOfDirection(const QPointF& delta);

  bool acceptsFirstResponder() const override { return true; }
  void updateTrackingAreas() override;
  void mouseDown(const platform::Event& event) override;
  void mouseDragged(const platform::Event& event) override;
  void mouseUp(const platform::Event& event) override;
  void mouseMoved(const platform::Event& event) override;
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

 private:
  void moveDrag(const QPointF& p);
  void resizeDrag(const QPointF& p);
  QFont sizeLabelFont() const;

  bool shouldDrawSize_ = false;
  WeakObject<CutViewDelegate> delegate_;
  std::shared_ptr<CutItem> cutItem_;
  platform::EventMonitor::Id localEventMonitor_ = 0;
  QPointF lastDragPoint_;
  QRectF maxCutRect_;
  double imagePointsPerPoint_ = 1;
};
