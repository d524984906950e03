#pragma once
// The window over the edit window while an image is shared as a QR code: a dimmed cover with
// a rounded panel that first shows the upload ring with the share of the bytes sent, then,
// once every byte is out, a turning ring while the store has not answered. Only the store's
// success answer brings the link's QR code with the hint "扫描二维码以在其他设备显示": a code
// shown earlier could lead whoever scans it to nothing. Closing it (its close button, its
// cancel button, or the edit window's calls) ends the share's running state, so a new share
// can start; closed before the code showed, it also stops the upload.
//
// One window at a time, reached through the class methods. Main thread.
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QPointer>
#include <QString>

#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "share/UploadLoadingView.h"

class ImageShareController;
class QRContainerView;

class ShareWaitingWindowController : public QObject, public platform::WindowDelegate, public UploadLoadingViewDelegate {
  Q_OBJECT
 public:
  static constexpr int kContainerWidth = 270;
  static constexpr int kContainerHeight = 300;
  static constexpr int kQRDimension = 200;
  static constexpr uint32_t kQRBackground = 0xffffffff;
  static constexpr uint32_t kQRForeground = 0xff5a5552;  // 0xAABBGGRR: a dark grey

  static ShareWaitingWindowController* sharedInstance();
  static bool exist();
  // Covers parent (its frame of this moment) as a child window in front of it, with the
  // ring at 0 % and the code of text made but hidden.
  static void showInWindow(platform::Window* parent, const QString& text, ImageShareController* shareController);
  static void updateProgress(float progress);
  // The store accepted the image: the code of text shows at once.
  static void showQRCodeWithQRString(const QString& text);
  // Closes the window, which releases the controller; nothing without one.
  static void closeAndRelase();
  static void releaseSharedInstance();
  static void resetSharedInstanceForTesting();

  // A null text is ignored; a new one is drawn.
  void setQrString(const QString& text);
  QString qrString() const { return qrString_; }
  void updateQRImage(const QString& text);
  void showQRViewAnimated(bool animated);

  platform::Window* window() const { return window_.data(); }
  QRContainerView* containerView() const { return containerView_; }
  QLabel* descriptionLabel() const { return descriptionLabel_; }
  QLabel* qrImageView() const { return qrImageView_; }
  QLabel* centerImageView() const { return centerImageView_; }
  QLabel* logoImageView() const { return logoImageView_; }
  UploadLoadingView* loadingView() const { return loadingView_.data(); }
  QPushButton* cancelButton() const { return cancelButton_; }
  // The store's success answer has come.
  bool isConfirmed() const { return confirmed_; }
  ImageShareController* shareController() const { return shareController_.data(); }
  platform::Window* superWindow() const { return superWindow_.data(); }

  // The ring reached 100 %: the code shows.
  void animationDidFinish() override;
  void windowWillClose(platform::Window* window) override;

  ~ShareWaitingWindowController() override;

 private:
  ShareWaitingWindowController();
  void windowDidLoad();
  void initLoadingView();
  void showCode();
  void coverWithoutCompositor(platform::Window* parent);

  QPointer<platform::Window> window_;
  QPointer<QWidget> dimmedPicture_;
  QRContainerView* containerView_ = nullptr;
  QLabel* descriptionLabel_ = nullptr;
  QLabel* qrImageView_ = nullptr;
  QLabel* centerImageView_ = nullptr;
  QLabel* logoImageView_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPointer<UploadLoadingView> loadingView_;
  bool ringFull_ = false;
  bool confirmed_ = false;
  QPointer<ImageShareController> shareController_;
  QPointer<platform::Window> superWindow_;
  QString qrString_;
};
