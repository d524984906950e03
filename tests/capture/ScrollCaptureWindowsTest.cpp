// The scroll-capture tip (progress, cancel both ways, placement) and the intro window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QScreen>
#include <QTest>

#include "capture/EnableScrollCaptureIntroWindowController.h"
#include "capture/ScrollCaptureTipWindowController.h"
#include "platform/ui/WyWindowButton.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Screen.h"

namespace {

const QString kCancel = QStringLiteral("ScrollAreaCancelNotification");

class ScrollCaptureWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    token_ = platform::NotificationCenter::defaultCenter()->addObserver(
        kCancel, [this](const platform::Notification& n) { cancels_ << n.object.value<QObject*>(); });
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter()->removeObserver(token_);
    EnableScrollCaptureIntroWindowController::releaseSharedInstance();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  platform::NotificationCenter::Token token_ = 0;
  QList<QObject*> cancels_;
};

TEST_F(ScrollCaptureWindowsTest, TipShowsProgressOneStepAhead) {
  ScrollCaptureTipWindowController tip(QRectF(100, 100, 600, 400));
  auto* center = platform::NotificationCenter::defaultCenter();
  center->post("ScrollAreaStartNotification");
  EXPECT_TRUE(tip.window()->isVisible());
  center->post("ScrollAreaProgressNotification", QVariantMap{{"progress", 0.5}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return tip.progressValue() > 0; }, 10000));
  EXPECT_EQ(tip.label()->text(), "progress: 0.500000");
  EXPECT_DOUBLE_EQ(tip.progressValue(), 0.51);
  center->post("ScrollAreaProgressNotification", QVariantMap{{"progress", 1.0}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return tip.progressValue() >= 1.0; }, 10000));
  EXPECT_DOUBLE_EQ(tip.progressValue(), 1.0);  // never past the end
}

// Small steps must show on screen, not only in the bar's value: under the window's shadow
// effect the bar skipped repaints for steps below one of its chunks.
TEST_F(ScrollCaptureWindowsTest, TheTipsBarOnScreenFollowsSmallSteps) {
  ScrollCaptureTipWindowController tip(QRectF(100, 100, 600, 400));
  auto* center = platform::NotificationCenter::defaultCenter();
  center->post("ScrollAreaStartNotification");
  QWidget* window = tip.window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  QProgressBar* bar = window->findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  const QColor fill = bar->palette().color(QPalette::Highlight);
  // Pixels of the bar's fill along its middle row, as the window was last put on screen.
  auto filled = [&] {
    const QImage shot = window->screen()->grabWindow(window->winId()).toImage();
    const QRect r(bar->mapTo(window, QPoint(0, 0)), bar->size());
    int count = 0;
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = shot.pixelColor(x, r.center().y());
      count += std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue()) < 60;
    }
    return count;
  };
  double progress = 0.2;
  center->post("ScrollAreaProgressNotification", QVariantMap{{"progress", progress}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return tip.progressValue() > 0.2; }, 10000));
  // Each step is awaited on the screen itself: a step that is never painted keeps the wait
  // from ending.
  int onScreen = 0;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (onScreen = filled()) > 0; }, 10000)) << "no fill on screen";
  const int first = onScreen;
  for (int i = 0; i < 10; ++i) {
    progress += 0.04;
    const int before = onScreen;
    center->post("ScrollAreaProgressNotification", QVariantMap{{"progress", progress}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return tip.progressValue() > progress; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return (onScreen = filled()) > before; }, 10000))
        << "the step to " << progress << " did not reach the screen: " << before << " -> " << onScreen;
  }
  const int last = onScreen;
  // 0.21 to 0.61 of the bar: the fill on screen doubles at least.
  EXPECT_GT(last, 2 * first) << first << " -> " << last;
}

TEST_F(ScrollCaptureWindowsTest, TipClosedByItsButtonPostsOneCancelAsItself) {
  ScrollCaptureTipWindowController tip(QRectF(0, 0, 800, 600));
  tip.scrollCaptureDidStart();
  QTest::mouseClick(tip.closeButton(), Qt::LeftButton);
  EXPECT_FALSE(tip.window()->isVisible());
  EXPECT_EQ(cancels_, QList<QObject*>({&tip}));
}

TEST_F(ScrollCaptureWindowsTest, AnotherCancelClosesTheTipWhichAddsItsOwn) {
  ScrollCaptureTipWindowController tip(QRectF(0, 0, 800, 600));
  tip.scrollCaptureDidStart();
  platform::NotificationCenter::defaultCenter()->post(kCancel);  // the overlay's Esc
  EXPECT_FALSE(tip.window()->isVisible());
  EXPECT_EQ(cancels_, QList<QObject*>({nullptr, &tip}));
}

TEST_F(ScrollCaptureWindowsTest, TipCentresOnTheScrollAreaWithNegativeOriginsAsZero) {
  const QSizeF size(240, 64);
  EXPECT_EQ(ScrollCaptureTipWindowController::frameCenteredOn(QRectF(100, 50, 601, 400), size),
            QRectF(QPointF(280, 218), size));
  EXPECT_EQ(ScrollCaptureTipWindowController::frameCenteredOn(QRectF(-300, -20, 600, 400), size),
            QRectF(QPointF(180, 168), size));
  ScrollCaptureTipWindowController tip(QRectF(100, 50, 601, 400));
  EXPECT_EQ(platform::screenRectFromGlobal(QRectF(tip.window()->geometry())), QRectF(QPointF(280, 218), size));
}

TEST_F(ScrollCaptureWindowsTest, IntroIsOneWindowWithItsButtonAndCloseReleasesIt) {
  EnableScrollCaptureIntroWindowController::show();
  auto* intro = EnableScrollCaptureIntroWindowController::sharedInstance();
  EnableScrollCaptureIntroWindowController::show();
  EXPECT_EQ(EnableScrollCaptureIntroWindowController::sharedInstance(), intro);
  EXPECT_TRUE(intro->window()->isVisible());
  ASSERT_TRUE(intro->openPreferenceButton());
  const QRect b = intro->openPreferenceButton()->geometry();
  EXPECT_EQ(b.left(), 210);
  EXPECT_EQ(intro->window()->height() - b.bottom() - 1, 38);

  // Without any desktop settings program on PATH the window says what to do instead.
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", "/nonexistent");
  EXPECT_TRUE(EnableScrollCaptureIntroWindowController::accessibilitySettingsCommand().isEmpty());
  QTest::mouseClick(intro->openPreferenceButton(), Qt::LeftButton);
  qputenv("PATH", path);
  EXPECT_TRUE(intro->messageLabel()->text().contains("AT-SPI"));

  QTest::mouseClick(intro->closeButton(), Qt::LeftButton);
  EXPECT_FALSE(EnableScrollCaptureIntroWindowController::exist());
}

// The light window is set off a light one behind by a thin edge, and the button's label
// ends well inside the button.
TEST_F(ScrollCaptureWindowsTest, IntroHasAnEdgeAndItsButtonHoldsItsLabel) {
  EnableScrollCaptureIntroWindowController::show();
  auto* intro = EnableScrollCaptureIntroWindowController::sharedInstance();
  QWidget* w = intro->window();
  const QImage pixels = w->grab().toImage();
  const QColor inside = pixels.pixelColor(w->width() / 2, 4);
  for (const QPoint& at : {QPoint(w->width() / 2, 0), QPoint(w->width() / 2, pixels.height() - 1),
                           QPoint(0, w->height() / 2), QPoint(pixels.width() - 1, w->height() / 2)})
    EXPECT_LT(qGray(pixels.pixel(at)), qGray(inside.rgb()) - 30) << "no edge at " << at.x() << "," << at.y();

  QPushButton* button = intro->openPreferenceButton();
  ASSERT_TRUE(button);
  const QImage face = button->icon().pixmap(button->iconSize(), 2.0).toImage();
  ASSERT_FALSE(face.isNull());
  // The label is white on blue: its last column and the button's own right edge.
  int label = -1, edge = -1;
  for (int x = 0; x < face.width(); ++x)
    for (int y = face.height() / 4; y < face.height() * 3 / 4; ++y) {
      const QColor c = face.pixelColor(x, y);
      if (c.alpha() > 200) edge = x;
      if (c.alpha() > 200 && c.red() > 200 && c.green() > 200 && c.blue() > 200) label = x;
    }
  ASSERT_GT(label, face.width() / 2) << "no label drawn";
  EXPECT_GE(edge - label, face.width() / 20) << "the label runs into the button's edge";
}

}  // namespace
