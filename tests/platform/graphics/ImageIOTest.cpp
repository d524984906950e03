// Reading and writing the six bitmap file types, judged by ImageMagick where it can be.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QBuffer>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/graphics/ImageIO.h"
#include "platform/graphics/PixelBuffer.h"
#include "support/FreshProcess.h"
#include "support/OwnMemory.h"
#include "support/PngCrc.h"

using platform::BitmapFileType;
using platform::Image;
namespace imageio = platform::imageio;

namespace {

// Starts at -1, so a run that could not begin, ran out of time or crashed differs from a tool's
// own exit code, and a test that asks for 0 fails on it.
struct ToolRun {
  int exitCode = -1;
  QByteArray out;
};

// The arguments go straight to the program without a shell, so formats such as "%m %w %h" need no
// quoting. waitForFinished() is false both when the program can't be started and when a minute has
// passed; the default ToolRun then comes back with no output. Standard error is not passed on, so
// a failing tool shows only by its exit code.
ToolRun run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000)) return {};
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput()};
}

// Colour bands and a gradient: a few hundred colours, sharp edges.
QImage pattern(int w, int h, bool alpha, int levels = 256) {
  // The format has an alpha channel even when `alpha` is false; every pixel then simply has alpha
  // 255. Tests that need an image without the channel convert it or build their own.
  QImage img(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Integer division drops the channel to the start of its step. With `levels` 8 the step is
      // 32: in a 67 wide picture x = 33 gives 33 * 255 / 66 = 127, then 127 / 32 * 32 = 96. Eight
      // reds, eight greens and two blues make at most 128 colours, which fit a GIF palette.
      // `levels` must lie from 1 to 256, since 256 / levels is a divisor. std::max keeps a picture
      // one pixel wide or high from dividing by zero.
      int r = (x * 255 / std::max(1, w - 1)) / (256 / levels) * (256 / levels);
      int g = (y * 255 / std::max(1, h - 1)) / (256 / levels) * (256 / levels);
      int b = ((x / 8 + y / 8) % 2) * 200;
      // The left quarter is fully transparent and nothing is half transparent, so GIF, which knows
      // only clear or opaque pixels, can hold it exactly. For a width of 40 the clear columns are
      // 0 to 9.
      int a = alpha ? (x < w / 4 ? 0 : 255) : 255;
      img.setPixel(x, y, qRgba(r, g, b, a));
    }
  return img;
}

// Pixels as straight (not premultiplied) RGBA bytes, fully transparent pixels as zero.
QByteArray rgba(const QImage& src) {
  // Converting to RGBA8888 undoes premultiplication and fixes the byte order, so images of
  // different formats can be compared byte for byte. The colour under a fully transparent pixel is
  // dropped because codecs may store anything there without a visible difference.
  QImage img = src.convertToFormat(QImage::Format_RGBA8888);
  QByteArray out;
  for (int y = 0; y < img.height(); ++y) {
    // Rows are read one by one through constScanLine(), which respects any padding at a row's end
    // and does not detach the image.
    const uchar* row = img.constScanLine(y);
    for (int x = 0; x < img.width(); ++x) {
      const uchar* p = row + 4 * x;
      if (p[3] == 0)
        out.append(4, '\0');
      else
        out.append(reinterpret_cast<const char*>(p), 4);
    }
  }
  return out;
}

// Brings ImageMagick's raw "rgba:-" output to the same form as rgba(): four bytes a pixel, with
// zeroes for fully transparent ones. Bytes left over after the last whole pixel are dropped, so a
// cut output ends up shorter and is caught by the size check in the difference functions.
QByteArray rgbaOfMagick(const QByteArray& raw) {
  QByteArray out;
  for (qsizetype i = 0; i + 4 <= raw.size(); i += 4) {
    if (raw[i + 3] == 0)
      out.append(4, '\0');
    else
      out.append(raw.mid(i, 4));
  }
  return out;
}

// Averages over all channel bytes, alpha included. Different sizes or empty input give 1000, which
// is beyond any real difference of 0 to 255 and so fails every threshold used here; the check for
// empty input also keeps the division from having a zero divisor.
double meanDifference(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size() || a.isEmpty()) return 1000;
  double sum = 0;
  for (qsizetype i = 0; i < a.size(); ++i) sum += std::abs(int(uchar(a[i])) - int(uchar(b[i])));
  return sum / double(a.size());
}

// Unlike meanDifference(), two empty arrays count as equal and give 0. A caller that expects an
// exact match therefore has to know that there are pixels, which the tests mostly settle by
// checking for a null image or a failed tool first.
int maxDifference(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size()) return 1000;
  int m = 0;
  for (qsizetype i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(uchar(a[i])) - int(uchar(b[i]))));
  return m;
}

// RTLD_NOLOAD makes dlopen() return a handle only when the library is already in the process, so
// asking does not load it. A successful call still adds a reference, which dlclose() gives back.
bool loaded(const char* file) {
  void* handle = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// GoogleTest builds a new fixture for each test, so each has its own temporary folder, removed
// with the fixture. Files of the same name in different tests don't meet.
class ImageIOTest : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  QString path(const QString& name) const { return dir_.filePath(name); }
};

// One row per file type for the tests that run over all six. `lossy` chooses between a bound on
// the mean difference and an exact match.
struct TypeCase {
  BitmapFileType type;
  const char* file;
  const char* magick;  // what ImageMagick calls it
  bool lossy;
};

const TypeCase kTypes[] = {
    {BitmapFileType::TIFF, "a.tif", "TIFF", false}, {BitmapFileType::BMP, "a.bmp", "BMP", false},
    {BitmapFileType::GIF, "a.gif", "GIF", false},   {BitmapFileType::JPEG, "a.jpg", "JPEG", true},
    {BitmapFileType::PNG, "a.png", "PNG", false},   {BitmapFileType::JPEG2000, "a.jp2", "JP2", false},
};

}  // namespace

// The codec libraries come with the first image that needs one, or when the program asks for
// them ahead, not with the program.
// Loaded libraries stay for the life of the process: each case runs in a fresh one.
TEST_F(ImageIOTest, CodecLibrariesLoadWhenAskedAhead) {
  kavro::testing::inAFreshProcess([] {
    const char* const libraries[] = {"libplatform_codecs.so", "libisal.so.2", "libturbojpeg.so.0", "libopenjp2.so.7",
                                     "libgif.so.7"};
    // Without this check first, a library that was linked in or loaded at program start would pass
    // the check after prepare() too.
    for (const char* lib : libraries) EXPECT_FALSE(loaded(lib)) << lib;
    imageio::prepare();
    for (const char* lib : libraries) EXPECT_TRUE(loaded(lib)) << lib;
  });
}

TEST_F(ImageIOTest, CodecLibrariesLoadWithTheFirstImageThatNeedsThem) {
  kavro::testing::inAFreshProcess([] {
    const char* const libraries[] = {"libplatform_codecs.so", "libisal.so.2", "libturbojpeg.so.0", "libopenjp2.so.7",
                                     "libgif.so.7"};
    for (const char* lib : libraries) EXPECT_FALSE(loaded(lib)) << lib;
    // The order matters: BMP has to be tried while nothing is loaded, because once PNG has brought
    // the libraries in, their presence would say nothing about BMP. The PNG encode then has to
    // bring in all five, not just the ones it uses itself.
    const Image image(pattern(9, 7, false));
    EXPECT_FALSE(imageio::encode(image, BitmapFileType::BMP).isEmpty());  // Qt's own writer
    EXPECT_FALSE(loaded("libplatform_codecs.so"));
    QString error;
    EXPECT_FALSE(imageio::encode(image, BitmapFileType::PNG, imageio::kDefaultCompression, &error).isEmpty())
        << error.toStdString();
    for (const char* lib : libraries) EXPECT_TRUE(loaded(lib)) << lib;
  });
}

TEST_F(ImageIOTest, EveryTypeRoundTripsAndImageMagickAgrees) {
  // Few colours, so GIF is exact too.
  const QImage src = pattern(67, 41, false, 8);
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.file);
    QString error;
    ASSERT_TRUE(imageio::write(Image(src), path(c.file), c.type, imageio::kDefaultCompression, &error))
        << error.toStdString();

    ToolRun id = run("identify", {"-format", "%m %w %h", path(c.file)});
    ASSERT_EQ(id.exitCode, 0);
    EXPECT_TRUE(id.out.startsWith(c.magick)) << id.out.toStdString();  // "BMP3" for BMP
    // The leading space in " 67 41" keeps a longer width that merely ends in 67, such as 167, from
    // matching.
    EXPECT_TRUE(id.out.trimmed().endsWith(" 67 41")) << id.out.toStdString();

    Image back = imageio::read(path(c.file), &error);
    ASSERT_FALSE(back.isNull()) << error.toStdString();
    EXPECT_EQ(back.pixelSize(), QSize(67, 41));
    // A file read back has a scale of 1, so its size in points equals its size in pixels.
    EXPECT_EQ(back.size(), QSizeF(67, 41));
    if (c.lossy)
      EXPECT_LT(meanDifference(rgba(back.qimage()), rgba(src)), 12.0);  // sharp colour edges cost JPEG most
    else
      EXPECT_EQ(maxDifference(rgba(back.qimage()), rgba(src)), 0);

    // ImageMagick decodes what we wrote to the same pixels.
    ToolRun raw = run("convert", {path(c.file), "-depth", "8", "rgba:-"});
    ASSERT_EQ(raw.exitCode, 0);
    if (c.lossy)
      EXPECT_LT(meanDifference(rgbaOfMagick(raw.out), rgba(src)), 12.0);
    else
      EXPECT_EQ(maxDifference(rgbaOfMagick(raw.out), rgba(src)), 0);
  }
}

// The encoders' working memory (in memory mapped for it) is given back when the file's bytes
// are done, and a decoded image's pixels when the image goes: a tray program that has saved
// a shot holds nothing of it.
TEST_F(ImageIOTest, EncodersAndDecodersGiveTheirMemoryBack) {
  // Counts are compared with this starting value rather than with zero, so mapped memory held from
  // before the test doesn't matter.
  const size_t before = platform::pixelbuffer::mappedBytes();
  for (const bool alpha : {false, true}) {
    // The source image stays alive through the checks below, so the count must return to `before`
    // while it is still held. With alpha and without are both run, as the encoders may take
    // different ways for them.
    const Image image(pattern(1601, 1203, alpha));
    for (const TypeCase& c : kTypes) {
      SCOPED_TRACE(std::string(c.file) + (alpha ? " with alpha" : ""));
      QString error;
      const QByteArray data = imageio::encode(image, c.type, imageio::kDefaultCompression, &error);
      ASSERT_FALSE(data.isEmpty()) << error.toStdString();
      EXPECT_EQ(platform::pixelbuffer::mappedBytes(), before);
      {
        // The inner block ends the decoded image's life before the next count; while `back` exists
        // its pixels may still be mapped.
        const Image back = imageio::decode(data, &error);
        ASSERT_EQ(back.pixelSize(), QSize(1601, 1203)) << error.toStdString();
      }
      EXPECT_EQ(platform::pixelbuffer::mappedBytes(), before);
    }
  }
  // A large file stays in the writer's memory until it is written, then goes with it; its
  // bytes are those encode() gives.
  QImage noise(1601, 1203, QImage::Format_RGB32);
  // A fixed seed gives the same noise on each run. Each step of the generator fills red, green and
  // blue from the upper 24 bits of the seed, and the top byte is forced to opaque. Noise hardly
  // compresses: 1601 * 1203 pixels hold about 5.8 million colour bytes, so the PNG is far above
  // the 1 MiB that is asked for below.
  quint32 seed = 12345;
  for (int y = 0; y < noise.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(noise.scanLine(y));
    for (int x = 0; x < noise.width(); ++x) row[x] = 0xff000000u | ((seed = seed * 1664525u + 1013904223u) >> 8);
  }
  for (const BitmapFileType type : {BitmapFileType::PNG, BitmapFileType::JPEG}) {
    SCOPED_TRACE(int(type));
    QString error;
    imageio::EncodedFile file = imageio::encodeFile(Image(noise), type, imageio::kDefaultCompression, &error);
    ASSERT_GT(file.size(), 1 << 20) << error.toStdString();
    // Shows that the encoded file really sits in mapped memory. Otherwise the final comparison
    // with `before` would pass without having tested any release.
    EXPECT_GT(platform::pixelbuffer::mappedBytes(), before);
    EXPECT_EQ(file.bytes(), imageio::encode(Image(noise), type));
    if (type == BitmapFileType::PNG) {
      EXPECT_EQ(imageio::decode(file.bytes()).qimage(), noise);
    }
    // Assigning an empty EncodedFile lets go of the old one's memory while the variable is still
    // in scope, so the count below can be taken inside the loop.
    file = {};
    EXPECT_EQ(platform::pixelbuffer::mappedBytes(), before);
  }
}

TEST_F(ImageIOTest, TransparencySurvivesWhereTheTypeHasIt) {
  const QImage src = pattern(40, 30, true, 8);
  // JPEG and BMP are left out: they are written over white, which another test covers. The source
  // has at most 128 colours besides the clear area, so even GIF must come back without any
  // difference.
  for (BitmapFileType t : {BitmapFileType::PNG, BitmapFileType::TIFF, BitmapFileType::GIF, BitmapFileType::JPEG2000}) {
    SCOPED_TRACE(int(t));
    QString error;
    const QByteArray data = imageio::encode(Image(src), t, imageio::kDefaultCompression, &error);
    ASSERT_FALSE(data.isEmpty()) << error.toStdString();
    Image back = imageio::decode(data, &error);
    ASSERT_FALSE(back.isNull()) << error.toStdString();
    EXPECT_TRUE(back.qimage().hasAlphaChannel());
    EXPECT_EQ(maxDifference(rgba(back.qimage()), rgba(src)), 0);
  }
}

TEST_F(ImageIOTest, PngReadsBackExactlyAsQtReadsItAtEverySize) {
  // Small ones, and frames large enough for memory of their own, with and without alpha
  // (straight alpha is premultiplied in place).
  for (QSize size : {QSize(37, 23), QSize(1501, 997)}) {
    for (bool alpha : {false, true}) {
      SCOPED_TRACE(testing::Message() << size.width() << " alpha " << alpha);
      QImage src = pattern(size.width(), size.height(), false);
      if (alpha)
        for (int y = 0; y < src.height(); ++y)
          for (int x = 0; x < src.width(); ++x) {
            const QRgb p = src.pixel(x, y);
            // The alpha runs through the whole range instead of only 0 and 255: x = 40, y = 0
            // gives 280 & 255 = 24. In-between values are what show rounding differences when
            // colours are premultiplied.
            src.setPixel(x, y, qRgba(qRed(p), qGreen(p), qBlue(p), (x * 7 + y * 3) & 255));
          }
      QString error;
      const QByteArray data = imageio::encode(Image(src), BitmapFileType::PNG, imageio::kDefaultCompression, &error);
      ASSERT_FALSE(data.isEmpty()) << error.toStdString();
      const Image back = imageio::decode(data, &error);
      ASSERT_FALSE(back.isNull()) << error.toStdString();
      // Qt's result is brought to the format that decode() is expected to choose: premultiplied
      // with alpha, RGB32 without. The format is then compared on its own, so a wrong one is
      // reported as such and not just as different pixels.
      const QImage qt = QImage::fromData(data, "PNG").convertToFormat(
          alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
      EXPECT_EQ(back.qimage().format(), qt.format());
      EXPECT_EQ(back.qimage(), qt);
    }
  }
}

TEST_F(ImageIOTest, GifOfManyColoursIsReducedNotRefused) {
  const QImage src = pattern(300, 200, true);
  QString error;
  ASSERT_TRUE(imageio::write(Image(src), path("many.gif"), BitmapFileType::GIF, imageio::kDefaultCompression,
                             &error))
      << error.toStdString();
  ToolRun colours = run("identify", {"-format", "%m %k", path("many.gif")});
  ASSERT_EQ(colours.exitCode, 0);
  // The output has the form "GIF 200": the type, then the number of distinct colours. The upper
  // bound is what a GIF palette can hold; the lower one catches a reduction that throws away far
  // more colours than it needs to.
  const QList<QByteArray> parts = colours.out.trimmed().split(' ');
  ASSERT_EQ(parts.size(), 2);
  EXPECT_EQ(parts[0], "GIF");
  EXPECT_LE(parts[1].toInt(), 256);
  EXPECT_GT(parts[1].toInt(), 64);
  Image back = imageio::read(path("many.gif"));
  ASSERT_FALSE(back.isNull());
  // The transparent band stays transparent, the rest stays close.
  EXPECT_EQ(qAlpha(back.qimage().pixel(10, 10)), 0);
  // The clear band covers x below 300 / 4 = 75, so x = 10 above lies inside it and x = 200 lies
  // well within the opaque part.
  EXPECT_EQ(qAlpha(back.qimage().pixel(200, 100)), 255);
  EXPECT_LT(meanDifference(rgba(back.qimage()), rgba(src)), 6.0);
}

TEST_F(ImageIOTest, CompressionFactorTradesSizeForQuality) {
  const QImage src = pattern(256, 256, false);
  for (BitmapFileType t : {BitmapFileType::JPEG, BitmapFileType::JPEG2000}) {
    SCOPED_TRACE(int(t));
    const QByteArray best = imageio::encode(Image(src), t, 1.0);
    const QByteArray small = imageio::encode(Image(src), t, 0.05);
    ASSERT_FALSE(best.isEmpty());
    ASSERT_FALSE(small.isEmpty());
    // The low factor has to save at least half the bytes, and below it must also cost accuracy.
    // Checking both catches a factor that is ignored as well as one that is applied the wrong way
    // round.
    EXPECT_LT(small.size() * 2, best.size());
    const int bestError = maxDifference(rgba(imageio::decode(best).qimage()), rgba(src));
    const int smallError = maxDifference(rgba(imageio::decode(small).qimage()), rgba(src));
    EXPECT_LT(bestError, smallError);
  }
  // Factor 1 is lossless for JPEG 2000.
  EXPECT_EQ(maxDifference(rgba(imageio::decode(imageio::encode(Image(src), BitmapFileType::JPEG2000, 1.0)).qimage()),
                          rgba(src)),
            0);
}

TEST_F(ImageIOTest, ReadsWhatImageMagickWrites) {
  const QImage src = pattern(50, 20, false, 8);
  ASSERT_TRUE(src.save(path("src.png")));
  // The tiled codestream has tiles smaller than its resolution levels reach.
  for (const char* name : {"im.gif", "im.jp2", "im.j2k", "im-tiled.j2k", "im.tif", "im.bmp"}) {
    SCOPED_TRACE(name);
    QStringList args{path("src.png"), path(name)};
    // The whole list is replaced because the option has to stand between the input and the output
    // name.
    if (QByteArray(name) == "im-tiled.j2k") args = QStringList{path("src.png"), "-extract", "16x8", path(name)};
    ASSERT_EQ(run("convert", args).exitCode, 0);
    QString error;
    Image img = imageio::read(path(name), &error);
    ASSERT_FALSE(img.isNull()) << error.toStdString();
    EXPECT_EQ(maxDifference(rgba(img.qimage()), rgba(src)), 0);
  }
}

TEST_F(ImageIOTest, PhotosAreTurnedTheWayTheirMetadataSays) {
  // A wide picture, red on its left, whose metadata says it was taken turned by a quarter.
  QImage src(40, 20, QImage::Format_RGB32);
  src.fill(Qt::white);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 10; ++x) src.setPixel(x, y, qRgb(255, 0, 0));
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && src.save(&buffer, "JPEG", 95));
  // An Exif segment with one entry: orientation (0x0112) = 6, "turn clockwise to view".
  const QByteArray tiff = QByteArray::fromHex("49492a0008000000" "0100" "120103000100000006000000" "00000000");
  // The length is given because the text holds zero bytes; without it the array would end after
  // "Exif".
  const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
  QByteArray app1 = QByteArray::fromHex("ffe1");
  // A JPEG segment's length is big-endian and counts its own two bytes but not the marker. Here
  // the TIFF part is 26 bytes and the body 32, so 34 is written as 00 22.
  app1.append(char((body.size() + 2) >> 8)).append(char((body.size() + 2) & 0xff)).append(body);
  // Offset 2 is just behind the two-byte start-of-image marker, ahead of the segments that Qt
  // wrote.
  jpeg.insert(2, app1);

  Image img = imageio::decode(jpeg);
  ASSERT_FALSE(img.isNull());
  ASSERT_EQ(img.pixelSize(), QSize(20, 40));
  // Turned clockwise: the red left edge is now the top.
  EXPECT_GT(qRed(img.qimage().pixel(10, 2)), 200);
  // White has full red as well, so only a low green tells the red edge from the background. A
  // clockwise turn takes (x, y) to (19 - y, x): the pixel at (10, 2) comes from (2, 9), inside the
  // red band, and (10, 37) from (37, 9), which is white. A turn the other way would swap the two.
  EXPECT_LT(qGreen(img.qimage().pixel(10, 2)), 60);
  EXPECT_GT(qGreen(img.qimage().pixel(10, 37)), 200);
}

TEST_F(ImageIOTest, TruncatedUnknownAndMissingDataGiveNullAndAReason) {
  const QImage src = pattern(120, 80, false);
  for (const TypeCase& c : kTypes) {
    const QByteArray whole = imageio::encode(Image(src), c.type);
    ASSERT_FALSE(whole.isEmpty());
    EXPECT_EQ(imageio::typeOfData(whole), c.type);
    // The cuts reach from losing only the tail to keeping little more than the headers. The 95 %
    // cut is the telling one, since a lenient decoder could still make a nearly complete picture
    // of it.
    for (double part : {0.95, 0.5, 0.1}) {
      SCOPED_TRACE(std::string(c.file) + " cut to " + std::to_string(part));
      QString error;
      Image img = imageio::decode(whole.left(qsizetype(whole.size() * part)), &error);
      EXPECT_TRUE(img.isNull());
      EXPECT_FALSE(error.isEmpty());
    }
  }
  QString error;
  EXPECT_TRUE(imageio::decode("this is no image at all", &error).isNull());
  EXPECT_EQ(error, "unknown image format");
  EXPECT_TRUE(imageio::decode(QByteArray(), &error).isNull());
  EXPECT_FALSE(error.isEmpty());
  // Emptied so that a message left over from the call before can't satisfy the check after the
  // next one.
  error.clear();
  // The signature is a real PNG's, so the data is taken for one, but the bytes behind it form no
  // chunk: "xxxx" read as a length is far more than the 200 bytes there are.
  EXPECT_TRUE(imageio::decode(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(200, 'x'), &error).isNull());
  EXPECT_FALSE(error.isEmpty());
  error.clear();
  EXPECT_TRUE(imageio::read(path("absent.png"), &error).isNull());
  EXPECT_TRUE(error.contains("absent.png"));
}

TEST_F(ImageIOTest, UnknownTypeEmptyImageAndUnwritablePathFail) {
  QString error;
  // The cast makes a value outside the enumeration's six types, as a stored number might.
  EXPECT_TRUE(imageio::encode(Image(pattern(4, 4, false)), BitmapFileType(9), imageio::kDefaultCompression, &error)
                  .isEmpty());
  EXPECT_TRUE(error.contains("unknown"));
  error.clear();
  // withSize() gives an image that has a size but no pixels to encode.
  EXPECT_TRUE(imageio::encode(Image::withSize({10, 10}), BitmapFileType::PNG, imageio::kDefaultCompression, &error)
                  .isEmpty());
  EXPECT_FALSE(error.isEmpty());
  error.clear();
  EXPECT_FALSE(imageio::write(Image(pattern(4, 4, false)), path("no/such/folder/a.png"), BitmapFileType::PNG,
                              imageio::kDefaultCompression, &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST_F(ImageIOTest, FailedWriteLeavesTheOldFile) {
  QFile f(path("keep.png"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("old");
  f.close();
  // An image without pixels can't be encoded, so the write fails. An implementation that opened
  // and emptied the target before encoding would lose "old" here.
  EXPECT_FALSE(imageio::write(Image::withSize({5, 5}), path("keep.png"), BitmapFileType::PNG));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "old");
}

TEST_F(ImageIOTest, ScaledImageIsWrittenAtItsPixelSize) {
  // At scale 2 the 40 × 20 pixels measure 20 × 10 points. The file must hold the pixels, not the
  // points, or a high-density capture would lose half its resolution each way.
  Image twoX(pattern(40, 20, false, 8), 2.0);
  ASSERT_EQ(twoX.size(), QSizeF(20, 10));
  Image back = imageio::decode(imageio::encode(twoX, BitmapFileType::PNG));
  EXPECT_EQ(back.pixelSize(), QSize(40, 20));
  EXPECT_EQ(maxDifference(rgba(back.qimage()), rgba(twoX.qimage())), 0);
}

TEST_F(ImageIOTest, OpaquePngIsWrittenWithoutAlpha) {
  // IHDR's colour type: 2 for RGB, 6 for RGBA. ImageMagick reads both back as written.
  QImage opaque = pattern(16, 16, false).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // `opaque` is in a format with an alpha channel although all its pixels are opaque, so the
  // encoder has to look at the pixels and not just at the format to choose RGB.
  const QByteArray rgb = imageio::encode(Image(opaque), BitmapFileType::PNG);
  const QByteArray rgbaData = imageio::encode(Image(pattern(16, 16, true)), BitmapFileType::PNG);
  ASSERT_GT(rgb.size(), 26);
  ASSERT_GT(rgbaData.size(), 26);
  // Byte 25 follows from the layout: 8 bytes of signature, 4 of length, 4 of chunk type, 4 each of
  // width and height, then the bit depth at 24 and the colour type at 25.
  EXPECT_EQ(int(rgb[25]), 2);
  EXPECT_EQ(int(rgbaData[25]), 6);
  QFile f(path("rgb.png"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(rgb);
  f.close();
  ToolRun channels = run("identify", {"-format", "%[channels]", path("rgb.png")});
  EXPECT_EQ(channels.out.trimmed(), "srgb");
}

TEST_F(ImageIOTest, TallScrollCaptureReadsBack) {
  // 2x scroll captures run past Qt's default 256 MB for one image.
  QImage tall(3840, 18000, QImage::Format_RGB32);
  // The frame takes 3840 * 18000 * 4 = 276,480,000 bytes, just over the 268,435,456 of a 256 MiB
  // limit.
  ASSERT_FALSE(tall.isNull());
  tall.fill(qRgb(240, 240, 240));
  // Sparse marks on a flat ground keep the file small yet show misplaced rows. The mark of row
  // 1500 is at x = 1500, the one checked below; from row 4000 on the modulo wraps x back into the
  // width.
  for (int y = 0; y < tall.height(); y += 500) tall.setPixel(y % 3840, y, qRgb(255, 0, 0));
  QString error;
  const Image back = imageio::decode(imageio::encode(Image(tall), BitmapFileType::PNG), &error);
  ASSERT_FALSE(back.isNull()) << error.toStdString();
  EXPECT_EQ(back.pixelSize(), QSize(3840, 18000));
  EXPECT_EQ(back.qimage().pixel(1500 % 3840, 1500), qRgb(255, 0, 0));
}

TEST_F(ImageIOTest, TypesWithoutTransparencyPutTheImageOverWhite) {
  // A window capture: a clear margin, a half-transparent black shadow ring, an opaque red body.
  QImage shot(40, 40, QImage::Format_ARGB32_Premultiplied);
  shot.fill(Qt::transparent);
  QPainter p(&shot);
  p.fillRect(QRect(5, 5, 30, 30), QColor(0, 0, 0, 128));
  p.fillRect(QRect(10, 10, 20, 20), QColor(200, 0, 0));
  // Painting has to be finished before the image is handed on and copied.
  p.end();
  struct Case {
    BitmapFileType type;
    const char* file;
    int tolerance;
  };
  for (const Case& c : {Case{BitmapFileType::JPEG, "shadow.jpg", 16}, Case{BitmapFileType::BMP, "shadow.bmp", 0}}) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(imageio::write(Image(shot), path(c.file), c.type));
    ToolRun raw = run("convert", {path(c.file), "-depth", "8", "rgb:-"});
    ASSERT_EQ(raw.exitCode, 0);
    // Makes sure that the output holds three bytes for each pixel before pixel() indexes into it
    // without a check of its own.
    ASSERT_EQ(raw.out.size(), 40 * 40 * 3);
    auto pixel = [&](int x, int y) {
      const uchar* px = reinterpret_cast<const uchar*>(raw.out.constData()) + (y * 40 + x) * 3;
      return QColor(px[0], px[1], px[2]);
    };
    auto near = [&](QColor a, QColor b) {
      return std::abs(a.red() - b.red()) <= c.tolerance && std::abs(a.green() - b.green()) <= c.tolerance &&
             std::abs(a.blue() - b.blue()) <= c.tolerance;
    };
    EXPECT_TRUE(near(pixel(1, 1), QColor(255, 255, 255))) << pixel(1, 1).name().toStdString();
    // x = 6 lies in the ring, which is 5 pixels wide. Black at alpha 128 over white leaves 255 *
    // (255 - 128) / 255 = 127. BMP must hit this exactly; JPEG gets a tolerance because the sharp
    // edges nearby blur into it.
    EXPECT_TRUE(near(pixel(6, 20), QColor(127, 127, 127))) << pixel(6, 20).name().toStdString();
    EXPECT_TRUE(near(pixel(20, 20), QColor(200, 0, 0))) << pixel(20, 20).name().toStdString();
  }
}

namespace {

// Overwrites bytes in place, most significant first, and does not make the array longer: at +
// bytes must lie within it. 300 in two bytes becomes 01 2c. Bits above the given width are
// dropped.
void putBe(QByteArray& data, qsizetype at, quint32 value, int bytes) {
  for (int i = 0; i < bytes; ++i) data[at + i] = char(value >> (8 * (bytes - 1 - i)));
}

// A small real file whose header claims another size.
QByteArray claimingSize(BitmapFileType type, quint32 width, quint32 height) {
  QString error;
  QByteArray data = imageio::encode(Image(pattern(16, 16, false)), type, imageio::kDefaultCompression, &error);
  // A failed encode fails the test, never has its header written into an empty array.
  const qsizetype sof = data.indexOf(QByteArray("\xff\xc0", 2));
  // 33 bytes are a PNG's signature (8) and its whole IHDR chunk (25), the furthest that the fixed
  // offsets below reach. The JPEG offsets hang on the frame header, so that must have been found.
  if (data.size() < 33 || (type == BitmapFileType::JPEG && sof < 0)) {
    ADD_FAILURE() << "no file to change: " << error.toStdString();
    return {};
  }
  if (type == BitmapFileType::PNG) {
    putBe(data, 16, width, 4);
    putBe(data, 20, height, 4);
    // Computed after both sizes are in place. With the old checksum a reader could refuse the file
    // as damaged before it looks at the size, and the test would see the wrong reason.
    putBe(data, 29, kavro::testing::pngCrc(data.mid(12, 17)), 4);  // the IHDR chunk's type and fields
  } else if (type == BitmapFileType::GIF) {  // the logical screen, little-endian
    // The fields have 16 bits each, so 60000 (0xea60) is stored as 60 ea. Only the screen changes;
    // the frame inside keeps its 16 × 16.
    data[6] = char(width & 0xff), data[7] = char(width >> 8);
    data[8] = char(height & 0xff), data[9] = char(height >> 8);
  } else {
    // Behind the marker come two bytes of length and one of sample precision, so the height is at
    // 5 and the width after it at 7.
    putBe(data, sof + 5, height, 2);
    putBe(data, sof + 7, width, 2);
  }
  return data;
}

}  // namespace

namespace {

// PNG's Paeth predictor: of left (a), above (b) and upper left (c) it picks the one nearest to a +
// b - c. For 50, 60 and 40 the estimate is 70, the distances are 20, 10 and 30, and b wins. Ties
// go to a, then b; another order would make bytes that a decoder can't undo.
int paethOf(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Builds a PNG chunk: length, type, body, checksum. The length counts the body alone, while the
// checksum covers type and body. `type` must have at least four characters.
QByteArray chunk(const char* type, const QByteArray& body) {
  QByteArray c(4, '\0');
  putBe(c, 0, quint32(body.size()), 4);
  const QByteArray typed = QByteArray(type, 4) + body;
  QByteArray crc(4, '\0');
  putBe(crc, 0, kavro::testing::pngCrc(typed), 4);
  return c + typed + crc;
}

// An 8-bit RGB(A) PNG made by hand: row y under filter y % 5, the zlib stream cut into IDAT
// chunks of `cut` bytes; `rows` and `stream` may spoil the filtered rows or the stream.
using Spoil = std::function<void(QByteArray&)>;
// `rows` works on the data before compression and `stream` before the cut into chunks, so the
// checksums applied afterwards fit the spoiled content. A case thus fails for the fault it names
// and not for a checksum further out. `cut` must be positive, or the loop that writes the IDAT
// chunks would not advance.
QByteArray handMadePng(const QImage& src, bool alpha, int cut, const Spoil& rows = {}, const Spoil& stream = {}) {
  // The row above the first one counts as zeroes, hence the filled `prev`.
  const int bpp = alpha ? 4 : 3, w = src.width();
  QByteArray filtered, prev(w * bpp, '\0');
  for (int y = 0; y < src.height(); ++y) {
    QByteArray raw;
    for (int x = 0; x < w; ++x) {
      const QRgb p = src.pixel(x, y);
      raw.append(char(qRed(p))).append(char(qGreen(p))).append(char(qBlue(p)));
      if (alpha) raw.append(char(qAlpha(p)));
    }
    const int f = y % 5;
    filtered.append(char(f));
    for (int i = 0; i < raw.size(); ++i) {
      // The neighbours lie one whole pixel back, not one byte, and count as zero left of the row's
      // start.
      const int a = i >= bpp ? uchar(raw[i - bpp]) : 0, b = uchar(prev[i]), c = i >= bpp ? uchar(prev[i - bpp]) : 0;
      const int predictor = f == 0 ? 0 : f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : paethOf(a, b, c);
      // Differences wrap modulo 256: a raw 5 with a predictor of 10 is stored as 251, and adding
      // 10 in the decoder gives 5 again.
      filtered.append(char(uchar(raw[i]) - predictor));
    }
    // Predictions come from the unfiltered bytes of the row above, since that is what a decoder
    // has at this point.
    prev = raw;
  }
  if (rows) rows(filtered);
  QByteArray zlib = qCompress(filtered).mid(4);  // qCompress puts the length before the zlib stream
  if (stream) stream(zlib);
  QByteArray ihdr(13, '\0');
  putBe(ihdr, 0, quint32(w), 4);
  putBe(ihdr, 4, quint32(src.height()), 4);
  ihdr[8] = 8;
  ihdr[9] = char(alpha ? 6 : 2);
  QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("tEXt", QByteArray("Comment\0hand made", 17));
  for (qsizetype at = 0; at < zlib.size(); at += cut) png += chunk("IDAT", zlib.mid(at, cut));
  return png + chunk("IEND", {});
}

}  // namespace

// Every row filter, streams cut anywhere, and damaged files: what decode() gives is what Qt's
// own reader gives (the same pixels, or nothing).
TEST_F(ImageIOTest, PngOfEveryFilterAndDamageReadsAsQtReadsIt) {
  struct Case {
    const char* what;
    bool alpha;
    int cut;
    Spoil rows, stream;
    bool readable;
  };
  // The offsets follow from the row length, which is one filter byte plus the pixels: (97 * 3 + 1)
  // * 7 = 2044 is the filter byte of row 7 in RGB, where 9 is no filter, and 97 * 4 + 1 = 389
  // bytes are one RGBA row.
  const Case cases[] = {
      {"RGB, every filter", false, 1000, {}, {}, true},
      {"RGBA, every filter", true, 1000, {}, {}, true},
      {"RGBA, one byte an IDAT", true, 1, {}, {}, true},
      {"unknown filter", false, 1000, [](QByteArray& r) { r[(97 * 3 + 1) * 7] = 9; }, {}, false},
      {"a row short", true, 1000, [](QByteArray& r) { r.chop(97 * 4 + 1); }, {}, false},
      {"data after the rows", false, 1000, [](QByteArray& r) { r.append(400, '\0'); }, {}, false},
      {"checksum wrong", false, 1000, {}, [](QByteArray& z) { z[z.size() - 1] = char(z[z.size() - 1] ^ 1); }, false},
      {"garbage after the stream", false, 1000, {}, [](QByteArray& z) { z.append("xyz"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QImage src = pattern(97, 61, c.alpha);
    const QImage::Format format = c.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    const QByteArray png = handMadePng(src, c.alpha, c.cut, c.rows, c.stream);
    const QImage qt = QImage::fromData(png, "PNG");
    const Image ours = imageio::decode(png);
    // A readable case must also match the source, so an error shared with Qt's reader would show.
    // For the others the test asks only that both readers agree.
    if (c.readable) {
      ASSERT_FALSE(ours.isNull());
      EXPECT_EQ(ours.qimage(), src.convertToFormat(format));
    }
    EXPECT_EQ(ours.isNull(), qt.isNull());
    if (!qt.isNull() && !ours.isNull()) {
      EXPECT_EQ(ours.qimage(), qt.convertToFormat(format));
    }
  }
  // A broken CRC in the middle of the data.
  QByteArray png = handMadePng(pattern(97, 61, false), false, 1000);
  // The search begins at 40, behind the signature and IHDR. The index is that of the chunk's type,
  // so + 10 is the seventh byte of its data; flipping a bit there leaves the stored checksum
  // wrong.
  const qsizetype idat = png.indexOf("IDAT", 40);
  png[idat + 10] = char(png[idat + 10] ^ 0x40);
  EXPECT_EQ(imageio::decode(png).isNull(), QImage::fromData(png, "PNG").isNull());
}

TEST_F(ImageIOTest, AHeaderPromisingMoreThanTheBudgetIsRefusedWithItsSize) {
  struct Case {
    BitmapFileType type;
    quint32 width, height;
    const char* size;
  };
  // The MiB are four bytes a pixel, cut and not rounded: 20000 * 20000 * 4 / 1048576 is 1525.9 and
  // reads 1525. The second case has a modest width and goes over by its height alone.
  for (const Case& c : {Case{BitmapFileType::PNG, 20000, 20000, "20000 × 20000 pixels, 1525 MiB"},
                        Case{BitmapFileType::PNG, 1000, 300000, "1000 × 300000 pixels, 1144 MiB"},
                        Case{BitmapFileType::JPEG, 60000, 60000, "60000 × 60000 pixels, 13732 MiB"},
                        Case{BitmapFileType::GIF, 60000, 60000, "60000 × 60000 pixels, 13732 MiB"}}) {
    SCOPED_TRACE(c.size);
    QString error;
    EXPECT_TRUE(imageio::decode(claimingSize(c.type, c.width, c.height), &error).isNull());
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.size))) << error.toStdString();
    EXPECT_TRUE(error.contains("images up to 1024 MiB open")) << error.toStdString();
  }
  // A GIF screen of no height whose frame is tall: the canvas is as tall as the frame.
  {
    QByteArray gif = claimingSize(BitmapFileType::GIF, 60000, 0);
    const qsizetype frame = gif.indexOf(char(0x2c), 13);
    ASSERT_GT(frame, 0);
    // A frame descriptor is a separator byte, then left, top, width and height at two bytes each,
    // so the height is at 7 and 8.
    gif[frame + 7] = char(60000 & 0xff), gif[frame + 8] = char(60000 >> 8);
    QString error;
    EXPECT_TRUE(imageio::decode(gif, &error).isNull());
    EXPECT_TRUE(error.contains("60000 × 60000 pixels")) << error.toStdString();
  }
  // The budget is in pixels: the same file claiming a size within it is not refused for size.
  QString error;
  // The result is left unused: a 64 × 64 header over the data of 16 × 16 pixels may well fail,
  // only not with a message about size.
  imageio::decode(claimingSize(BitmapFileType::PNG, 64, 64), &error);
  EXPECT_FALSE(error.contains("MiB")) << error.toStdString();
}

// 74 bytes that declare 16384 × 16384 pixels, the whole budget, over six bytes of pixel data:
// refused as damage before a pixel is allocated, whichever reader looks at it.
TEST_F(ImageIOTest, ATinyPngDeclaringTheWholeBudgetIsRefusedWithoutTakingIt) {
  QByteArray ihdr(13, '\0');
  putBe(ihdr, 0, 16384, 4);
  putBe(ihdr, 4, 16384, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  // A zlib stream of one stored block of six zero bytes.
  const QByteArray zlib = QByteArray::fromHex("7801" "010600f9ff" "000000000000" "00060001");
  const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", zlib) + chunk("IEND", {});
  // 8 bytes of signature, 25 of IHDR, 12 + 17 of IDAT and 12 of IEND.
  ASSERT_EQ(png.size(), 74);
  // Sets the peak back first, so that VmHWM below reflects the decode and not a large picture from
  // an earlier test.
  ASSERT_TRUE(kavro::testing::resetPeakMemory());
  const long before = kavro::testing::procStatusKiB("VmRSS:");
  const size_t mappedBefore = platform::pixelbuffer::mappedBytes();
  QElapsedTimer clock;
  clock.start();
  QString error;
  imageio::ReadFailure failure = imageio::ReadFailure::None;
  EXPECT_TRUE(imageio::decode(png, &error, &failure).isNull());
  const qint64 ms = clock.elapsed();
  const long peak = kavro::testing::procStatusKiB("VmHWM:");
  EXPECT_EQ(failure, imageio::ReadFailure::Damaged);
  EXPECT_EQ(error, "truncated or damaged png data: 16384 × 16384 pixels declared in 74 bytes");
  ASSERT_GT(before, 0);
  // The budget is 1 GiB; the refusal takes next to nothing.
  EXPECT_LT(peak - before, 32 * 1024) << "peak grew by " << (peak - before) << " KiB";
  EXPECT_EQ(platform::pixelbuffer::mappedBytes(), mappedBefore);
  std::printf("74-byte PNG refused in %lld ms; peak resident memory grew by %ld KiB\n", qint64(ms), peak - before);
}

TEST_F(ImageIOTest, Jpeg2000HeaderDeclaringHostileWorkIsRefusedBeforeDecoding) {
  const QImage src = pattern(128, 128, false);
  const QByteArray good = imageio::encode(Image(src), BitmapFileType::JPEG2000);
  ASSERT_FALSE(good.isEmpty());
  // The codestream sits inside the JP2 boxes, so its start is searched for. Taking the start
  // marker together with the size marker that must follow makes a chance match less likely.
  const qsizetype soc = good.indexOf(QByteArray("\xff\x4f\xff\x51", 4));
  const qsizetype cod = good.indexOf(QByteArray("\xff\x52", 2), soc);
  ASSERT_GT(soc, 0);
  ASSERT_GT(cod, soc);
  const qsizetype siz = soc + 2;
  struct Case {
    const char* name;
    std::function<void(QByteArray&)> change;
    const char* error;
  };
  // Offsets count from each marker. In the size segment the width is at 6, the height at 10, the
  // tile sides at 22 and 26, and the first component's depth at 40, stored less one, so 19 means
  // 20 bits. In the coding segment the layer count is at 6. Tiles of one pixel turn 128 × 128 into
  // 16384 tiles.
  const Case cases[] = {
      {"gigapixels", [&](QByteArray& d) { putBe(d, siz + 6, 0x40000008, 4), putBe(d, siz + 10, 3109, 4); },
       "1073741832 × 3109 pixels"},
      {"sides of 2^32 - 1", [&](QByteArray& d) { putBe(d, siz + 6, 0xffffffff, 4), putBe(d, siz + 10, 0xffffffff, 4); },
       "4294967295 × 4294967295 pixels"},
      {"one-pixel tiles", [&](QByteArray& d) { putBe(d, siz + 22, 1, 4), putBe(d, siz + 26, 1, 4); }, "16384 tiles"},
      {"20-bit samples", [&](QByteArray& d) { d[siz + 40] = char(19); }, "more than 16 bits"},
      {"65535 layers", [&](QByteArray& d) { putBe(d, cod + 6, 65535, 2); }, "packets declared"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray data = good;
    c.change(data);
    QString error;
    EXPECT_TRUE(imageio::decode(data, &error).isNull());
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
  }
  // The unchanged file still opens exactly, so the refusals come from the altered fields.
  const Image back = imageio::decode(good);
  ASSERT_FALSE(back.isNull());
  EXPECT_EQ(maxDifference(rgba(back.qimage()), rgba(src)), 0);
}

// An image being opened as the program quits is given up, whichever decoder has it: nothing
// would show it, and the exit waits for the decoder.
TEST_F(ImageIOTest, ADecodeGivesUpOnceItsStopIsRaised) {
  const QImage src = pattern(640, 480, false);
  QString error;
  const QByteArray png = imageio::encode(Image(src), BitmapFileType::PNG, imageio::kDefaultCompression, &error);
  ASSERT_FALSE(png.isEmpty()) << error.toStdString();
  // A gamma chunk before the pixels: left to the general reader.
  QByteArray gamma = png;
  const char gAMA[] = "\x00\x00\x00\x04gAMA\x00\x00\xb1\x8f\x0b\xfc\x61\x05";
  // 8 + 25 is the end of the signature and IHDR, which must stay first. sizeof less one keeps the
  // zero bytes inside the chunk and drops the literal's own terminator.
  gamma.insert(8 + 25, QByteArray(gAMA, sizeof gAMA - 1));
  ASSERT_FALSE(QImage::fromData(gamma, "PNG").isNull());
  struct Case {
    const char* name;
    QByteArray data;
  } cases[] = {
      {"png", png},
      {"png with gamma", gamma},
      {"jpeg", imageio::encode(Image(src), BitmapFileType::JPEG, 0.9, &error)},
      {"tiff", imageio::encode(Image(src), BitmapFileType::TIFF, imageio::kDefaultCompression, &error)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> stop{false};
    // Begins with the wrong value on purpose: a successful decode has to set it to None itself.
    imageio::ReadFailure failure = imageio::ReadFailure::Stopped;
    EXPECT_EQ(imageio::decode(c.data, &error, &failure, &stop).pixelSize(), src.size()) << error.toStdString();
    EXPECT_EQ(failure, imageio::ReadFailure::None);
    stop = true;
    EXPECT_TRUE(imageio::decode(c.data, &error, &failure, &stop).isNull());
    EXPECT_EQ(failure, imageio::ReadFailure::Stopped);
    EXPECT_EQ(error, QStringLiteral("stopped"));
  }

  // Raised while a large one is under way: the decoder stops long before its end (a TIFF is
  // let finish, libtiff's stop path being unsafe, and given up after).
  const QImage large = pattern(6000, 4000, false);
  for (const QByteArray& data : {imageio::encode(Image(large), BitmapFileType::PNG, imageio::kDefaultCompression, &error),
                                 imageio::encode(Image(large), BitmapFileType::TIFF, imageio::kDefaultCompression, &error)}) {
    std::atomic<bool> stop{false};
    imageio::ReadFailure failure = imageio::ReadFailure::None;
    // The flag may go up before decode() starts or at some point during it; the expected outcome
    // is the same either way, so the test does not depend on timing.
    std::thread raise([&] { stop = true; });
    const Image back = imageio::decode(data, &error, &failure, &stop);
    // The thread writes to `stop`, which belongs to this pass of the loop, so it must have ended
    // before the flag goes. Destroying a std::thread that was not joined would also end the
    // program.
    raise.join();
    EXPECT_TRUE(back.isNull());
    EXPECT_EQ(failure, imageio::ReadFailure::Stopped);
  }
}
