// Under a compositing manager the screen shows our toast and notice until the manager paints
// where they were. A capture started while they show, with the manager lagging behind, still
// freezes the desktop without them: the saved picture equals the screen before they came, there
// and around them (a manager's shadow). Each case runs alone: a compositing manager paints the
// whole screen the other X tests read.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "capture/CaptureManager.h"
#include "editwindow/EditWindowController.h"
#include "editwindow/widgets/AlertWindowController.h"
#include "platform/foundation/Folders.h"
#include "platform/ui/DesktopNotification.h"
#include "settings/Setting.h"
#include "shell/Tray.h"
#include "support/BackgroundSaves.h"
#include "support/CompositingManager.h"
#include "support/ImageCompare.h"
#include "support/ScreenJudge.h"
#include "support/WindowManagerSync.h"
#include "support/X11Driving.h"
#include "support/X11TestWindow.h"

using kavro::testing::differingPixels;
using kavro::testing::waitUntil;

namespace {

using kavro::testing::Desktop;

class OwnWindowsComposedX11Test : public ::testing::TestWithParam<Desktop> {
 protected:
  void SetUp() override {
    Setting::resetSharedInstanceForTesting();
    Setting::sharedInstance()->setSaveImageType(4);
    Setting::sharedInstance()->setSaveType(SaveTypeSaveToFile);
    QDir(platform::folders::downloads()).removeRecursively();
    kavro::testing::xdotool({"mousemove", "5", "1075"});
  }
  void TearDown() override {
    CaptureManager::resetSharedInstanceForTesting();
    EditWindowController::releaseSharedInstance();
    AlertWindowController::releaseSharedInstance();
    Tray::resetSharedInstanceForTesting();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (platform::isMessageWindow(w)) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

}  // namespace

TEST_P(OwnWindowsComposedX11Test, AShotWhileOurMessagesShowHasNoneOfThemWhenTheManagerLagsBehind) {
  const uint32_t beneath[4] = {0x2060a0, 0x20a060, 0xa06020, 0x6020a0};
  kavro::testing::X11TestWindow behind(QRect(120, 60, 1680, 960), beneath);
  ASSERT_TRUE(behind.waitManaged());
  kavro::testing::CompositingManager composing(GetParam().manager);
  ASSERT_EQ(composing.error().toStdString(), "");
  const QImage before = kavro::testing::stillScreen();
  ASSERT_FALSE(before.isNull());

  // A toast outside the window manager's care, and a notice in a frame of the manager's.
  AlertWindowController::popUpInWindow(nullptr, QStringLiteral("保存文件到Downloads"), 60, true, 0);
  QPointer<QWidget> toast = AlertWindowController::existingInstance()->window();
  platform::showNotificationWindow(QStringLiteral("Kavro 正在运行"), QStringLiteral("点击托盘图标开始截图"));
  QPointer<QWidget> notice;
  ASSERT_TRUE(waitUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == QStringLiteral("Kavro 正在运行")) notice = w;
    return notice;
  }));
  ASSERT_TRUE(waitUntil([&] { return kavro::testing::windowManagerCaughtUp() && kavro::testing::ourEventsCaughtUp(notice); },
                        30000));
  // Where they are, with room for a shadow, on the screen.
  QList<QRect> ours;
  for (QWidget* w : {toast.data(), notice.data()}) ours.append(w->frameGeometry().adjusted(-16, -16, 16, 16) & before.rect());
  ASSERT_TRUE(waitUntil([&] {
    const QImage now = kavro::testing::readScreen();
    return !now.isNull() && now.copy(ours[0]) != before.copy(ours[0]) && now.copy(ours[1]) != before.copy(ours[1]);
  }, 20000)) << "our windows never showed";

  // The manager is held while the capture hides them: until it paints again they stay shown.
  ASSERT_TRUE(composing.hold(120));
  ASSERT_TRUE(CaptureManager::sharedInstance()->captureWithType(CaptureTypeFullScreen));
  ASSERT_TRUE(waitUntil([] {
    CaptureManager* c = CaptureManager::currentInstance();
    return !c || !c->isClearingScreen();
  }));
  const QImage shot = kavro::testing::theOnlySavedPicture();
  ASSERT_EQ(shot.size(), before.size());
  for (const QRect& r : ours) EXPECT_EQ(differingPixels(shot.copy(r), before.copy(r)), 0) << r.x() << "," << r.y();
}

INSTANTIATE_TEST_SUITE_P(Desktops, OwnWindowsComposedX11Test,
                         ::testing::Values(kavro::testing::xcompmgrDesktop(),
                                           kavro::testing::picomDesktop()),
                         [](const auto& info) { return std::string(info.param.name); });
