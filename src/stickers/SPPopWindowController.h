#pragma once
// The launch-time offer of one new sticker pack: a small pop-up under the status icon with the
// pack's animated image, its name and a download button. Untouched, it closes after 10 s; a
// press swaps the button for a progress bar and installs the pack, then a check mark shows and
// the pop-up closes 3 s later. A failed download says why under the title and brings the
// button back for another try; untouched, the pop-up then closes after its 10 s again.
#include <QLabel>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "stickers/ProgressBarView.h"
#include "stickers/SPButton.h"
#include "stickers/StickerListModel.h"

class QMovie;

namespace platform {
class Timer;
}

// The pop-up's window: frameless, see-through around its rounded panel, above other windows.
class SPPopWindow : public QWidget {
 public:
  SPPopWindow();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  static QPainterPath panel(QSize size);
};

class SPPopWindowController : public QObject, public ProgressBarViewDelegate {
 public:
  static constexpr int kWidth = 266;
  static constexpr int kHeight = 100;

  static SPPopWindowController* sharedInstance();
  // The controller while an offer is up (or loaded), else null.
  static SPPopWindowController* current();
  // Null releases the controller and shows nothing.
  static void showWithSticerModel(const StickerListModel* model);

  QWidget* window() const { return window_; }
  const StickerListModel& model() const { return model_; }
  void setModel(const StickerListModel& model);

  void startBeforeLoadTimer();
  void startAfterLoadTimer();
  void downloadStickers();
  void updateProgress(double fraction);
  void animationDidFinish() override;
  void releaseWindow();

  QLabel* iconImageView() const { return iconImageView_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* checkImage() const { return checkImage_; }
  QLabel* failureLabel() const { return failureLabel_; }
  SPButton* downloadButton() const { return downloadButton_; }
  ProgressBarView* progressView() const { return progressView_; }
  bool hasBeforeDownloadTimer() const { return beforeDownloadTimer_ != nullptr; }
  bool hasAfterDownloadTimer() const { return afterDownloadTimer_ != nullptr; }

  ~SPPopWindowController() override;

 private:
  SPPopWindowController();
  void windowDidLoad();
  void updateImage();
  void updateTitle();
  void downloadFailed(const QString& failure);
  void showDone();
  // Frames are given y-up within the window, as the layout was drawn.
  static QRect frame(int x, int y, int w, int h) { return QRect(x, kHeight - y - h, w, h); }

  QPointer<SPPopWindow> window_;
  QLabel* iconImageView_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  QLabel* checkImage_ = nullptr;
  QLabel* failureLabel_ = nullptr;
  SPButton* downloadButton_ = nullptr;
  ProgressBarView* progressView_ = nullptr;
  QMovie* movie_ = nullptr;
  std::shared_ptr<platform::Timer> beforeDownloadTimer_;
  std::shared_ptr<platform::Timer> afterDownloadTimer_;
  StickerListModel model_;
  bool installed_ = false;
  bool barFull_ = false;
};
