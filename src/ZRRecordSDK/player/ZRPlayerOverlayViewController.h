#pragma once
// The control strip along the bottom of the player, 64 points high: play/pause, the trim
// slider across its top, the current and remaining time, the quality choice in a small
// pop-over, and cancel (discard), finish (MP4 to the clipboard) and save (through a save
// panel). User actions become calls on the player; the player's reports update the controls.
#include <QAbstractButton>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "platform/graphics/Image.h"
#include "player/ZRPlayerViewController.h"
#include "player/ZRStateButton.h"

class ZRPopWindowController;
class ZRTrimSlider;

// A transparent strip: the window's backing shows through.
class ZRPlayerOverlayView : public QWidget {
 public:
  using QWidget::QWidget;
  void setLayoutHandler(std::function<void()> handler) { layoutHandler_ = std::move(handler); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::function<void()> layoutHandler_;
};

// A function button drawn from its normal, hover and pressed images.
class ZRFunctionButton : public QAbstractButton {
 public:
  ZRFunctionButton(const QString& imagePrefix, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  platform::Image normal_, hover_, on_;
  bool hovering_ = false;
};

class ZRPlayerOverlayViewController : public QObject, public ZRTransport {
 public:
  ZRPlayerOverlayViewController();
  // Stops the player it drives.
  ~ZRPlayerOverlayViewController() override;

  ZRPlayerOverlayView* view() const { return view_; }
  ZRTransportDelegate* delegate() const;
  void setDelegate(ZRTransportDelegate* delegate);

  ZRStateButton* playButton() const { return playButton_; }
  QAbstractButton* cancelButton() const { return cancelButton_; }
  QAbstractButton* finishButton() const { return finishButton_; }
  QAbstractButton* saveButton() const { return saveButton_; }
  ZRTrimSlider* playerSlider() const { return playerSlider_; }
  QLabel* currentTimeLabel() const { return currentTimeLabel_; }
  QLabel* remainingTimeLabel() const { return remainingTimeLabel_; }
  ZRQualityStateButton* qualityButton() const { return qualityButton_; }
  ZRPopWindowController* qualityPopoverController() const { return qualityPopoverController_.get(); }
  QWidget* qualityPopoverView() const { return qualityPopoverView_; }
  ZRPopoverQualityStateButton* popoverHighQualityButton() const { return popoverHighQualityButton_; }
  ZRPopoverQualityStateButton* popoverStandardQualityButton() const { return popoverStandardQualityButton_; }

  // ZRTransport
  void setCurrentTime(double seconds) override;
  void setTrimSliderMinTime(double minTime, double maxTime) override;
  void playbackComplete() override;
  void refreshStatus() override;

  // Actions.
  void playBack(ZRStateButton* sender);
  void qualityControl(QWidget* sender);
  void popoverHighQualityAction(ZRStateButton* sender);
  void popoverStandardQualityAction(ZRStateButton* sender);
  void cancelTrim();
  void finishTrim();
  void saveTrim();
  void lowerChanged(ZRTrimSlider* slider);
  void upperChanged(ZRTrimSlider* slider);
  void selectedChanged(ZRTrimSlider* slider);
  void stopPlay();
  void updateTimeLabel();

 private:
  void setPlayStatus(bool status);
  void layoutControls();

  QPointer<QObject> delegateObject_;
  ZRTransportDelegate* delegate_ = nullptr;
  QPointer<ZRPlayerOverlayView> view_;
  ZRStateButton* playButton_ = nullptr;
  ZRFunctionButton* cancelButton_ = nullptr;
  ZRFunctionButton* finishButton_ = nullptr;
  ZRFunctionButton* saveButton_ = nullptr;
  ZRTrimSlider* playerSlider_ = nullptr;
  QLabel* currentTimeLabel_ = nullptr;
  QLabel* remainingTimeLabel_ = nullptr;
  ZRQualityStateButton* qualityButton_ = nullptr;
  std::unique_ptr<ZRPopWindowController> qualityPopoverController_;
  QPointer<QWidget> qualityPopoverView_;
  ZRPopoverQualityStateButton* popoverHighQualityButton_ = nullptr;
  ZRPopoverQualityStateButton* popoverStandardQualityButton_ = nullptr;
};
