// The title bar in a real window under the window manager: with the shell's main menu above
// it, the picture area reaches the window's bottom edge.
#include <QMenu>
#include <QMenuBar>

#include "editor/canvas/EditView.h"
#include "editwindow/EditScrollView.h"
#include "editwindow/main/EditWindowX11Fixture.h"
#include "editwindow/titlebar/CaptureButton.h"
#include "support/ScreenJudge.h"

namespace {

using edittest::EditWindowX11Fixture;
using edittest::onScreen;

class TitlebarX11Test : public EditWindowX11Fixture {};

platform::Image whiteImage(const QSizeF& size) {
  QImage pixels(size.toSize(), QImage::Format_ARGB32_Premultiplied);
  pixels.fill(Qt::white);
  return platform::Image(pixels, size);
}

TEST_F(TitlebarX11Test, WithTheMainMenuTheWindowEndsWithThePicture) {
  platform::Application::setMainMenuFactory([](QWidget* parent) {
    auto* bar = new QMenuBar(parent);
    bar->addMenu(QStringLiteral("文件"));
    return bar;
  });
  EditWindowController* c = open(whiteImage(QSizeF(300, 200)));
  const QImage screen = kavro::testing::stillScreen();
  // The scroll view's bottom row is the window's: its grey background, not a band.
  const QPoint bottomLeft = onScreen(c->scrollView(), QPointF(5, 1));
  const QRect window = c->window()->geometry();
  EXPECT_EQ(window.bottom(), bottomLeft.y());
  EXPECT_EQ(c->window()->height(), int(c->scrollView()->frame().height() + c->titlebarView()->frame().height() +
                                       c->mainMenu()->height()));
  for (int y = window.bottom() - 3; y <= window.bottom(); ++y) {
    const QColor px = screen.pixelColor(window.left() + 5, y);
    EXPECT_GT(px.lightness(), 100) << y;
  }
  // The title bar's items are where the window shows them.
  const QPoint capture = c->captureButton()->mapToGlobal(QPoint(5, 12));
  EXPECT_TRUE(window.contains(capture));
}

TEST_F(TitlebarX11Test, TheSplitButtonsMenuOpensUnderThePointerAndItsNewBoardEntryActs) {
  using kavro::testing::waitUntil;
  using kavro::testing::xdotool;
  EditWindowController* c = open(whiteImage(QSizeF(300, 200)), "white.png");
  PopDownButton* pop = c->captureButton()->popButton();
  const QPoint arrow = pop->mapToGlobal(QPoint(pop->width() / 2, pop->height() / 2));
  xdotool({"mousemove", QString::number(arrow.x()), QString::number(arrow.y()), "click", "1"});
  ASSERT_TRUE(waitUntil([&] { return pop->menuIsShow() && pop->popMenu()->isVisible(); }));
  // The menu hangs from the drop-down half's lower-left corner.
  EXPECT_EQ(pop->popMenu()->geometry().topLeft(), pop->mapToGlobal(QPoint(0, pop->height())));
  QWidget* entry = nullptr;
  for (auto* b : pop->popMenu()->findChildren<PopMenuButton*>())
    if (b->titleText() == QStringLiteral("新建画板")) entry = b;
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(waitUntil([&] { return entry->isVisible(); }));
  const QPoint at = entry->mapToGlobal(QPoint(60, 14));
  xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
  ASSERT_TRUE(waitUntil([&] { return c->editView()->size() == QSizeF(720, 460); }));
  EXPECT_TRUE(waitUntil([&] { return !pop->popMenu()->isVisible() && !pop->menuIsShow(); }));
}

}  // namespace
