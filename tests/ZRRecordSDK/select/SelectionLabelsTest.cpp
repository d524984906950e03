// The overlay's size label and tip: text, placement on the screen, visibility, and the box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

#include "select/ZRSelectionLabels.h"

namespace {

const QRectF kScreen(0, 0, 1920, 1080);

}  // namespace

TEST(SelectionLabels, TheSizeLabelShowsTheTruncatedSizeAndHidesForTheZeroRectangle) {
  ZRCaptureSizeInfoView label(kScreen);
  EXPECT_EQ(label.frame(), QRectF(0, 0, 84, 25));
  label.setSelectedRect(QRectF(300, 200, 120.7, 80.2));
  EXPECT_FALSE(label.isHidden());
  EXPECT_EQ(label.sizeText(), "120 * 80");
  EXPECT_EQ(label.font().pixelSize(), 12);
  EXPECT_EQ(label.frame().topLeft(), QPointF(300, 290.2));  // 10 above the top edge
  label.setSelectedRect(QRectF(0, 0, 0, 0));
  EXPECT_TRUE(label.isHidden());
  // A zero width elsewhere is still a selection.
  label.setSelectedRect(QRectF(50, 60, 0, 40));
  EXPECT_FALSE(label.isHidden());
  EXPECT_EQ(label.sizeText(), "0 * 40");
}

TEST(SelectionLabels, TheSizeLabelStaysNearTheScreensEdges) {
  struct Case {
    const char* where;
    QRectF selection, screen;
    QPointF origin;
  };
  const Case cases[] = {
      {"plain", {100, 100, 200, 100}, kScreen, {100, 210}},
      {"left of the screen", {-30, 100, 200, 100}, kScreen, {0, 210}},
      {"past the right edge", {1800, 100, 200, 100}, kScreen, {1836, 210}},
      // Only the selection's right edge counts: a narrow one near the edge lets the label reach past it.
      {"narrow at the right edge", {1880, 100, 40, 100}, kScreen, {1880, 210}},
      {"touching the top", {100, 900, 200, 180}, kScreen, {100, 1045}},
      // Only the label's origin counts at the top: 20 below the top it still reaches past it.
      {"just below the top", {100, 900, 200, 160}, kScreen, {100, 1070}},
      {"below a raised screen", {100, -300, 200, 100}, QRectF(0, 0, 1920, 1080).translated(0, -100), {100, -65}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZRCaptureSizeInfoView::adjustedOrigin(c.selection, c.screen), c.origin) << c.where;
}

TEST(SelectionLabels, TheTipShowsTheTextOfItsKeyInTheMiddleOfTheScreen) {
  ZRSelectTipView tip(kScreen);
  EXPECT_EQ(tip.tipString(), "请选择录制区域");
  EXPECT_EQ(tip.font().pixelSize(), 24);
  const QFontMetricsF metrics(tip.font());
  const QSizeF text(metrics.horizontalAdvance(tip.tipString()), metrics.height());
  EXPECT_EQ(tip.frame().size(), QSizeF(text.width() + 50, text.height() + 32));
  EXPECT_EQ(tip.frame().center(), kScreen.center());
}

TEST(SelectionLabels, TheBoxIsDarkAndRoundedWithLightTextAndAnOptionalBorder) {
  ZRCaptureSizeInfoView label(kScreen);
  label.setSelectedRect(QRectF(100, 100, 640, 480));
  auto render = [&] {
    QImage image(84, 25, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  };
  QImage box = render();
  EXPECT_EQ(box.pixelColor(0, 0).alpha(), 0);           // outside the rounded corner
  EXPECT_EQ(box.pixelColor(3, 12).alpha(), 204);        // 0.8 of #333333
  EXPECT_EQ(box.pixelColor(3, 12).red(), 0x33);
  EXPECT_EQ(box.pixelColor(0, 12).alpha(), 0);          // inset by 1 without a border
  int light = 0;
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 84; ++x) light += box.pixelColor(x, y).red() > 0xc0;
  EXPECT_GT(light, 20) << "no text drawn";

  label.setBorderColor(QColor(Qt::red));
  box = render();
  EXPECT_EQ(box.pixelColor(0, 12), QColor(Qt::red));
}
