// Rectangle arithmetic of the selection, display images, and image lookup by name.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "flow/ZRImage.h"
#include "flow/ZRRecordUtilities.h"
#include "platform/graphics/PixelBuffer.h"
#include "support/FakeDesktop.h"

namespace {

using U = ZRRecordUtilities;

TEST(UtilitiesTest, RectangleArithmetic) {
  // The lower bound of a fixed point is 0, not the rectangle's origin.
  EXPECT_EQ(U::fixedPoint({50, 500}, QRectF(100, 100, 200, 200)), QPointF(50, 299));
  EXPECT_EQ(U::fixedPoint({-5, 120}, QRectF(100, 100, 200, 200)), QPointF(0, 120));
  // Touching the far edge stays; one point further moves to one point inside.
  EXPECT_EQ(U::fixedRect(QRectF(900, 10, 100, 50), QRectF(0, 0, 1000, 800)), QRectF(900, 10, 100, 50));
  EXPECT_EQ(U::fixedRect(QRectF(901, 10, 100, 50), QRectF(0, 0, 1000, 800)), QRectF(899, 10, 100, 50));
  EXPECT_EQ(U::fixedRect(QRectF(-20, -30, 100, 50), QRectF(0, 0, 1000, 800)), QRectF(0, 0, 100, 50));
  EXPECT_EQ(U::cropRect(QRectF(-10, 750, 100, 100), QRectF(0, 0, 1000, 800)), QRectF(0, 750, 90, 50));
  EXPECT_EQ(U::cropRect(QRectF(950, -5, 100, 20), QRectF(0, 0, 1000, 800)), QRectF(950, 0, 50, 15));
  EXPECT_LE(U::cropRect(QRectF(2000, 10, 100, 20), QRectF(0, 0, 1000, 800)).width(), 0);
  const QPointF a(10.25, 300.5), b(-4, 20);
  EXPECT_EQ(U::minRectWithFirstPoint(a, b), QRectF(-4, 20, 14.25, 280.5));
  EXPECT_EQ(U::minRectWithFirstPoint(a, b), U::minRectWithFirstPoint(b, a));
  EXPECT_EQ(U::expandRect(QRectF(10, 10, 20, 20), 4), QRectF(8, 8, 24, 24));
  EXPECT_EQ(U::expandRect(QRectF(10, 10, 20, 20), 4, 10), QRectF(8, 5, 24, 30));
  EXPECT_EQ(U::rectWithCenter({50, 50}, 10, 20), QRectF(45, 40, 10, 20));
}

TEST(UtilitiesTest, TransparencyIsAlphaBelowOnePercent) {
  QImage image(4, 1, QImage::Format_ARGB32);
  const int alphas[] = {0, 2, 3, 255};
  for (int x = 0; x < 4; ++x) image.setPixel(x, 0, qRgba(255, 0, 0, alphas[x]));
  EXPECT_TRUE(U::isTransparentImage(image, {0, 0}));
  EXPECT_TRUE(U::isTransparentImage(image, {1, 0}));
  EXPECT_FALSE(U::isTransparentImage(image, {2, 0}));
  EXPECT_FALSE(U::isTransparentImage(image, {3, 0}));
  EXPECT_TRUE(U::isTransparentImage(image, {9, 9}));
}

TEST(UtilitiesTest, DisplayImageIsTheSelectedPartFromTheLowerLeft) {
  kavro::testing::FakeDesktop desktop;
  QImage pattern(200, 160, QImage::Format_RGB32);
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 200; ++x) pattern.setPixel(x, y, qRgb(x, y, 7));
  desktop.addDisplay(QRectF(0, 0, 300, 200), 1);
  const quint32 id = desktop.addDisplay(QRectF(300, 0, 100, 80), 2, Qt::gray, pattern).displayID;
  platform::Desktop::setCurrent(&desktop);
  // 40 x 30 points, 20 points above the display's bottom: rows 30..59 from its top, at 2x.
  const platform::Image part = U::imageOfDisplay(id, QRectF(10, 20, 40, 30));
  const platform::Image missing = U::imageOfDisplay(0xdead, QRectF(10, 20, 40, 30));
  // Past the display's right edge: what lies outside comes out transparent, as a copy gives it.
  const platform::Image edge = U::imageOfDisplay(id, QRectF(80, 50, 40, 30));
  // A whole large display: its own memory, given back with the still.
  QImage large(1200, 900, QImage::Format_RGB32);
  for (int y = 0; y < 900; ++y)
    for (int x = 0; x < 1200; ++x) large.setPixel(x, y, qRgb(x & 255, y & 255, (x + y) & 255));
  const quint32 largeId = desktop.addDisplay(QRectF(400, 0, 600, 450), 2, Qt::gray, large).displayID;
  const size_t mappedBefore = platform::pixelbuffer::mappedBytes();
  std::optional<platform::Image> whole = U::imageOfDisplay(largeId, QRectF(0, 0, 600, 450));
  const size_t mappedWith = platform::pixelbuffer::mappedBytes();
  platform::Desktop::setCurrent(nullptr);
  ASSERT_TRUE(part.hasRepresentation());
  EXPECT_EQ(part.size(), QSizeF(40, 30));
  EXPECT_EQ(part.qimage().convertToFormat(QImage::Format_RGB32), pattern.copy(20, 60, 80, 60));
  EXPECT_TRUE(missing.isNull());
  ASSERT_TRUE(edge.hasRepresentation());
  EXPECT_EQ(edge.qimage().convertToFormat(QImage::Format_RGB32), pattern.copy(160, 0, 80, 60));
  ASSERT_TRUE(whole->hasRepresentation());
  EXPECT_EQ(whole->qimage().convertToFormat(QImage::Format_RGB32), large);
  EXPECT_GE(mappedWith, mappedBefore + size_t(large.sizeInBytes()));
  whole.reset();
  EXPECT_LE(platform::pixelbuffer::mappedBytes(), mappedBefore);
}

TEST(UtilitiesTest, ImagesOfTheApplicationComeBeforeTheLibrarys) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString app = dir.filePath("app"), lib = dir.filePath("lib");
  QDir().mkpath(app);
  QDir().mkpath(lib);
  auto write = [](const QString& path, const char* colour) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='2'><rect width='4' height='2' fill='") +
            colour + "'/></svg>");
  };
  write(app + "/both.svg", "red");
  write(lib + "/both.svg", "blue");
  write(lib + "/own.svg", "lime");
  ZRImage::setSearchFoldersForTesting({app, lib});
  const platform::Image both = ZRImage::imageNamed("both"), own = ZRImage::imageNamed("own", 1);
  EXPECT_EQ(ZRImage::pathForImageNamed("own"), lib + "/own.svg");
  EXPECT_TRUE(ZRImage::imageNamed("missing").isNull());
  EXPECT_TRUE(ZRImage::imageNamed("../app/both").isNull());
  ZRImage::setSearchFoldersForTesting({});
  ASSERT_TRUE(both.hasRepresentation());
  EXPECT_EQ(both.size(), QSizeF(4, 2));
  EXPECT_EQ(both.pixelSize(), QSize(8, 4));
  EXPECT_EQ(QColor(both.qimage().pixel(4, 2)), QColor(Qt::red));
  EXPECT_EQ(QColor(own.qimage().pixel(1, 1)), QColor(0, 255, 0));
}

}  // namespace
