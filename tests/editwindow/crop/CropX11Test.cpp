// A crop made with the real pointer and keyboard under the window manager: the strip's crop
// button, a handle dragged, Return; then Esc on a second crop.
#include "editor/canvas/EditView.h"
#include "editwindow/crop/CutView.h"
#include "editwindow/main/EditWindowX11Fixture.h"
#include "editwindow/toolstrip/Toolbar.h"
#include "editwindow/toolstrip/ToolbarButton.h"

namespace {

using edittest::EditWindowX11Fixture;
using edittest::onScreen;
using edittest::xy;
using kavro::testing::waitUntil;
using kavro::testing::xdotool;

class CropX11Test : public EditWindowX11Fixture {
 protected:
  void clickAt(const QPoint& p) { xdotool({"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1"}); }
  void dragFromTo(const QPoint& from, const QPoint& to) {
    const QPoint mid = (from + to) / 2;
    xdotool({"mousemove", QString::number(from.x()), QString::number(from.y())});
    xdotool(QStringLiteral("mousedown 1 mousemove %1 mousemove %2 mouseup 1").arg(xy(mid), xy(to)).split(' '));
  }
};

platform::Image picture(const QSizeF& size) {
  QImage pixels(size.toSize(), QImage::Format_ARGB32_Premultiplied);
  pixels.fill(QColor(40, 120, 200));
  return platform::Image(pixels, size);
}

TEST_F(CropX11Test, AHandleDraggedByThePointerAndReturnCropThePicture) {
  EditWindowController* c = open(picture(QSizeF(400, 300)));
  Toolbar* strip = c->toolbar();
  clickAt(onScreen(strip->cutButton(), strip->cutButton()->bounds().center()));
  ASSERT_TRUE(waitUntil([&] { return c->cutView() != nullptr; }));
  CutView* overlay = c->cutView();
  const QRectF full = overlay->cutRect();
  // The upper-right corner pulled in by 100 x 50 points (zoom 1).
  const QPointF corner(full.right() - 2, full.bottom() - 2);
  dragFromTo(onScreen(overlay, corner), onScreen(overlay, corner - QPointF(100, 50)));
  ASSERT_TRUE(waitUntil([&] { return overlay->cutRect().width() < full.width() - 50; }));
  xdotool({"key", "Return"});
  ASSERT_TRUE(waitUntil([&] { return c->cutView() == nullptr; }));
  const QRectF cut = c->editView()->cutRect();
  EXPECT_NEAR(cut.width(), 300, 2);
  EXPECT_NEAR(cut.height(), 250, 2);
  EXPECT_EQ(cut.topLeft(), QPointF(0, 0));
  EXPECT_FALSE(strip->cutButton()->isSelected());

  // A second crop cancelled with Esc leaves the first.
  clickAt(onScreen(strip->cutButton(), strip->cutButton()->bounds().center()));
  ASSERT_TRUE(waitUntil([&] { return c->cutView() != nullptr; }));
  xdotool({"key", "Escape"});
  ASSERT_TRUE(waitUntil([&] { return c->cutView() == nullptr; }));
  EXPECT_EQ(c->editView()->cutRect(), cut);
}

}  // namespace
