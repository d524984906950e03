// The timed capture's countdown and the space-to-edit prompt, with time moved by hand.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include "capture/CaptureSound.h"
#include "capture/CountDownWindowController.h"
#include "capture/SpaceToEditWindowController.h"
#include "platform/foundation/NotificationCenter.h"
#include "settings/Setting.h"
#include "support/ManualScheduler.h"

namespace {

class Notifications {
 public:
  Notifications() {
    token_ = platform::NotificationCenter::defaultCenter()->addObserver(
        QString(), [this](const platform::Notification& n) {
          // The capture's own notifications; the settings' change notices are not of them.
          if (n.name != QLatin1String(Setting::kDidChangeNotification)) names.append(n.name);
        });
  }
  ~Notifications() { platform::NotificationCenter::defaultCenter()->removeObserver(token_); }
  QStringList names;

 private:
  platform::NotificationCenter::Token token_;
};

class CountDownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Setting::resetSharedInstanceForTesting();
    CaptureSound::setPlayerForTesting([this](const QString& name) { sounds.append(name); });
  }
  void TearDown() override {
    CountDownWindowController::resetForTesting();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CaptureSound::setPlayerForTesting({});
  }
  static CountDownWindowController* countdown() { return CountDownWindowController::existingInstance(); }

  kavro::testing::ManualScheduler clock;
  QStringList sounds;
  Notifications notifications;
};

}  // namespace

TEST_F(CountDownTest, CountsTheSecondsWithATickEachThenStartsTheCapture) {
  Setting::sharedInstance()->setTimeToCapture(5);
  CountDownWindowController::show();
  ASSERT_TRUE(countdown());
  QWidget* window = countdown()->window();
  EXPECT_TRUE(window->isVisible());
  QStringList shown{countdown()->view()->timeString()};
  for (int second = 1; second < 5; ++second) {
    clock.advance(1.0);
    ASSERT_TRUE(countdown());
    shown.append(countdown()->view()->timeString());
  }
  EXPECT_EQ(shown, (QStringList{"5", "4", "3", "2", "1"}));
  EXPECT_EQ(sounds, QStringList(5, "countdown.wav"));
  EXPECT_TRUE(notifications.names.isEmpty());
  clock.advance(0.99);
  EXPECT_TRUE(notifications.names.isEmpty());
  clock.advance(0.01);
  EXPECT_EQ(notifications.names, QStringList{"timercapturewillstartnotification"});
  EXPECT_FALSE(countdown());
  EXPECT_FALSE(window->isVisible());
  clock.advance(5);
  EXPECT_EQ(notifications.names.size(), 1);
  EXPECT_EQ(sounds.size(), 5);
}

TEST_F(CountDownTest, ZeroSecondsStartsAtOnceWithoutCounting) {
  Setting::sharedInstance()->setTimeToCapture(0);
  CountDownWindowController::show();
  EXPECT_EQ(notifications.names, QStringList{"timercapturewillstartnotification"});
  EXPECT_FALSE(countdown());
  EXPECT_TRUE(sounds.isEmpty());
}

TEST_F(CountDownTest, EscInOneOfOurWindowsCancelsAndStopsTheTicks) {
  Setting::sharedInstance()->setTimeToCapture(3);
  CountDownWindowController::show();
  clock.advance(1.0);
  QWidget other;
  other.show();
  QTest::keyClick(other.windowHandle(), Qt::Key_A);
  EXPECT_TRUE(countdown());
  QTest::keyClick(other.windowHandle(), Qt::Key_Escape);
  EXPECT_FALSE(countdown());
  EXPECT_EQ(notifications.names, QStringList{"timercapturedidcancelled"});
  clock.advance(10);
  EXPECT_EQ(notifications.names, QStringList{"timercapturedidcancelled"});
  EXPECT_EQ(sounds.size(), 2);
  // A new countdown starts afresh.
  CountDownWindowController::show();
  ASSERT_TRUE(countdown());
  EXPECT_EQ(countdown()->view()->timeString(), "3");
}

TEST_F(CountDownTest, ASecondShowIsIgnoredAndTheSquareSitsInTheMiddleOfTheScreen) {
  Setting::sharedInstance()->setTimeToCapture(4);
  CountDownWindowController::show();
  CountDownWindowController* first = countdown();
  clock.advance(1.0);
  CountDownWindowController::show();
  EXPECT_EQ(countdown(), first);
  EXPECT_EQ(countdown()->view()->timeString(), "3");

  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const int side = (screen.width() + 15) / 16;
  const QRect frame = countdown()->window()->geometry();
  EXPECT_EQ(frame.size(), QSize(side, side));
  EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 1);
  EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), 1);
  EXPECT_EQ(countdown()->view()->timeFont().pixelSize(), side - 10);
}

TEST(SpaceToEditPrompt, SpaceOrAClickAsksForTheEditorOtherKeysDoNothing) {
  Notifications notifications;
  SpaceToEditWindowController prompt;
  QWidget* window = prompt.window();
  window->show();
  QTest::keyClick(window->windowHandle(), Qt::Key_A);
  EXPECT_TRUE(notifications.names.isEmpty());
  QTest::keyClick(window->windowHandle(), Qt::Key_Space);
  EXPECT_EQ(notifications.names, QStringList{"enterintoeditnotification"});
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(notifications.names.size(), 2);
  prompt.closeAndReleaseWindow();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(prompt.isMonitoring());
}
