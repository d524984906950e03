// The QR share on the real X display: the code the waiting window puts over the edit window is
// read from a screenshot of the screen (ImageMagick) by zbarimg.
#include <QRegularExpression>

#include "ShareTestSupport.h"
#include "editwindow/main/EditWindowFixture.h"
#include "editwindow/main/EditWindowX11Fixture.h"
#include "qrcode/QRJudge.h"
#include "share/ShareWaitingWindowController.h"
#include "support/ScreenJudge.h"

using namespace sharetest;
using kavro::testing::TestHttpServer;

namespace {

class ShareX11Test : public edittest::EditWindowX11Fixture {
 protected:
  void SetUp() override {
    edittest::EditWindowX11Fixture::SetUp();
    ASSERT_TRUE(server.isRunning());
    server.setFallback([](const TestHttpServer::Seen&) {
      return TestHttpServer::Answer(200, storeReply(0), "application/json");
    });
    configure(server.baseUrl(), QStringLiteral("http://share.example.test"));
  }
  void TearDown() override {
    ShareWaitingWindowController::resetSharedInstanceForTesting();
    server.stop();
    platform::services::setForTesting({});
    ZoloManager::resetSharedInstanceForTesting();
    edittest::EditWindowX11Fixture::TearDown();
  }
  TestHttpServer server;
};

TEST_F(ShareX11Test, TheCodeOverTheEditWindowReadsAsTheShareLink) {
  Setting::sharedInstance()->setUploadAlertSuppression(true);
  EditWindowController* c = open(edittest::testImage(QSizeF(500, 360)), "shot.png");
  c->handleShareToQRCode();
  ASSERT_TRUE(spinUntil([&] {
    return ShareWaitingWindowController::exist() &&
           ShareWaitingWindowController::sharedInstance()->qrImageView()->isVisible();
  }));
  ASSERT_EQ(server.requests().size(), 1);
  const QString name = server.requests().first().path.mid(kUploadPrefix.size());
  ASSERT_TRUE(QRegularExpression("^[a-z]{32}\\.jpg$").match(name).hasMatch());
  ShareWaitingWindowController* waiting = ShareWaitingWindowController::sharedInstance();
  EXPECT_TRUE(waiting->window()->isVisible());
  EXPECT_EQ(waiting->window()->parentWindow(), c->window());

  // The screen settles once the window manager has drawn the cover; then the code reads back.
  const QString link = "http://share.example.test/upload/index.html?image=" + server.baseUrl() + "/" + name;
  qrtest::Decoded decoded;
  ASSERT_TRUE(kavro::testing::waitUntil(
      [&] {
        QCoreApplication::processEvents();
        decoded = qrtest::zbarDecode(kavro::testing::stillScreen(), false);
        return decoded.exitCode == 0;
      },
      30000));
  EXPECT_EQ(QString::fromUtf8(decoded.data), link);
}

}  // namespace
