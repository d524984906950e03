#pragma once
// Shows a view in a borderless floating window that hangs from an anchor point (screen
// coordinates, y up) and closes when the user clicks elsewhere. It grows out of the anchor
// when first shown. The owner draws the content; no arrow is drawn here.
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include "platform/ui/EventMonitor.h"

class ZRPopWindowController : public QObject {
 public:
  ZRPopWindowController();
  ~ZRPopWindowController() override;

  // 0: the window hangs below the anchor (its top edge on it); else it stands above it.
  quint64 arrowDirection() const { return arrowDirection_; }
  void setArrowDirection(quint64 direction) { arrowDirection_ = direction; }
  // Clicks on this view leave the pop-up open (its owner decides).
  QWidget* superView() const { return superView_; }
  void setSuperView(QWidget* view) { superView_ = view; }
  QWidget* contentView() const { return contentView_; }
  // The controller keeps the view between openings.
  void setContentView(QWidget* view);

  QPointF arrowPosition() const { return arrowPosition_; }
  void setArrowPosition(const QPointF& point);
  // With display: opens (outside-click tracking and the opening animation) when closed, and
  // brings the window front in any case.
  void setArrowPosition(const QPointF& point, bool display);
  QPointF originForArrowPosition(const QPointF& point, const QSizeF& windowSize) const;
  // Closes an open pop-up; nothing when closed.
  void cancelTracking();

  QWidget* window() const { return window_; }
  bool isOpen() const { return window_ && window_->isVisible(); }
  // The window's frame in screen coordinates.
  QRectF windowFrame() const { return frame_; }
  bool isTrackingMouseDowns() const { return localMonitor_ != 0; }

  void registerMouseDownEventMonitor();
  void unregisterMouseDownEventMonitor();
  void startPopAnimation();

 private:
  void setWindowFrame(const QRectF& screenFrame);

  quint64 arrowDirection_ = 0;
  QPointer<QWidget> superView_;
  QPointer<QWidget> contentView_;
  QPointer<QWidget> window_;
  QPointF arrowPosition_;
  QRectF frame_;
  platform::EventMonitor::Id localMonitor_ = 0;
  QMetaObject::Connection applicationState_;
};
