// The recording countdown: 3, 2, 1 a second apart with a tick each, the finish notification a
// second after the 1, silence when the setting says so, one countdown at a time, closing early.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>

#include "ZRRecordSDK/ZRRecordSDK.h"
#include "flow/ZRRecordSetting.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Window.h"
#include "select/ZRCountDownWindowController.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"

namespace {

// Time moves only when a test advances the clock, and ticks are collected as paths instead of
// being played. Both the clock and the list are members, so they exist before SetUp and outlast
// TearDown.
class CountDownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UserDefaults::resetStandardUserDefaults();
    // The lambda holds a pointer to this fixture, so TearDown has to take it out again before the
    // fixture is destroyed.
    platform::sound::setPlayerForTesting([this](const QString& path) { sounds << path; });
    token_ = platform::NotificationCenter::defaultCenter()->addObserver(
        QString::fromLatin1(ZRNotificationSelectCountDownFinish),
        [this](const platform::Notification&) { ++finishes; });
  }
  void TearDown() override {
    // The countdown is closed and its deferred deletion run before the observer leaves, so nothing
    // of it reaches the next test.
    ZRCountDownWindowController::close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    platform::NotificationCenter::defaultCenter()->removeObserver(token_);
    platform::sound::setPlayerForTesting({});
    platform::UserDefaults::resetStandardUserDefaults();
  }

  // Gives an empty string once no countdown exists, which can't be mistaken for a number.
  QString shown() const {
    ZRCountDownWindowController* c = ZRCountDownWindowController::existingInstance();
    return c ? c->view()->timeString() : QString();
  }

  kavro::testing::IsolatedHome home;
  kavro::testing::ManualScheduler clock;
  QStringList sounds;
  int finishes = 0;
  platform::NotificationCenter::Token token_ = 0;
};

}  // namespace

TEST_F(CountDownTest, CountsThreeTwoOneWithATickEachThenFinishes) {
  ZRRecordSetting::sharedInstance()->setPlaySound(true);
  // The 160 x 160 window is centred on this rectangle: 100 + 400 / 2 - 80 = 220 across and 200 +
  // 300 / 2 - 80 = 270 up.
  ZRCountDownWindowController::showWithContentRect(QRectF(100, 200, 400, 300));
  ZRCountDownWindowController* c = ZRCountDownWindowController::existingInstance();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->window()->isVisible());
  // Centred on the selection.
  EXPECT_EQ(c->window()->frame(), QRectF(220, 270, 160, 160));
  EXPECT_EQ(shown(), "3");
  ASSERT_EQ(sounds.size(), 1);
  EXPECT_EQ(sounds[0], ZRCountDownWindowController::kSoundPath);
  EXPECT_TRUE(QFile::exists(sounds[0])) << "the library lacks its tick";

  // One millisecond short of the second nothing may change; the next step completes it exactly.
  clock.advance(0.999);
  EXPECT_EQ(shown(), "3");
  clock.advance(0.001);
  EXPECT_EQ(shown(), "2");
  clock.advance(1);
  EXPECT_EQ(shown(), "1");
  EXPECT_EQ(sounds.size(), 3);
  EXPECT_EQ(finishes, 0);
  clock.advance(1);
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(sounds.size(), 3);  // no tick at zero
  EXPECT_EQ(ZRCountDownWindowController::existingInstance(), nullptr);
  // The QPointer turns null if the flush below deletes the window, so a deleted window and a
  // merely hidden one both pass.
  QPointer<platform::Window> window = c->window();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull() || !window->isVisible());
  clock.advance(5);
  EXPECT_EQ(finishes, 1);
}

TEST_F(CountDownTest, SilentWhenTheSettingIsOffButOnTime) {
  ZRRecordSetting::sharedInstance()->setPlaySound(false);
  ZRCountDownWindowController::showWithContentRect(QRectF(0, 0, 100, 100));
  clock.advance(3);
  EXPECT_TRUE(sounds.isEmpty());
  EXPECT_EQ(finishes, 1);
}

TEST_F(CountDownTest, ASecondShowIsIgnoredAndAnEarlyCloseFinishesNothing) {
  ZRCountDownWindowController::showWithContentRect(QRectF(0, 0, 100, 100));
  ZRCountDownWindowController* first = ZRCountDownWindowController::existingInstance();
  // At 1.5 s the "2" has been up for half a second. A restart by the second call would bring back
  // "3".
  clock.advance(1.5);
  ZRCountDownWindowController::showWithContentRect(QRectF(500, 500, 100, 100));
  EXPECT_EQ(ZRCountDownWindowController::existingInstance(), first);
  EXPECT_EQ(shown(), "2");  // not restarted
  // Still centred on the first rectangle: 50 - 80 = -30. Centred on the second it would be at 550
  // - 80 = 470.
  EXPECT_EQ(first->window()->frame().topLeft(), QPointF(-30, -30));

  // A cancel during the count (the overlay torn down) closes it without a finish.
  ZRCountDownWindowController::close();
  EXPECT_EQ(ZRCountDownWindowController::existingInstance(), nullptr);
  clock.advance(5);
  EXPECT_EQ(finishes, 0);
}

TEST_F(CountDownTest, ADarkDiscWithTheNumberInWhite) {
  ZRCountDownWindowController::showWithContentRect(QRectF(0, 0, 100, 100));
  ZRCountDownView* view = ZRCountDownWindowController::existingInstance()->view();
  EXPECT_EQ(view->timeFont().pixelSize(), 72);
  QImage image(160, 160, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Only DrawChildren is passed, without the window background, so pixels the view doesn't paint
  // keep the transparent fill.
  view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0);  // outside the disc
  // 0.8 of full opacity is 0.8 * 255 = 204.
  EXPECT_EQ(image.pixelColor(80, 8).alpha(), 204);  // black at 0.8 near its top
  EXPECT_EQ(image.pixelColor(80, 8).red(), 0);
  // The disc is black, so a strong red value can only come from the white number.
  int white = 0;
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 160; ++x) white += image.pixelColor(x, y).red() > 200;
  EXPECT_GT(white, 100) << "no number drawn";
  view->setTimeString(QString());  // ignored
  EXPECT_EQ(view->timeString(), "3");
}
