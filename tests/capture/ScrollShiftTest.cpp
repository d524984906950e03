// The judge of how far a scrolling area's content moved between two grabs, on drawn pictures:
// a page of distinct lines inside a frame that stays put, behind a bar whose handle moves.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "capture/ScrollShift.h"

namespace {

constexpr int kW = 200, kH = 160, kFrame = 3, kBar = 12;

// The view of a page of numbered lines scrolled to `offset`, framed, with the bar's handle at
// `handle`; `blank` leaves the page empty.
QImage view(int offset, int handle, bool blank = false) {
  QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  if (!blank)
    for (int line = 0; line < 60; ++line) {
      const int y = kFrame + line * 9 - offset;
      p.fillRect(kFrame + 2, y, 20 + (line * 37) % 150, 5, QColor(line * 4, 0, 255 - line * 4));
    }
  p.fillRect(kW - kBar - kFrame, kFrame, kBar, kH - 2 * kFrame, Qt::lightGray);
  p.fillRect(kW - kBar - kFrame, kFrame + handle, kBar, 30, Qt::darkGray);
  p.setPen(Qt::black);
  p.drawRect(0, 0, kW - 1, kH - 1);
  p.fillRect(0, 0, kW, kFrame, Qt::gray);
  p.fillRect(0, kH - kFrame, kW, kFrame, Qt::gray);
  return image;
}

const QRect kContent(0, 0, kW - kBar - kFrame, kH);

}  // namespace

TEST(ScrollShiftTest, FindsTheTrueShiftWhateverTheGuess) {
  ScrollShift shift;
  // Stepping back toward the start moves the content down by the step.
  struct Case { int from, to, guess; } cases[] = {{100, 40, 60}, {100, 40, 0}, {100, 40, 140}, {50, 49, 30}, {200, 70, 10}};
  for (const Case& c : cases)
    EXPECT_EQ(shift.measure(view(c.from, 80), view(c.to, 20), kContent, c.guess), c.from - c.to)
        << c.from << " -> " << c.to;
  EXPECT_EQ(shift.measure(view(100, 80), view(100, 20), kContent, 0), 0);
}

TEST(ScrollShiftTest, NoShiftWhereNoneFits) {
  ScrollShift shift;
  // Past the view: nothing to match.
  EXPECT_EQ(shift.measure(view(300, 80), view(100, 20), kContent, 50), std::nullopt);
  // Content that changed rather than moved (another page altogether).
  QImage other = view(100, 20);
  QPainter(&other).fillRect(10, 20, 150, 120, QColor(10, 200, 10));
  EXPECT_EQ(shift.measure(view(100, 80), other, kContent, 0), std::nullopt);
  // Bad input: a different size.
  EXPECT_EQ(shift.measure(view(100, 80), view(40, 20).copy(0, 0, kW, kH - 1), kContent, 60), std::nullopt);
}

TEST(ScrollShiftTest, ABlankViewTakesTheGuess) {
  ScrollShift shift;
  // All rows alike: pixels cannot tell, the toolkit's guess stands; without one, nothing.
  EXPECT_EQ(shift.measure(view(0, 80, true), view(0, 20, true), kContent, 37), 37);
  EXPECT_EQ(shift.measure(view(0, 80, true), view(0, 20, true), kContent, -1), std::nullopt);
}
