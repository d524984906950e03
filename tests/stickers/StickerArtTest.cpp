// Sticker art from the server and from packs is decoded only as large as where it shows:
// bitmaps declaring more are refused before decoding, PDF pages are drawn at the size they
// show, and a page whose images outweigh their data, or whose drawing never ends, is refused.
#include <QElapsedTimer>
#include <QTimer>
#include <signal.h>
#include <cstdio>

#include "HostilePdfs.h"
#include "StickerFixture.h"
#include "stickers/ArtRenderer.h"
#include "stickers/RefusedArt.h"
#include "platform/graphics/ImageIO.h"
#include "stickers/StickerImage.h"
#include "support/HostileImages.h"
#include "support/OwnMemory.h"
#include "support/TestEnvironment.h"

namespace stickertest {
namespace {

using stickers::ArtUse;

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray encoded(const QImage& image, platform::BitmapFileType type) {
  return platform::imageio::encode(platform::Image(image), type);
}

class StickerArtTest : public StickerTest {
 protected:
  struct Fetched {
    bool done = false, ok = false;
    platform::Image image;
  };
  // The pop image served as `data`, fetched as the launch offer fetches it.
  Fetched fetchPop(const QByteArray& data) {
    const QString md5 = QStringLiteral("p%1").arg(++served_);
    server_.answer("/stickers/pop/" + md5 + ".gif", data);
    return fetchPop(md5);
  }
  Fetched fetchPop(const QString& md5) {
    Fetched r;
    manager()->downloadPopImageToDiskWithMd5(md5, nullptr, [&](bool ok, const platform::Image& image, const QByteArray&) {
      r = {true, ok, image};
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return r.done; }, 20000));
    return r;
  }
  int served_ = 0;
};

// Every hostile picture as the launch offer's pop image: refused, and the memory it declares
// never taken.
TEST_F(StickerArtTest, HostilePopImagesAreRefusedWithoutTakingTheirMemory) {
  platform::imageio::prepare();
  for (const kavro::testing::HostileImage& c : kavro::testing::kHostileImages) {
    SCOPED_TRACE(c.file);
    const QByteArray data = fileBytes(kavro::testing::hostileImagePath(c.file));
    ASSERT_FALSE(data.isEmpty());
    ASSERT_TRUE(kavro::testing::resetPeakMemory());
    const long before = kavro::testing::procStatusKiB("VmRSS:");
    const Fetched pop = fetchPop(data);
    EXPECT_FALSE(pop.ok);
    EXPECT_TRUE(pop.image.isNull());
    EXPECT_LT(kavro::testing::procStatusKiB("VmHWM:") - before, 32 * 1024);
  }
}

// A bitmap may decode to four pixels a point each way of where it shows, no more: the pop
// icon is 80 points, so 320 x 320.
TEST_F(StickerArtTest, ABitmapLargerThanWhereItShowsIsRefused) {
  QImage frame(320, 320, QImage::Format_RGB32);
  frame.fill(Qt::red);
  const Fetched fits = fetchPop(encoded(frame, platform::BitmapFileType::GIF));
  ASSERT_TRUE(fits.ok);
  EXPECT_EQ(fits.image.pixelSize(), QSize(320, 320));
  for (platform::BitmapFileType type :
       {platform::BitmapFileType::GIF, platform::BitmapFileType::PNG, platform::BitmapFileType::JPEG}) {
    SCOPED_TRACE(int(type));
    QImage larger(321, 320, QImage::Format_RGB32);
    larger.fill(Qt::red);
    EXPECT_FALSE(fetchPop(encoded(larger, type)).ok);
  }
  EXPECT_EQ(stickers::pixelBudget(ArtUse::Pop), 320 * 320);
  EXPECT_EQ(stickers::pixelBudget(ArtUse::Preview), 1452 * 1452);
}

// A page is drawn to fit where it shows, whatever size the file gives it.
TEST_F(StickerArtTest, PdfPagesAreDrawnAtTheSizeTheyShow) {
  struct Case {
    ArtUse use;
    QSizeF page;
    QSize drawn;
  };
  for (const Case& c : {Case{ArtUse::Preview, {4000, 4000}, {726, 726}}, Case{ArtUse::Preview, {10, 5}, {726, 363}},
                        Case{ArtUse::Title, {300, 600}, {55, 110}}, Case{ArtUse::Item, {64, 64}, {360, 360}}}) {
    SCOPED_TRACE(c.page.width());
    QString error;
    const platform::Image image = stickers::imageFromData(makePdf(Qt::blue, c.page), c.use, &error);
    ASSERT_FALSE(image.isNull()) << error.toStdString();
    EXPECT_EQ(image.pixelSize(), c.drawn);
    EXPECT_EQ(image.size(), c.page);
    EXPECT_EQ(image.qimage().pixel(c.drawn.width() / 2, c.drawn.height() / 2), qRgb(0, 0, 255));
  }
}

// Images inside a page are weighed before the page is drawn: more pixels than the art may
// take, or fewer bytes than such an image holds, and the page is refused; so is a page whose
// drawing runs on and on. Ordinary images inside a page are drawn.
TEST_F(StickerArtTest, PdfPagesWhoseImagesOutweighTheirDataAreRefused) {
  const QByteArray draw = "q 64 0 0 64 0 0 cm /Im0 Do Q";
  const QByteArray jpeg = fileBytes(kavro::testing::hostileImagePath("jpeg-baseline-16384.jpg"));
  QImage small(64, 64, QImage::Format_RGB32);
  small.fill(Qt::green);
  const QByteArray smallJpeg = encoded(small, platform::BitmapFileType::JPEG);
  QByteArray rgb;
  for (int i = 0; i < 64 * 64; ++i) rgb += QByteArray("\x00\xff\x00", 3);
  struct Case {
    const char* name;
    QByteArray pdf;
    bool drawn;
  };
  const Case cases[] = {
      {"a JPEG declaring 16384 x 16384 in 1 KB",
       handMadePdf(draw, "/Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode", jpeg), false},
      {"a deflated image of 65500 x 65500",
       handMadePdf(draw, "/Width 65500 /Height 65500 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                   qCompress(QByteArray(1000, '\0')).mid(4)),
       false},
      {"a deflated image of 2048 x 2048 in 1 KB",
       handMadePdf(draw, "/Width 2048 /Height 2048 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                   qCompress(QByteArray(1000, '\0')).mid(4)),
       false},
      {"an inline image of 65500 x 65500",
       handMadePdf("q 64 0 0 64 0 0 cm BI /W 65500 /H 65500 /CS /G /BPC 8 ID abc EI Q"), false},
      {"a page drawing the image a million times",
       handMadePdf(QByteArray("q 1 0 0 1 0 0 cm /Im0 Do Q\n").repeated(1000000), "/Width 64 /Height 64 /ColorSpace "
                   "/DeviceRGB /BitsPerComponent 8", rgb, 64, true),
       false},
      {"a page of four million operators", handMadePdf(QByteArray("q Q\n").repeated(4000000), {}, {}, 64, true), false},
      {"an ordinary JPEG", handMadePdf(draw, "/Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", smallJpeg), true},
      {"an ordinary raw image", handMadePdf(draw, "/Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8", rgb), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(kavro::testing::resetPeakMemory());
    const long before = kavro::testing::procStatusKiB("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    QString error;
    const platform::Image image = stickers::imageFromData(c.pdf, ArtUse::Item, &error);
    std::printf("%s: %lld ms, %s\n", c.name, qint64(clock.elapsed()), qPrintable(error));
    EXPECT_LT(kavro::testing::procStatusKiB("VmHWM:") - before, 64 * 1024);
    if (!c.drawn) {
      EXPECT_TRUE(image.isNull());
      EXPECT_FALSE(error.isEmpty());
      continue;
    }
    ASSERT_FALSE(image.isNull()) << error.toStdString();
    const QRgb middle = image.qimage().pixel(180, 180);
    EXPECT_LT(qRed(middle), 30);
    EXPECT_GT(qGreen(middle), 220);
  }
}

// The longest the event loop went without turning while `wait` ran.
template <typename F>
qint64 longestStall(F wait) {
  QElapsedTimer sinceTick;
  sinceTick.start();
  qint64 longest = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longest = std::max(longest, sinceTick.restart());
  });
  tick.start(10);
  wait();
  return std::max(longest, sinceTick.elapsed());
}

bool processGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Hostile pages from the server are refused within the renderer's budget, in its process: the
// program's memory stays where it was, its event loop keeps turning, the renderer is killed,
// and the art is not fetched again at the next start. Ordinary art still draws afterwards.
TEST_F(StickerArtTest, HostilePdfArtIsRefusedInBoundsAndNotFetchedAgain) {
  for (const HostilePdf& c : kHostilePdfs) {
    SCOPED_TRACE(c.name);
    const QByteArray pdf = c.make();
    ASSERT_TRUE(pdf.startsWith("%PDF-"));
    EXPECT_LT(pdf.size(), 4096);
    const QString md5 = QStringLiteral("hostile%1").arg(++served_);
    const QString path = "/stickers/pop/" + md5 + ".gif";
    server_.answer(path, pdf);
    ASSERT_TRUE(kavro::testing::resetPeakMemory());
    const long before = kavro::testing::procStatusKiB("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    Fetched pop;
    const qint64 stall = longestStall([&] { pop = fetchPop(md5); });
    const qint64 ms = clock.elapsed();
    const long grown = kavro::testing::procStatusKiB("VmHWM:") - before;
    // A renderer that answered (its own checks refused the page) is still there, idle;
    // one that passed its budget is gone. Either way none is left working on the page.
    const pid_t answered = stickers::art::runningPid();
    if (answered) stickers::art::stop();
    const stickers::art::EndedRenderer renderer = stickers::art::lastEnded();
    std::printf("%s (%lld bytes): refused in %lld ms, program +%ld KiB, renderer peak %ld KiB, %.2f s CPU, %s\n",
                c.name, qint64(pdf.size()), ms, grown, renderer.peakKiB, renderer.cpuSeconds,
                answered ? "answered" : renderer.killed ? "killed" : "ended at its limit");
    EXPECT_FALSE(pop.ok);
    EXPECT_TRUE(pop.image.isNull());
    // The budget is 3 s; a loaded machine gets room, a page left to run would take minutes.
    EXPECT_LT(ms, 15000);
    EXPECT_LT(grown, 32 * 1024);
    EXPECT_LT(stall, 1000);
    EXPECT_TRUE(processGone(renderer.pid));
    EXPECT_EQ(server_.count(path), 1);

    // The next start: a fresh manager, the refusals read from disk.
    SPManager::resetSharedInstanceForTesting();
    stickers::refused::reloadForTesting();
    EXPECT_FALSE(fetchPop(md5).ok);
    EXPECT_EQ(server_.count(path), 1) << "refused art was fetched again";
  }
  QFile remembered(stickers::refused::filePath());
  ASSERT_TRUE(remembered.open(QIODevice::ReadOnly));
  EXPECT_EQ(QJsonDocument::fromJson(remembered.readAll()).object().value("refused").toArray().size(),
            qsizetype(std::size(kHostilePdfs)));

  const QString ordinary = "/stickers/preview/ordinary.pdf";
  server_.answer(ordinary, makePdf(Qt::red, QSizeF(100, 50)));
  Fetched preview;
  manager()->downloadPreviewImageToDiskWithMd5("ordinary", nullptr,
                                               [&](bool ok, const platform::Image& image, const QByteArray&) {
                                                 preview = {true, ok, image};
                                               });
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview.done; }, 20000));
  ASSERT_TRUE(preview.ok);
  EXPECT_EQ(preview.image.pixelSize(), QSize(726, 363));
  EXPECT_EQ(preview.image.qimage().pixel(363, 181), qRgb(255, 0, 0));
}

// A pack's sticker that the renderer refused is not drawn again each time the side bar asks:
// it is remembered by its bytes.
TEST_F(StickerArtTest, ARefusedPackFileIsNotDrawnAgain) {
  QTemporaryDir dir;
  const QString path = dir.filePath("forms.pdf");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(nestedFormsPdf());
  f.close();
  EXPECT_TRUE(stickers::imageFromFile(path).isNull());
  const stickers::art::EndedRenderer killed = stickers::art::lastEnded();
  EXPECT_TRUE(killed.killed);
  stickers::refused::reloadForTesting();
  EXPECT_TRUE(stickers::imageFromFile(path).isNull());
  EXPECT_EQ(stickers::art::lastEnded().pid, killed.pid);
  EXPECT_EQ(stickers::art::runningPid(), 0);
}

}  // namespace
}  // namespace stickertest
