// The blurred and pixellated copies of the screenshot, the blur and mosaic rectangles, and
// the blur and mosaic brushes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "platform/foundation/Dispatch.h"
#include "StrokeTestSupport.h"
#include "editor/canvas/EditablePanel.h"
#include "editor/canvas/ItemRegistry.h"
#include "editor/items/FilterCurveItems.h"
#include "editor/items/FilterSource.h"
#include "editor/items/ImageFilters.h"
#include "editor/items/ItemKinds.h"

namespace {

using namespace stroketest;

class FilterItems : public SourcesReset {};

template <class T>
std::shared_ptr<T> rectItem(QPointF center, QSizeF size) {
  return EditableItem::create<T>(center, size);
}

// Share of the pixels of one image row, between x0 and x1, that differ.
double changedShare(const QImage& a, const QImage& b, int row, int x0, int x1) {
  int changed = 0;
  for (int x = x0; x < x1; ++x) changed += a.pixel(x, row) != b.pixel(x, row);
  return double(changed) / (x1 - x0);
}

TEST_F(FilterItems, BlurAndMosaicChangeEveryRowOfTextTheyCoverUpToTheBorder) {
  const QImage shot = textImage(400, 240);
  GaussItem::setOriginalImage(platform::Image(shot));
  PixelItem::setOriginalImage(platform::Image(shot));
  // Both cover the whole screenshot, so its border rows and columns are included.
  auto blur = rectItem<GaussItem>(QPointF(200, 120), QSizeF(400, 240));
  auto mosaic = rectItem<PixelItem>(QPointF(200, 120), QSizeF(400, 240));
  for (EditableItem* item : {static_cast<EditableItem*>(blur.get()),
                             static_cast<EditableItem*>(mosaic.get())}) {
    const QImage out = paintOver(shot, 1, *item);
    for (int row = 0; row < shot.height(); ++row) {
      ASSERT_GT(changedShare(out, shot, row, 0, shot.width()), 0.5) << "row " << row;
      // Opaque to the edge: nothing fades, nothing of the sharp text shows through.
      ASSERT_EQ(qAlpha(out.pixel(0, row)), 255);
      ASSERT_EQ(qAlpha(out.pixel(shot.width() - 1, row)), 255);
    }
  }
  // A partly covering rectangle changes its own area only.
  auto part = rectItem<GaussItem>(QPointF(200, 120), QSizeF(200, 100));  // x 100..300, y 70..170
  const QImage out = paintOver(shot, 1, *part);
  for (int row = 0; row < shot.height(); ++row) {
    const bool covered = row >= 70 && row < 170;
    EXPECT_EQ(changedShare(out, shot, row, 0, 100), 0) << row;
    EXPECT_EQ(changedShare(out, shot, row, 300, 400), 0) << row;
    if (covered)
      EXPECT_GT(changedShare(out, shot, row, 100, 300), 0.5) << row;
    else
      EXPECT_EQ(changedShare(out, shot, row, 100, 300), 0) << row;
  }
}

TEST_F(FilterItems, FiltersRepeatTheEdgeInsteadOfFading) {
  // Odd sizes, so the halving meets cut blocks at the right and bottom edges too.
  QImage shot(101, 51, QImage::Format_RGB32);
  shot.fill(QColor(0x33, 0x66, 0xcc));
  GaussItem::setOriginalImage(platform::Image(shot));
  PixelItem::setOriginalImage(platform::Image(shot));
  for (const platform::Image* copy : {&GaussItem::originalCIImage(), &PixelItem::originalCIImage()}) {
    ASSERT_EQ(copy->pixelSize(), QSize(51, 26));
    for (int y = 0; y < 26; ++y)
      for (int x = 0; x < 51; ++x) ASSERT_EQ(copy->qimage().pixel(x, y), qRgb(0x33, 0x66, 0xcc));
  }
}

TEST_F(FilterItems, BlurSpreadsALineLikeAGaussianOfItsLevel) {
  for (double sigma : {2.0, 3.0, 6.0}) {
    QImage img(121, 9, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    for (int y = 0; y < 9; ++y) img.setPixel(60, y, qRgb(0, 0, 0));
    imagefilters::gaussianBlur(img, sigma);
    // Darkness profile across the line: its mass is kept, centred on the line, with the
    // variance of the Gaussian (the box widths round it a little).
    double mass = 0, mean = 0, var = 0;
    for (int x = 0; x < 121; ++x) {
      const double d = 255 - qRed(img.pixel(x, 4));
      mass += d;
      mean += d * x;
    }
    mean /= mass;
    for (int x = 0; x < 121; ++x) var += (255 - qRed(img.pixel(x, 4))) * (x - mean) * (x - mean);
    var /= mass;
    EXPECT_NEAR(mass, 255, 6) << sigma;
    EXPECT_NEAR(mean, 60, 0.05) << sigma;
    // Three boxes cannot always meet it; they err on the side of more blur.
    EXPECT_GE(var, 0.95 * sigma * sigma) << sigma;
    EXPECT_LE(var, 1.2 * sigma * sigma) << sigma;
  }
}

// The blur shares its rows and columns out over threads: whatever the cut, each output pixel
// must be the three box passes of its own row and column, rounded as one pass at a time.
TEST_F(FilterItems, BlurIsTheSameBoxPassesWhereverTheWorkIsCut) {
  // Odd sizes: a last row paired with itself and a column stripe shorter than the rest.
  const int w = 517, h = 301;
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  quint32 seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int a = 128 + int(seed >> 25), v = int((seed >> 8) & 0xff) * a / 255;
      reinterpret_cast<QRgb*>(img.scanLine(y))[x] = qRgba(v, v / 2, a - v / 3, a);  // premultiplied
    }
  auto byte = [](const QImage& image, int x, int y, int c) {
    return int((reinterpret_cast<const QRgb*>(image.constScanLine(y))[x] >> (8 * c)) & 0xff);
  };
  // One box pass of radius r along n samples (edges repeated), rounded like the filter.
  auto box = [](std::vector<int>& line, int r) {
    const int n = int(line.size()), width = 2 * r + 1;
    const uint32_t m = (65536 + width - 1) / width;
    std::vector<int> out(line.size());
    for (int i = 0; i < n; ++i) {
      int sum = 0;
      for (int k = -r; k <= r; ++k) sum += line[std::clamp(i + k, 0, n - 1)];
      out[i] = int(((uint32_t(sum) + width / 2) * m) >> 16);
    }
    line = out;
  };
  const double sigma = 3.0;
  const int radii[3] = {2, 3, 3};  // the widths 5, 7, 7 whose variances add up nearest 9
  std::vector<int> expected(size_t(w) * h * 4);
  for (int c = 0; c < 4; ++c) {
    std::vector<int> plane(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) plane[size_t(y) * w + x] = byte(img, x, y, c);
    for (int y = 0; y < h; ++y) {
      std::vector<int> line(plane.begin() + y * w, plane.begin() + (y + 1) * w);
      for (int r : radii) box(line, r);
      std::copy(line.begin(), line.end(), plane.begin() + y * w);
    }
    for (int x = 0; x < w; ++x) {
      std::vector<int> line(static_cast<size_t>(h));
      for (int y = 0; y < h; ++y) line[y] = plane[size_t(y) * w + x];
      for (int r : radii) box(line, r);
      for (int y = 0; y < h; ++y) expected[(size_t(y) * w + x) * 4 + c] = line[y];
    }
  }
  imagefilters::gaussianBlur(img, sigma);
  int differing = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        if (byte(img, x, y, c) != expected[(size_t(y) * w + x) * 4 + c]) ++differing;
  EXPECT_EQ(differing, 0);
}

TEST_F(FilterItems, MosaicCellsAreUniformSixteenPixelMeansAnchoredAtTheCentre) {
  const QImage shot = textImage(400, 240);
  PixelItem::setOriginalImage(platform::Image(shot));
  auto mosaic = rectItem<PixelItem>(QPointF(200, 120), QSizeF(400, 240));
  const QImage out = paintOver(shot, 1, *mosaic);
  // Cells of 8 copy pixels are 16 screenshot pixels; the copy's centre (100, 60) is a cell
  // corner, that is screenshot pixel (200, 120): edges at 8, 24, ... along both axes.
  std::set<QRgb> colors;
  for (int cy = 8; cy + 16 <= 240; cy += 16) {
    for (int cx = 8; cx + 16 <= 400; cx += 16) {
      const QRgb c = out.pixel(cx, cy);
      double sum[3] = {0, 0, 0};
      for (int y = cy; y < cy + 16; ++y)
        for (int x = cx; x < cx + 16; ++x) {
          ASSERT_EQ(out.pixel(x, y), c) << "cell " << cx << "," << cy;
          const QRgb s = shot.pixel(x, y);
          sum[0] += qRed(s), sum[1] += qGreen(s), sum[2] += qBlue(s);
        }
      EXPECT_NEAR(qRed(c), sum[0] / 256, 1.5);
      EXPECT_NEAR(qGreen(c), sum[1] / 256, 1.5);
      EXPECT_NEAR(qBlue(c), sum[2] / 256, 1.5);
      colors.insert(c);
    }
  }
  EXPECT_GT(colors.size(), 20u);  // the text shows as cells of many greys
  // The cells cut by the edges are narrower but uniform as well.
  for (int y = 8; y < 24; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(out.pixel(x, y), out.pixel(0, 8));
}

TEST_F(FilterItems, AGraphicShowsTheHalfSizeCopyUnderItsOwnPlace) {
  const QImage shot = textImage(1000, 600);
  PixelItem::setOriginalImage(platform::Image(shot));
  const platform::Image& copy = PixelItem::originalCIImage();
  EXPECT_EQ(PixelItem::compressScale(), 2);
  EXPECT_EQ(copy.size(), QSizeF(500, 300));
  EXPECT_EQ(copy.pixelSize(), QSize(500, 300));
  EXPECT_EQ(PixelItem::originalImageSize(), QSizeF(1000, 600));
  // Canvas rectangle (100, 100, 50, 50) shows copy rectangle (50, 50, 25, 25): screenshot
  // pixel (c, r) shows copy pixel (c/2, r/2).
  auto item = rectItem<PixelItem>(QPointF(125, 125), QSizeF(50, 50));
  EXPECT_EQ(item->selectRect(), QRectF(100, 100, 50, 50));
  const QImage out = paintOver(shot, 1, *item);
  for (int r = 0; r < 600; ++r)
    for (int c = 0; c < 1000; ++c) {
      const bool inside = c >= 100 && c < 150 && r >= 450 && r < 500;
      ASSERT_EQ(out.pixel(c, r), inside ? copy.qimage().pixel(c / 2, r / 2) : shot.pixel(c, r))
          << c << "," << r;
    }
}

TEST_F(FilterItems, RectanglesClipToTheScreenshotAndSkipSlivers) {
  const QImage shot = textImage(200, 100);
  GaussItem::setOriginalImage(platform::Image(shot));
  struct Case {
    QPointF center;
    QSizeF size;
    QRectF select;
    bool draws;
  } cases[] = {
      {{50, 50}, {40, 20}, {30, 40, 40, 20}, true},
      {{200, 50}, {40, 20}, {180, 40, 20, 20}, true},  // half outside: the inside half
      {{300, 50}, {40, 20}, {}, false},                 // wholly outside
      {{50, 50}, {5, 40}, {47.5, 30, 5, 40}, false},    // 5 points wide
      {{50, 50}, {5.5, 40}, {47.25, 30, 5.5, 40}, true},
  };
  for (const Case& k : cases) {
    auto item = rectItem<GaussItem>(k.center, k.size);
    EXPECT_EQ(item->selectRect(), k.select) << k.center.x() << " " << k.size.width();
    const QImage out = paintOver(shot, 1, *item);
    EXPECT_EQ(out != shot, k.draws) << k.center.x() << " " << k.size.width();
    if (k.draws) {
      // Nothing changes outside the clipped rectangle.
      const QRectF s = k.select;
      for (int r = 0; r < 100; ++r)
        for (int c = 0; c < 200; ++c)
          if (!(c >= s.left() - 1 && c < s.right() + 1 && 99 - r >= s.top() - 1 &&
                99 - r < s.bottom() + 1)) {
            ASSERT_EQ(out.pixel(c, r), shot.pixel(c, r)) << c << "," << r;
          }
    }
  }
  // Moving the half-outside one fully inside shows it whole.
  auto item = rectItem<GaussItem>(QPointF(200, 50), QSizeF(40, 20));
  item->move(QPointF(-100, 0));
  EXPECT_EQ(item->selectRect(), QRectF(80, 40, 40, 20));
  EXPECT_TRUE(item->mouseHitGraph(QPointF(-20, -10)));
  EXPECT_FALSE(item->mouseHitGraph(QPointF(20, 0)));
  EXPECT_FALSE(item->supportRotate());
  EXPECT_TRUE(item->isBackground());
}

TEST_F(FilterItems, TheCanvasSetsBothSourcesOnlyForANewScreenshotAndClearsThem) {
  ItemRegistry::shared().resetForTesting();
  registerItemKinds();
  EditablePanel canvas(QRectF(0, 0, 200, 100));
  const platform::Image first(textImage(200, 100));
  canvas.setOriginalImage(first);
  ASSERT_TRUE(GaussItem::source().hasImage());
  ASSERT_TRUE(PixelItem::source().hasImage());
  EXPECT_EQ(GaussItem::originalImageSize(), QSizeF(200, 100));
  const quint64 blurGeneration = GaussItem::source().generation();
  const quint64 mosaicGeneration = PixelItem::source().generation();

  // The edit window re-sends the same screenshot when a tool is chosen: nothing is rebuilt.
  canvas.resetGaussOriginalImage();
  canvas.resetPixelOriginalImage();
  EXPECT_EQ(GaussItem::source().generation(), blurGeneration);
  EXPECT_EQ(PixelItem::source().generation(), mosaicGeneration);

  // Another screenshot rebuilds both, and existing graphics show its pixels.
  auto item = rectItem<GaussItem>(QPointF(100, 50), QSizeF(100, 50));
  const QImage before = paintOver(blank(200, 100), 1, *item);
  QImage other = textImage(200, 100);
  other.invertPixels();
  canvas.setOriginalImage(platform::Image(other));
  EXPECT_NE(GaussItem::source().generation(), blurGeneration);
  EXPECT_NE(PixelItem::source().generation(), mosaicGeneration);
  EXPECT_NE(paintOver(blank(200, 100), 1, *item), before);

  canvas.clear();
  EXPECT_FALSE(GaussItem::source().hasImage());
  EXPECT_FALSE(PixelItem::source().hasImage());
  EXPECT_EQ(GaussItem::originalImageSize(), QSizeF());
  EXPECT_EQ(paintOver(blank(200, 100), 1, *item), blank(200, 100));
  ItemRegistry::shared().resetForTesting();
}

TEST_F(FilterItems, ACopyPreparedAheadOnAWorkerIsTakenForTheSamePixelsOnly) {
  int runs = 0;
  FilterSource source([&runs](QImage& half) {
    ++runs;
    half.invertPixels();
  }, false);
  const platform::Image shot(textImage(200, 100));
  std::thread([&] { source.prepareAhead(shot); }).join();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(source.hasImage());  // nothing shows until the canvas takes the screenshot
  source.setOriginalImage(shot);
  EXPECT_EQ(runs, 1);
  QImage expected = FilterSource::compressImage(shot).qimage();
  expected.invertPixels();
  EXPECT_EQ(source.image().qimage(), expected);
  EXPECT_EQ(source.originalImageSize(), QSizeF(200, 100));

  // A copy prepared for other pixels is not taken, and does not linger.
  QImage other = textImage(200, 100);
  other.invertPixels();
  std::thread([&] { source.prepareAhead(platform::Image(other)); }).join();
  const platform::Image third(textImage(100, 50));
  source.setOriginalImage(third);
  EXPECT_EQ(source.originalImageSize(), QSizeF(100, 50));
  EXPECT_TRUE(source.hasImage());
  EXPECT_EQ(runs, 3);
  source.setOriginalImage(platform::Image(other));
  EXPECT_TRUE(source.hasImage());
  EXPECT_EQ(runs, 4);
}

TEST_F(FilterItems, TheCopyIsMadeWhenFirstDrawnFromAndACopyBeingPreparedIsWaitedFor) {
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  FilterSource source([&](QImage& half) {
    ++runs;
    while (!release) std::this_thread::yield();
    half.invertPixels();
  }, false);
  const platform::Image shot(textImage(200, 100));
  // The screenshot arrives at once, whatever it costs to filter.
  source.setOriginalImage(shot);
  EXPECT_EQ(runs, 0);
  std::thread ahead([&] { source.prepareAhead(shot); });
  while (runs == 0) std::this_thread::yield();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    release = true;
  });
  // Drawing from it now takes the copy under way instead of making a second one.
  QImage expected = FilterSource::compressImage(shot).qimage();
  expected.invertPixels();
  EXPECT_EQ(source.image().qimage(), expected);
  EXPECT_EQ(runs, 1);
  ahead.join();
  releaser.join();
}

// As the program quits no copy is made ahead (nothing will draw from it, and the exit waits for
// the workers); one asked for later is made then.
TEST_F(FilterItems, NoCopyIsPreparedAheadOnceTheProgramQuits) {
  std::atomic<int> runs{0};
  FilterSource source([&runs](QImage&) { ++runs; }, false);
  const platform::Image shot(textImage(200, 100));
  platform::dispatch::beginQuitting();
  std::thread([&] { source.prepareAhead(shot); }).join();
  platform::dispatch::resetQuittingForTesting();
  EXPECT_EQ(runs, 0);
  source.setOriginalImage(shot);
  EXPECT_TRUE(source.hasImage());
  EXPECT_EQ(runs, 1);
}

TEST_F(FilterItems, SourcesStartEmptyInEveryTest) {
  // Sources set by the tests before this one were reset.
  EXPECT_FALSE(GaussItem::source().hasImage());
  EXPECT_FALSE(PixelItem::source().hasImage());
  EXPECT_EQ(PixelItem::originalImageSize(), QSizeF());
  GaussItem::setOriginalImage(platform::Image(textImage(40, 20)));
  GaussItem::resetForTesting();
  EXPECT_TRUE(GaussItem::originalCIImage().isNull());
}

// A brush stroke along y = 100 from x = 50 to x = 250, fed point by point and painted after
// each step as the canvas does while the user drags.
template <class T>
std::shared_ptr<T> brushStroke(double strokeWidth, const QImage& background) {
  auto item = EditableItem::create<T>(QPointF(0, 0), QSizeF(0, 0));
  item->setStrokeWidth(strokeWidth);
  item->setBeginPoint(QPointF(50, 100));
  for (int x = 55; x <= 250; x += 5) {
    item->addPoint(QPointF(x, 100));
    paintOver(background, 1, *item);
  }
  return item;
}

TEST_F(FilterItems, MosaicBrushShowsTheCopyThroughABandThreeTimesItsWidth) {
  const QImage shot = textImage(300, 200);
  PixelItem::setOriginalImage(platform::Image(shot));
  auto brush = brushStroke<PixelCurveItem>(10, shot);  // band 30 points wide
  EXPECT_EQ(brush->drawWidth(), 30);
  EXPECT_TRUE(brush->isValid());
  const QImage& copy = PixelItem::originalCIImage().qimage();
  const QImage out = paintOver(shot, 1, *brush);
  // The smoothed path runs from (50, 100) to (247.5, 100). Inside, the copy shows (within
  // a level: overlapping segments blend it over itself); outside, the screenshot.
  for (int r = 0; r < 200; ++r) {
    const double y = 199.5 - r;  // canvas y of the pixel's centre
    for (int c = 70; c < 230; ++c) {
      if (std::abs(y - 100) < 14) {
        ASSERT_LE(channelDistance(out.pixel(c, r), copy.pixel(c / 2, r / 2)), 1) << c << "," << r;
      } else if (std::abs(y - 100) > 16) {
        ASSERT_EQ(out.pixel(c, r), shot.pixel(c, r)) << c << "," << r;
      }
    }
  }
  // Round ends: 15 points beyond the ends, not further.
  EXPECT_LE(channelDistance(out.pixel(36, 99), copy.pixel(18, 49)), 1);
  EXPECT_EQ(out.pixel(33, 99), shot.pixel(33, 99));
  EXPECT_LE(channelDistance(out.pixel(261, 99), copy.pixel(130, 49)), 1);
  EXPECT_EQ(out.pixel(264, 99), shot.pixel(264, 99));
}

TEST_F(FilterItems, BlurBrushPaintedBitByBitMatchesOnePaintedWhole) {
  const QImage shot = textImage(300, 200);
  GaussItem::setOriginalImage(platform::Image(shot));
  auto grown = EditableItem::create<GaussCurveItem>(QPointF(0, 0), QSizeF(0, 0));
  grown->setStrokeWidth(30);  // 90 wide
  // Pens along the same track mark the stroke's inside and its outline's 2-point band.
  auto inner = EditableItem::create<CurveItem>(QPointF(0, 0), QSizeF(0, 0));
  auto outer = EditableItem::create<CurveItem>(QPointF(0, 0), QSizeF(0, 0));
  inner->setStrokeWidth(88);
  outer->setStrokeWidth(92);
  for (EditableItem* item : {static_cast<EditableItem*>(grown.get()),
                             static_cast<EditableItem*>(inner.get()),
                             static_cast<EditableItem*>(outer.get())})
    item->setBeginPoint(QPointF(60, 60));
  for (int i = 1; i <= 120; ++i) {
    const double a = i * 0.1;
    const QPointF p(150 + 90 * std::cos(a) * std::sin(a / 3), 100 + 60 * std::sin(a));
    grown->addPoint(p);
    inner->addPoint(p);
    outer->addPoint(p);
    paintOver(shot, 1, *grown);
  }
  const QImage byBits = paintOver(shot, 1, *grown);
  auto whole = std::dynamic_pointer_cast<GaussCurveItem>(grown->copy());
  ASSERT_TRUE(whole);
  const QImage atOnce = paintOver(shot, 1, *whole);
  EXPECT_NE(byBits, shot);
  for (int r = 0; r < 200; ++r)
    for (int c = 0; c < 300; ++c) {
      const QPointF q(c + 0.5, 199.5 - r);
      // Pieces overlap only where they both cover a pixel partly: along the outline.
      const int tolerance = inner->mouseHitGraph(q) || !outer->mouseHitGraph(q) ? 2 : 255;
      ASSERT_LE(channelDistance(byBits.pixel(c, r), atOnce.pixel(c, r)), tolerance) << c << "," << r;
    }
}

TEST_F(FilterItems, BrushesWithoutASourceDrawNothingAndCannotBeSelected) {
  const QImage shot = textImage(300, 200);
  auto blur = brushStroke<GaussCurveItem>(10, shot);
  auto mosaic = brushStroke<PixelCurveItem>(10, shot);
  EXPECT_EQ(paintOver(shot, 1, *blur, *mosaic), shot);

  ItemRegistry::shared().resetForTesting();
  registerItemKinds();
  EditablePanel canvas(QRectF(0, 0, 300, 200));
  canvas.setOriginalImage(platform::Image(shot));
  canvas.addItem(blur);
  canvas.setGraphType(GraphTypeNone);
  canvas.mouseDownAt(QPointF(150, 100), 1);
  canvas.mouseUpAt(QPointF(150, 100));
  EXPECT_FALSE(canvas.focusItem());
  EXPECT_FALSE(blur->supportMove());
  EXPECT_NE(paintOver(shot, 1, *blur), shot);  // with the canvas's screenshot it shows
  ItemRegistry::shared().resetForTesting();
}

}  // namespace
