#pragma once
// The interactive part of the capture overlay: the frozen desktop, the selection, the window
// under the mouse and the size label, and the finished image. Everything is in logic
// coordinates (points, y up, the whole desktop); the overlay's windows, one per display,
// draw their part of it and hand it their mouse events in these coordinates.
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <memory>
#include <optional>

#include "capture/CCompatibleHighQualityImage.h"
#include "capture/CaptureTypes.h"
#include "platform/foundation/WeakDelegate.h"
#include "capture/WindowInfo.h"
#include "capture/WindowSnapshot.h"

class CaptureWindow;
class QPainter;
class ScrollCaptureTipWindowController;

class CaptureView : public QObject, public WindowInfoDelegate {
  Q_OBJECT
 public:
  // Takes the frozen desktop image at once.
  CaptureView(const QRectF& frame, unsigned captureType, CaptureWindow* window = nullptr);
  ~CaptureView() override;

  // Stored weakly; the capture type is read from it.
  void setDelegate(CaptureWindowDelegate* delegate);
  void setWindowSnapshot(std::shared_ptr<WindowSnapshot> snapshot) { windowSnapshot_ = std::move(snapshot); }

  // Starts the interaction; a full-screen capture finishes inside this call.
  void capture();

  // Mouse input in logic points (floored to whole points here).
  void mouseMoved(const QPointF& point);
  void mouseDown(const QPointF& point);
  void mouseDragged(const QPointF& point);
  void mouseUp(const QPointF& point);
  // Esc: stops a running scroll capture and cancels.
  void cancelScrollCapture();
  void cancelCapture();
  // Ends the capture with the reason it cannot go on.
  void endImpossible(const QString& why);
  // Why a scroll capture cannot even start: no accessibility bus to find or scroll an area
  // with (a bus with the desktop's switch off and nobody on it counts as none, since programs
  // join only while the switch is on); empty when it can. Asks the bus: for a worker.
  static QString whyScrollCaptureCannotStart();

  // Draws the part of the overlay inside dirty. The painter maps logic points (y up).
  void drawRect(QPainter& painter, const QRectF& dirty) const;
  // drawRect() in parts, for windows that keep a dimmed copy of their display: the frozen
  // desktop, the part of dirty that shows it undimmed (the selection; null when none), and
  // what goes on top (outline, window image, size label).
  void drawDesktop(QPainter& painter, const QRectF& rect) const;
  QRectF clearPart(const QRectF& dirty) const;
  void drawDecorations(QPainter& painter, const QRectF& dirty) const;
  static QColor dimColor();

  // WindowInfoDelegate: scroll-capture progress, posted as a notification.
  void setCaptureProgress(double progress) override;
  // "ScrollAreaProgressNotification" with {"progress": the value as a float}.
  static void postCaptureProgress(double progress);
  ScrollCaptureTipWindowController* scrollCaptureTip() const { return scrollCaptureTip_.get(); }

  unsigned captureType() const { return captureType_; }
  QRectF selectRect() const { return selectRect_; }
  void setSelectRect(const QRectF& rect);
  QRectF displayFrame() const { return displayFrame_; }
  const CCompatibleHighQualityImage& desktopImage() const { return desktopImage_; }
  std::shared_ptr<WindowInfo> activeWindowInfo() const { return activeWindowInfo_; }
  QString sizeString() const { return sizeString_; }
  QRectF sizeStringRect() const { return sizeStringRect_; }
  bool isMoving() const { return isMoving_; }
  bool isDragging() const { return isDragging_; }
  bool isConvertToWindowCapture() const { return convertToWindowCapture_; }
  bool isScrollCapturing() const { return isScrollCapturing_; }

  // A rectangle with negative sizes made positive by moving its origin.
  static QRectF absRect(const QRectF& rect);
  // Grown by 4 points on every side: what a change of the selection redraws.
  static QRectF addLineWidthToRect(const QRectF& rect);

 private:
  void updateActiveWindow(const QPointF& point);
  void updateScrollArea(const QPointF& point);
  void updateSizeRect();
  void finishCapture();
  // Hands the area under the click to the scroll engine on a worker queue, with the tip.
  void starScrollCapture();
  platform::Image imageInSelectArea() const;
  platform::Image imageInRect(const QRectF& rect) const;
  platform::Image imageFitScaleFactorWithImage(const platform::Image& image) const;
  platform::Image windowImageWithShadowOrSnapshot();
  void onGetFinishImage(const platform::Image& image);
  void clear();
  void setNeedsDisplayInRect(const QRectF& rect);
  void setNeedsDisplay();
  QSizeF sizeOfSizeString(const QString& text) const;

  QPointer<CaptureWindow> window_;
  platform::WeakDelegate<CaptureWindowDelegate> delegate_;
  unsigned captureType_;
  std::shared_ptr<WindowSnapshot> windowSnapshot_;
  CCompatibleHighQualityImage desktopImage_;
  std::shared_ptr<WindowInfo> activeWindowInfo_;
  platform::Image activeWindowImage_, activeWindowImageWithShadow_;
  QRectF frame_;
  QRectF selectRect_;
  QRectF displayFrame_;
  QString sizeString_;
  QRectF sizeStringRect_;
  QFont sizeStringFont_;
  bool isMoving_ = false;
  bool isDragging_ = false;
  bool convertToWindowCapture_ = false;
  bool isScrollCapturing_ = false;
  bool finished_ = false;
  // A hover that came before the window list: looked up when the list arrives.
  std::optional<QPointF> pendingHover_;
  std::unique_ptr<ScrollCaptureTipWindowController> scrollCaptureTip_;
  // Receives the engine's progress on its thread; outlives the view while the engine runs.
  std::shared_ptr<WindowInfoDelegate> progressRelay_;
};
