// The PNG and JPEG data captures are saved as, judged by readers that share no code with the
// writers: libpng, ImageMagick and pngcheck.
#include <gtest/gtest.h>
#include <png.h>

#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QBuffer>
#include <QProcess>
#include <QTemporaryDir>

#include "Base/Util/ImageCapture.h"
#include "platform/graphics/ImageIO.h"
#include "support/SmallDisk.h"

using platform::BitmapFileType;
using platform::Image;
namespace imageio = platform::imageio;

namespace {

struct ToolRun {
  int exitCode = -1;
  QByteArray out, err;
};

// A tool that is not there fails the test, with its name.
ToolRun run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(30000)) {
    ADD_FAILURE() << program.toStdString() << " is missing (scripts/setup installs it)";
    return {};
  }
  if (!p.waitForFinished(120000)) return {};
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
          p.readAllStandardError()};
}

quint32 mix(quint32 x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  return x ^ (x >> 16);
}

// Smooth areas, noise and sharp edges, so every strip deflates differently; with alpha, every
// level from 1 to 255 (a fully clear pixel's colour is not kept by every reader).
QImage sample(int w, int h, bool alpha) {
  QImage img(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const quint32 n = mix(quint32(y) * 65599U + quint32(x));
      const int r = (x * 7 + y) & 0xff, g = ((x / 16 + y / 16) & 1) ? 230 : 20, b = int(n & 0xff);
      row[x] = qRgba(r, g, b, alpha ? 1 + int((n >> 8) % 255) : 255);
    }
  }
  return img;
}

// Straight R, G, B, A bytes of the image as the file should hold them.
QByteArray expectedRgba(const QImage& img) {
  const QImage straight = img.convertToFormat(QImage::Format_RGBA8888);
  QByteArray out;
  for (int y = 0; y < straight.height(); ++y)
    out.append(reinterpret_cast<const char*>(straight.constScanLine(y)), qsizetype(straight.width()) * 4);
  return out;
}

QByteArray libpngRgba(const QByteArray& file, QSize* size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.constData(), size_t(file.size()))) return {};
  image.format = PNG_FORMAT_RGBA;
  QByteArray out(qsizetype(PNG_IMAGE_SIZE(image)), '\0');
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  *size = QSize(int(image.width), int(image.height));
  return out;
}

qsizetype firstDifference(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size()) return std::min(a.size(), b.size());
  for (qsizetype i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return i;
  return -1;
}

double meanDifference(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size() || a.isEmpty()) return 1000;
  double sum = 0;
  for (qsizetype i = 0; i < a.size(); ++i) sum += std::abs(int(uchar(a[i])) - int(uchar(b[i])));
  return sum / double(a.size());
}

class ImageFilesTest : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  QString path(const QString& name) const { return dir_.filePath(name); }
  bool put(const QString& name, const QByteArray& data) {
    QFile f(path(name));
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
  }
};

}  // namespace

TEST_F(ImageFilesTest, PngDecodesPixelExactInEveryReader) {
  // Single pixels, one-pixel columns (one strip), rows wider than a strip, and frames of many
  // strips spread over the cores.
  const QSize sizes[] = {{1, 1}, {1, 10000}, {4097, 3}, {3, 4097}, {300, 2000}, {1920, 270}};
  for (const QSize size : sizes) {
    for (const bool alpha : {false, true}) {
      SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height() << (alpha ? " RGBA" : " RGB"));
      const QImage source = sample(size.width(), size.height(), alpha);
      QString error;
      const QByteArray png = imageio::encode(Image(source), BitmapFileType::PNG, imageio::kDefaultCompression, &error);
      ASSERT_FALSE(png.isEmpty()) << error.toStdString();
      EXPECT_EQ(int(png[25]), alpha ? 6 : 2);  // IHDR colour type
      const QByteArray want = expectedRgba(source);

      QSize decoded;
      EXPECT_EQ(firstDifference(libpngRgba(png, &decoded), want), -1);
      EXPECT_EQ(decoded, size);

      ASSERT_TRUE(put("a.png", png));
      const ToolRun check = run("pngcheck", {path("a.png")});
      EXPECT_EQ(check.exitCode, 0) << check.out.toStdString();
      const ToolRun magick = run("convert", {path("a.png"), "-depth", "8", "rgba:-"});
      ASSERT_EQ(magick.exitCode, 0) << magick.err.toStdString();
      EXPECT_EQ(firstDifference(magick.out, want), -1);
    }
  }
}

TEST_F(ImageFilesTest, PngZlibStreamIsWholeForPython) {
  // The IDAT chunks joined are one zlib stream whose checksum covers every strip.
  const QImage source = sample(1000, 1500, false);
  ASSERT_TRUE(put("p.png", imageio::encode(Image(source), BitmapFileType::PNG)));
  const char* script =
      "import sys, struct, zlib\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "i, idat, n = 8, b'', 0\n"
      "while i < len(d):\n"
      "    length, kind = struct.unpack('>I4s', d[i:i + 8])\n"
      "    body = d[i + 8:i + 8 + length]\n"
      "    assert zlib.crc32(kind + body) == struct.unpack('>I', d[i + 8 + length:i + 12 + length])[0], kind\n"
      "    if kind == b'IDAT': idat += body; n += 1\n"
      "    i += 12 + length\n"
      "z = zlib.decompressobj()\n"
      "raw = z.decompress(idat)\n"
      "assert z.eof and not z.unused_data\n"
      "print(len(raw), n)\n";
  const ToolRun py = run("python3", {"-c", script, path("p.png")});
  ASSERT_EQ(py.exitCode, 0) << py.err.toStdString();
  const QList<QByteArray> fields = py.out.trimmed().split(' ');
  ASSERT_EQ(fields.size(), 2);
  EXPECT_EQ(fields[0].toLongLong(), 1500LL * (1 + 1000 * 3));
  EXPECT_GT(fields[1].toInt(), 2);  // several strips
}

TEST_F(ImageFilesTest, JpegKeepsTheQualityAndSamplingOfBefore) {
  // What the Qt writer gave at the same factor: quality 90, 4:2:0, as faithful to the pixels.
  const QImage source = sample(640, 480, false);
  ASSERT_TRUE(put("ours.jpg", imageio::encode(Image(source), BitmapFileType::JPEG)));
  QByteArray qtData;
  {
    QBuffer buffer(&qtData);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    ASSERT_TRUE(writer.write(source));
  }
  ASSERT_TRUE(put("qt.jpg", qtData));
  for (const char* name : {"ours.jpg", "qt.jpg"}) {
    const ToolRun id = run("identify", {"-format", "%Q %[jpeg:sampling-factor] %wx%h", path(name)});
    EXPECT_EQ(id.out.trimmed(), "90 2x2,1x1,1x1 640x480") << name;
  }
  const QByteArray want = run("convert", {path("ours.jpg"), "-depth", "8", "rgb:-"}).out;
  const QByteArray before = run("convert", {path("qt.jpg"), "-depth", "8", "rgb:-"}).out;
  const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
  QByteArray original;
  for (int y = 0; y < rgb.height(); ++y) original.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), 640 * 3);
  EXPECT_LE(meanDifference(want, original), meanDifference(before, original) + 0.05);
}

TEST_F(ImageFilesTest, ASaveOnAFullDiskFailsCleanlyAndLeavesNoFile) {
  kavro::testing::SmallDisk disk(256);
  ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
  disk.fill();
  const Image frame(sample(1920, 1080, false));
  for (const unsigned type : {4u, 3u}) {
    QString error;
    EXPECT_TRUE(ImageCapture::saveToNewFile(frame, disk.path() + "/Kavro20261212-101010", type, &error).isEmpty());
    EXPECT_EQ(error, "No space left on device");
  }
  EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"filler"}));
}
