// The launch offer's pop-up: its timers, the press that installs, the progress bar and the
// check mark, on a manual clock.
#include <QFontMetrics>
#include <QMovie>

#include "StickerFixture.h"
#include "stickers/SPPopWindowController.h"
#include "support/ManualScheduler.h"

namespace stickertest {
namespace {

// Opens the pop-up for one sticker pack and steps it through its deadlines, with a test server
// answering for the image and the archive. SetUp registers the image and fills model_, show()
// hands the model's address to the controller, and the tests read the state back through the
// controller's widgets. The timers follow clock_.advance() while network replies need the real
// event loop, so waits that depend on both advance the clock inside qWaitFor. The last two tests
// drive a bare ProgressBarView.
class SPPopWindowTest : public StickerTest {
 protected:
  void SetUp() override {
    StickerTest::SetUp();
    QFile gif(kavro::testing::sourceDir() + "/stickers/fixtures/pop.gif");
    ASSERT_TRUE(gif.open(QIODevice::ReadOnly));
    // The request path is made from md5OfPopImage, so the file name here and the value below must
    // agree.
    server_.answer("/stickers/pop/popp1.gif", gif.readAll());
    model_.productId = "p1";
    model_.name = "Cats and dogs";
    model_.md5OfPopImage = "popp1";
    model_.md5OfZip = "zipp1";
  }
  void TearDown() override {
    SPPopWindowController::showWithSticerModel(nullptr);
    // Objects given to deleteLater() wait for the event loop; flushing them here destroys them
    // while the fixture is still up.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    StickerTest::TearDown();
  }

  SPPopWindowController* show() {
    SPPopWindowController::showWithSticerModel(&model_);
    return SPPopWindowController::current();
  }
  int archiveRequests() const { return server_.count("/stickers/item/p1.zip"); }
  // Flushes pending deletions first, so a destroyed window has already cleared the QPointer. A
  // window that is merely hidden counts as gone too, but current() must be null either way.
  bool gone(const QPointer<QWidget>& window) {
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !SPPopWindowController::current() && (!window || !window->isVisible());
  }

  kavro::testing::ManualScheduler clock_;
  StickerListModel model_;
};

TEST_F(SPPopWindowTest, UntouchedOfferShowsThePackAndClosesAfterTenSeconds) {
  SPPopWindowController* c = show();
  ASSERT_NE(c, nullptr);
  QPointer<QWidget> window = c->window();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->size(), QSize(266, 100));
  EXPECT_EQ(c->titleLabel()->text(), model_.name);
  // The name is set as large as still fits the label.
  const QFontMetrics metrics(c->titleLabel()->font());
  EXPECT_LE(metrics.horizontalAdvance(model_.name), c->titleLabel()->width() - 2);
  EXPECT_LE(metrics.height(), c->titleLabel()->height() - 2);
  // A tiny font would pass both limits above, so the size needs a floor as well.
  EXPECT_GT(c->titleLabel()->font().pixelSize(), 10);
  EXPECT_FALSE(c->checkImage()->isVisible());
  EXPECT_EQ(c->downloadButton()->imageName(), "spdownload_normal");
  // The pop-up image plays.
  ASSERT_TRUE(QTest::qWaitFor([&] { return c->iconImageView()->movie() != nullptr; }, 10000));
  EXPECT_EQ(c->iconImageView()->movie()->frameCount(), 2);

  clock_.advance(9.9);
  EXPECT_EQ(SPPopWindowController::current(), c);
  clock_.advance(0.2);
  EXPECT_TRUE(gone(window));
  EXPECT_EQ(archiveRequests(), 0);
}

TEST_F(SPPopWindowTest, APressInstallsThePackThenShowsTheCheckAndClosesThreeSecondsLater) {
  serveArchive("p1", makeZip(packEntries("p1")));
  SPPopWindowController* c = show();
  ASSERT_NE(c, nullptr);
  QPointer<QWidget> window = c->window();
  // The press comes 0.1 s before the offer would close, so a close timer left running would fire
  // within the first steps of the wait below.
  clock_.advance(9.9);
  QTest::mouseClick(c->downloadButton(), Qt::LeftButton);
  EXPECT_FALSE(c->hasBeforeDownloadTimer());
  ASSERT_NE(c->progressView(), nullptr);
  EXPECT_FALSE(c->downloadButton()->isVisible());
  EXPECT_EQ(c->progressView()->geometry(), QRect(144, 71, 94, 4));
  // The bar runs to its end; only then, with the pack in place, the check mark shows.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        clock_.advance(0.05);
        return c->checkImage()->isVisible();
      },
      30000));
  EXPECT_EQ(SPPopWindowController::current(), c);  // the 10-second close was cancelled
  EXPECT_EQ(c->progressView(), nullptr);
  EXPECT_EQ(c->downloadButton()->imageName(), "spdownload_disabled");
  EXPECT_FALSE(c->downloadButton()->isEnabled());
  EXPECT_EQ(Setting::sharedInstance()->stickerIdArray(), QStringList{"p1"});
  EXPECT_EQ(manager()->stickersWithProductID("p1").size(), 2);
  EXPECT_EQ(archiveRequests(), 1);
  // The check may have appeared up to one 0.05 s step before it was seen, so this reaches 2.95 s
  // at most and the next advance 3.1 s at least.
  clock_.advance(2.9);
  EXPECT_EQ(SPPopWindowController::current(), c);
  clock_.advance(0.2);
  EXPECT_TRUE(gone(window));
}

TEST_F(SPPopWindowTest, AFailedInstallSaysWhyAndKeepsTheOfferForAnotherTry) {
  // The case without an archive has to run before any is served. The second archive holds the
  // pack's entries besides the extra one, so it is the "../" path that gets it refused.
  const struct {
    const char* what;
    QByteArray archive;  // empty: the server has none
    QString failure;
  } cases[] = {{"no archive", {}, "下载失败：服务器上没有这个贴纸包"},
               {"hostile archive", makeZip(QList<ZipEntry>{ZipEntry("../evil", "x")} + packEntries("p1")),
                "下载失败：贴纸包已损坏或不安全"}};
  for (const auto& k : cases) {
    if (!k.archive.isEmpty()) serveArchive("p1", k.archive);
    SPPopWindowController* c = show();
    ASSERT_NE(c, nullptr);
    QPointer<QWidget> window = c->window();
    QTest::mouseClick(c->downloadButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          clock_.advance(0.05);
          return c->failureLabel()->isVisible();
        },
        30000))
        << k.what;
    EXPECT_EQ(c->failureLabel()->toolTip(), k.failure) << k.what;
    EXPECT_FALSE(c->checkImage()->isVisible()) << k.what;
    EXPECT_FALSE(c->progressView()) << k.what;
    EXPECT_TRUE(c->downloadButton()->isVisible()) << k.what;
    EXPECT_TRUE(Setting::sharedInstance()->stickerIdArray().isEmpty()) << k.what;
    // The offer stays for its usual time, then goes untouched.
    clock_.advance(9.5);
    EXPECT_FALSE(gone(window)) << k.what;
    // Brings the time since the failure to at least 10.1 s, just past the ten seconds an untouched
    // offer gets.
    clock_.advance(0.6);
    EXPECT_TRUE(gone(window)) << k.what;
  }
  // Another try, with the archive now in place, installs the pack.
  serveArchive("p1", makeZip(packEntries("p1")));
  SPPopWindowController* c = show();
  ASSERT_NE(c, nullptr);
  QTest::mouseClick(c->downloadButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        clock_.advance(0.05);
        return c->checkImage()->isVisible();
      },
      30000));
  EXPECT_FALSE(c->failureLabel()->isVisible());
}

struct CountingDelegate : ProgressBarViewDelegate {
  int finished = 0;
  void animationDidFinish() override { ++finished; }
};

TEST_F(SPPopWindowTest, ProgressBarMovesFromTheLastValueAndTellsOnlyAtTheEnd) {
  ProgressBarView bar;
  CountingDelegate delegate;
  bar.setDelegate(&delegate);
  bar.resize(94, 4);
  // The second move is expected to start from 0.5, the value last set, though the clock has not
  // moved since this call.
  bar.setProgress(0.5, true);
  bar.setProgress(1.0, true);  // cuts the first move short: no word from it
  EXPECT_EQ(delegate.finished, 0);
  clock_.advance(0.25);
  EXPECT_GT(bar.shownProgress(), 0.5);
  EXPECT_LT(bar.shownProgress(), 1.0);
  clock_.advance(0.2);
  EXPECT_EQ(delegate.finished, 0);
  // 0.45 s is too early and 0.52 s is past the end, which brackets the length of one move.
  clock_.advance(0.07);
  EXPECT_EQ(delegate.finished, 1);
  EXPECT_DOUBLE_EQ(bar.shownProgress(), 1.0);
  // A move that ends short of 100 % tells nothing; values are clamped.
  bar.setProgress(-3);
  EXPECT_DOUBLE_EQ(bar.progress(), 0.0);
  bar.setProgress(0.3, true);
  clock_.advance(1);
  EXPECT_EQ(delegate.finished, 1);
}

TEST_F(SPPopWindowTest, ProgressBarDrawsADotAtZeroAndFillsToTheValue) {
  ProgressBarView bar;
  bar.resize(94, 4);
  bar.setBackgroundColor(QColor("#232433"));
  bar.setTrackColor(QColor("#fc529d"));
  // Reads row 2 of the 4-pixel height. Half of 94 is 47, so at 0.5 x = 40 lies in the filled part
  // and x = 52 past it, each a few pixels clear of the edge.
  const auto pixel = [&](int x) { return bar.grab().toImage().pixelColor(x, 2).name(); };
  bar.setProgress(0);
  EXPECT_EQ(pixel(2), "#fc529d");
  EXPECT_EQ(pixel(20), "#232433");
  bar.setProgress(0.5);
  EXPECT_EQ(pixel(40), "#fc529d");
  EXPECT_EQ(pixel(52), "#232433");
}

}  // namespace
}  // namespace stickertest
