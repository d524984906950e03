// Files of the encoder read back by two independent decoders (FFmpeg and ImageMagick):
// frame count, size and delays, and the pixels.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <set>

#include "ZRRecordSDK/MediaJudges.h"
#include "ZRRecordSDK/gif/GifFixtures.h"
#include "gif/GifBlocks.h"
#include "gif/GifColorTable.h"
#include "gif/GifEncoder.h"
#include "gif/GifImageFrame.h"

namespace {

using mediajudges::run;
using Probe = mediajudges::GifProbe;
Probe ffprobe(const QString& file) { return mediajudges::ffprobeGif(file); }
Probe identify(const QString& file) { return mediajudges::identifyGif(file); }

std::vector<QImage> framesOf(const QByteArray& raw, int width, int height) {
  std::vector<QImage> frames;
  const qsizetype size = qsizetype(width) * height * 4;
  for (qsizetype at = 0; size > 0 && at + size <= raw.size(); at += size)
    frames.push_back(
        QImage(reinterpret_cast<const uchar*>(raw.constData() + at), width, height, QImage::Format_RGBA8888).copy());
  return frames;
}

std::vector<QImage> ffmpegFrames(const QString& file, int width, int height) {
  return framesOf(run("ffmpeg", {"-v", "error", "-i", file, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                                 "rgba", "-"}),
                  width, height);
}

std::vector<QImage> magickFrames(const QString& file, int width, int height) {
  return framesOf(run("convert", {file, "-coalesce", "-depth", "8", "rgba:-"}), width, height);
}

// Peak signal-to-noise ratio over the colour channels, in dB.
double psnr(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_RGBA8888), y = b.convertToFormat(QImage::Format_RGBA8888);
  double sum = 0;
  for (int row = 0; row < x.height(); ++row) {
    const uchar *p = x.constScanLine(row), *q = y.constScanLine(row);
    for (int i = 0; i < x.width() * 4; ++i)
      if (i % 4 != 3) sum += double(p[i] - q[i]) * (p[i] - q[i]);
  }
  const double mse = sum / (double(x.width()) * x.height() * 3);
  return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

enum class Road { CutTables, NoTables, GlobalTable };

void encode(const QString& file, const std::vector<QImage>& images, const std::vector<double>& delays, Road road) {
  auto global = road == Road::GlobalTable ? std::make_shared<GifColorTable>() : nullptr;
  GifEncoder encoder(file, QSizeF(images[0].size()), global);
  ASSERT_TRUE(encoder.addApplicationExtension(GifNetscapeAppExtension()));
  for (std::size_t i = 0; i < images.size(); ++i) {
    auto source = GifNSImagePixelSource::initWithCGImage(images[i]);
    auto table = road == Road::CutTables ? std::make_shared<GifCutColorTable>(true, *source, 2056) : nullptr;
    GifImageFrame frame(source, table, delays[i]);
    ASSERT_TRUE(encoder.addImageFrame(frame));
  }
  ASSERT_TRUE(encoder.closeFile());
}

void expectProbes(const QString& file, int width, int height, const std::vector<int>& delays) {
  for (const Probe& probe : {ffprobe(file), identify(file)}) {
    EXPECT_EQ(probe.width, width);
    EXPECT_EQ(probe.height, height);
    EXPECT_EQ(probe.delays, delays);
  }
}

class GifDecoders : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
};

}  // namespace

TEST_F(GifDecoders, FlatColoursDecodeExactly) {
  const int w = 240, h = 135;
  std::vector<QImage> images;
  for (int i = 0; i < 6; ++i) images.push_back(giffixtures::flatFrame(w, h, i * 5, 64));
  const std::vector<double> delays{0.5, 0.25, 1.0, 0.1, 2.0, 0.3};
  for (Road road : {Road::CutTables, Road::NoTables, Road::GlobalTable}) {
    SCOPED_TRACE(int(road));
    const QString file = dir_.filePath(QString("flat%1.gif").arg(int(road)));
    encode(file, images, delays, road);
    expectProbes(file, w, h, {50, 25, 100, 10, 200, 30});
    for (const auto& decoded : {ffmpegFrames(file, w, h), magickFrames(file, w, h)}) {
      ASSERT_EQ(decoded.size(), images.size());
      for (std::size_t i = 0; i < images.size(); ++i)
        EXPECT_EQ(decoded[i], images[i].convertToFormat(QImage::Format_RGBA8888)) << "frame " << i;
    }
  }
}

TEST_F(GifDecoders, PhotographAndDesktopWithinPsnr) {
  const int w = 600, h = 337;
  const std::vector<QImage> images{giffixtures::photoFrame(w, h, 1), giffixtures::photoFrame(w, h, 2),
                                   giffixtures::desktopFrame(w, h, 0), giffixtures::desktopFrame(w, h, 7)};
  const QString file = dir_.filePath("photo.gif");
  encode(file, images, {0.2, 0.2, 0.2, 0.2}, Road::CutTables);
  expectProbes(file, w, h, {20, 20, 20, 20});
  const auto viaFfmpeg = ffmpegFrames(file, w, h), viaMagick = magickFrames(file, w, h);
  ASSERT_EQ(viaFfmpeg.size(), images.size());
  ASSERT_EQ(viaMagick.size(), images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(viaFfmpeg[i], viaMagick[i]) << "the decoders disagree on frame " << i;
    const double db = psnr(images[i], viaFfmpeg[i]);
    RecordProperty("psnr" + std::to_string(i), std::to_string(db));
    // At most 254 colours a frame, without dithering: grainy gradients lose more than
    // screen content, whose few flat colours and text edges survive nearly whole.
    EXPECT_GE(db, i < 2 ? 25.0 : 40.0) << "frame " << i;
  }
}

TEST_F(GifDecoders, TransparentPixels) {
  const int w = 64, h = 48;
  QImage image = giffixtures::flatFrame(w, h, 0, 16).convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w / 2; ++x) image.setPixel(x, y, qRgba(255, 255, 255, x % 2 ? 31 : 0));
  const QString file = dir_.filePath("clear.gif");
  encode(file, {image}, {0.5}, Road::CutTables);
  expectProbes(file, w, h, {50});
  const QImage expected = [&] {
    QImage e = image.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w / 2; ++x) e.setPixel(x, y, qRgba(0, 0, 0, 0));
    return e;
  }();
  for (const auto& decoded : {ffmpegFrames(file, w, h), magickFrames(file, w, h)}) {
    ASSERT_EQ(decoded.size(), 1u);
    QImage got = decoded[0];
    // A transparent pixel's colour means nothing; compare alpha there.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w / 2; ++x)
        if (qAlpha(got.pixel(x, y)) == 0) got.setPixel(x, y, qRgba(0, 0, 0, 0));
    EXPECT_EQ(got, expected);
  }
}

TEST_F(GifDecoders, ColoursInEveryFrameStayTheSameOverAChangingBackground) {
  // Black text over white panels and over a many-coloured moving background: the text must
  // not take the tint of the darkest background colours, nor differ from frame to frame.
  const int w = 240, h = 144, count = 6;
  struct Judge {
    const char* name;
    std::vector<QImage> frames;
  };
  for (const bool grain : {false, true}) {
    std::vector<QImage> images;
    for (int i = 0; i < count; ++i)
      images.push_back(giffixtures::textOverColoursFrame(w, h, i, grain).convertToFormat(QImage::Format_RGBA8888));
    const QString file = dir_.filePath(QString("text%1.gif").arg(grain));
    encode(file, images, std::vector<double>(count, 0.2), Road::CutTables);
    for (const Judge& judge : {Judge{"ffmpeg", ffmpegFrames(file, w, h)}, Judge{"magick", magickFrames(file, w, h)}}) {
      ASSERT_EQ(judge.frames.size(), images.size()) << judge.name;
      for (const QRgb colour : {qRgb(0, 0, 0), qRgb(255, 255, 255)}) {
        SCOPED_TRACE(std::string(grain ? "grainy, " : "smooth, ") + judge.name + ", " +
                     QColor(colour).name().toStdString());
        std::set<QRgb> decodedAs;
        for (int f = 0; f < count; ++f) {
          int pixels = 0, off = 0, worst = 0;
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
              if ((images[f].pixel(x, y) & 0xFFFFFF) != (colour & 0xFFFFFF)) continue;
              const QRgb got = judge.frames[f].pixel(x, y);
              const int d = std::abs(qRed(got) - qRed(colour)) + std::abs(qGreen(got) - qGreen(colour)) +
                            std::abs(qBlue(got) - qBlue(colour));
              ++pixels;
              off += d > 4;
              worst = std::max(worst, d);
              decodedAs.insert(got);
            }
          ASSERT_GT(pixels, 200) << "frame " << f;
          EXPECT_EQ(off, 0) << "frame " << f << ": " << off << " of " << pixels << " pixels off, worst by " << worst;
        }
        EXPECT_EQ(decodedAs.size(), 1u) << "the colour changes from frame to frame";
      }
    }
  }
}
