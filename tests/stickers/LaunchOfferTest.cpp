// The whole road at launch: the tray asks the sticker server for a new pack off the main
// thread, offers it under the status icon, and installs it on a press. A server that hangs or
// answers garbage leaves the start responsive and offers nothing.
#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

#include "HostilePdfs.h"
#include "StickerFixture.h"
#include "stickers/ArtRenderer.h"
#include "platform/x11/HotKeyCenter.h"
#include "shell/Tray.h"
#include "stickers/SPPopWindowController.h"

namespace stickertest {
namespace {

class LaunchOfferTest : public StickerTest {
 protected:
  void TearDown() override {
    Tray::resetSharedInstanceForTesting();
    platform::x11::HotKeyCenter::resetSharedCenterForTesting();
    SPPopWindowController::showWithSticerModel(nullptr);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    StickerTest::TearDown();
  }
  qint64 stamp() { return Setting::sharedInstance()->synchronizedUnixTimeStamp(); }
  // What Tray::show() does at launch, with word of the check's end.
  void launch() { Tray::sharedInstance()->showSPPopWindow([this] { checked_ = true; }); }

  bool checked_ = false;
};

TEST_F(LaunchOfferTest, ANewPackIsOfferedUnderTheStatusIconAndInstalledOnAPress) {
  const qint64 later = QDateTime::currentSecsSinceEpoch() + 1000;
  publish(2, QJsonArray{packObject("p7", later)});
  serveArchive("p7", makeZip(packEntries("p7", "p7/")));
  launch();
  ASSERT_TRUE(QTest::qWaitFor([&] { return checked_; }, 20000));
  ASSERT_NE(SPPopWindowController::current(), nullptr);
  SPPopWindowController* c = SPPopWindowController::current();
  EXPECT_TRUE(c->window()->isVisible());
  EXPECT_EQ(c->model().productId, "p7");
  EXPECT_EQ(c->titleLabel()->text(), "Pack p7");
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(screen->availableGeometry().contains(c->window()->frameGeometry()));
  EXPECT_EQ(Setting::sharedInstance()->version(), 2);

  QTest::mouseClick(c->downloadButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return c->checkImage()->isVisible(); }, 30000));
  EXPECT_EQ(manager()->stickersWithProductID("p7").size(), 2);
  EXPECT_TRUE(manager()->hasStickersDownloaded("p7"));
}

// A pop image that is a hostile page: the offer still shows, the start stays responsive, the
// page is refused in the renderer's process, and a later start offering the pack again does
// not fetch it again.
TEST_F(LaunchOfferTest, AHostilePopImageIsRefusedAndNotFetchedAtTheNextStart) {
  const qint64 later = QDateTime::currentSecsSinceEpoch() + 1000;
  publish(2, QJsonArray{packObject("p8", later)});
  server_.answer("/stickers/pop/popp8.gif", nestedFormsPdf());
  // The renderer that ended last is kept for the process: an earlier test's, or this test's in
  // a repeated run, must not be taken for the one that refuses this art.
  const pid_t endedBefore = stickers::art::lastEnded().pid;
  launch();
  ASSERT_TRUE(QTest::qWaitFor([&] { return checked_; }, 20000));
  ASSERT_NE(SPPopWindowController::current(), nullptr);
  EXPECT_TRUE(SPPopWindowController::current()->window()->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.count("/stickers/pop/popp8.gif") == 1; }, 10000));
  // While the renderer works on it, the event loop turns and the offer stays up.
  QElapsedTimer clock;
  clock.start();
  int turns = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++turns; });
  tick.start(50);
  ASSERT_TRUE(QTest::qWaitFor([&] { return stickers::art::lastEnded().pid != endedBefore; }, 15000));
  ASSERT_TRUE(stickers::art::lastEnded().killed);
  std::printf("the hostile pop image was refused after %lld ms; %d turns of a 50 ms timer meanwhile\n",
              qint64(clock.elapsed()), turns);
  EXPECT_GT(turns, clock.elapsed() / 50 / 2);
  EXPECT_NE(SPPopWindowController::current(), nullptr);
  EXPECT_TRUE(SPPopWindowController::current()->iconImageView()->pixmap().isNull());

  // The next start sees a newer list offering the pack again.
  SPPopWindowController::showWithSticerModel(nullptr);
  Tray::resetSharedInstanceForTesting();
  SPManager::resetSharedInstanceForTesting();
  stickers::refused::reloadForTesting();
  publish(3, QJsonArray{packObject("p8", later)});
  checked_ = false;
  launch();
  ASSERT_TRUE(QTest::qWaitFor([&] { return checked_; }, 20000));
  ASSERT_NE(SPPopWindowController::current(), nullptr);
  EXPECT_EQ(SPPopWindowController::current()->model().productId, "p8");
  // The offer asked for its image as it showed; an ask of our own, queued after it, ends
  // without a request too.
  bool done = false, ok = true;
  manager()->downloadPopImageToDiskWithMd5("popp8", nullptr, [&](bool success, const platform::Image&, const QByteArray&) {
    ok = success;
    done = true;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
  EXPECT_FALSE(ok);
  EXPECT_EQ(server_.count("/stickers/pop/popp8.gif"), 1) << "refused art was fetched again";
}

TEST_F(LaunchOfferTest, AHangingServerDoesNotHoldUpTheStart) {
  server_.answer("/stickers/version.json", kavro::testing::TestHttpServer::Answer::hanging());
  launch();
  // The server has not answered, yet the start went on and the event loop turns.
  EXPECT_EQ(stamp(), 0);
  bool turned = false;
  QTimer::singleShot(0, [&] { turned = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return turned; }, 5000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return server_.count("/stickers/version.json") == 1; }, 10000));
  EXPECT_EQ(stamp(), 0);
  EXPECT_FALSE(checked_);
  server_.stop();  // the check then fails, and a failed check records nothing
  ASSERT_TRUE(QTest::qWaitFor([&] { return checked_; }, 30000));
  EXPECT_EQ(stamp(), 0);
  EXPECT_EQ(SPPopWindowController::current(), nullptr);
}

TEST_F(LaunchOfferTest, GarbageFromTheServerOffersNothing) {
  const QByteArray answers[] = {"<html>nope</html>", "{\"version\": {\"x\": 1}}", QByteArray(3000, '\0')};
  for (const QByteArray& body : answers) {
    Setting::sharedInstance()->setSynchronizedUnixTimeStamp(0);
    server_.answer("/stickers/version.json", body);
    checked_ = false;
    launch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return checked_; }, 20000));
    EXPECT_EQ(stamp(), 0);  // a bad reply is no answer: nothing recorded
    EXPECT_EQ(SPPopWindowController::current(), nullptr);
    EXPECT_EQ(Setting::sharedInstance()->version(), 0);
    Tray::resetSharedInstanceForTesting();
  }
}

}  // namespace
}  // namespace stickertest
