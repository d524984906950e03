// The pasteboard seen from another program over the X server: xclip pastes what we copy,
// and we paste what xclip copies.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QThread>

#include "platform/graphics/ImageIO.h"
#include "platform/ui/Pasteboard.h"
#include "support/HostileImages.h"
#include "support/OwnMemory.h"
#include "support/X11Driving.h"

using platform::Pasteboard;

namespace {

// Runs xclip to completion while our event loop answers its selection requests.
QByteArray pasteWithXclip(const QStringList& args) {
  QProcess p;
  p.start("xclip", QStringList{"-selection", "clipboard", "-o"} + args);
  QElapsedTimer t;
  t.start();
  while (p.state() != QProcess::NotRunning && t.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    p.waitForFinished(10);
  }
  if (p.state() != QProcess::NotRunning) p.kill();
  p.waitForFinished(1000);
  return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

// The other program gets ten seconds.
bool waitFor(const std::function<bool()>& done) { return kavro::testing::waitUntil(done, 10000); }

}  // namespace

TEST(PasteboardX11, OtherProgramsPasteOurPngAndText) {
  ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty());
  Pasteboard* pb = Pasteboard::generalPasteboard();
  QImage img(9, 4, QImage::Format_ARGB32);
  img.fill(qRgba(10, 200, 30, 255));
  const QByteArray png = platform::imageio::encode(platform::Image(img), platform::BitmapFileType::PNG);
  pb->clearContents();
  ASSERT_TRUE(pb->setData(png, Pasteboard::kTypePNG));
  EXPECT_EQ(pasteWithXclip({"-t", "image/png"}), png);
  EXPECT_TRUE(pasteWithXclip({"-t", "TARGETS"}).contains("image/png"));

  pb->clearContents();
  ASSERT_TRUE(pb->setString(QString::fromUtf8("复制 ok")));
  EXPECT_EQ(pasteWithXclip({"-t", "UTF8_STRING"}), QString::fromUtf8("复制 ok").toUtf8());
  Pasteboard::resetGeneralPasteboardForTesting();
}

TEST(PasteboardX11, WePasteWhatAnotherProgramCopies) {
  Pasteboard* pb = Pasteboard::generalPasteboard();
  QImage img(6, 6, QImage::Format_ARGB32);
  img.fill(qRgba(200, 10, 30, 255));
  const QByteArray png = platform::imageio::encode(platform::Image(img), platform::BitmapFileType::PNG);

  const qint64 before = pb->changeCount();
  QProcess xclip;
  xclip.start("xclip", {"-quiet", "-selection", "clipboard", "-i", "-t", "image/png"});
  ASSERT_TRUE(xclip.waitForStarted());
  xclip.write(png);
  xclip.closeWriteChannel();
  // The change of owner is seen, and the image can be read.
  EXPECT_TRUE(waitFor([&] { return pb->changeCount() > before && pb->canReadImage(); }));
  EXPECT_EQ(pb->readImage().qimage().convertToFormat(QImage::Format_ARGB32), img);

  // Taking the clipboard back ends xclip's ownership.
  pb->clearContents();
  ASSERT_TRUE(pb->setString("ours again"));
  EXPECT_TRUE(xclip.waitForFinished(10000));
  if (xclip.state() != QProcess::NotRunning) xclip.kill();
  Pasteboard::resetGeneralPasteboardForTesting();
}

// A program offering a picture only as TGA, a type only a general loader reads (and decodes at
// whatever size its header declares): nothing is decoded, and the paste finds no picture.
TEST(PasteboardX11, APictureOfferedOnlyInATypeTheReaderDoesNotWeighIsNotDecoded) {
  Pasteboard* pb = Pasteboard::generalPasteboard();
  QFile tga(kavro::testing::hostileImagePath("tga-16384.tga"));
  ASSERT_TRUE(tga.open(QIODevice::ReadOnly));
  const qint64 before = pb->changeCount();
  QProcess xclip;
  xclip.start("xclip", {"-quiet", "-selection", "clipboard", "-i", "-t", "image/x-tga"});
  ASSERT_TRUE(xclip.waitForStarted());
  xclip.write(tga.readAll());
  xclip.closeWriteChannel();
  ASSERT_TRUE(waitFor([&] { return pb->changeCount() > before && pb->types().contains("image/x-tga"); }));
  ASSERT_TRUE(kavro::testing::resetPeakMemory());
  const long resident = kavro::testing::procStatusKiB("VmRSS:");
  EXPECT_FALSE(pb->canReadImage());
  EXPECT_TRUE(pb->readImage().isNull());
  EXPECT_LT(kavro::testing::procStatusKiB("VmHWM:") - resident, 32 * 1024);

  pb->clearContents();
  ASSERT_TRUE(pb->setString("ours again"));
  EXPECT_TRUE(xclip.waitForFinished(10000));
  if (xclip.state() != QProcess::NotRunning) xclip.kill();
  Pasteboard::resetGeneralPasteboardForTesting();
}
