// The recording library's windows over a light window on the test display, which runs no
// compositing manager: where a window paints nothing the light window shows (never black), the
// toolbar's light panel is there with a thin edge in every state, and each window carries the
// mark that keeps it out of recordings (the host program marks every window of its process).
// Run under a compositing manager (xcompmgr) the same cases hold, without the edges.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <functional>
#include <memory>

#include "export/ZRExportWaitingWindowController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/NotRecorded.h"
#include "platform/ui/Screen.h"
#include "platform/ui/WindowShape.h"
#include "player/ZRPlayerAgent.h"
#include "select/ZRCountDownWindowController.h"
#include "support/WindowLook.h"
#include "toolbar/ZRToolbar.h"

using kavro::testing::lookAt;
using kavro::testing::pixelText;

namespace {

constexpr QRgb kBehind = kavro::testing::kLightBehind;

class WindowLooksX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UserDefaults::resetStandardUserDefaults();
    platform::keepEveryWindowOutOfRecordings();
    behind_ = kavro::testing::lightWindowBehind(&area_);
    ASSERT_TRUE(behind_);
  }
  void TearDown() override {
    ZRCountDownWindowController::close();
    behind_.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    platform::UserDefaults::resetStandardUserDefaults();
    // The recordings of later cases show the windows they make.
    platform::stopMarkingEveryWindowForTesting();
  }

  // Screen coordinates (y up) of a point well inside the light window.
  QPointF placeUp() const {
    const double h = platform::Screen::primaryScreen().frame().height();
    return QPointF(area_.x() + 150, h - (area_.y() + 250));
  }

  QRect area_;
  std::unique_ptr<kavro::testing::X11TestWindow> behind_;
};

// The toolbar's panel shows at `at` (window pixels) as white, and without a compositor its left
// edge is a thin line darker than the panel.
QStringList panelThere(QWidget* w, const QImage& shot) {
  QStringList wrong;
  const QPoint inside = kavro::testing::serverOrigin(w) + QPoint(8, w->height() / 2);
  if (qGray(shot.pixel(inside)) < 0xf8) wrong << QStringLiteral("no white panel at %1").arg(pixelText(shot, inside));
  const QPoint edge = kavro::testing::serverOrigin(w) + QPoint(0, w->height() / 2);
  if (!platform::compositorRunning() && (qGray(shot.pixel(edge)) > 0xe0 || qGray(shot.pixel(edge)) < 0x60))
    wrong << QStringLiteral("no thin edge at %1").arg(pixelText(shot, edge));
  return wrong;
}

TEST_F(WindowLooksX11Test, TheToolbarInEveryStateIsAPanelWithCleanCorners) {
  ZRToolbarWindowController toolbar(placeUp());
  platform::Window* w = toolbar.window();
  ZRToolbarView* view = toolbar.toolbarView();
  w->orderFront();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  const struct {
    const char* name;
    std::function<void()> enter;
  } states[] = {
      {"before the start", [] {}},
      {"start hovered", [&] { view->button()->setIsHover(true); }},
      {"start pressed", [&] { view->button()->setIsPressed(true); }},
      {"recording", [&] {
         view->button()->setIsPressed(false);
         view->button()->setIsHover(false);
         view->controlRecord(view->button());
         view->setTimeText(QStringLiteral("00:07"));
       }},
      {"finish hovered", [&] { view->button()->setIsHover(true); }},
  };
  for (const auto& s : states) {
    SCOPED_TRACE(s.name);
    s.enter();
    QImage shot;
    const QStringList wrong = lookAt(w, kBehind, [&](const QImage& reading) { return panelThere(w, reading); }, &shot);
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(' ').toStdString();
    kavro::testing::keepLook(shot, w, QStringLiteral("toolbar ") + QString::fromUtf8(s.name));
  }
  view->clean();
}

TEST_F(WindowLooksX11Test, TheOtherWindowsShowTheirShapesAndNothingBlack) {
  std::unique_ptr<ZRPlayerWindowController> player;
  std::unique_ptr<ZRExportWaitingWindow> exporting;
  const QPoint place = area_.topLeft() + QPoint(120, 120);
  const struct {
    const char* name;
    std::function<QWidget*()> show;
  } cases[] = {
      {"countdown",
       [&]() -> QWidget* {
         const QPointF up = placeUp();
         ZRCountDownWindowController::showWithContentRect(QRectF(up.x(), up.y() - 300, 400, 300));
         ZRCountDownWindowController* c = ZRCountDownWindowController::existingInstance();
         return c ? c->window() : nullptr;
       }},
      {"player",
       [&]() -> QWidget* {
         player = std::make_unique<ZRPlayerWindowController>(platform::Screen::primaryScreen());
         player->window()->move(place);
         player->window()->show();
         return player->window();
       }},
      {"export",
       [&]() -> QWidget* {
         exporting = std::make_unique<ZRExportWaitingWindow>(nullptr);
         exporting->move(place);
         exporting->show();
         return exporting.get();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* w = c.show();
    ASSERT_TRUE(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QImage shot;
    const QStringList wrong = lookAt(w, kBehind, {}, &shot);
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(' ').toStdString();
    kavro::testing::keepLook(shot, w, QString::fromUtf8(c.name));
    w->hide();
  }
}

}  // namespace
