// Pictures are held against their data before they are decoded: hostile files are refused
// with their reason and take no memory, a file cut short is damaged whatever its type, and
// every ordinary coding of the six types still opens, judged by ImageMagick.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>
#include <functional>

#include "platform/graphics/ImageIO.h"
#include "support/HostileImages.h"
#include "support/OwnMemory.h"
#include "support/PngCrc.h"
#include "support/RunProgram.h"

using platform::Image;
using platform::imageio::ReadFailure;
namespace imageio = platform::imageio;

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Bands of colour and a checkerboard: edges and a few hundred colours.
QImage pattern(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.setPixel(x, y, qRgb(x * 255 / (w - 1), y * 255 / (h - 1), ((x / 8 + y / 8) % 2) * 200));
  return img;
}

// The file's pixels as ImageMagick reads them, carried over as PNG.
QImage magickPixels(const QString& file, const QStringList& options = {}) {
  QByteArray png;
  const QString why = kavro::testing::runProgram("convert", QStringList{file} + options + QStringList{"-depth", "8", "png:-"}, &png);
  if (!why.isEmpty()) ADD_FAILURE() << why.toStdString();
  return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
}

// Where a GIF's first image data (its sub-blocks) begins.
qsizetype gifImageData(const QByteArray& d) {
  qsizetype at = 13 + ((uchar(d[10]) & 0x80) ? 3 * (2 << (uchar(d[10]) & 7)) : 0);
  while (at < d.size() && uchar(d[at]) == 0x21) {
    at += 2;
    while (uchar(d[at]) != 0) at += 1 + uchar(d[at]);
    ++at;
  }
  const uchar packed = uchar(d[at + 9]);
  return at + 10 + ((packed & 0x80) ? 3 * (2 << (packed & 7)) : 0) + 1;  // past the LZW code size
}

// The largest difference of a colour channel; 1000 for different sizes.
int maxDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 1000;
  int most = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
    }
  return most;
}

class ImageBoundsTest : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  QString path(const QString& name) const { return dir_.filePath(name); }
  // The pattern written by ImageMagick with these options (the last one may name the output's
  // kind, "png8:"); its bytes.
  QByteArray written(const QString& name, QStringList options, int w = 96, int h = 64) {
    if (!QFile::exists(path("src.png"))) pattern(w, h).save(path("src.png"));
    const QString kind = !options.isEmpty() && options.last().endsWith(':') ? options.takeLast() : QString();
    const QString why =
        kavro::testing::runProgram("convert", QStringList{path("src.png")} + options + QStringList{kind + path(name)});
    EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    return readAll(path(name));
  }
};

}  // namespace

// Each hostile file is refused for its reason before the decoder takes memory for the size
// it declares (a gigabyte and more).
TEST_F(ImageBoundsTest, HostilePicturesAreRefusedWithTheirReasonAndTakeNoMemory) {
  imageio::prepare();
  for (const kavro::testing::HostileImage& c : kavro::testing::kHostileImages) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(kavro::testing::resetPeakMemory());
    const long before = kavro::testing::procStatusKiB("VmRSS:");
    QString error;
    ReadFailure failure = ReadFailure::None;
    EXPECT_TRUE(imageio::read(kavro::testing::hostileImagePath(c.file), &error, &failure).isNull());
    const long grown = kavro::testing::procStatusKiB("VmHWM:") - before;
    EXPECT_EQ(failure, c.failure) << error.toStdString();
    EXPECT_TRUE(error.contains(c.file)) << error.toStdString();
    EXPECT_LT(grown, 16 * 1024) << "the peak grew by " << grown << " KiB";
  }
}

// Data that ends early, with the file's end markers put back, is damage: the decoders of some
// types would fill the rest in (grey JPEG blocks, blank rows) and show it as a picture.
TEST_F(ImageBoundsTest, APictureCutShortIsDamagedWhateverItsType) {
  // The bytes from `from` to `to` (exclusive; the rest of the data when negative) taken out.
  const auto without = [](QByteArray data, qsizetype from, qsizetype to) { return data.remove(from, to - from); };
  const auto half = [](qsizetype from, qsizetype to) { return from + (to - from) / 2; };
  struct Case {
    const char* name;
    QStringList options;
    std::function<QByteArray(const QByteArray&)> cut;
  };
  const Case cases[] = {
      {"cut.jpg", {"-quality", "92"},
       [&](const QByteArray& d) {  // the second half of the entropy-coded data, EOI kept
         const qsizetype data = d.indexOf("\xff\xda") + 2 + 12;
         return without(d, half(data, d.size() - 2), d.size() - 2);
       }},
      {"cut-progressive.jpg", {"-interlace", "Plane", "-quality", "92"},
       [&](const QByteArray& d) {  // from the middle of the first scan on
         const qsizetype data = d.indexOf("\xff\xda");
         const qsizetype tables = d.indexOf("\xff\xc4", data), scan = d.indexOf("\xff\xda", data + 2);
         return without(d, half(data + 14, tables > 0 ? tables : scan), d.size() - 2);
       }},
      {"cut-palette.png", {"-colors", "64", "png8:"},
       [&](const QByteArray& d) {  // the general reader's kind: IDAT data cut, CRC made right
         const qsizetype idat = d.indexOf("IDAT") - 4;
         const quint32 length = qFromBigEndian<quint32>(d.constData() + idat);
         QByteArray chunk = d.mid(idat + 4, 4 + length / 2);
         QByteArray out = d.left(idat);
         out += QByteArray(4, '\0');
         qToBigEndian<quint32>(quint32(length / 2), out.data() + idat);
         out += chunk;
         out += QByteArray(4, '\0');
         qToBigEndian<quint32>(kavro::testing::pngCrc(chunk), out.data() + out.size() - 4);
         return out + d.right(12);  // IEND
       }},
      {"cut.gif", {},
       [&](const QByteArray& d) {  // half the image's sub-blocks, then their end and the trailer
         const qsizetype codes = gifImageData(d);
         qsizetype at = codes;
         for (qsizetype total = 0; uchar(d[at]) != 0 && 2 * total < d.size() - codes; at += 1 + uchar(d[at]))
           total += uchar(d[at]);
         return d.left(at) + QByteArray("\0\x3b", 2);
       }},
      {"cut-rle.bmp", {"-colors", "16", "-type", "Palette", "-compress", "RLE", "bmp3:"},
       [&](const QByteArray& d) { return d.left(half(qFromLittleEndian<quint32>(d.constData() + 10), d.size())); }},
      {"cut.tif", {"-compress", "LZW"}, [&](const QByteArray& d) { return d.left(d.size() / 2); }},
      {"cut.jp2", {},
       [&](const QByteArray& d) {  // the codestream cut, its end marker kept
         const qsizetype sod = d.indexOf("\xff\x93");
         return without(d, half(sod, d.size() - 2), d.size() - 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray whole = written(c.name, c.options);
    ASSERT_FALSE(whole.isEmpty());
    ASSERT_FALSE(imageio::decode(whole).isNull());
    QString error;
    ReadFailure failure = ReadFailure::None;
    EXPECT_TRUE(imageio::decode(c.cut(whole), &error, &failure).isNull());
    EXPECT_EQ(failure, ReadFailure::Damaged) << error.toStdString();
  }
}

// The codings a real file of each type uses open as ImageMagick reads them.
TEST_F(ImageBoundsTest, PicturesOfEveryCodingStillOpen) {
  struct Case {
    const char* name;
    QStringList options;
    int tolerance;  // lossy codings: what two decoders of the same data may differ by
  };
  const Case cases[] = {
      {"rgb.png", {}, 0},
      {"palette.png", {"-colors", "64", "png8:"}, 0},
      {"gray16.png", {"-colorspace", "Gray", "-depth", "16"}, 1},  // 16 bits to 8: rounded or cut
      {"interlaced.png", {"-interlace", "PNG"}, 0},
      {"baseline.jpg", {"-quality", "90"}, 2},
      {"progressive.jpg", {"-interlace", "Plane"}, 2},
      {"gray.jpg", {"-colorspace", "Gray"}, 2},
      {"full-chroma.jpg", {"-sampling-factor", "1x1"}, 2},
      {"cmyk.jpg", {"-colorspace", "CMYK"}, 3},
      {"none.tif", {"-compress", "None"}, 0},
      {"lzw.tif", {"-compress", "LZW"}, 0},
      {"deflate.tif", {"-compress", "Zip"}, 0},
      {"packbits.tif", {"-compress", "RLE"}, 0},
      {"jpeg.tif", {"-compress", "JPEG"}, 3},
      {"tiled.tif", {"-define", "tiff:tile-geometry=32x32", "-compress", "LZW"}, 0},
      {"fax.tif", {"-monochrome", "-compress", "Group4"}, 0},
      {"still.gif", {}, 0},
      {"rgb.bmp", {}, 0},
      {"rle8.bmp", {"-colors", "16", "-type", "Palette", "-compress", "RLE", "bmp3:"}, 0},
      {"rgb.jp2", {}, 0},
      {"rgb.j2k", {}, 0},
      // Not a type images are saved as, read through Qt's plug-in under the same bounds.
      {"lossless.webp", {"-define", "webp:lossless=true"}, 0},
      {"lossy.webp", {"-quality", "90"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    written(c.name, c.options);
    QString error;
    const Image ours = imageio::read(path(c.name), &error);
    ASSERT_FALSE(ours.isNull()) << error.toStdString();
    EXPECT_LE(maxDifference(ours.qimage(), magickPixels(path(c.name))), c.tolerance);
  }
  // Arithmetic coding, which only a few writers use: a small picture opens as well.
  ASSERT_TRUE(kavro::testing::runProgram("jpegtran", {"-arithmetic", "-outfile", path("arithmetic.jpg"), path("baseline.jpg")})
                  .isEmpty());
  const Image arithmetic = imageio::read(path("arithmetic.jpg"));
  ASSERT_FALSE(arithmetic.isNull());
  EXPECT_LE(maxDifference(arithmetic.qimage(), magickPixels(path("baseline.jpg"))), 2);
}

// Every Exif orientation: the picture comes out the way ImageMagick turns it.
TEST_F(ImageBoundsTest, PhotosAreTurnedTheWayEachOrientationSays) {
  const QByteArray plain = written("plain.jpg", {"-quality", "95"}, 40, 24);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    // An Exif segment with one entry: orientation (0x0112), a short.
    const QByteArray tiff = QByteArray::fromHex("49492a0008000000" "0100" "1201030001000000") +
                            QByteArray(1, char(orientation)) + QByteArray(3, '\0') + QByteArray(4, '\0');
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray jpeg = plain;
    jpeg.insert(2, QByteArray::fromHex("ffe1") + char((body.size() + 2) >> 8) + char((body.size() + 2) & 0xff) + body);
    QFile f(path("turned.jpg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(jpeg) == jpeg.size());
    f.close();
    const Image ours = imageio::read(path("turned.jpg"));
    ASSERT_FALSE(ours.isNull());
    EXPECT_LE(maxDifference(ours.qimage(), magickPixels(path("turned.jpg"), {"-auto-orient"})), 2);
  }
}

// A caller's own budget (sticker art from a server) is held before decoding, whatever the
// type; the same files open within it.
TEST_F(ImageBoundsTest, ACallersBudgetIsHeldBeforeDecoding) {
  for (const char* name : {"budget.png", "budget.jpg", "budget.gif", "budget.tif", "budget.bmp", "budget.jp2"}) {
    SCOPED_TRACE(name);
    const QByteArray data = written(name, {}, 400, 300);
    QString error;
    ReadFailure failure = ReadFailure::None;
    EXPECT_TRUE(imageio::decode(data, &error, &failure, nullptr, 400 * 300 - 1).isNull());
    EXPECT_EQ(failure, ReadFailure::TooManyPixels);
    EXPECT_TRUE(error.contains("400 × 300 pixels")) << error.toStdString();
    EXPECT_EQ(imageio::decode(data, &error, &failure, nullptr, 400 * 300).pixelSize(), QSize(400, 300));
  }
}
