// Small windows and widgets of the shell: the about window, the round window button and the
// menu's background.
#include <QImage>
#include <QMainWindow>
#include <QTest>

#include "ShellFixture.h"
#include "editwindow/widgets/PopView.h"
#include "platform/ui/WyWindowButton.h"

using namespace shelltest;

namespace {

// Draws the widget over a transparent image. DrawChildren without DrawWindowBackground keeps Qt
// from filling in a backdrop first, so a pixel the widget leaves unpainted keeps alpha 0, which
// the clear-corner checks below rely on.
QImage render(QWidget* w) {
  QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

using WindowsTest = ShellTest;

TEST_F(WindowsTest, AboutShowsNameAndVersionAndIsOneWindow) {
  platform::appinfo::setValueForTesting("CFBundleShortVersionString", "2.1");
  platform::appinfo::setValueForTesting("CFBundleVersion", "305");
  WyAboutWindowController::show();
  WyAboutWindowController* about = WyAboutWindowController::sharedInstance();
  EXPECT_EQ(about->appVersionLabel()->text(), "版本 2.1 (305)");
  EXPECT_EQ(about->appNameLabel()->text(), "卡沃");
  EXPECT_TRUE(about->window()->isVisible());
  WyAboutWindowController::show();
  EXPECT_EQ(WyAboutWindowController::sharedInstance(), about);

  // Closing drops the shared instance at once, but the controller itself goes by a deferred
  // delete. No event loop runs here to deliver that, so it is flushed by hand before the pointer
  // is checked.
  QPointer<WyAboutWindowController> old(about);
  about->window()->close();
  EXPECT_FALSE(WyAboutWindowController::exist());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull());
  WyAboutWindowController::show();
  EXPECT_TRUE(WyAboutWindowController::exist());
}

TEST_F(WindowsTest, WindowButtonShowsItsGlyphOnlyWithHoverTracking) {
  QWidget parent;
  parent.resize(60, 30);
  // The buttons are declared after their parent so that they are destroyed first; a parent
  // destroyed earlier would delete these stack objects as its children.
  WyWindowButton tracked(QRect(5, 5, 13, 13), WyWindowButton::Close, true, &parent);
  WyWindowButton untracked(QRect(25, 5, 13, 13), WyWindowButton::Close, false, &parent);
  const QImage plain = render(&tracked);
  // The circle's middle is the close colour.
  const QColor middle(plain.pixel(6, 6));
  EXPECT_GT(middle.red(), 240);
  EXPECT_LT(middle.green(), 110);

  // Both buttons get the same made-up enter event, so the tracking flag alone accounts for the
  // difference, wherever the real pointer is.
  for (WyWindowButton* b : {&tracked, &untracked}) {
    QEnterEvent enter(QPointF(6, 6), QPointF(6, 6), QPointF(6, 6));
    QApplication::sendEvent(b, &enter);
  }
  EXPECT_TRUE(tracked.isMouseOver());
  EXPECT_FALSE(untracked.isMouseOver());
  EXPECT_NE(render(&tracked), plain) << "no glyph while hovered";
  EXPECT_EQ(render(&untracked), plain);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&tracked, &leave);
  EXPECT_EQ(render(&tracked), plain);

  // setDown gives the pressed look without emitting a click, so the close action does not run.
  tracked.setDown(true);
  EXPECT_LT(QColor(render(&tracked).pixel(6, 6)).red(), middle.red()) << "pressing does not darken";
}

TEST_F(WindowsTest, WindowButtonActsOnItsWindowByType) {
  QMainWindow window;
  window.show();
  WyWindowButton zoom(QRect(0, 0, 13, 13), WyWindowButton::Zoom, true, &window);
  zoom.click();
  EXPECT_TRUE(window.isMaximized());
  zoom.click();
  EXPECT_FALSE(window.isMaximized());
  WyWindowButton close(QRect(20, 0, 13, 13), WyWindowButton::Close, true, &window);
  QTest::mouseClick(&close, Qt::LeftButton);
  EXPECT_FALSE(window.isVisible());

  // A widget without a parent is its own window(), so closing that unchecked would hide the button
  // itself.
  WyWindowButton alone(QRect(0, 0, 13, 13), WyWindowButton::Close, true);
  alone.show();
  alone.click();
  EXPECT_TRUE(alone.isVisible()) << "a button in no window closed itself";
}

TEST_F(WindowsTest, PopViewDrawsBodyAndArrowInItsColour) {
  PopView view;
  // The body takes 206 of the 216 points of height; the other 10 are the arrow's strip at the top,
  // where (10, 5) lies beside the tip.
  view.resize(201, 216);
  EXPECT_EQ(view.roundRectFrame(), QRectF(0, 0, 201, 206));
  const QImage image = render(&view);
  // Arrow tip at the top middle; the top corners beside it stay clear.
  EXPECT_EQ(image.pixel(100, 2), qRgb(255, 255, 255));
  EXPECT_EQ(qAlpha(image.pixel(10, 5)), 0);
  EXPECT_EQ(image.pixel(100, 40), qRgb(255, 255, 255));
  // The light panel over the lower 105 points, cut round at the bottom corners.
  EXPECT_EQ(qAlpha(image.pixel(0, 215)), 0);
  // The panel's 105 rows start at row 216 - 105 = 111, so row 200 is on it and row 40 above is
  // plain body.
  EXPECT_NE(image.pixel(100, 200), qRgb(255, 255, 255));

  // An invalid colour leaves out body and arrow, while the panel is still drawn.
  view.setBackgroundColor(QColor());
  const QImage bare = render(&view);
  EXPECT_EQ(qAlpha(bare.pixel(100, 2)), 0);
  EXPECT_EQ(qAlpha(bare.pixel(100, 40)), 0);
  EXPECT_GT(qAlpha(bare.pixel(100, 200)), 200) << "the panel shows without a colour too";

  const QImage mask = PopView::generateMaskImage();
  EXPECT_EQ(mask.size(), QSize(201, 105));
  // The mask is square at the top, where it meets the body, and rounded only at its last row, 104.
  EXPECT_EQ(qAlpha(mask.pixel(0, 0)), 255);
  EXPECT_EQ(qAlpha(mask.pixel(0, 104)), 0);
}

}  // namespace
