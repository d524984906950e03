// The recording library's windows over a light window on the test display, which runs no
// compositing manager: where a window paints nothing the light window shows (never black), the
// toolbar's light panel is there with a thin edge in every state, and each window carries the
// mark that keeps it out of recordings (the host program marks every window of its process).
// Run under a compositing manager (xcompmgr, which draws no shadows) the same cases hold.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <functional>
#include <memory>

#include "export/ZRExportWaitingWindowController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/NotRecorded.h"
#include "platform/ui/Screen.h"
#include "platform/ui/WindowShape.h"
#include "player/ZRPlayerAgent.h"
#include "player/ZRPlayerOverlayViewController.h"
#include "player/ZRPopWindowController.h"
#include "player/ZRStateButton.h"
#include "player/ZRTrimSlider.h"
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

// A light panel's left edge is a thin line darker than the panel, with a compositor (which
// here draws no shadow) or without.
QStringList edgeAtLeft(QWidget* w, const QImage& shot) {
  const QPoint edge = kavro::testing::serverOrigin(w) + QPoint(0, w->height() / 2);
  if (qGray(shot.pixel(edge)) > 0xe0 || qGray(shot.pixel(edge)) < 0x60)
    return {QStringLiteral("no thin edge at %1").arg(pixelText(shot, edge))};
  return {};
}

// The toolbar's panel shows as white, with its edge.
QStringList panelThere(QWidget* w, const QImage& shot) {
  QStringList wrong;
  const QPoint inside = kavro::testing::serverOrigin(w) + QPoint(8, w->height() / 2);
  if (qGray(shot.pixel(inside)) < 0xf8) wrong << QStringLiteral("no white panel at %1").arg(pixelText(shot, inside));
  return wrong + edgeAtLeft(w, shot);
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

// Where the window paints its bubble opaque, across its middle row, the screen shows that
// paint: the pop-up is there with its own background, not black and not missing.
QStringList bubbleThere(QWidget* w, const QImage& shot) {
  const QImage painting = kavro::testing::ownPainting(w);
  const QPoint origin = kavro::testing::serverOrigin(w);
  const int y = painting.height() / 2;
  int opaque = 0;
  QStringList wrong;
  for (int x = 0; x < painting.width(); ++x) {
    const QRgb paint = painting.pixel(x, y);
    if (qAlpha(paint) < 0xff || !shot.rect().contains(origin + QPoint(x, y))) continue;
    ++opaque;
    const QRgb seen = shot.pixel(origin + QPoint(x, y));
    if (std::abs(qRed(seen) - qRed(paint)) + std::abs(qGreen(seen) - qGreen(paint)) + std::abs(qBlue(seen) - qBlue(paint)) > 24 &&
        wrong.size() < 6)
      wrong << QStringLiteral("%1 where the bubble paints #%2").arg(pixelText(shot, origin + QPoint(x, y)))
                   .arg(paint & 0xffffff, 6, 16, QLatin1Char('0'));
  }
  if (opaque < painting.width() / 2) wrong << QStringLiteral("no bubble across the middle (%1 of %2 pixels)").arg(opaque).arg(painting.width());
  return wrong;
}

TEST_F(WindowLooksX11Test, TheOtherWindowsShowTheirShapesAndNothingBlack) {
  std::unique_ptr<ZRPlayerWindowController> player;
  std::unique_ptr<ZRExportWaitingWindowController> exporting;
  const QPoint place = area_.topLeft() + QPoint(120, 120);
  // The player's controls, as a window of their own over the light window, for its pop-ups.
  std::unique_ptr<ZRPlayerOverlayViewController> controls;
  const auto showControls = [&]() -> ZRPlayerOverlayViewController* {
    controls = std::make_unique<ZRPlayerOverlayViewController>();
    QWidget* bar = controls->view();
    bar->resize(640, 64);
    bar->move(place + QPoint(0, 200));
    bar->show();
    return QTest::qWaitForWindowExposed(bar) ? controls.get() : nullptr;
  };
  // A pop-up grows from its anchor as it opens: its window once it holds the whole content.
  const auto grown = [](ZRPopWindowController* pop, QWidget* content) -> QWidget* {
    if (!pop || !content) return nullptr;
    QWidget* w = pop->window();
    return QTest::qWaitFor([&] { return w->size() == content->size(); }, 5000) ? w : nullptr;
  };
  const struct {
    const char* name;
    std::function<QWidget*()> show;
    std::function<QStringList(QWidget*, const QImage&)> more;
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
      {"export, as a sheet over the player",
       [&]() -> QWidget* {
         player = std::make_unique<ZRPlayerWindowController>(platform::Screen::primaryScreen());
         player->window()->move(place);
         player->window()->show();
         if (!QTest::qWaitForWindowExposed(player->window())) return nullptr;
         exporting = std::make_unique<ZRExportWaitingWindowController>(nullptr, false, QUrl(), false, ZRTimeRange{}, nullptr);
         exporting->beginSheet(player->window(), {});
         return exporting->window();
       },
       // A plain panel hanging from the top of the player's content, with no frame of the
       // window manager's: what the screen shows at its top left is its own edge.
       [&](QWidget* w, const QImage& shot) {
         QStringList wrong = edgeAtLeft(w, shot);
         const QPoint at = kavro::testing::serverOrigin(w), top = kavro::testing::serverOrigin(player->window());
         if (at.y() != top.y()) wrong << QStringLiteral("top at %1, not the player's %2").arg(at.y()).arg(top.y());
         if (w->frameGeometry() != w->geometry()) wrong << QStringLiteral("framed by the window manager");
         return wrong;
       }},
      {"player's quality pop-up",
       [&]() -> QWidget* {
         ZRPlayerOverlayViewController* overlay = showControls();
         if (!overlay) return nullptr;
         overlay->qualityControl(overlay->qualityButton());
         return grown(overlay->qualityPopoverController(), overlay->qualityPopoverView());
       },
       // A light panel.
       [](QWidget* w, const QImage& shot) { return bubbleThere(w, shot) + edgeAtLeft(w, shot); }},
      {"player's trim time tip",
       [&]() -> QWidget* {
         ZRPlayerOverlayViewController* overlay = showControls();
         if (!overlay) return nullptr;
         ZRTrimSlider* slider = overlay->playerSlider();
         slider->setMinValue(0);
         slider->setMaxValue(100);
         slider->setLowerValue(20);
         slider->setUpperValue(80);
         slider->mouseDownAt(slider->lowerHandleCenter().x());
         QWidget* tip = grown(slider->tipPopover(), slider->tipView());
         // Its arrow reaches into the bar: with the bar moved away only the light window is
         // behind. Hiding the bar instead hands the activation to the other program, and the
         // tip closes as it should when this one is no longer active.
         overlay->view()->move(place + QPoint(0, 400));
         return tip;
       },
       bubbleThere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* w = c.show();
    ASSERT_TRUE(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QImage shot;
    const QPointer<QWidget> alive(w);  // a countdown that runs out closes its window
    const QStringList wrong =
        lookAt(w, kBehind, c.more ? std::function<QStringList(const QImage&)>([&](const QImage& reading) { return c.more(w, reading); })
                                  : std::function<QStringList(const QImage&)>(),
               &shot);
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(' ').toStdString();
    if (!alive) continue;
    kavro::testing::keepLook(shot, w, QString::fromUtf8(c.name));
    w->hide();
    if (controls) controls->view()->hide();
    if (player) player->window()->hide();
  }
}

}  // namespace
