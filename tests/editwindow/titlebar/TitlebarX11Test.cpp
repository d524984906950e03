// The title bar in a real window under the window manager: with the shell's main menu above
// it, the picture area reaches the window's bottom edge.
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

}  // namespace
