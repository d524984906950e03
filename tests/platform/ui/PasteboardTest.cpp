/*
 * Writes to the process-wide pasteboard and checks what comes back, byte for byte or pixel for
 * pixel. Qt's clipboard plays the other program: a test that sets it directly changes the contents
 * without going through the pasteboard, which must notice. Both outlive a single test, so the
 * fixture fetches the pasteboard before each one and clears up after it.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QFile>
#include <QMimeData>
#include <thread>

#include "platform/graphics/ImageIO.h"
#include "platform/ui/Pasteboard.h"
#include "support/HostileImages.h"

using platform::Pasteboard;

namespace {

// Column 0 is fully transparent and the rest opaque, so a codec that multiplies colour by alpha
// still gives back the exact pixels. The largest values, 6 * 30 = 180 and 4 * 50 = 200, fit a
// byte.
QImage sample() {
  QImage img(7, 5, QImage::Format_ARGB32);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) img.setPixel(x, y, x == 0 ? qRgba(0, 0, 0, 0) : qRgba(x * 30, y * 50, 90, 255));
  return img;
}

class PasteboardTest : public ::testing::Test {
 protected:
  void SetUp() override { pb_ = Pasteboard::generalPasteboard(); }
  void TearDown() override {
    QGuiApplication::clipboard()->clear();
    Pasteboard::resetGeneralPasteboardForTesting();
  }
  // Not owned; fetched again in SetUp, so no pointer is kept across the reset.
  Pasteboard* pb_ = nullptr;
};

}  // namespace

TEST_F(PasteboardTest, WritesAddUpUntilCleared) {
  const qint64 start = pb_->changeCount();
  EXPECT_GT(pb_->clearContents(), start);
  const QByteArray png = platform::imageio::encode(platform::Image(sample()), platform::BitmapFileType::PNG);
  ASSERT_TRUE(pb_->setData(png, Pasteboard::kTypePNG));
  ASSERT_TRUE(pb_->setString(QString::fromUtf8("截图")));
  EXPECT_EQ(pb_->dataForType("image/png"), png);
  EXPECT_EQ(pb_->string(), QString::fromUtf8("截图"));
  EXPECT_TRUE(pb_->types().contains("image/png"));
  EXPECT_TRUE(pb_->types().contains("text/plain"));
  // One clear and two writes must each count, hence 3; more is allowed.
  EXPECT_GE(pb_->changeCount(), start + 3);

  const qint64 before = pb_->changeCount();
  EXPECT_GT(pb_->clearContents(), before);
  EXPECT_FALSE(pb_->hasType("image/png"));
  // Null, not merely empty: no text is offered at all.
  EXPECT_TRUE(pb_->string().isNull());
  EXPECT_TRUE(pb_->readImage().isNull());
  EXPECT_FALSE(pb_->canReadImage());
}

TEST_F(PasteboardTest, AnotherOwnerStartsAFreshSet) {
  pb_->clearContents();
  ASSERT_TRUE(pb_->setData("one", "application/x-one"));
  const qint64 before = pb_->changeCount();
  QGuiApplication::clipboard()->setText("from elsewhere");
  EXPECT_GT(pb_->changeCount(), before);
  EXPECT_EQ(pb_->string(), "from elsewhere");
  // No clearContents comes first: this write alone must drop both the foreign text and the earlier
  // set, not add to them.
  ASSERT_TRUE(pb_->setData("two", "application/x-two"));
  EXPECT_FALSE(pb_->hasType("application/x-one"));
  EXPECT_FALSE(pb_->hasType("text/plain"));
  EXPECT_EQ(pb_->dataForType("application/x-two"), "two");
}

TEST_F(PasteboardTest, FileUrlsForFileManagers) {
  pb_->clearContents();
  const QList<QUrl> files = {QUrl::fromLocalFile("/tmp/a b.gif"), QUrl::fromLocalFile("/tmp/c.mp4")};
  ASSERT_TRUE(pb_->writeFileURLs(files));
  EXPECT_EQ(pb_->fileURLs(), files);
  // The space shows the percent-encoding. Here each line ends in CRLF, the last included; the
  // GNOME form below starts with the verb "copy" and has bare newlines, with none at the end.
  EXPECT_EQ(pb_->dataForType("text/uri-list"), "file:///tmp/a%20b.gif\r\nfile:///tmp/c.mp4\r\n");
  EXPECT_EQ(pb_->dataForType("x-special/gnome-copied-files"), "copy\nfile:///tmp/a%20b.gif\nfile:///tmp/c.mp4");
  EXPECT_FALSE(pb_->writeFileURLs({}));

  // Only local files come back as files.
  auto* mime = new QMimeData;
  mime->setUrls({QUrl("https://example.org/x.png"), QUrl::fromLocalFile("/tmp/y.png")});
  // The clipboard takes ownership of the mime data, so the test never deletes it. The new data
  // replaces the old whole.
  QGuiApplication::clipboard()->setMimeData(mime);
  EXPECT_EQ(pb_->fileURLs(), QList<QUrl>{QUrl::fromLocalFile("/tmp/y.png")});
}

TEST_F(PasteboardTest, ImagesFromPngOrAnotherTypeTheReaderWeighs) {
  pb_->clearContents();
  const QImage img = sample();
  ASSERT_TRUE(pb_->setData(platform::imageio::encode(platform::Image(img), platform::BitmapFileType::PNG),
                           Pasteboard::kTypePNG));
  EXPECT_TRUE(pb_->canReadImage());
  // QImage equality also compares the pixel format, so the decoded picture is converted to the
  // sample's format first.
  EXPECT_EQ(pb_->readImage().qimage().convertToFormat(QImage::Format_ARGB32), img);

  // Another program offering a picture in another type the reader knows.
  auto* tiff = new QMimeData;
  tiff->setData("image/tiff", platform::imageio::encode(platform::Image(img), platform::BitmapFileType::TIFF));
  QGuiApplication::clipboard()->setMimeData(tiff);
  EXPECT_TRUE(pb_->canReadImage());
  EXPECT_EQ(pb_->readImage().qimage().convertToFormat(QImage::Format_ARGB32), img);

  // A picture this process put there as an image is already decoded, and is taken.
  QGuiApplication::clipboard()->setImage(img);
  EXPECT_TRUE(pb_->canReadImage());
  EXPECT_EQ(pb_->readImage().qimage().convertToFormat(QImage::Format_ARGB32), img);

  // Offered only in types a general loader would decode at any size they declare: no picture.
  for (const char* file : {"tga-16384.tga", "svg-65500.svg"}) {
    SCOPED_TRACE(file);
    QFile f(kavro::testing::hostileImagePath(file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    auto* other = new QMimeData;
    // The type comes from the file's extension: "tga-16384.tga" gives "tga", then "image/x-tga";
    // "svg-65500.svg" gives "image/svg+xml".
    other->setData(QString("image/") + QString(file).section('.', -1).replace("svg", "svg+xml").replace("tga", "x-tga"),
                   f.readAll());
    QGuiApplication::clipboard()->setMimeData(other);
    EXPECT_FALSE(pb_->canReadImage());
    EXPECT_TRUE(pb_->readImage().isNull());
  }

  // Damaged PNG bytes are no image, and no crash; nor is a PNG declaring a gigapixel.
  pb_->clearContents();
  // The eight signature bytes are right, so the data starts as a PNG and fails only in what
  // follows.
  ASSERT_TRUE(pb_->setData(QByteArray("\x89PNG\r\n\x1a\n", 8) + "broken", Pasteboard::kTypePNG));
  EXPECT_TRUE(pb_->readImage().isNull());
  QFile hostile(kavro::testing::hostileImagePath("png-rgba-16384.png"));
  ASSERT_TRUE(hostile.open(QIODevice::ReadOnly));
  ASSERT_TRUE(pb_->setData(hostile.readAll(), Pasteboard::kTypePNG));
  EXPECT_TRUE(pb_->readImage().isNull());

  // WebP is offered to the reader and weighed as the other types are: one declaring 16383 x 16383
  // in a few bytes is refused as too large, and the refusal says so.
  auto* webp = new QMimeData;
  webp->setData("image/webp", QByteArray::fromHex("524946462400000057454250565038"
                                                  "4c180000002f07c0010007d0ff2efe"
                                                  "ff7fffbf00000000000000000000"));
  QGuiApplication::clipboard()->setMimeData(webp);
  EXPECT_TRUE(pb_->canReadImage());
  QFile big(kavro::testing::hostileImagePath("webp-16382.webp"));
  ASSERT_TRUE(big.open(QIODevice::ReadOnly));
  auto* bigWebp = new QMimeData;
  bigWebp->setData("image/webp", big.readAll());
  QGuiApplication::clipboard()->setMimeData(bigWebp);
  // Starts as None, so the reason checked below can only have come from readImage.
  platform::imageio::ReadFailure failure = platform::imageio::ReadFailure::None;
  platform::imageio::Refusal refusal;
  // A refusal returns a null image and fills in both the reason and the declared size, here 16383
  // * 16383 = 268,402,689 pixels.
  EXPECT_TRUE(pb_->readImage(&failure, &refusal).isNull());
  EXPECT_EQ(failure, platform::imageio::ReadFailure::TooManyPixels);
  EXPECT_EQ(refusal.width, 16383);  // its header says 16382 + 1
  EXPECT_EQ(refusal.height, 16383);
}

TEST_F(PasteboardTest, OtherThreadsAreRefused) {
  pb_->clearContents();
  ASSERT_TRUE(pb_->setString("main"));
  // Both start with values a refusal must overwrite, so calls that did nothing would fail the
  // checks.
  bool wrote = true;
  QString read = "x";
  std::thread t([&] {
    wrote = pb_->setString("worker");
    read = pb_->string();
  });
  // Joining first makes the worker's plain variables safe to read here without a lock.
  t.join();
  EXPECT_FALSE(wrote);
  EXPECT_TRUE(read.isNull());
  // The refused write must leave the main thread's text in place.
  EXPECT_EQ(pb_->string(), "main");
}
