// The capture coordinator on a fake desktop, with time moved by hand: refusals, routing by
// the save-type bits, the space-to-edit prompt and its timeout, the timed capture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <thread>

#include "Base/Util/ImageCapture.h"
#include "capture/CaptureManager.h"
#include "capture/CaptureSound.h"
#include "capture/CaptureView.h"
#include "capture/CaptureWindow.h"
#include "capture/CountDownWindowController.h"
#include "editwindow/EditWindowController.h"
#include "editwindow/widgets/AlertWindowController.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Pasteboard.h"
#include "settings/Setting.h"
#include "shell/Tray.h"
#include "support/FakeDesktop.h"
#include "support/ImageCompare.h"
#include "support/ManualScheduler.h"
#include "support/BackgroundSaves.h"
#include "support/SmallDisk.h"
#include "support/ThreadNames.h"

using kavro::testing::differingPixels;
using kavro::testing::FakeDesktop;

namespace {

// Colours each pixel from its position, so a shifted or cropped copy shows up in a comparison. The
// pattern repeats every 256 pixels: in the 400 by 300 screen, (5, 7) and (261, 7) both get red 5,
// green 7 and blue 35, because 261 * 7 = 1827 leaves 35 after the mask. A shift of less than 256
// pixels changes the red or the green.
QImage pattern(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, qRgb(x & 255, y & 255, (x * y) & 255));
  return image;
}

// The coordinator, tray, editor, toast and countdown are program-wide instances, so a test leaves
// them behind unless TearDown releases them. The fake desktop and the clock are members and live
// until after TearDown, which lets windows and workers finish against a desktop that still exists.
class CaptureManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tray would grab its hot keys on the test display, where the program under test in
    // another test needs them.
    qunsetenv("DISPLAY");
    // The reset comes before any setter, so that the values set here and in the test land in the
    // instance the capture reads.
    Setting::resetSharedInstanceForTesting();
    // With 4 the saved files end in .png, which the file name check expects, and PNG is lossless,
    // so files can be compared with the screen pixel by pixel.
    Setting::sharedInstance()->setSaveImageType(4);
    CaptureSound::setPlayerForTesting([](const QString&) {});
    // The reference for the comparisons. At scale 1.0 a full-screen capture has to return exactly
    // these 400 by 300 pixels.
    screen = pattern(QSize(400, 300));
    desktop.addDisplay(QRectF(0, 0, 400, 300), 1.0, Qt::gray, screen);
    desktop.addWindow(7, QRectF(40, 30, 120, 90), QStringLiteral("Other"));
    // The clipboard and the folder outlast a single test. Checks for a null clipboard image or an
    // exact number of files only mean something when both start out empty.
    platform::Pasteboard::generalPasteboard()->clearContents();
    QDir(downloads()).removeRecursively();
  }
  void TearDown() override {
    CaptureManager::resetSharedInstanceForTesting();
    CountDownWindowController::resetForTesting();
    EditWindowController::releaseSharedInstance();
    AlertWindowController::releaseSharedInstance();
    Tray::resetSharedInstanceForTesting();
    // Objects given to deleteLater() wait for an event loop that a test does not run at this
    // point. They are deleted here by hand, while the desktop they may still use exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CaptureSound::setPlayerForTesting({});
    // A window's image may still be read on the pool: the fake desktop goes after it.
    EXPECT_TRUE(platform::dispatch::waitForGlobalQueuesForTesting(30000));
  }

  static QString downloads() { return platform::folders::downloads(); }
  // Looks without creating: null once a capture has ended. Asking sharedInstance() instead would
  // make a new coordinator and hide that the old one is gone.
  static CaptureManager* coordinator() { return CaptureManager::currentInstance(); }
  // exists() is asked first, so that the question itself does not bring a tray into being.
  static bool promptShows() { return Tray::exists() && Tray::sharedInstance()->isShowingSpaceToEdit(); }
  // An empty text stands for no toast at all as well as for a toast with an empty label.
  static QString toastText() {
    AlertWindowController* toast = AlertWindowController::existingInstance();
    return toast ? toast->labelField()->text() : QString();
  }
  static QStringList savedFiles() { return QDir(downloads()).entryList(QDir::Files, QDir::Name); }
  // Without PNG data on the clipboard the decoding gives a null image, which the tests take as
  // "the clipboard route did not run".
  static QImage clipboardPng() {
    return QImage::fromData(platform::Pasteboard::generalPasteboard()->dataForType("image/png"), "PNG");
  }
  // A full-screen capture: it finishes inside the request; its file is written on a worker.
  static bool captureFullScreen() {
    // Only tells whether the request was accepted. A failed save still gives true; tests see it in
    // the toast and the folder, which are settled once the wait below is over.
    const bool started = CaptureManager::sharedInstance()->captureWithType(CaptureTypeFullScreen);
    kavro::testing::waitForBackgroundSaves();
    return started;
  }

  kavro::testing::ManualScheduler clock;
  FakeDesktop desktop;
  // Declared after the desktop it is made from, so it is destroyed before it.
  FakeDesktop::Installed installed{desktop};
  QImage screen;
};

}  // namespace

// Seven is 1 + 2 + 4, three bits in one value, and editor, file and clipboard are all served by a
// single capture. As the editor takes the image, no prompt is offered and the coordinator has
// nothing left to wait for.
TEST_F(CaptureManagerTest, SaveTypeSevenUsesEveryRoute) {
  Setting::sharedInstance()->setSaveType(7);
  ASSERT_TRUE(captureFullScreen());
  // The editor has the image, no prompt waits, the coordinator is gone.
  ASSERT_TRUE(EditWindowController::exist());
  EXPECT_EQ(differingPixels(EditWindowController::sharedInstance()->image().qimage(), screen), 0);
  EXPECT_FALSE(promptShows());
  EXPECT_FALSE(coordinator());
  // A file in Downloads, with the toast naming the folder.
  const QStringList files = savedFiles();
  ASSERT_EQ(files.size(), 1);
  // The pattern leaves no room for a "-2" suffix: the folder was emptied in SetUp, so the plain
  // name is free.
  EXPECT_TRUE(QRegularExpression("^Kavro\\d{8}-\\d{6}\\.png$").match(files.first()).hasMatch()) << files.first().toStdString();
  EXPECT_EQ(differingPixels(QImage(downloads() + "/" + files.first()), screen), 0);
  EXPECT_EQ(toastText(), QStringLiteral("保存文件到Downloads"));
  // PNG data on the clipboard.
  EXPECT_EQ(differingPixels(clipboardPng(), screen), 0);
}

TEST_F(CaptureManagerTest, FullScreenAndTimedShotsReadNoWindow) {
  Setting::sharedInstance()->setSaveType(SaveTypeSaveToFile);
  Setting::sharedInstance()->setTimeToCapture(1);
  // A front window whose image an overlay would take.
  desktop.setFrontProcessName(QStringLiteral("Other"));
  ASSERT_TRUE(captureFullScreen());
  ASSERT_TRUE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeTimed));
  // Ends the one-second countdown. The shot itself is queued for the following turn, so without
  // runDue() there would be only one file.
  clock.advance(1);
  clock.runDue();  // the shot is taken on the next turn
  kavro::testing::waitForBackgroundSaves();
  EXPECT_EQ(desktop.windowListRequests(), 0);
  EXPECT_EQ(desktop.windowImageRequests(), 0);
  const QStringList files = savedFiles();
  // Both shots may fall in the same second; the later one then gets a "-2" name, so the count is
  // two either way.
  ASSERT_EQ(files.size(), 2);
  for (const QString& file : files) EXPECT_EQ(differingPixels(QImage(downloads() + "/" + file), screen), 0);
  // The modes that show the overlay take the list, and the front window's image, on a worker.
  ASSERT_TRUE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeArea));
  // The counters were still 0 above, so these single requests belong to this overlay. They are
  // made on a worker, hence the wait instead of a direct check.
  EXPECT_TRUE(QTest::qWaitFor([&] { return desktop.windowListRequests() == 1 && desktop.windowImageRequests() == 1; }));
}

TEST_F(CaptureManagerTest, TheOverlayComesUpWithoutWaitingForTheWindowListAndAnEarlyHoverIsOutlinedWhenItArrives) {
  // Held before the request, otherwise the worker could deliver the list before the hovers below
  // and the test would prove nothing.
  desktop.holdWindowList();
  ASSERT_TRUE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeWindow));
  CaptureWindow* overlay = coordinator()->captureWindow();
  ASSERT_TRUE(overlay);
  EXPECT_TRUE(overlay->isVisible());
  CaptureView* view = overlay->captureView();
  // Over window 7 (40, 30, 120, 90 from the top left; y up in the overlay) and then over the
  // bare desktop, both before the list is there: the last hover counts.
  view->mouseMoved(QPointF(100, 200));
  // Window 7 spans 40 to 160 across and 30 to 120 from the top. This point has x = 300 and misses
  // it. The hovers before and after have x = 100 and y = 200, which is 300 - 200 = 100 from the
  // top, and hit it.
  view->mouseMoved(QPointF(300, 250));
  view->mouseMoved(QPointF(100, 200));
  EXPECT_FALSE(view->activeWindowInfo());
  desktop.releaseWindowList();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->activeWindowInfo() != nullptr; }));
  EXPECT_EQ(view->activeWindowInfo()->windowID(), 7u);
  // The overlay counts y upwards, so the rectangle starts at the window's lower edge: 300 - 30 -
  // 90 = 180.
  EXPECT_EQ(view->selectRect(), QRectF(40, 300 - 30 - 90, 120, 90));
  EXPECT_EQ(desktop.windowListRequests(), 1);
}

TEST_F(CaptureManagerTest, AnOverlayClosedBeforeItsWindowListWasTakenLeavesNoWorkBehind) {
  desktop.holdWindowList();
  ASSERT_TRUE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeArea));
  // The worker has begun and waits on the held list.
  ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.windowListRequests() == 1; }));
  CaptureWindow* overlay = coordinator()->captureWindow();
  // Esc. The coordinator goes at once, but the overlay is only deleted when its deferred delete is
  // delivered below, and that is where the wait for the worker happens.
  overlay->keyDown(53);
  EXPECT_FALSE(coordinator());
  // The list still being taken when the overlay goes: its end is awaited, not left to a
  // worker that would outlive this desktop. Released once this thread is asleep in that wait
  // (or after ten seconds, when it never waited).
  const pid_t mainThread = gettid();
  // The release needs its own thread, started before the delete: once this thread blocks in the
  // overlay's end, it can no longer release the list itself.
  std::thread release([&] {
    for (int i = 0; i < 10000 && kavro::testing::threadState(mainThread) != 'S'; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    desktop.releaseWindowList();
  });
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(desktop.windowListRequests(), 1);
  // The thread uses locals and the desktop by reference, and destroying a std::thread that was not
  // joined ends the program. The check above is an EXPECT, which does not return early, so the
  // join is reached.
  release.join();
}

TEST_F(CaptureManagerTest, SaveTypeZeroOnlyOffersThePrompt) {
  Setting::sharedInstance()->setSaveType(0);
  ASSERT_TRUE(captureFullScreen());
  EXPECT_TRUE(promptShows());
  ASSERT_TRUE(coordinator());
  // A waiting prompt counts as capturing, though unlike an open overlay it does not make the next
  // request fail.
  EXPECT_TRUE(coordinator()->isCapturing());
  EXPECT_TRUE(coordinator()->isPromptWaiting());
  EXPECT_FALSE(EditWindowController::exist());
  EXPECT_TRUE(savedFiles().isEmpty());
  EXPECT_TRUE(clipboardPng().isNull());
  EXPECT_TRUE(toastText().isEmpty());
}

TEST_F(CaptureManagerTest, FileAndClipboardRoutesBesideThePrompt) {
  Setting::sharedInstance()->setSaveType(SaveTypeSaveToFile);
  ASSERT_TRUE(captureFullScreen());
  EXPECT_TRUE(promptShows());
  EXPECT_EQ(savedFiles().size(), 1);
  EXPECT_TRUE(clipboardPng().isNull());
  // Drops the coordinator still waiting on the first prompt, so the clipboard half starts anew.
  CaptureManager::resetSharedInstanceForTesting();

  Setting::sharedInstance()->setSaveType(SaveTypeCopyToClipboard);
  ASSERT_TRUE(captureFullScreen());
  // Still the file of the first half. A second one would mean that the file route ran without its
  // bit.
  EXPECT_EQ(savedFiles().size(), 1);
  EXPECT_EQ(differingPixels(clipboardPng(), screen), 0);
}

TEST_F(CaptureManagerTest, TheFileIsWrittenOffTheMainThreadAndTheToastComesWhenItIsComplete) {
  Setting::sharedInstance()->setSaveType(SaveTypeSaveToFile);
  // Called directly, since captureFullScreen() would wait for the save and hide the state in
  // between.
  ASSERT_TRUE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeFullScreen));
  // The request is back before its save has reported: nothing is said yet.
  EXPECT_EQ(ImageCapture::savesInFlight(), 1);
  EXPECT_TRUE(toastText().isEmpty());
  QString toastWhenComplete;
  QStringList filesAtToast;
  (void)QTest::qWaitFor([&] {
    // Records the folder once, at the first look that finds a toast. A file completed only later
    // would be missing from the list.
    if (!toastText().isEmpty() && toastWhenComplete.isEmpty()) {
      toastWhenComplete = toastText();
      // Hidden files are listed too, so a partial file under a dot name would raise the count
      // above one.
      filesAtToast = QDir(downloads()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    return ImageCapture::savesInFlight() == 0 && !toastWhenComplete.isEmpty();
  }, 60000);
  EXPECT_EQ(toastWhenComplete, QStringLiteral("保存文件到Downloads"));
  ASSERT_EQ(filesAtToast.size(), 1);
  EXPECT_EQ(differingPixels(QImage(downloads() + "/" + filesAtToast.first()), screen), 0);
}

TEST_F(CaptureManagerTest, TwoCapturesInTheSameSecondKeepBothFiles) {
  // With the editor bit no prompt stays open between the two captures.
  Setting::sharedInstance()->setSaveType(SaveTypeSaveToFile | SaveTypeOpenEditor);
  ASSERT_TRUE(captureFullScreen());
  // Repaints the desktop only; the fixture's screen keeps the pattern and still matches the first
  // file.
  desktop.displayPixels(0).fill(Qt::darkRed);
  ASSERT_TRUE(captureFullScreen());
  const QStringList files = savedFiles();
  ASSERT_EQ(files.size(), 2);
  // When both fell in the same second, the second one is the "-2" file.
  QString first = files[0], second = files[1];
  // The list is sorted by name and "-" sorts before ".", so "...-2.png" comes ahead of the plain
  // name although it was written later. Names from different seconds are already in order.
  if (first.endsWith("-2.png")) std::swap(first, second);
  EXPECT_EQ(differingPixels(QImage(downloads() + "/" + first), screen), 0);
  EXPECT_EQ(QImage(downloads() + "/" + second).pixel(5, 5), QColor(Qt::darkRed).rgb());
}

TEST_F(CaptureManagerTest, AFailedSaveSaysSoAndTheOtherRoutesStillRun) {
  Setting::sharedInstance()->setSaveType(SaveTypeSaveToFile | SaveTypeCopyToClipboard);
  // Replaces the 4 from SetUp for this test only.
  Setting::sharedInstance()->setSaveImageType(17);  // no such file type: the write fails
  ASSERT_TRUE(captureFullScreen());
  EXPECT_TRUE(savedFiles().isEmpty());
  EXPECT_EQ(toastText(), QStringLiteral("保存文件失败：不支持的图片格式"));
  EXPECT_EQ(differingPixels(clipboardPng(), screen), 0);
  // The mask has no editor bit, so the image is still offered for editing after the failed write.
  EXPECT_TRUE(promptShows());
}

TEST_F(CaptureManagerTest, AFullDiskKeepsNoCutFileAndToastsTheReason) {
  Setting::sharedInstance()->setSaveType(SaveTypeSaveToFile);
  kavro::testing::SmallDisk disk(64, downloads());
  ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
  // Takes up the remaining space with a file named "filler", which is why the listings below
  // expect that one name and not an empty folder.
  disk.fill();
  ASSERT_TRUE(captureFullScreen());
  EXPECT_EQ(savedFiles(), QStringList({"filler"}));
  EXPECT_EQ(toastText(), QStringLiteral("保存文件失败：磁盘空间不足"));
  EXPECT_TRUE(QDir(downloads()).entryList(QDir::Hidden | QDir::Files).contains("filler"));
  // One entry even with hidden files shown: the failed write left no temporary file either.
  EXPECT_EQ(QDir(downloads()).entryList(QDir::Hidden | QDir::Files).size(), 1);
}

TEST_F(CaptureManagerTest, WithTheEditWindowOpenTheImageGoesStraightIntoIt) {
  Setting::sharedInstance()->setSaveType(0);
  // A null image is enough to make the edit window exist, and its existence decides the route.
  // With save type 0 the same capture would otherwise end in the prompt.
  EditWindowController::sharedInstance()->editImageWithSaveCheck(platform::Image(), QString());
  ASSERT_TRUE(captureFullScreen());
  EXPECT_FALSE(promptShows());
  EXPECT_FALSE(coordinator());
  EXPECT_EQ(differingPixels(EditWindowController::sharedInstance()->image().qimage(), screen), 0);
}

TEST_F(CaptureManagerTest, SpaceDuringThePromptOpensTheImageOnce) {
  Setting::sharedInstance()->setSaveType(0);
  ASSERT_TRUE(captureFullScreen());
  auto* center = platform::NotificationCenter::defaultCenter();
  // Stands in for the space key: the coordinator hears of it through this notification.
  center->post(QStringLiteral("enterintoeditnotification"));
  ASSERT_TRUE(EditWindowController::exist());
  EXPECT_EQ(differingPixels(EditWindowController::sharedInstance()->image().qimage(), screen), 0);
  EXPECT_FALSE(promptShows());
  EXPECT_FALSE(coordinator());
  // A second space (the prompt may post it twice) changes nothing.
  EditWindowController::sharedInstance()->editImageWithSaveCheck(platform::Image(), QStringLiteral("other"));
  center->post(QStringLiteral("enterintoeditnotification"));
  // The editor reports 720 by 460 after being given the null image. Had the second notification
  // opened the capture again, the size would be 400 by 300.
  EXPECT_EQ(EditWindowController::sharedInstance()->image().size(), QSizeF(720, 460));
}

TEST_F(CaptureManagerTest, ThePromptEndsWithoutEditingAfterFiveSecondsOrOnAStatusIconClick) {
  Setting::sharedInstance()->setSaveType(0);
  ASSERT_TRUE(captureFullScreen());
  // Just short of the limit; the next step reaches 5.0 seconds exactly, and that already ends the
  // prompt.
  clock.advance(4.9);
  EXPECT_TRUE(promptShows());
  clock.advance(0.1);
  EXPECT_FALSE(promptShows());
  EXPECT_FALSE(coordinator());
  EXPECT_FALSE(EditWindowController::exist());

  ASSERT_TRUE(captureFullScreen());
  EXPECT_TRUE(promptShows());
  Tray::sharedInstance()->handleClick();  // closes the prompt and says "not to edit"
  EXPECT_FALSE(promptShows());
  EXPECT_FALSE(coordinator());
  EXPECT_FALSE(EditWindowController::exist());
}

TEST_F(CaptureManagerTest, ARequestDuringThePromptDropsThePreviousImageAndStarts) {
  Setting::sharedInstance()->setSaveType(0);
  ASSERT_TRUE(captureFullScreen());
  CaptureManager* first = coordinator();
  // A new colour tells the two captures apart: (5, 5) is (5, 5, 25) in the pattern and (0, 128, 0)
  // in dark green.
  desktop.displayPixels(0).fill(Qt::darkGreen);
  ASSERT_TRUE(captureFullScreen());
  EXPECT_EQ(coordinator(), first);  // the same instance serves the new capture
  EXPECT_TRUE(promptShows());
  platform::NotificationCenter::defaultCenter()->post(QStringLiteral("enterintoeditnotification"));
  ASSERT_TRUE(EditWindowController::exist());
  EXPECT_EQ(EditWindowController::sharedInstance()->image().qimage().pixel(5, 5), QColor(Qt::darkGreen).rgb());
}

TEST_F(CaptureManagerTest, RefusedWhileAnOverlayIsOpenAndForTypesThatNameNoCapture) {
  for (unsigned type : {3u, 6u, 99u}) EXPECT_FALSE(CaptureManager::sharedInstance()->captureWithType(type));
  // sharedInstance() made a coordinator for the refused requests, and it stays, idle. That is why
  // it can be asked here without a null check.
  EXPECT_FALSE(coordinator()->isCapturing());

  ASSERT_TRUE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeArea));
  CaptureWindow* overlay = coordinator()->captureWindow();
  ASSERT_TRUE(overlay);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_FALSE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeWindow));
  // The refused request must not touch the running one: type and overlay are still those of the
  // area capture.
  EXPECT_EQ(coordinator()->type(), unsigned(CaptureTypeArea));
  EXPECT_EQ(coordinator()->captureWindow(), overlay);

  // Esc: no image, no coordinator, the overlay off the screen.
  overlay->keyDown(53);
  EXPECT_FALSE(coordinator());
  // The overlay is hidden but not yet deleted, as its deferred delete has not been delivered. The
  // pointer may be read only because no events were processed since Esc.
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_FALSE(EditWindowController::exist());
  EXPECT_TRUE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeArea));
}

TEST_F(CaptureManagerTest, ADragThroughTheCoordinatorLandsOnTheClipboard) {
  Setting::sharedInstance()->setSaveType(SaveTypeCopyToClipboard | SaveTypeOpenEditor);
  ASSERT_TRUE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeArea));
  CaptureView* view = coordinator()->captureWindow()->captureView();
  // A drag from (10, 20) to (110, 70), with y counted upwards, selects 100 by 50.
  view->mouseDown(QPointF(10, 20));
  view->mouseDragged(QPointF(110, 70));
  view->mouseUp(QPointF(110, 70));
  kavro::testing::waitForBackgroundSaves();
  EXPECT_FALSE(coordinator());
  const QImage copied = clipboardPng();
  ASSERT_EQ(copied.size(), QSize(100, 50));
  // The image counts rows from the top, so the upper edge at y = 70 becomes row 300 - 70 = 230.
  EXPECT_EQ(differingPixels(copied, screen.copy(10, 230, 100, 50)), 0);
}

TEST_F(CaptureManagerTest, TheTimedCaptureCountsDownThenTakesTheFullScreen) {
  Setting::sharedInstance()->setTimeToCapture(2);
  Setting::sharedInstance()->setSaveType(SaveTypeCopyToClipboard | SaveTypeOpenEditor);
  ASSERT_TRUE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeTimed));
  ASSERT_TRUE(CountDownWindowController::existingInstance());
  // The countdown already occupies the coordinator, before any overlay exists.
  EXPECT_FALSE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeArea));
  clock.advance(1.9);
  EXPECT_TRUE(clipboardPng().isNull());
  clock.advance(0.1);
  clock.runDue();  // the overlay opens on the next turn
  kavro::testing::waitForBackgroundSaves();
  EXPECT_FALSE(CountDownWindowController::existingInstance());
  EXPECT_EQ(differingPixels(clipboardPng(), screen), 0);
  EXPECT_FALSE(coordinator());
}

TEST_F(CaptureManagerTest, EscDuringTheCountdownLeavesNoCoordinator) {
  Setting::sharedInstance()->setTimeToCapture(3);
  ASSERT_TRUE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeTimed));
  QWidget other;
  other.show();
  // The key goes to an unrelated window, so Esc has to be caught for the whole program and not
  // just by the countdown window. windowHandle() is null until the widget has been shown.
  QTest::keyClick(other.windowHandle(), Qt::Key_Escape);
  EXPECT_FALSE(CountDownWindowController::existingInstance());
  EXPECT_FALSE(coordinator());
  // Goes past the three seconds: a timer left running would start the capture now and bring a
  // coordinator back.
  clock.advance(5);
  EXPECT_FALSE(coordinator());
  EXPECT_TRUE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeArea));
}

TEST_F(CaptureManagerTest, WithoutAReadableScreenTheRequestIsRefusedWithAToast) {
  desktop.setAvailable(false, QStringLiteral("This is a Wayland session"));
  EXPECT_FALSE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeArea));
  EXPECT_FALSE(coordinator()->isCapturing());
  // The toast is the fixed text alone; the reason handed to the desktop is not part of it.
  EXPECT_EQ(toastText(), QStringLiteral("无法截取屏幕"));
}

TEST_F(CaptureManagerTest, WithoutAnActiveDisplayTheRequestIsRefusedAndTheNextOneStillStarts) {
  FakeDesktop none;  // readable, but every output is off
  platform::Desktop::setCurrent(&none);
  EXPECT_FALSE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeArea));
  EXPECT_FALSE(coordinator()->isCapturing());
  EXPECT_EQ(toastText(), QStringLiteral("无法截取屏幕"));
  // Put back before the local desktop goes out of scope, since teardown and the next capture use
  // whichever desktop is current.
  platform::Desktop::setCurrent(&desktop);
  EXPECT_TRUE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeArea));
  EXPECT_TRUE(coordinator()->captureWindow()->isVisible());
}
