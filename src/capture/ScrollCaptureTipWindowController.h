#pragma once
// The small window that floats over the scroll area while a scroll capture runs: its progress
// and a close button that cancels the capture. Made per capture by the overlay; it follows the
// "ScrollAreaStartNotification", "ScrollAreaProgressNotification" and
// "ScrollAreaCancelNotification" of the default centre. Views on the main thread only.
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QRectF>
#include <memory>

#include "platform/foundation/NotificationCenter.h"

class WyWindowButton;

class ScrollCaptureTipWindowController : public QObject {
  Q_OBJECT
 public:
  // superFrame: the scroll area, in screen coordinates (y up).
  explicit ScrollCaptureTipWindowController(const QRectF& superFrame);
  ~ScrollCaptureTipWindowController() override;

  QWidget* window() const { return window_.get(); }
  QLabel* label() const { return label_; }
  QProgressBar* progressBar() const { return progressBar_; }
  WyWindowButton* closeButton() const { return closeButton_; }
  QRectF superFrame() const { return superFrame_; }
  // The bar's value from 0 to 1.
  double progressValue() const;

  // The window's frame (screen coordinates) centred on the super frame, keeping its size; a
  // negative origin of the super frame counts as 0.
  static QRectF frameCenteredOn(const QRectF& superFrame, const QSizeF& size);

  void setupCloseButton();
  void scrollCaptureDidStart();
  // Any thread: the views change on the main queue.
  void scrollCaptureProgress(const platform::Notification& n);
  void scrollCaptureDidCancel(const platform::Notification& n);

  static constexpr int kBarSteps = 1000;

 private:
  void windowDidLoad();
  void windowWillClose();
  bool eventFilter(QObject* watched, QEvent* event) override;

  QRectF superFrame_;
  std::unique_ptr<QWidget> window_;
  QPointer<QLabel> label_;
  QPointer<QProgressBar> progressBar_;
  WyWindowButton* closeButton_ = nullptr;  // a child of the window
  bool closed_ = false;
};
