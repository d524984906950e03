// The player with a real recording: loading, exact seeks, playback that stops at the upper
// trim bound, the export sheet's two roads and its cancel, and the agent's window.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <malloc.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QMessageBox>
#include <QTest>

#include "Statistic/ZRStatisticManager.h"
#include "ZRRecordSDK/MediaJudges.h"
#include "export/ZRExportWaitingWindowController.h"
#include "export/ZRImageResize.h"
#include "flow/ZRMovieReader.h"
#include "flow/ZRSwsImage.h"
#include "platform/graphics/PixelBuffer.h"
#include "flow/ZRMovieWriter.h"
#include "flow/ZRRecordSetting.h"
#include "platform/foundation/FilesInUse.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/WorkerPool.h"
#include "platform/ui/Application.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Screen.h"
#include "export/ZRSavePanelAccessoryView.h"
#include "player/ZRPlayer.h"
#include "player/ZRPlayerAgent.h"
#include "player/ZRPlayerOverlayViewController.h"
#include "player/ZRPlayerViewController.h"
#include "player/ZRTrimSlider.h"
#include "support/TestEnvironment.h"
#include "ZRRecordSDK/player/PlayerFixtures.h"
#include "support/OwnMemory.h"
#include "support/RemovedFilesHeld.h"
#include "support/Sanitizers.h"
#include "support/ThreadNames.h"

namespace {

// Frame i's index shows in binary along its top edge: a white block for each bit set.
int indexOfImage(const QImage& image) {
  int index = 0;
  for (int bit = 0; bit < 6; ++bit)
    if (QColor(image.pixel(bit * 16 + 8, 8)).lightness() > 128) index |= 1 << bit;
  return index;
}

// Widths that are not a multiple of the converter's block: every decoded frame is whole and
// right, and (in the child run below, under glibc's heap checks) nothing is written past it.
TEST_F(PlayerTest, FramesOfAnyWidthDecodeWhole) {
  for (const QSize size : {QSize(600, 400), QSize(300, 200), QSize(602, 402)}) {
    const QString path = home.path() + QString("/w%1.mov").arg(size.width());
    {
      ZRMovieWriter writer;
      QString error;
      ASSERT_TRUE(writer.open(path, size.width(), size.height(), kFps, &error)) << error.toStdString();
      for (int i = 0; i < 4; ++i) {
        QImage frame(size, QImage::Format_RGB32);
        frame.fill(colourOfSecond(i % 3));
        ASSERT_TRUE(writer.writeFrame(frame, i, &error));
      }
      ASSERT_TRUE(writer.finish(&error));
    }
    ZRMovieReader reader;
    QString error;
    ASSERT_TRUE(reader.open(path, &error)) << error.toStdString();
    int frames = 0;
    while (const AVFrame* frame = reader.nextFrame(&error)) {
      for (const QSize out : {QSize(), QSize(size.width() / 2 + 1, size.height() / 2 + 1)}) {
        const QImage image = reader.imageOfFrame(frame, out);
        ASSERT_EQ(image.size(), out.isEmpty() ? size : out);
        const QColor want = colourOfSecond(frames % 3);
        for (const QPoint p : {QPoint(0, 0), QPoint(image.width() - 1, image.height() - 1)}) {
          const QColor got = image.pixelColor(p);
          EXPECT_NEAR(got.red(), want.red(), 24) << size.width();
          EXPECT_NEAR(got.blue(), want.blue(), 24) << size.width();
        }
      }
      ++frames;
    }
    EXPECT_EQ(frames, 4) << size.width();
    EXPECT_FALSE(imageresize::convert2Xto1XImage(platform::Image(QImage(size, QImage::Format_RGB32)), 2.0).isNull());
  }
}

TEST(SwsImagePool, BuffersComeBackForTheNextImageAndGoBackToTheSystem) {
  const size_t before = platform::pixelbuffer::mappedBytes();
  const QSize size(1000, 600);
  const auto format = QImage::Format_RGB32;
  {
    auto pool = std::make_shared<ZRSwsImagePool>(2);
    QImage a = pool->image(size, format);
    QImage b = pool->image(size, format);
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(b.isNull());
    EXPECT_GE(platform::pixelbuffer::mappedBytes(), before + 2 * size_t(size.width()) * size.height() * 4);
    const uchar* given = a.constBits();
    a = QImage();
    EXPECT_EQ(pool->unused(), 1u);
    EXPECT_EQ(pool->image(size, format).constBits(), given);
    // Another size: buffers of the old one are not kept.
    QImage c = pool->image(QSize(500, 300), format);
    EXPECT_EQ(pool->unused(), 0u);
    b = QImage();
    EXPECT_EQ(pool->unused(), 0u);
    // An image outliving its pool keeps its pixels.
    pool.reset();
    c.fill(Qt::red);
    EXPECT_EQ(c.pixelColor(499, 299), QColor(Qt::red));
  }
  EXPECT_EQ(platform::pixelbuffer::mappedBytes(), before);
}

TEST_F(PlayerTest, DecodingWritesNothingPastItsImages) {
  // The address sanitizer judges the writes itself; the thread sanitizer's allocator takes no
  // checker and does not look.
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's allocator takes no checker";
#endif
  const QString checker = "/lib/x86_64-linux-gnu/libc_malloc_debug.so.0";
  ASSERT_TRUE(QFile::exists(checker)) << "glibc's malloc debug library (libc6) is needed";
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!kavro::testing::kSanitized) {
    env.insert("LD_PRELOAD", checker);
    env.insert("MALLOC_CHECK_", "3");
  }
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=PlayerTest.FramesOfAnyWidthDecodeWhole"});
  ASSERT_TRUE(child.waitForFinished(120000));
  const QByteArray out = child.readAll();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
}

TEST_F(PlayerTest, SeeksShowTheExactFrame) {
  ZRPlayer player(QUrl::fromLocalFile(movie));
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.status() != ZRPlayer::Status::Unknown; }, 20000));
  ASSERT_EQ(player.status(), ZRPlayer::Status::ReadyToPlay) << player.errorString().toStdString();
  EXPECT_NEAR(player.duration(), kSeconds, 0.06);
  EXPECT_EQ(indexOfImage(player.currentImage()), 0);
  // Back and forth, never snapping to a key frame: the frame on screen at the time.
  for (double t : {1.52, 0.3, 2.94, 0.0, 2.0, 1.0}) {
    bool done = false;
    player.seekToTime(t, [&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000)) << t;
    EXPECT_EQ(indexOfImage(player.currentImage()), int(std::floor(t * kFps + 1e-6))) << t;
    EXPECT_DOUBLE_EQ(player.currentTime(), t);
  }
  // A newer seek cancels the older one's completion.
  int first = 0, second = 0;
  player.seekToTime(0.5, [&] { ++first; });
  player.seekToTime(2.5, [&] { ++second; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return second == 1; }, 20000));
  // Completions come in the order of their seeks: once a later seek's has come, the cancelled
  // one never will.
  bool later = false;
  player.seekToTime(2.5, [&] { later = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return later; }, 20000));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(indexOfImage(player.currentImage()), 50);
}

// While an export runs the player gives its decoder back (its threads and frames: hundreds of
// MiB at 4K) and keeps its picture; resumed, it goes on from there, or from a seek made
// meanwhile, and plays.
TEST_F(PlayerTest, ASuspendedPlayerGivesBackItsDecoderAndGoesOnWhereItStood) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: the decoder has no threads to give back";
  ZRPlayer player(QUrl::fromLocalFile(movie));
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.status() != ZRPlayer::Status::Unknown; }, 20000));
  ASSERT_EQ(player.status(), ZRPlayer::Status::ReadyToPlay) << player.errorString().toStdString();
  bool done = false;
  player.seekToTime(1.52, [&] { done = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
  ASSERT_EQ(indexOfImage(player.currentImage()), 30);
  const int decoding = kavro::testing::threadCount();

  player.setDecodingSuspended(true);
  EXPECT_TRUE(player.decodingSuspended());
  ASSERT_TRUE(QTest::qWaitFor([&] { return kavro::testing::threadCount() <= decoding - 2; }, 10000))
      << "the decoder's threads stay: " << kavro::testing::threadCount() << " of " << decoding;
  // Nothing is decoded meanwhile: a seek waits, and the picture stays.
  bool later = false;
  player.seekToTime(2.5, [&] { later = true; });
  QTest::qWait(300);
  EXPECT_FALSE(later);
  EXPECT_EQ(indexOfImage(player.currentImage()), 30);

  player.setDecodingSuspended(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return later; }, 20000)) << "the seek made while suspended";
  EXPECT_EQ(indexOfImage(player.currentImage()), 50);
  player.setDecodingSuspended(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return kavro::testing::threadCount() <= decoding - 2; }, 10000));
  player.setDecodingSuspended(false);
  player.play();
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.rate() == 0; }, 20000)) << "played to the end";
  EXPECT_EQ(indexOfImage(player.currentImage()), int(kSeconds * kFps) - 1);
}

// A movie gone while the decoder was given back: the last picture stays, nothing breaks.
TEST_F(PlayerTest, AMovieGoneWhileSuspendedLeavesTheLastPicture) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: no threads tell the decoder has gone";
  ZRPlayer player(QUrl::fromLocalFile(movie));
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.status() == ZRPlayer::Status::ReadyToPlay; }, 20000));
  bool done = false;
  player.seekToTime(0, [&] { done = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
  const int decoding = kavro::testing::threadCount();
  player.setDecodingSuspended(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return kavro::testing::threadCount() <= decoding - 2; }, 10000));
  ASSERT_TRUE(QFile::remove(movie));
  player.setDecodingSuspended(false);
  player.seekToTime(2.0);
  player.play();
  QTest::qWait(300);
  EXPECT_EQ(indexOfImage(player.currentImage()), 0);
}

// A shown view has frames converted at the size it shows them: what it paints is the movie's
// frame as an independent decoder and scaler make it, at the picture's place, for the exact
// frame of a seek, again after a resize while paused, and for the frames played after one.
TEST_F(PlayerTest, AShownViewPaintsTheExactFrameConvertedAtItsOwnSize) {
  // Red grows to the right, blue downwards, and a white block moves 40 px a frame.
  const QString path = home.path() + "/big.mov";
  {
    ZRMovieWriter writer;
    QString error;
    ASSERT_TRUE(writer.open(path, 960, 540, 10, &error)) << error.toStdString();
    for (int i = 0; i < 20; ++i) {
      QImage frame(960, 540, QImage::Format_RGB32);
      for (int y = 0; y < 540; ++y)
        for (int x = 0; x < 960; ++x) frame.setPixel(x, y, qRgb(x * 255 / 959, 60, y * 255 / 539));
      QPainter(&frame).fillRect(40 * i, 200, 160, 160, Qt::white);
      ASSERT_TRUE(writer.writeFrame(frame, i, &error));
    }
    ASSERT_TRUE(writer.finish(&error));
  }
  // Frame n as ffmpeg decodes it and ImageMagick scales it.
  const auto judge = [&](int n, QSize size) {
    const QString out = home.path() + QString("/judge-%1-%2.png").arg(n).arg(size.width());
    mediajudges::run("ffmpeg", {"-v", "error", "-y", "-i", path, "-vf", QString("select=eq(n\\,%1)").arg(n),
                                "-frames:v", "1", out});
    mediajudges::run("convert", {out, "-resize", QString("%1x%2!").arg(size.width()).arg(size.height()), out});
    return QImage(out).convertToFormat(QImage::Format_RGB32);
  };
  // Scalers differ a little at the block's edges; a wrong frame, place, size or colour order
  // differs everywhere along the block or the gradients.
  const auto paintsFrame = [&](ZRPlayerView* view, int n) -> ::testing::AssertionResult {
    const QRect target = view->pictureRect();
    const QImage painted = view->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(target);
    const QImage want = judge(n, target.size());
    if (painted.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
    long total = 0, far = 0;
    for (int y = 0; y < want.height(); ++y)
      for (int x = 0; x < want.width(); ++x) {
        const QRgb a = painted.pixel(x, y), b = want.pixel(x, y);
        const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        total += d;
        far += d > 24;
      }
    const double mean = double(total) / (want.width() * want.height());
    const double farShare = double(far) / (want.width() * want.height());
    if (mean < 3 && farShare < 0.01) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "mean difference " << mean << ", " << farShare * 100 << "% of pixels far off";
  };

  ZRPlayerViewController controller;
  controller.setAssetURL(QUrl::fromLocalFile(path));
  ZRPlayer* player = controller.player();
  ZRPlayerView* view = controller.playerView();
  view->resize(500, 400);
  view->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->status() == ZRPlayer::Status::ReadyToPlay; }, 20000));
  EXPECT_EQ(view->pictureRect(), QRect(0, 59, 500, 281));
  bool done = false;
  player->seekToTime(0.55, [&] { done = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
  EXPECT_EQ(player->currentImage().size(), QSize(500, 281));
  EXPECT_TRUE(paintsFrame(view, 5));

  view->resize(400, 400);
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->currentImage().size() == QSize(400, 225); }, 20000));
  EXPECT_EQ(view->pictureRect(), QRect(0, 87, 400, 225));
  EXPECT_DOUBLE_EQ(player->currentTime(), 0.55);
  EXPECT_TRUE(paintsFrame(view, 5));

  QSize shownWhilePlaying;
  player->setFrameHandler([&] {
    shownWhilePlaying = player->currentImage().size();
    view->update();
  });
  player->play();
  view->resize(300, 300);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shownWhilePlaying == QSize(300, 168) || player->rate() == 0; }, 20000));
  EXPECT_EQ(shownWhilePlaying, QSize(300, 168));
}

TEST_F(PlayerTest, PlaysUpToTheUpperBoundThenReturnsToTheLower) {
  Transport transport;
  ZRPlayerViewController controller;
  controller.setTransport(&transport);
  controller.setAssetURL(QUrl::fromLocalFile(movie));
  ASSERT_TRUE(QTest::qWaitFor([&] { return transport.maxTime >= 0; }, 20000));
  EXPECT_EQ(transport.minTime, 0);
  EXPECT_NEAR(transport.maxTime, kSeconds, 0.06);
  ASSERT_FALSE(transport.currentTimes.empty());
  EXPECT_EQ(transport.currentTimes.back(), 0);

  controller.trimLowerToTime(1.0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return transport.completions == 1; }, 20000));
  controller.trimUpperToTime(1.5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return transport.completions == 2; }, 20000));
  EXPECT_EQ(transport.currentTimes.back(), 1.0);
  EXPECT_EQ(indexOfImage(controller.player()->currentImage()), 20);

  transport.currentTimes.clear();
  controller.play();
  ASSERT_TRUE(QTest::qWaitFor([&] { return transport.completions == 3; }, 20000));
  EXPECT_EQ(controller.player()->rate(), 0);
  EXPECT_DOUBLE_EQ(controller.player()->currentTime(), 1.0);
  EXPECT_EQ(indexOfImage(controller.player()->currentImage()), 20);
  // The controls saw the play head move forward, and none of it past the bound before stopping.
  ASSERT_GE(transport.currentTimes.size(), 2u);
  EXPECT_GE(*std::max_element(transport.currentTimes.begin(), transport.currentTimes.end()), 1.5 - 1e-9);

  controller.forceClean();
  EXPECT_FALSE(QFileInfo::exists(movie)) << "closing discards the raw movie";
  EXPECT_GE(transport.refreshes, 1);
}

// The time labels tell where the picture is and what is left of the kept range after every
// seek and trim, paused or after play ended, not only while the movie plays.
TEST_F(PlayerTest, TheTimeLabelsFollowEverySeekAndTrimPausedOrAfterPlay) {
  const QString path = writeMovie("ten.mov", 10.0, 5);  // a frame each 0.2 s
  ZRPlayerOverlayViewController overlay;
  overlay.view()->resize(640, 64);
  ZRPlayerViewController controller;
  controller.setTransport(&overlay);
  overlay.setDelegate(&controller);
  controller.setAssetURL(QUrl::fromLocalFile(path));
  ZRPlayer* player = controller.player();
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->status() != ZRPlayer::Status::Unknown; }, 20000));
  ASSERT_EQ(player->status(), ZRPlayer::Status::ReadyToPlay);
  ASSERT_NEAR(player->duration(), 10.0, 0.01);

  // The user's hand on the bar: a handle dragged, or the bar clicked, to a time.
  ZRTrimSlider* slider = overlay.playerSlider();
  const auto pixels = [&](double seconds) {
    const double travel =
        slider->width() - slider->lowerHandleImageView()->width() - slider->upperHandleImageView()->width();
    return seconds * travel / (slider->maxValue() - slider->minValue());
  };
  const auto dragLower = [&](double t) {
    const double x = slider->lowerHandleCenter().x();
    slider->mouseDownAt(x);
    slider->mouseDraggedTo(x + pixels(t - slider->lowerValue()));
    slider->mouseUp();
  };
  const auto dragUpper = [&](double t) {
    const double x = slider->upperHandleCenter().x();
    slider->mouseDownAt(x);
    slider->mouseDraggedTo(x + pixels(t - slider->upperValue()));
    slider->mouseUp();
  };
  const auto click = [&](double t) {
    slider->mouseDownAt(slider->selectedHandleCenter().x() + pixels(t - slider->selectedValue()));
    slider->mouseUp();
  };
  const auto shown = [&] {
    return QString("%1 / %2, frame %3")
        .arg(overlay.currentTimeLabel()->text(), overlay.remainingTimeLabel()->text())
        .arg(indexOfImage(player->currentImage()))
        .toStdString();
  };
  EXPECT_EQ(shown(), "00:00 / 00:10, frame 0");

  const struct {
    const char* what;
    std::function<void()> act;
    std::string expected;
  } steps[] = {
      {"a click on the bar while paused", [&] { click(7.3); }, "00:07 / 00:03, frame 36"},
      {"the start of the kept range dragged past the play head", [&] { dragLower(2.5); }, "00:02 / 00:08, frame 12"},
      {"the end of the kept range dragged in", [&] { dragUpper(6.5); }, "00:02 / 00:04, frame 12"},
      {"a click on the bar within the range", [&] { click(5.3); }, "00:05 / 00:01, frame 26"},
      {"play to the end of the kept range",
       [&] {
         overlay.playBack(overlay.playButton());
         ASSERT_TRUE(QTest::qWaitFor([&] { return player->rate() != 0; }, 20000));
         ASSERT_TRUE(QTest::qWaitFor([&] { return !overlay.playButton()->status(); }, 20000));
       },
       "00:02 / 00:04, frame 12"},
      {"a click on the bar after play ended", [&] { click(3.5); }, "00:03 / 00:03, frame 17"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    (void)QTest::qWaitFor([&] { return shown() == step.expected; }, 10000);
    EXPECT_EQ(shown(), step.expected);
  }
}

// The player window shows the movie's first frame and the movie's times from the moment it
// appears: never an empty picture, nor times that are not the movie's. The first frame comes
// converted at the size the picture takes, so nothing is converted again as the window shows.
TEST_F(PlayerTest, TheWindowAppearsWithTheFirstFrameAndTheMoviesTimes) {
  const QString path = writeMovie("ten.mov", 10.0, 5);
  ZRPlayerWindowController controller(platform::Screen::mainScreen());
  struct AtShow : QObject {
    std::function<void()> seen;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Show) seen();
      return false;
    }
  } atShow;
  int shows = 0;
  std::string labels;
  QImage picture;
  QSize frameSize;
  atShow.seen = [&] {
    if (shows++) return;
    ZRPlayerOverlayViewController* overlay = controller.overlayViewController();
    labels = (overlay->currentTimeLabel()->text() + " / " + overlay->remainingTimeLabel()->text()).toStdString();
    ZRPlayerView* view = controller.playerViewController()->playerView();
    const QRect target = view->pictureRect();
    if (!target.isEmpty()) picture = view->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(target);
    frameSize = controller.playerViewController()->player()->currentImage().size();
  };
  controller.window()->installEventFilter(&atShow);
  controller.setVideoFileURL(QUrl::fromLocalFile(path));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shows > 0; }, 20000));
  EXPECT_EQ(labels, "00:00 / 00:10");
  ASSERT_FALSE(picture.isNull()) << "the window showed before the movie's size was known";
  EXPECT_EQ(picture.size(), QSize(640, 360));
  EXPECT_EQ(frameSize, picture.size());
  // Frame 0: red, its index blocks along the top edge all black.
  const QColor middle = picture.pixelColor(picture.width() / 2, picture.height() / 2);
  EXPECT_NEAR(middle.red(), 220, 12);
  EXPECT_NEAR(middle.green(), 30, 12);
  EXPECT_NEAR(middle.blue(), 30, 12);
  EXPECT_LT(QColor(picture.pixel(16, 16)).lightness(), 40);
  controller.window()->removeEventFilter(&atShow);
}

TEST_F(PlayerTest, AMovieThatCannotBePlayedSaysSo) {
  QFile junk(home.path() + "/junk.mov");
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write(QByteArray(2048, 'j'));
  junk.close();
  Transport transport;
  ZRPlayerViewController controller;
  controller.setTransport(&transport);
  controller.setAssetURL(QUrl::fromLocalFile(junk.fileName()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.playerView()->message().isEmpty(); }, 20000));
  EXPECT_EQ(controller.playerView()->message(), QString::fromUtf8("这段录像无法播放。"));
  EXPECT_EQ(transport.maxTime, -1);
  controller.play();
  controller.stop();
  EXPECT_EQ(controller.player()->rate(), 0);
}

TEST_F(PlayerTest, ExportSheetSavesToTheChosenFileOnTheMainThread) {
  QString error;
  auto asset = ZRAsset::assetWithURL(QUrl::fromLocalFile(movie), &error);
  ASSERT_TRUE(asset);
  ResultDelegate delegate;
  const QUrl output = QUrl::fromLocalFile(home.path() + "/saved.mov");
  ZRExportWaitingWindowController sheet(asset, false, output, false, {0.5, 2.0}, &delegate);
  int sheetEnds = 0;
  QWidget parent;
  parent.show();
  sheet.beginSheet(&parent, [&](int code) {
    EXPECT_EQ(code, 1);
    ++sheetEnds;
  });
  sheet.startExport();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheetEnds == 1; }, 60000));
  EXPECT_EQ(delegate.calls, 1);
  EXPECT_TRUE(delegate.onMainThread);
  EXPECT_FALSE(delegate.error);
  EXPECT_FALSE(delegate.copy);
  EXPECT_EQ(delegate.path, output.toString());
  EXPECT_TRUE(QFileInfo(output.toLocalFile()).size() > 0);
  EXPECT_DOUBLE_EQ(progressanimation::doubleValue(sheet.indicator()), 1.0);
  EXPECT_FALSE(sheet.window()->isVisible());
}

TEST_F(PlayerTest, ExportSheetPutsAnMp4FromDownloadsOnTheClipboard) {
  QString error;
  auto asset = ZRAsset::assetWithURL(QUrl::fromLocalFile(movie), &error);
  ResultDelegate delegate;
  ZRExportWaitingWindowController sheet(asset, true, QUrl(), false, {0, 1.0}, &delegate);
  int sheetEnds = 0;
  sheet.beginSheet(nullptr, [&](int) { ++sheetEnds; });
  sheet.startExport();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheetEnds == 1; }, 60000));
  ASSERT_EQ(delegate.calls, 1);
  ASSERT_FALSE(delegate.error);
  EXPECT_TRUE(delegate.copy);
  const QFileInfo file(delegate.path);
  EXPECT_EQ(file.absolutePath(), QFileInfo(platform::folders::downloads()).canonicalFilePath());
  EXPECT_TRUE(file.fileName().endsWith("-HD.mp4")) << delegate.path.toStdString();
  EXPECT_GT(file.size(), 0);
  const QList<QUrl> urls = platform::Pasteboard::generalPasteboard()->fileURLs();
  ASSERT_EQ(urls.size(), 1);
  EXPECT_EQ(QFileInfo(urls.first().toLocalFile()).canonicalFilePath(), delegate.path);
}

TEST_F(PlayerTest, CancelledGifExportReportsNothingAndCountsOnce) {
  ZRRecordSetting::sharedInstance()->setPreferredGIFTimescale(0.05f);
  QString error;
  auto asset = ZRAsset::assetWithURL(QUrl::fromLocalFile(movie), &error);
  ResultDelegate delegate;
  const QString output = home.path() + "/cancelled.gif";
  auto sheet = std::make_unique<ZRExportWaitingWindowController>(asset, false, QUrl::fromLocalFile(output), false,
                                                                 ZRTimeRange{0, kSeconds}, &delegate);
  int sheetEnds = 0;
  sheet->beginSheet(nullptr, [&](int) { ++sheetEnds; });
  const quint64 cancels = counter("ZR_Trim_Save_Cancel_Count");
  sheet->startExport();
  sheet->cancleButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheetEnds == 1; }, 20000));
  sheet.reset();  // waits for the export thread
  QApplication::processEvents();
  EXPECT_EQ(delegate.calls, 0);
  EXPECT_EQ(counter("ZR_Trim_Save_Cancel_Count"), cancels + 1);
  EXPECT_FALSE(QFileInfo::exists(output));
  EXPECT_TRUE(QDir(home.path() + "/.local/share/Kavro/Record").entryList(QDir::Files).isEmpty());
}

TEST_F(PlayerTest, AgentOpensOneWindowAndClosingItDropsTheAgentAndTheRawMovie) {
  ZRPlayerAgent* agent = ZRPlayerAgent::sharedInstance();
  agent->playVideoWithURL(QUrl::fromLocalFile(movie), platform::Screen::mainScreen());
  ASSERT_TRUE(QTest::qWaitFor([&] { return agent->playWindowController() != nullptr; }, 5000));
  ZRPlayerWindow* window = agent->playWindowController()->window();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->size(), QSize(640, 524));
  EXPECT_EQ(window->windowTitle(), ZRRecordSetting::sharedInstance()->playWindowTitle());
  ZRPlayerOverlayViewController* overlay = agent->playWindowController()->overlayViewController();
  EXPECT_EQ(overlay->view()->geometry(), QRect(0, 460, 640, 64));
  ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->playerSlider()->maxValue() > 2.9; }, 20000));

  // A second movie reuses the window and deletes the first raw movie.
  const QString second = writeMovie("second.mov");
  agent->playVideoWithURL(QUrl::fromLocalFile(second), platform::Screen::mainScreen());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(movie); }, 5000));
  EXPECT_EQ(agent->playWindowController()->window(), window);

  overlay->cancelTrim();
  QApplication::processEvents();
  EXPECT_EQ(ZRPlayerAgent::existingInstance(), nullptr);
  EXPECT_FALSE(QFileInfo::exists(second));
}

TEST_F(PlayerRoadTest, AFailedExportKeepsThePlayerAndTheRecordingAndSaysWhatFailed) {
  ZRPlayerViewController* controller = open();
  ASSERT_TRUE(controller);
  const quint64 hdMov = counter("ZR_HD_Save_Mov_Count"), trimMov = counter("ZR_Trim_Save_Mov_Count");
  controller->exportToURL(QUrl::fromLocalFile(home.path() + "/no/such/folder/out.mov"), true);
  EXPECT_TRUE(controller->player()->decodingSuspended()) << "the export has the decoder's memory";
  EXPECT_EQ(counter("ZR_HD_Save_Mov_Count"), hdMov + 1);
  EXPECT_EQ(counter("ZR_Trim_Save_Mov_Count"), trimMov + 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.calls.empty(); }, 60000));
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"plain save"});
  ASSERT_TRUE(delegate.error);
  EXPECT_TRUE(delegate.path.isEmpty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller->exportController() && !controller->exportController()->window()->isVisible(); }, 5000));
  QApplication::processEvents();
  EXPECT_TRUE(window && window->isVisible()) << "the player stays";
  EXPECT_TRUE(QFileInfo::exists(movie)) << "and so does the recording";
  auto* message = window->findChild<QMessageBox*>("ZRExportFailure");
  ASSERT_TRUE(message);
  EXPECT_TRUE(message->isVisible());
  // In the user's words: what failed and why; the program's own account behind the details.
  EXPECT_EQ(message->text(), QString::fromUtf8("导出失败，文件没有保存。"));
  EXPECT_EQ(message->informativeText(), QString::fromUtf8("文件夹不存在。"));
  EXPECT_TRUE(message->detailedText().contains("out.mov")) << message->detailedText().toStdString();
  EXPECT_EQ(message->windowTitle(), QString::fromUtf8("卡沃"));
  // And it decodes again: a seek's frame comes.
  EXPECT_FALSE(controller->player()->decodingSuspended());
  bool shown = false;
  controller->player()->seekToTime(1.52, [&] { shown = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown; }, 20000));
}

// Escape hides the export sheet at once, seconds before its end: the player decodes again
// from then, not from the sheet's end.
TEST_F(PlayerRoadTest, AnExportLeftWithEscapeGivesThePlayerItsDecoderAtOnce) {
  ZRPlayerViewController* controller = open();
  ASSERT_TRUE(controller);
  ZRExportWaitingWindowController::setCloseDelaysForTesting(0.01, 30.0);
  controller->exportToURL(QUrl::fromLocalFile(home.path() + "/out.mp4"), true);
  ASSERT_TRUE(controller->player()->decodingSuspended());
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return controller->exportController() && controller->exportController()->window()->isVisible();
  }, 5000));
  QTest::keyClick(controller->exportController()->window(), Qt::Key_Escape);
  EXPECT_FALSE(controller->exportController()->window()->isVisible());
  EXPECT_FALSE(controller->player()->decodingSuspended());
  bool shown = false;
  controller->player()->seekToTime(1.52, [&] { shown = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown; }, 20000));
  EXPECT_TRUE(delegate.calls.empty()) << "a cancelled export reports nothing";
  EXPECT_FALSE(QFileInfo::exists(home.path() + "/out.mp4"));
}

TEST_F(PlayerRoadTest, AFinishedCopyClosesThePlayerAndReportsThroughTheMessengerSession) {
  auto session = std::make_shared<ZRParloSessionInfo>();
  session->appId = 1;
  session->uin = 2;
  session->chatType = 3;
  session->name = "chat";
  ASSERT_TRUE(platform::inuse::mark(movie));  // as a recording's movie is
  ZRPlayerViewController* controller = open(session);
  ASSERT_TRUE(controller);
  controller->trimLowerToTime(1.0);
  controller->trimUpperToTime(2.0);
  controller->trimDidFinishNeedSave(false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.calls.empty(); }, 60000));
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"parlo copy"});
  ASSERT_FALSE(delegate.error) << delegate.error->localizedDescription.toStdString();
  EXPECT_FALSE(delegate.path.endsWith("-HD.mp4")) << "standard quality";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window; }, 5000)) << "the sheet's end closes the player";
  EXPECT_FALSE(QFileInfo::exists(movie));
  // Neither the recording nor the export's temporary keeps its space after its removal.
  EXPECT_EQ(kavro::testing::removedFilesHeld(home.path()), QStringList());
  const QString duration = QString::fromUtf8(mediajudges::run("ffprobe", {"-v", "error", "-show_entries", "format=duration",
                                                                          "-of", "default=nw=1:nk=1", delegate.path}));
  EXPECT_NEAR(duration.trimmed().toDouble(), 1.0, 0.06);
}

// What the player and the export freed goes back to the system once the player has closed: a
// tray program does not keep a recording's worth of memory until it quits. (Each thread heap
// keeps the free space at its top, which only a later free there gives back: not judged.)
TEST_F(PlayerRoadTest, MemoryComesBackOnceThePlayerHasClosed) {
  if (kavro::testing::kSanitized) GTEST_SKIP() << "the sanitizer keeps freed memory on purpose";
  movie = [&] {
    const QString path = home.path() + "/full.mov";
    ZRMovieWriter writer;
    QString error;
    EXPECT_TRUE(writer.open(path, 1920, 1080, 30, &error)) << error.toStdString();
    QImage frame(1920, 1080, QImage::Format_RGB32);
    for (int i = 0; i < 90; ++i) {
      frame.fill(QColor::fromHsv(i * 4 % 360, 200, 200));
      QPainter(&frame).fillRect(i * 20, 0, 100, 1080, Qt::white);
      EXPECT_TRUE(writer.writeFrame(frame, i, &error));
    }
    EXPECT_TRUE(writer.finish(&error));
    return path;
  }();
  const auto residentMiB = [] { return double(kavro::testing::procStatusKiB("VmRSS:")) / 1024; };
  malloc_trim(0);  // what writing the movie left
  const double before = residentMiB();
  ZRPlayerViewController* controller = open();
  ASSERT_TRUE(controller);
  controller->trimDidFinishNeedSave(false, false);  // a copy: its end closes the player
  ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.calls.empty(); }, 120000));
  ASSERT_FALSE(delegate.error) << delegate.error->localizedDescription.toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window && !ZRPlayerAgent::existingInstance(); }, 10000));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(platform::workerpool::waitUntilIdle(std::chrono::seconds(20)));
  const double after = residentMiB();
  // The judge: what libc can still give back now was kept for nothing.
  malloc_trim(0);
  const double trimmed = residentMiB();
  std::printf("resident before the player %.1f MiB, after it closed %.1f MiB, after a trim %.1f MiB\n", before,
              after, trimmed);
  EXPECT_LT(after - trimmed, 8) << "kept " << after - trimmed << " MiB that could go back";
}

// The format choosers a user sees in the dialog: pop-ups that offer "gif".
QList<QComboBox*> formatChoosers(QWidget* panel) {
  QList<QComboBox*> found;
  for (QComboBox* combo : panel->findChildren<QComboBox*>())
    if (combo->isVisibleTo(panel) && combo->findText("gif", Qt::MatchContains) >= 0) found << combo;
  return found;
}

TEST_F(PlayerRoadTest, SavePanelOffersTheRememberedFormatAndSavesThere) {
  ASSERT_TRUE(platform::Application::useProgramLanguageForStockTexts()) << "the toolkit's translations are missing";
  ZRRecordSetting::sharedInstance()->setFileType("gif");
  ZRPlayerViewController* controller = open();
  ASSERT_TRUE(controller);
  controller->trimDidFinishNeedSave(true, true);
  QFileDialog* panel = controller->savePanel();
  ASSERT_TRUE(panel);
  // (The view has no meta-object of its own: look it up by its C++ type.)
  ZRSavePanelAccessoryView* accessory = nullptr;
  for (QWidget* child : panel->findChildren<QWidget*>())
    if (auto* view = dynamic_cast<ZRSavePanelAccessoryView*>(child)) accessory = view;
  ASSERT_TRUE(accessory);
  // One chooser, the accessory's, labelled in the dialog's language and not greyed out.
  EXPECT_EQ(formatChoosers(panel), QList<QComboBox*>{accessory->fileTypePopupButton()});
  EXPECT_EQ(accessory->fileTypeTextField()->text().toStdString(), "格式:");
  EXPECT_TRUE(accessory->fileTypeTextField()->isVisibleTo(panel));
  EXPECT_TRUE(accessory->fileTypeTextField()->isEnabled());
  EXPECT_EQ(panel->windowTitle().toStdString(), "保存");
  EXPECT_EQ(panel->nameFilters(), QStringList{"*.gif"});
  // The proposed name: the prefix, the calendar date and time of now, the quality's suffix.
  auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_TRUE(name);
  const QRegularExpression proposed("^Kavro(\\d{8}-\\d{6})-HD\\.gif$");
  const QRegularExpressionMatch stamp = proposed.match(name->text());
  ASSERT_TRUE(stamp.hasMatch()) << name->text().toStdString();
  const QDateTime when = QDateTime::fromString(stamp.captured(1), "yyyyMMdd-HHmmss");
  EXPECT_LT(std::abs(when.secsTo(QDateTime::currentDateTime())), 60) << stamp.captured(1).toStdString();
  EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(ZRRecordSetting::sharedInstance()->lastSavePath()).canonicalPath());
  const QString target = home.path() + "/chosen/clip.gif";
  ASSERT_TRUE(QDir().mkpath(home.path() + "/chosen"));
  panel->setDirectory(home.path() + "/chosen");
  panel->selectFile(target);
  const double upper = controller->upperTrimTime();
  QMetaObject::invokeMethod(panel, "accept");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.calls.empty(); }, 60000));
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"plain save"});
  ASSERT_FALSE(delegate.error);
  EXPECT_EQ(delegate.path, QUrl::fromLocalFile(target).toString());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window; }, 5000));
  EXPECT_EQ(ZRRecordSetting::sharedInstance()->lastSavePath(), home.path() + "/chosen");
  const mediajudges::GifProbe probe = mediajudges::identifyGif(target);
  EXPECT_EQ(probe.width, kWidth);
  // The whole recording at 0.2 s a frame, every frame shown for 0.2 s.
  EXPECT_EQ(int(probe.delays.size()), int(float(upper) / 0.2f));
  for (int delay : probe.delays) EXPECT_EQ(delay, 20);
}

TEST_F(PlayerRoadTest, ATypedFolderOrFormatIsWhereAndWhatTheRecordingIsSaved) {
  ZRRecordSetting::sharedInstance()->setFileType("gif");
  // The folder saved in last time has gone since.
  ZRRecordSetting::sharedInstance()->setLastSavePath(home.path() + "/gone/deeper");
  ASSERT_TRUE(QDir().mkpath(home.path() + "/into"));
  ZRPlayerViewController* controller = open();
  ASSERT_TRUE(controller);
  controller->trimDidFinishNeedSave(true, false);
  QFileDialog* panel = controller->savePanel();
  ASSERT_TRUE(panel);
  EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(home.path()).canonicalPath());
  auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_TRUE(name);
  const QString proposed = name->text();
  EXPECT_TRUE(proposed.endsWith(".gif") && !proposed.contains("-HD")) << proposed.toStdString();

  // A folder's name goes into it and brings the proposed name back.
  name->setText("into");
  QMetaObject::invokeMethod(panel, "accept");
  ASSERT_EQ(controller->savePanel(), panel);
  EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(home.path() + "/into").canonicalPath());
  EXPECT_EQ(name->text(), proposed);

  // A typed extension of an offered format, in any case, is the format saved in, and remembered.
  name->setText("clip.MOV");
  QMetaObject::invokeMethod(panel, "accept");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.calls.empty(); }, 60000));
  ASSERT_FALSE(delegate.error) << delegate.error->localizedDescription.toStdString();
  const QString target = home.path() + "/into/clip.mov";
  EXPECT_EQ(delegate.path.toStdString(), QUrl::fromLocalFile(target).toString().toStdString());
  EXPECT_EQ(ZRRecordSetting::sharedInstance()->fileType(), "mov");
  EXPECT_EQ(ZRRecordSetting::sharedInstance()->lastSavePath(), home.path() + "/into");
  const QString format = QString::fromUtf8(mediajudges::run("ffprobe", {"-v", "error", "-show_entries", "format=format_name",
                                                                        "-of", "default=nw=1:nk=1", target}));
  EXPECT_TRUE(format.contains("mov")) << format.toStdString();
  EXPECT_FALSE(QFileInfo::exists(target + ".gif"));
}

}  // namespace
