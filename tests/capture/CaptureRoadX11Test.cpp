// The whole road on the test display: a request, the real overlay driven through XTest, and
// the image in a file, on the clipboard (read back by another program) or nowhere (Esc).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QWidget>

#include "capture/CaptureManager.h"
#include "capture/CaptureSound.h"
#include "capture/CaptureWindow.h"
#include "capture/SpaceToEditWindowController.h"
#include "editwindow/EditWindowController.h"
#include "editwindow/widgets/AlertWindowController.h"
#include "platform/foundation/Folders.h"
#include "settings/Setting.h"
#include "shell/Tray.h"
#include "support/BackgroundSaves.h"
#include "support/ImageCompare.h"
#include "support/ScreenJudge.h"
#include "support/X11Driving.h"
#include "support/X11TestWindow.h"

using kavro::testing::differingPixels;
using kavro::testing::waitUntil;
using kavro::testing::xdotool;

namespace {

const uint32_t kRed[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00};

class CaptureRoadX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Setting::resetSharedInstanceForTesting();
    Setting::sharedInstance()->setPlaySound(true);  // silent without an audio device, never an error
    Setting::sharedInstance()->setSaveImageType(4);
    QDir(platform::folders::downloads()).removeRecursively();
    window_ = std::make_unique<kavro::testing::X11TestWindow>(QRect(150, 120, 300, 200), kRed);
    ASSERT_TRUE(window_->waitManaged());
    xdotool({"mousemove", "5", "1075"});
  }
  void TearDown() override {
    CaptureManager::resetSharedInstanceForTesting();
    EditWindowController::releaseSharedInstance();
    AlertWindowController::releaseSharedInstance();
    Tray::resetSharedInstanceForTesting();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Asks for an area capture and drags from one point to another once the overlay holds the
  // pointer.
  void dragCapture(QPoint from, QPoint to) {
    ASSERT_TRUE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeArea));
    CaptureWindow* overlay = CaptureManager::currentInstance()->captureWindow();
    ASSERT_TRUE(overlay);
    ASSERT_TRUE(waitUntil([&] { return overlay->hasPointerGrab() && overlay->hasKeyboardGrab(); }));
    xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1", "mousemove",
             QString::number(to.x()), QString::number(to.y()), "mouseup", "1"});
    ASSERT_TRUE(waitUntil([] {
      CaptureManager* c = CaptureManager::currentInstance();
      return !c || !c->captureWindow();
    }));
  }

  std::unique_ptr<kavro::testing::X11TestWindow> window_;
};

}  // namespace

TEST_F(CaptureRoadX11Test, SaveToFileWritesAGeneratedNameInDownloadsAndSaysWhere) {
  Setting::sharedInstance()->setSaveType(SaveTypeSaveToFile);
  const QImage before = kavro::testing::stillScreen();
  const QDateTime start = QDateTime::currentDateTime().addSecs(-1);
  dragCapture(QPoint(100, 100), QPoint(300, 250));
  kavro::testing::waitForBackgroundSaves();
  const QDateTime end = QDateTime::currentDateTime().addSecs(1);

  const QStringList files = QDir(platform::folders::downloads()).entryList(QDir::Files);
  ASSERT_EQ(files.size(), 1);
  const QRegularExpressionMatch name = QRegularExpression("^Kavro(\\d{8}-\\d{6})\\.png$").match(files.first());
  ASSERT_TRUE(name.hasMatch()) << files.first().toStdString();
  const QDateTime stamp = QDateTime::fromString(name.captured(1), "yyyyMMdd-HHmmss");
  EXPECT_GE(stamp, start.addMSecs(-start.time().msec()));
  EXPECT_LE(stamp, end);
  const QImage saved(platform::folders::downloads() + "/" + files.first());
  EXPECT_EQ(saved.size(), QSize(200, 150));
  EXPECT_EQ(differingPixels(saved, before.copy(100, 100, 200, 150)), 0);

  AlertWindowController* toast = AlertWindowController::existingInstance();
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->labelField()->text(), QStringLiteral("保存文件到Downloads"));
  EXPECT_TRUE(toast->window()->isVisible());
  // Without the editor bit the space-to-edit prompt waits as well.
  EXPECT_TRUE(Tray::sharedInstance()->isShowingSpaceToEdit());
}

TEST_F(CaptureRoadX11Test, TypingAfterACaptureReachesTheProgramThatHasTheKeyboard) {
  Setting::sharedInstance()->setSaveType(SaveTypeSaveToFile);
  window_->listenForKeys();
  ASSERT_TRUE(window_->activate());
  dragCapture(QPoint(100, 100), QPoint(300, 250));
  ASSERT_TRUE(Tray::sharedInstance()->isShowingSpaceToEdit());
  // The prompt shows without taking the focus from the program the user works in.
  ASSERT_TRUE(waitUntil([&] { return window_->isActive(); }));
  xdotool({"type", "--delay", "20", "abc"});
  ASSERT_TRUE(waitUntil([&] { return window_->keyPresses() >= 3; })) << window_->keyPresses();
  EXPECT_TRUE(Tray::sharedInstance()->isShowingSpaceToEdit());
  QWidget* prompt = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (dynamic_cast<SpaceToEditWindow*>(w) && w->isVisible()) prompt = w;
  ASSERT_NE(prompt, nullptr);
  EXPECT_FALSE(prompt->isActiveWindow());
  EXPECT_NE(QGuiApplication::focusWindow(), prompt->windowHandle());
}

TEST_F(CaptureRoadX11Test, CopyToClipboardGivesOtherProgramsPngData) {
  Setting::sharedInstance()->setSaveType(SaveTypeCopyToClipboard | SaveTypeOpenEditor);
  const QImage before = kavro::testing::stillScreen();
  dragCapture(QPoint(300, 250), QPoint(100, 100));
  EXPECT_FALSE(CaptureManager::currentInstance());

  // The PNG data is made on a worker: the clipboard has it once that is done.
  kavro::testing::waitForBackgroundSaves();
  QByteArray bytes;
  ASSERT_NO_FATAL_FAILURE(kavro::testing::pasteWithXclip("image/png", &bytes));
  ASSERT_TRUE(bytes.startsWith("\x89PNG\r\n\x1a\n"));
  const QImage pasted = QImage::fromData(bytes, "PNG");
  EXPECT_EQ(pasted.size(), QSize(200, 150));
  EXPECT_EQ(differingPixels(pasted, before.copy(100, 100, 200, 150)), 0);
}

TEST_F(CaptureRoadX11Test, EscLeavesNoImageAndNoCoordinator) {
  Setting::sharedInstance()->setSaveType(7);
  ASSERT_TRUE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeWindow));
  CaptureWindow* overlay = CaptureManager::currentInstance()->captureWindow();
  ASSERT_TRUE(waitUntil([&] { return overlay->hasKeyboardGrab(); }));
  xdotool({"mousemove", "200", "200", "key", "Escape"});
  ASSERT_TRUE(waitUntil([] { return !CaptureManager::currentInstance(); }));
  EXPECT_FALSE(EditWindowController::exist());
  EXPECT_TRUE(QDir(platform::folders::downloads()).entryList(QDir::Files).isEmpty());
  // The overlay is off the screen: what shows is the desktop again, not dimmed.
  const QImage after = kavro::testing::stillScreen();
  EXPECT_EQ(after.pixel(160, 130), 0xffff0000u);
}

TEST_F(CaptureRoadX11Test, OurOwnToastIsGoneFromTheScreenBeforeItIsFrozen) {
  Setting::sharedInstance()->setSaveType(SaveTypeCopyToClipboard | SaveTypeOpenEditor);
  const QImage before = kavro::testing::stillScreen();
  AlertWindowController::popUpInWindow(nullptr, QStringLiteral("保存文件到Downloads"), 2, true, 0);
  QWidget* toast = AlertWindowController::existingInstance()->window();
  const QRect where = toast->frameGeometry();
  ASSERT_TRUE(where.intersects(QRect(860, 480, 200, 120)));
  ASSERT_TRUE(waitUntil([&] { return kavro::testing::readScreen().copy(where) != before.copy(where); }));

  dragCapture(QPoint(860, 480), QPoint(1060, 600));
  EXPECT_FALSE(toast->isVisible());
  const platform::Image copied = EditWindowController::sharedInstance()->image();
  ASSERT_EQ(copied.pixelSize(), QSize(200, 120));
  EXPECT_EQ(differingPixels(copied.qimage(), before.copy(860, 480, 200, 120)), 0);
}
