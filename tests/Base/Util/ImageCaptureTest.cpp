// Saving, copying, cropping, rescaling and tinting images, judged by the files and the
// clipboard they leave behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include "Base/Util/ImageCapture.h"
#include "Base/Util/StringCapture.h"
#include "platform/graphics/ImageIO.h"
#include "platform/ui/Pasteboard.h"

using platform::Image;

namespace {

// Four quadrants of 2x pixels: red top left, green top right, blue bottom left, white bottom
// right (as seen on screen).
Image quadrants(int wPoints, int hPoints, double scale) {
  QImage img(int(wPoints * scale), int(hPoints * scale), QImage::Format_ARGB32_Premultiplied);
  QPainter p(&img);
  const int w = img.width() / 2, h = img.height() / 2;
  p.fillRect(0, 0, w, h, Qt::red);
  p.fillRect(w, 0, img.width() - w, h, Qt::green);
  p.fillRect(0, h, w, img.height() - h, Qt::blue);
  p.fillRect(w, h, img.width() - w, img.height() - h, Qt::white);
  p.end();
  return Image(img, scale);
}

QString identify(const QString& path) {
  QProcess p;
  p.start("identify", {"-format", "%m", path});
  p.waitForFinished(30000);
  return p.exitCode() == 0 ? QString::fromLatin1(p.readAllStandardOutput()).trimmed() : QString();
}

QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ImageCaptureTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::Pasteboard::resetGeneralPasteboardForTesting(); }
  QTemporaryDir dir_;
  QString path(const QString& name) const { return dir_.filePath(name); }
};

}  // namespace

TEST_F(ImageCaptureTest, SaveAppendsTheTypesExtension) {
  const Image img = quadrants(20, 10, 1.0);
  struct Case {
    const char* given;
    unsigned type;
    const char* written;
    const char* magick;
  };
  const Case cases[] = {
      {"shot", 0, "shot.tif", "TIFF"}, {"shot", 1, "shot.bmp", "BMP3"},  {"shot", 2, "shot.gif", "GIF"},
      {"shot", 3, "shot.jpg", "JPEG"}, {"shot", 4, "shot.png", "PNG"},   {"shot", 5, "shot.jp2", "JP2"},
      {"up.PNG", 4, "up.PNG", "PNG"},  {"a.png", 3, "a.png.jpg", "JPEG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    ASSERT_TRUE(ImageCapture::saveToFile(img, path(c.given), c.type));
    EXPECT_EQ(identify(path(c.written)), c.magick);
  }
  // Failures write nothing.
  const int files = QDir(dir_.path()).entryList(QDir::Files).size();
  EXPECT_FALSE(ImageCapture::saveToFile(img, path("bad"), 9));
  EXPECT_FALSE(ImageCapture::saveToFile(img, QString(), 4));
  EXPECT_FALSE(ImageCapture::saveToFile(Image::withSize({10, 10}), path("empty"), 4));
  EXPECT_FALSE(ImageCapture::saveToFile(img, path("missing/folder/x"), 4));
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), files);
}

TEST_F(ImageCaptureTest, CompressionFactorAndBestQualityData) {
  const Image img = quadrants(64, 64, 1.0);
  ASSERT_TRUE(ImageCapture::saveToFile(img, path("low"), 3, 0.1));
  ASSERT_TRUE(ImageCapture::saveToFile(img, path("high"), 3, 1.0));
  EXPECT_LT(contents(path("low.jpg")).size(), contents(path("high.jpg")).size());
  const QByteArray best = ImageCapture::dataOfType(img, 5);
  EXPECT_EQ(platform::imageio::decode(best).qimage().convertToFormat(QImage::Format_ARGB32),
            img.qimage().convertToFormat(QImage::Format_ARGB32));  // lossless JPEG 2000
  EXPECT_TRUE(ImageCapture::dataOfType(img, 7).isEmpty());
}

TEST_F(ImageCaptureTest, SaveToNewFileNeverOverwrites) {
  const Image img = quadrants(8, 8, 1.0);
  const QString base = path("Kavro20240131-235959");
  QFile existing(base + ".jpg");
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.write("someone else's picture");
  existing.close();

  EXPECT_EQ(ImageCapture::saveToNewFile(img, base, 3), base + "-2.jpg");
  EXPECT_EQ(ImageCapture::saveToNewFile(img, base, 3), base + "-3.jpg");
  EXPECT_EQ(ImageCapture::saveToNewFile(img, base + ".jpg", 3), base + "-4.jpg");
  EXPECT_EQ(contents(base + ".jpg"), "someone else's picture");
  EXPECT_EQ(identify(base + "-3.jpg"), "JPEG");
  // A free name is used as it is; another type has names of its own.
  EXPECT_EQ(ImageCapture::saveToNewFile(img, base, 4), base + ".png");
  EXPECT_EQ(identify(base + ".png"), "PNG");

  EXPECT_TRUE(ImageCapture::saveToNewFile(img, path("no/such/dir/x"), 4).isEmpty());
  EXPECT_TRUE(ImageCapture::saveToNewFile(Image::withSize({4, 4}), path("y"), 4).isEmpty());
  EXPECT_FALSE(QFile::exists(path("y.png")));
}

TEST_F(ImageCaptureTest, ClipboardRoundTrip) {
  const Image img = quadrants(30, 20, 2.0);
  ASSERT_TRUE(ImageCapture::saveToClipboard(img));
  platform::Pasteboard* pb = platform::Pasteboard::generalPasteboard();
  const QByteArray png = pb->dataForType("image/png");
  ASSERT_TRUE(png.startsWith("\x89PNG"));
  const Image back = platform::imageio::decode(png);
  EXPECT_EQ(back.qimage().convertToFormat(QImage::Format_ARGB32), img.qimage().convertToFormat(QImage::Format_ARGB32));
  EXPECT_EQ(pb->readImage().pixelSize(), QSize(60, 40));
  // The image replaced what was there.
  EXPECT_TRUE(pb->string().isNull());
  EXPECT_FALSE(ImageCapture::saveToClipboard(Image()));

  ASSERT_TRUE(StringCapture::saveToClipboard(QString::fromUtf8("截图 text")));
  EXPECT_EQ(pb->string(), QString::fromUtf8("截图 text"));
  EXPECT_FALSE(pb->hasType("image/png"));
}

TEST_F(ImageCaptureTest, CropKeepsOnePixelPerPointWithTheOriginBelow) {
  const Image img = quadrants(40, 20, 2.0);  // 80 x 40 pixels
  // The lower left quarter in points is the blue quadrant on screen.
  const Image crop = ImageCapture::copyKeepPixelsWithRect(img, QRectF(0, 0, 20, 10));
  EXPECT_EQ(crop.pixelSize(), QSize(20, 10));
  EXPECT_EQ(crop.size(), QSizeF(20, 10));
  EXPECT_EQ(crop.qimage().pixel(10, 5), qRgb(0, 0, 255));
  const Image upperRight = ImageCapture::copyKeepPixelsWithRect(img, QRectF(20, 10, 20, 10));
  EXPECT_EQ(upperRight.qimage().pixel(10, 5), qRgb(0, 255, 0));
  // Fractional sizes are truncated; what lies outside the image stays transparent.
  const Image over = ImageCapture::copyKeepPixelsWithRect(img, QRectF(30, 5, 20.7, 10.2));
  EXPECT_EQ(over.pixelSize(), QSize(20, 10));
  EXPECT_EQ(qAlpha(over.qimage().pixel(18, 5)), 0);
  EXPECT_EQ(over.qimage().pixel(2, 1), qRgb(0, 255, 0));
  EXPECT_EQ(over.qimage().pixel(2, 8), qRgb(255, 255, 255));
  EXPECT_TRUE(ImageCapture::copyKeepPixelsWithRect(img, QRectF(0, 0, 0.5, 10)).isNull());
}

TEST_F(ImageCaptureTest, ScaleFactorGivesMorePixelsForTheSamePoints) {
  const Image img = quadrants(100, 50, 1.0);
  const Image twice = ImageCapture::imageWithScaleFactor(img, 2.0);
  EXPECT_EQ(twice.size(), QSizeF(100, 50));
  EXPECT_EQ(twice.pixelSize(), QSize(200, 100));
  EXPECT_EQ(ImageCapture::pixelSize(twice), QSizeF(200, 100));
  EXPECT_EQ(twice.qimage().pixel(20, 20), qRgb(255, 0, 0));
  EXPECT_EQ(twice.qimage().pixel(180, 80), qRgb(255, 255, 255));
  EXPECT_EQ(ImageCapture::imageWithScaleFactor(quadrants(3, 3, 1.0), 1.5).pixelSize(), QSize(4, 4));
  EXPECT_TRUE(ImageCapture::imageWithScaleFactor(Image::withSize({0, 10}), 2.0).isNull());
  EXPECT_TRUE(ImageCapture::imageWithScaleFactor(img, 0.001).isNull());
  EXPECT_EQ(ImageCapture::pixelSize(Image::withSize({10, 10})), QSizeF(0, 0));
}

TEST_F(ImageCaptureTest, TintTakesTheImagesShape) {
  QImage shape(10, 10, QImage::Format_ARGB32_Premultiplied);
  shape.fill(Qt::transparent);
  QPainter p(&shape);
  p.fillRect(0, 0, 5, 10, Qt::black);
  p.fillRect(5, 0, 3, 10, QColor(0, 0, 0, 128));
  p.end();
  const Image tinted = ImageCapture::imageTintedWithColor(Image(shape, 2.0), QColor(255, 0, 0));
  EXPECT_EQ(tinted.size(), QSizeF(5, 5));
  const QImage t = tinted.qimage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(t.pixel(2, 2), qRgba(255, 0, 0, 255));
  EXPECT_EQ(qAlpha(t.pixel(6, 2)), 128);
  EXPECT_EQ(qRed(t.pixel(6, 2)), 255);
  EXPECT_EQ(qAlpha(t.pixel(9, 2)), 0);
  EXPECT_EQ(ImageCapture::imageTintedWithColor(Image(shape), QColor()).qimage(), shape);
}

// A failed save's toast says why in Chinese, or only that it failed: never half in English.
TEST(ImageCaptureFailureText, ReasonsInChineseOrNone) {
  struct Case {
    QString error, shown;
  };
  for (const Case& c : {Case{QString(), "保存文件失败"},
                        Case{"cannot write /x/y.png: Read-only file system", "保存文件失败：磁盘是只读的"},
                        Case{"Permission denied", "保存文件失败：没有写入权限"},
                        Case{"the encoder gave up for a reason of its own", "保存文件失败"}})
    EXPECT_EQ(ImageCapture::failureText(c.error), c.shown) << c.error.toStdString();
}
