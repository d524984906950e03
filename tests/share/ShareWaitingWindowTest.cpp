// The share waiting window: the ring and its percentage, the wait for the store's answer once
// every byte is out, the QR code that the answer brings (read back by zbarimg from the
// window's own pixels), and what closing or cancelling it ends.
#include <QApplication>

#include "ShareTestSupport.h"
#include "qrcode/QRJudge.h"
#include "share/ImageShareController.h"
#include "share/QRContainerView.h"
#include "share/ShareWaitingWindowController.h"
#include "support/ManualScheduler.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/WyWindowButton.h"
#include <QPushButton>

using namespace sharetest;

namespace {

const QString kLink = QStringLiteral(
    "http://share.example.test/upload/index.html?image=http://127.0.0.1:8080/qwertyuiopasdfghjklzxcvbnmqwerty.jpg");

class ShareWaitingWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent = new platform::Window(QRectF(100, 100, 800, 600));
    parent->makeKeyAndOrderFront();
  }
  void TearDown() override {
    ShareWaitingWindowController::resetSharedInstanceForTesting();
    delete parent;
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Progress reports hop to the main queue; the ring then moves on the clock.
  void progress(float p) {
    ShareWaitingWindowController::updateProgress(p);
    QCoreApplication::processEvents();
    clock.advance(0.2);
  }

  kavro::testing::ManualScheduler clock;
  platform::Window* parent = nullptr;
};

TEST_F(ShareWaitingWindowTest, TheRingLeadsToTheLinksCode) {
  ShareWaitingWindowController::showInWindow(parent, kLink, nullptr);
  ASSERT_TRUE(ShareWaitingWindowController::exist());
  ShareWaitingWindowController* c = ShareWaitingWindowController::sharedInstance();
  platform::Window* w = c->window();
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->parentWindow(), parent);
  EXPECT_EQ(w->frame(), parent->frame());
  EXPECT_EQ(c->superWindow(), parent);
  EXPECT_EQ(c->qrString(), kLink);
  // The panel is centred; the code is made but hidden behind the ring.
  const QRect panel = c->containerView()->geometry();
  EXPECT_EQ(panel.center(), w->contentView()->rect().center());
  EXPECT_FALSE(c->qrImageView()->isVisible());
  ASSERT_TRUE(c->loadingView());
  EXPECT_TRUE(c->loadingView()->isVisible());

  progress(0.37f);
  EXPECT_EQ(c->loadingView()->percentLabel()->text(), "37%");
  progress(0.999f);
  EXPECT_EQ(c->loadingView()->percentLabel()->text(), "99%");
  EXPECT_FALSE(c->qrImageView()->isVisible());
  EXPECT_TRUE(c->cancelButton()->isVisible());
  progress(1.0f);
  // Every byte is out, but the store has not answered: no code yet, a turning ring instead.
  ASSERT_TRUE(c->loadingView());
  EXPECT_TRUE(c->loadingView()->isWaiting());
  EXPECT_FALSE(c->loadingView()->percentLabel()->isVisible());
  EXPECT_FALSE(c->qrImageView()->isVisible());
  EXPECT_EQ(c->descriptionLabel()->text(), "正在等待服务器确认…");
  EXPECT_TRUE(c->cancelButton()->isVisible());
  EXPECT_NE(qrtest::zbarDecode(w->grab().toImage(), false).exitCode, 0);
  clock.advance(5);
  EXPECT_FALSE(c->qrImageView()->isVisible());

  ShareWaitingWindowController::showQRCodeWithQRString(kLink);
  EXPECT_FALSE(c->loadingView());
  EXPECT_FALSE(c->cancelButton()->isVisible());
  EXPECT_TRUE(c->qrImageView()->isVisible());
  EXPECT_TRUE(c->logoImageView()->isVisible());
  EXPECT_FALSE(c->centerImageView()->isVisible());
  EXPECT_EQ(c->descriptionLabel()->text(), "扫描二维码以在其他设备显示");
  // Later reports change nothing.
  progress(0.5f);
  EXPECT_FALSE(c->loadingView());

  // What the window shows decodes to the link.
  const QImage shot = w->grab().toImage();
  const qrtest::Decoded decoded = qrtest::zbarDecode(shot, false);
  EXPECT_EQ(decoded.exitCode, 0);
  EXPECT_EQ(QString::fromUtf8(decoded.data), kLink);
  // Dark grey modules on white.
  const QImage code = c->qrImageView()->pixmap().toImage();
  EXPECT_EQ(code.size(), QSize(200, 200));
  bool sawModule = false;
  for (int y = 0; y < code.height() && !sawModule; ++y)
    for (int x = 0; x < code.width() && !sawModule; ++x)
      if (code.pixelColor(x, y) == QColor(0x52, 0x55, 0x5a)) sawModule = true;
  EXPECT_TRUE(sawModule);
}

TEST_F(ShareWaitingWindowTest, TheStoresAnswerShowsTheCodeWhateverTheRingShows) {
  // A success before the last progress report: the store has the image, so the code shows.
  ShareWaitingWindowController::showInWindow(parent, kLink, nullptr);
  ShareWaitingWindowController* c = ShareWaitingWindowController::sharedInstance();
  progress(0.4f);
  ShareWaitingWindowController::showQRCodeWithQRString(kLink);
  EXPECT_FALSE(c->loadingView());
  EXPECT_TRUE(c->qrImageView()->isVisible());
  EXPECT_TRUE(c->isConfirmed());
  // Later reports change nothing.
  progress(1.0f);
  EXPECT_FALSE(c->loadingView());
  EXPECT_TRUE(c->qrImageView()->isVisible());
}

TEST_F(ShareWaitingWindowTest, CancellingBeforeTheAnswerStopsTheUpload) {
  ImageShareController controller;
  controller.setIsRunning(true);
  ShareWaitingWindowController::showInWindow(parent, kLink, &controller);
  progress(1.0f);
  ShareWaitingWindowController::sharedInstance()->cancelButton()->click();
  EXPECT_FALSE(ShareWaitingWindowController::exist());
  EXPECT_FALSE(controller.isRunning());
}

TEST_F(ShareWaitingWindowTest, ClosingEndsTheSharesRunningStateAndReleasesTheWindow) {
  ImageShareController controller;
  controller.setIsRunning(true);
  bool parentTold = false;
  QObject owner;
  platform::NotificationCenter::defaultCenter()->addObserver(
      &owner, platform::WindowDidBecomeKeyNotification,
      [&](const platform::Notification& n) { parentTold |= n.object.value<QObject*>() == parent; });
  ShareWaitingWindowController::showInWindow(parent, kLink, &controller);
  ShareWaitingWindowController::sharedInstance()->containerView()->closeButton()->click();
  EXPECT_FALSE(ShareWaitingWindowController::exist());
  EXPECT_FALSE(controller.isRunning());
  EXPECT_TRUE(parentTold);
  platform::NotificationCenter::defaultCenter()->removeObservers(&owner);
  // Calls after the close do nothing.
  ShareWaitingWindowController::updateProgress(0.5f);
  ShareWaitingWindowController::showQRCodeWithQRString(kLink);
  ShareWaitingWindowController::closeAndRelase();
  EXPECT_FALSE(ShareWaitingWindowController::exist());
}

TEST_F(ShareWaitingWindowTest, TheSameLinkIsDrawnOnce) {
  ShareWaitingWindowController::showInWindow(parent, kLink, nullptr);
  ShareWaitingWindowController* c = ShareWaitingWindowController::sharedInstance();
  const qint64 first = c->qrImageView()->pixmap().cacheKey();
  ShareWaitingWindowController::showQRCodeWithQRString(kLink);
  EXPECT_EQ(c->qrImageView()->pixmap().cacheKey(), first);
  ShareWaitingWindowController::showQRCodeWithQRString(QString());
  EXPECT_EQ(c->qrString(), kLink);
  ShareWaitingWindowController::showQRCodeWithQRString(kLink + "x");
  EXPECT_NE(c->qrImageView()->pixmap().cacheKey(), first);
}

}  // namespace
