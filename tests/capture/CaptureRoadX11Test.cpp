// The whole road on the test display: a request, the real overlay driven through XTest, and
// the image in a file, on the clipboard (read back by another program) or nowhere (Esc).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <QFile>
#include <QProcess>
#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <xcb/xcb.h>

#include "CaptureRecorder.h"
#include "capture/CLogicCoordinate.h"
#include "capture/CaptureEnds.h"
#include "capture/CaptureManager.h"
#include "capture/CaptureSound.h"
#include "capture/CaptureView.h"
#include "capture/CaptureWindow.h"
#include "capture/WindowSnapshot.h"
#include "capture/SpaceToEditWindowController.h"
#include "editwindow/EditWindowController.h"
#include "editwindow/widgets/AlertWindowController.h"
#include "platform/a11y/AXElement.h"
#include "platform/foundation/Folders.h"
#include "platform/ui/DesktopNotification.h"
#include "settings/Setting.h"
#include "shell/Tray.h"
#include "support/BackgroundSaves.h"
#include "support/FreshProcess.h"
#include "support/ImageCompare.h"
#include "support/ScreenJudge.h"
#include "support/WindowManagerSync.h"
#include "support/X11Driving.h"
#include "support/X11TestWindow.h"

using kavro::testing::differingPixels;
using kavro::testing::waitUntil;
using kavro::testing::xdotool;

namespace {

const uint32_t kRed[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00};
const uint32_t kTeal[4] = {0x008080, 0x800080, 0x808000, 0x000080};

// The frame the window manager put around a client, as the server has it, in overlay points
// (y up on the 1080-point-high test display).
QRectF managedFrame(xcb_window_t client) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 18, "_NET_FRAME_EXTENTS"), nullptr);
  auto* extents = xcb_get_property_reply(c, xcb_get_property(c, 0, client, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
  auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, client), nullptr);
  auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, client, root, 0, 0), nullptr);
  QRectF frame;
  if (extents && xcb_get_property_value_length(extents) >= 16 && geometry && at) {
    const auto* e = static_cast<const uint32_t*>(xcb_get_property_value(extents));  // left, right, top, bottom
    const double w = geometry->width + e[0] + e[1], h = geometry->height + e[2] + e[3];
    frame = QRectF(at->dst_x - double(e[0]), 1080 - (at->dst_y - double(e[2])) - h, w, h);
  }
  free(atom);
  free(extents);
  free(geometry);
  free(at);
  xcb_disconnect(c);
  return frame;
}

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
    ASSERT_NO_FATAL_FAILURE(startCapture(CaptureTypeArea));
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

  // Asks for a capture and waits until our own windows are off the screen and it has frozen it.
  static void startCapture(unsigned type) {
    ASSERT_TRUE(CaptureManager::sharedInstance()->captureWithType(type));
    ASSERT_TRUE(waitUntil([] {
      CaptureManager* c = CaptureManager::currentInstance();
      return !c || !c->isClearingScreen();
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
  ASSERT_NO_FATAL_FAILURE(startCapture(CaptureTypeWindow));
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

// Without the accessibility bus a scroll capture can find no area: rather than a dimmed screen
// that outlines nothing, it ends at once with a message saying why, and the screen comes back.
TEST_F(CaptureRoadX11Test, AScrollCaptureWithoutTheAccessibilityBusSaysWhyAndGivesTheScreenBack) {
  // A session bus that another program autolaunched on the shared test display may carry an
  // accessibility bus: the case runs in a process of its own whose session bus is out of reach.
  // Set there only: here a sound player of an earlier case may be starting with our environment.
  QTemporaryDir nowhere;
  kavro::testing::inAFreshProcess([&nowhere] {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(nowhere.path()) + "/no-bus");
    ASSERT_FALSE(platform::a11y::isProcessTrusted()) << "the session bus was to be out of reach";
    ToastLog ends;
    CaptureEnds* installed = CaptureEnds::current();
    CaptureEnds::install(&ends);
    ASSERT_NO_FATAL_FAILURE(startCapture(CaptureTypeScroll));
    const bool ended = waitUntil([] { return !CaptureManager::currentInstance(); }, 15000);
    CaptureEnds::install(installed);
    ASSERT_TRUE(ended) << "the overlay stayed";
    // (An earlier test's save may report meanwhile.)
    EXPECT_EQ(ends.toasts.count(QStringLiteral("0 ") + QString::fromUtf8(kNoAccessibilityBusText)), 1)
        << ends.toasts.join(" | ").toStdString();
    // The desktop again, not dimmed.
    const QImage after = kavro::testing::stillScreen();
    EXPECT_EQ(after.pixel(160, 130), 0xffff0000u);
  });
}

TEST_F(CaptureRoadX11Test, OurOwnToastIsGoneFromTheScreenBeforeItIsFrozen) {
  Setting::sharedInstance()->setSaveType(SaveTypeCopyToClipboard | SaveTypeOpenEditor);
  const QImage before = kavro::testing::stillScreen();
  AlertWindowController::popUpInWindow(nullptr, QStringLiteral("保存文件到Downloads"), 2, true, 0);
  // The toast closes itself after 2 s, which a loaded machine can pass during the capture.
  QPointer<QWidget> toast = AlertWindowController::existingInstance()->window();
  const QRect where = toast->frameGeometry();
  ASSERT_TRUE(where.intersects(QRect(860, 480, 200, 120)));
  ASSERT_TRUE(waitUntil([&] { return kavro::testing::readScreen().copy(where) != before.copy(where); }));

  dragCapture(QPoint(860, 480), QPoint(1060, 600));
  const platform::Image copied = EditWindowController::sharedInstance()->image();
  ASSERT_EQ(copied.pixelSize(), QSize(200, 120));
  EXPECT_EQ(differingPixels(copied.qimage(), before.copy(860, 480, 200, 120)), 0);
}

// Our messages leave the screen before it is frozen and come back where they were once the
// capture has ended; one whose time ran out meanwhile stays closed.
TEST_F(CaptureRoadX11Test, OurMessagesComeBackWhereTheyWereOnceTheCaptureEnds) {
  Setting::sharedInstance()->setSaveType(SaveTypeOpenEditor);
  const auto shownTitled = [](const QString& title) -> QWidget* {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == title) return w;
    return nullptr;
  };
  platform::showNotificationWindow(QStringLiteral("Kavro 正在运行"), QStringLiteral("点击托盘图标开始截图"));
  platform::showNotificationWindow(QStringLiteral("Kavro 的设置无法读取"), QString());
  AlertWindowController::popUpInWindow(nullptr, QStringLiteral("已复制到剪贴板"), 60, true, 0);
  QPointer<QWidget> toast = AlertWindowController::existingInstance()->window();
  QPointer<QWidget> notice, ending;
  ASSERT_TRUE(waitUntil([&] {
    notice = shownTitled(QStringLiteral("Kavro 正在运行"));
    ending = shownTitled(QStringLiteral("Kavro 的设置无法读取"));
    return notice && ending;
  }));
  // Placed by the window manager: where it stays once all the manager did about it has come back to us.
  QRect noticeAt;
  ASSERT_TRUE(waitUntil([&] {
    noticeAt = notice->geometry();
    return kavro::testing::windowManagerCaughtUp() && kavro::testing::ourEventsCaughtUp(notice) &&
           notice->geometry() == noticeAt;
  }, 30000));
  const QRect toastAt = toast->geometry();

  ASSERT_NO_FATAL_FAILURE(startCapture(CaptureTypeArea));
  EXPECT_FALSE(notice->isVisible() || ending->isVisible() || toast->isVisible());
  // The second message's time runs out while the overlay shows.
  ending->close();
  CaptureWindow* overlay = CaptureManager::currentInstance()->captureWindow();
  ASSERT_TRUE(overlay);
  ASSERT_TRUE(waitUntil([&] { return overlay->hasPointerGrab() && overlay->hasKeyboardGrab(); }));
  xdotool({"mousemove", "300", "500", "mousedown", "1", "mousemove", "500", "650", "mouseup", "1"});
  ASSERT_TRUE(waitUntil([] { return !CaptureManager::currentInstance() || !CaptureManager::currentInstance()->captureWindow(); }));

  ASSERT_TRUE(toast && notice);
  EXPECT_TRUE(waitUntil([&] { return notice->isVisible() && notice->geometry() == noticeAt; })) << notice->y();
  EXPECT_TRUE(toast->isVisible());
  EXPECT_EQ(toast->geometry(), toastAt);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(!ending || !ending->isVisible());
  // The editor the capture opened keeps the focus.
  ASSERT_TRUE(waitUntil([] { return EditWindowController::exist() && EditWindowController::sharedInstance()->window()->isActiveWindow(); }));
  EXPECT_FALSE(notice->isActiveWindow());
  notice->close();
}

TEST_F(CaptureRoadX11Test, HoveringOutlinesTheFrozenWindowsFramesBeforeAndAfterTheWindowListArrives) {
  Setting::sharedInstance()->setSaveType(SaveTypeOpenEditor);
  kavro::testing::X11TestWindow back(QRect(700, 300, 400, 300), kTeal);
  ASSERT_TRUE(back.waitManaged());
  // The window manager has dropped the windows of earlier tests from its list.
  ASSERT_TRUE(waitUntil([&] {
    const auto info = WindowSnapshot().windowInfoAtPosition(QPointF(200, 1080 - 150), false);
    return info && info->windowID() == window_->id();
  }));
  // The overlay comes once an earlier case's windows of ours are off the screen.
  ASSERT_NO_FATAL_FAILURE(startCapture(CaptureTypeArea));
  ASSERT_TRUE(waitUntil([] { return CaptureManager::currentInstance() && CaptureManager::currentInstance()->captureWindow(); }));
  CaptureView* view = CaptureManager::currentInstance()->captureWindow()->captureView();
  // At once: the list is most likely still being taken.
  view->mouseMoved(QPointF(200, 1080 - 150));
  ASSERT_TRUE(waitUntil([&] { return view->activeWindowInfo() && view->activeWindowInfo()->windowID() == window_->id(); }));
  EXPECT_EQ(view->selectRect(), managedFrame(window_->id()));
  view->mouseMoved(QPointF(1000, 1080 - 550));
  ASSERT_EQ(view->activeWindowInfo()->windowID(), back.id());
  EXPECT_EQ(view->selectRect(), managedFrame(back.id()));

  // A window that opens while the overlay shows is not on the frozen screen: where it is,
  // the overlay outlines and takes what the user sees there.
  kavro::testing::X11TestWindow late(QRect(760, 340, 200, 150), kRed);
  ASSERT_TRUE(late.waitManaged());
  view->mouseMoved(QPointF(1800, 40));
  view->mouseMoved(QPointF(800, 1080 - 400));
  ASSERT_EQ(view->activeWindowInfo()->windowID(), back.id());
  const QRectF frame = managedFrame(back.id());
  EXPECT_EQ(view->selectRect(), frame);
  view->mouseDown(QPointF(800, 1080 - 400));
  view->mouseUp(QPointF(800, 1080 - 400));
  ASSERT_TRUE(waitUntil([] { return EditWindowController::exist() && !EditWindowController::sharedInstance()->image().isNull(); }));
  const QImage shot = EditWindowController::sharedInstance()->image().qimage();
  // The window with our shadow around it (20 points left, 12 above): its own pixels, not
  // those of the window that opened over it.
  ASSERT_EQ(shot.size(), frame.size().toSize() + QSize(40, 40));
  const QPoint frameTopLeft(int(frame.x()), int(1080 - frame.y() - frame.height()));
  const QRect client(back.rect().topLeft() - frameTopLeft + QPoint(20, 12), back.rect().size());
  EXPECT_EQ(differingPixels(shot.copy(client), back.expectedContent()), 0);
}

TEST_F(CaptureRoadX11Test, APointerRestingOnAWindowOutlinesItWithoutMoving) {
  Setting::sharedInstance()->setSaveType(SaveTypeOpenEditor);
  ASSERT_TRUE(waitUntil([&] {
    const auto info = WindowSnapshot().windowInfoAtPosition(QPointF(200, 1080 - 150), false);
    return info && info->windowID() == window_->id();
  }));
  xdotool({"mousemove", "200", "150"});
  ASSERT_TRUE(waitUntil([] { return CLogicCoordinate::mouseLocation() == QPointF(200, 1080 - 150); }));
  // The overlay comes once an earlier case's windows of ours are off the screen.
  ASSERT_NO_FATAL_FAILURE(startCapture(CaptureTypeArea));
  ASSERT_TRUE(waitUntil([] { return CaptureManager::currentInstance() && CaptureManager::currentInstance()->captureWindow(); }));
  CaptureView* view = CaptureManager::currentInstance()->captureWindow()->captureView();
  ASSERT_TRUE(waitUntil([&] { return view->activeWindowInfo() && view->activeWindowInfo()->windowID() == window_->id(); }));
  EXPECT_EQ(view->selectRect(), managedFrame(window_->id()));
}

namespace {

// The test display's window manager, held still for a moment by a process of its own (so it
// goes on even if this test dies): a manager that has not yet handled our windows' unmaps.
// Gives once the manager is stopped; false when there is no such manager.
bool holdWindowManager(int ms) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "_OPENBOX_PID"), nullptr);
  auto* pid = atom ? xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr)
                   : nullptr;
  const qint64 wm = pid && xcb_get_property_value_length(pid) == 4 ? *static_cast<const uint32_t*>(xcb_get_property_value(pid)) : 0;
  free(atom);
  free(pid);
  xcb_disconnect(c);
  if (wm <= 0) return false;
  const QString state = QStringLiteral("/proc/%1/stat").arg(wm);
  const auto stopped = [&] {
    QFile f(state);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(") T ");
  };
  const QString script = QStringLiteral("kill -STOP %1; sleep %2; kill -CONT %1").arg(wm).arg(ms / 1000.0);
  return QProcess::startDetached("sh", {"-c", script}) && waitUntil(stopped);
}

}  // namespace

TEST_F(CaptureRoadX11Test, AShotWhileTheLastOnesPromptShowsHasNoneOfOurWindows) {
  Setting::sharedInstance()->setSaveType(SaveTypeSaveToFile);
  const QImage before = kavro::testing::stillScreen();
  ASSERT_NO_FATAL_FAILURE(startCapture(CaptureTypeFullScreen));
  kavro::testing::waitForBackgroundSaves();
  ASSERT_TRUE(Tray::sharedInstance()->isShowingSpaceToEdit());
  QWidget* prompt = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && dynamic_cast<SpaceToEditWindow*>(w)) prompt = w;
  ASSERT_TRUE(prompt);
  // Over the test window, where a blank frame shows (the desktop around it is black).
  const QRect where(window_->rect().center() - QPoint(74, 22), prompt->frameGeometry().size());
  prompt->move(where.topLeft());
  ASSERT_TRUE(waitUntil([&] {
    return prompt->frameGeometry() == where && kavro::testing::readScreen().copy(where) != before.copy(where);
  }));
  // The toast of the first shot goes as well, when it is still up.
  QList<QRect> ours{where};
  if (AlertWindowController* toast = AlertWindowController::existingInstance(); toast && toast->window()->isVisible())
    ours.append(toast->window()->frameGeometry());
  QDir(platform::folders::downloads()).removeRecursively();

  // The next shot closes the prompt and the toast while the window manager lags behind:
  // their frames stay up, blank, until it catches up.
  ASSERT_TRUE(holdWindowManager(300));
  ASSERT_NO_FATAL_FAILURE(startCapture(CaptureTypeFullScreen));
  const QImage shot = kavro::testing::theOnlySavedPicture();
  ASSERT_EQ(shot.size(), before.size());
  for (const QRect& r : ours) EXPECT_EQ(differingPixels(shot.copy(r), before.copy(r)), 0) << r.x() << "," << r.y();
}

TEST_F(CaptureRoadX11Test, TheMainLoopTurnsWhileTheCaptureWaitsForTheWindowManagerAndASecondRequestIsRefused) {
  Setting::sharedInstance()->setSaveType(SaveTypeSaveToFile);
  ASSERT_NO_FATAL_FAILURE(startCapture(CaptureTypeFullScreen));
  kavro::testing::waitForBackgroundSaves();
  ASSERT_TRUE(Tray::sharedInstance()->isShowingSpaceToEdit());
  QDir(platform::folders::downloads()).removeRecursively();

  // The next shot closes the prompt and must wait for the held manager: meanwhile the main
  // loop turns, and a second request (a hot key pressed again) starts nothing.
  int turnsWhileWaiting = 0;
  bool secondRefused = false, secondAsked = false;
  QTimer ticker;
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (Tray::sharedInstance()->isShowingSpaceToEdit()) return;  // shot taken, its prompt is back
    ++turnsWhileWaiting;
    if (!secondAsked) {
      secondAsked = true;
      secondRefused = !CaptureManager::sharedInstance()->captureWithType(CaptureTypeFullScreen);
    }
  });
  ASSERT_TRUE(holdWindowManager(600));
  ticker.start();
  ASSERT_TRUE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeFullScreen));
  ASSERT_TRUE(waitUntil([] { return Tray::sharedInstance()->isShowingSpaceToEdit(); }));
  ticker.stop();
  kavro::testing::waitForBackgroundSaves();
  EXPECT_GE(turnsWhileWaiting, 5);
  EXPECT_TRUE(secondAsked);
  EXPECT_TRUE(secondRefused);
  EXPECT_EQ(QDir(platform::folders::downloads()).entryList(QDir::Files).size(), 1);
}
