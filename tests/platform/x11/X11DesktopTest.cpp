// The real desktop on the test display: windows the test creates, read back through the
// window list, display images and window images.
#include <gtest/gtest.h>

#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <memory>

#include "platform/x11/Connection.h"
#include "platform/x11/DisplayGrabber.h"
#include "platform/x11/WindowShadow.h"
#include "platform/x11/X11Desktop.h"
#include "support/FreshProcess.h"
#include "support/ImageCompare.h"
#include "support/OwnMemory.h"
#include "support/ScreenJudge.h"
#include "support/ThreadNames.h"
#include "support/X11TestWindow.h"

using namespace platform;
using namespace platform::x11;
using kavro::testing::X11TestWindow;
using kavro::testing::differingPixels;

namespace {

const uint32_t kRed[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00};
const uint32_t kGrey[4] = {0x404040, 0x808080, 0xc0c0c0, 0x202020};
const uint32_t kTeal[4] = {0x008080, 0x800080, 0x808000, 0x000080};

QList<WindowDescription> ours(const QList<WindowDescription>& list) {
  QList<WindowDescription> result;
  for (const auto& w : list)
    if (w.ownerName == "KavroTest") result.append(w);
  return result;
}

// The frame of a client as xwininfo reports it: the geometry of the client's top-level
// ancestor, found by walking up the tree with xwininfo itself.
QRect xwininfoFrame(xcb_window_t id) {
  auto run = [](const QStringList& args) {
    QProcess p;
    p.start("xwininfo", args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
  };
  QString window = QString::number(id);
  for (int depth = 0; depth < 8; ++depth) {
    const QString tree = run({"-children", "-id", window});
    const QString parentLine = tree.section("Parent window id: ", 1).section('\n', 0, 0);
    if (parentLine.contains("(the root window)")) break;
    window = parentLine.section(' ', 0, 0);
  }
  const QString out = run({"-id", window});
  auto field = [&](const QString& name) {
    const int at = out.indexOf(name);
    return out.mid(at + name.size()).section('\n', 0, 0).trimmed().toInt();
  };
  return QRect(field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
               field("Height:"));
}

class X11DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = std::make_unique<X11Desktop>();
    ASSERT_TRUE(desktop_->isAvailable()) << desktop_->errorString().toStdString();
  }
  std::unique_ptr<X11Desktop> desktop_;
};

}  // namespace

TEST_F(X11DesktopTest, TheTestDisplayIsOneDisplayAtOrigin) {
  const QList<DisplayInfo> displays = desktop_->displays();
  ASSERT_EQ(displays.size(), 1);
  EXPECT_EQ(displays[0].nativeGeometry, QRect(0, 0, 1920, 1080));
  EXPECT_EQ(displays[0].frame, QRectF(0, 0, 1920, 1080));
  EXPECT_EQ(displays[0].bounds, QRectF(0, 0, 1920, 1080));
  EXPECT_DOUBLE_EQ(displays[0].scale, 1.0);
}

TEST_F(X11DesktopTest, ListsWindowsFrontToBackWithTheirFrames) {
  X11TestWindow a(QRect(100, 120, 300, 200), kRed, "window a");
  ASSERT_TRUE(a.waitManaged());
  X11TestWindow b(QRect(250, 200, 320, 240), kGrey, "window b");
  ASSERT_TRUE(b.waitManaged());
  X11TestWindow c(QRect(700, 500, 200, 150), kTeal, "window c");
  ASSERT_TRUE(c.waitManaged());
  ASSERT_TRUE(c.activate());

  QList<WindowDescription> list = ours(desktop_->windowList());
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[0].windowID, c.id());
  EXPECT_EQ(list[1].windowID, b.id());
  EXPECT_EQ(list[2].windowID, a.id());
  for (const auto& w : list) {
    EXPECT_EQ(QRectF(xwininfoFrame(w.windowID)), w.bounds) << w.title.toStdString();
    EXPECT_EQ(w.pid, getpid());
    EXPECT_EQ(w.layer, WindowLayer::Normal);
  }
  EXPECT_EQ(list[2].title, "window a");
  // Decorations are part of the frame: the client area lies inside it.
  EXPECT_TRUE(list[2].bounds.contains(QRectF(a.rect())));
  EXPECT_GT(list[2].bounds.height(), a.rect().height());
  EXPECT_EQ(desktop_->frontProcessName(), "KavroTest");

  ASSERT_TRUE(a.activate());
  list = ours(desktop_->windowList());
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[0].windowID, a.id());
  EXPECT_EQ(list[1].windowID, c.id());
  EXPECT_EQ(list[2].windowID, b.id());
}

TEST_F(X11DesktopTest, DisplayImageEqualsTheScreen) {
  X11TestWindow a(QRect(40, 60, 400, 300), kRed);
  ASSERT_TRUE(a.waitManaged());
  ASSERT_TRUE(a.activate());
  const DisplayInfo display = desktop_->displays().value(0);
  const Image shot = desktop_->displayImage(display);
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.pixelSize(), QSize(1920, 1080));
  EXPECT_EQ(shot.size(), QSizeF(1920, 1080));
  const QImage pixels = shot.qimage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(differingPixels(pixels.copy(a.rect()), a.expectedContent()), 0);
  // ImageMagick's reading before and after ours: once both agree the screen was still (the
  // window manager may still be repainting a title), and ours must equal them.
  // Without MIT-SHM the same pixels come through plain GetImage.
  DisplayGrabber plain(std::shared_ptr<Connection>(desktop_->connection(), [](Connection*) {}), false);
  EXPECT_FALSE(plain.usesShm());
  bool settled = false;
  for (int attempt = 0; attempt < 10 && !settled; ++attempt) {
    const QImage before = kavro::testing::readScreen();
    const QImage ours = desktop_->displayImage(display).qimage();
    const QImage viaGetImage = plain.grab(display.nativeGeometry);
    const QImage after = kavro::testing::readScreen();
    ASSERT_FALSE(before.isNull());
    if (differingPixels(before, after) != 0) continue;
    settled = true;
    EXPECT_EQ(differingPixels(ours, after), 0);
    EXPECT_EQ(differingPixels(viaGetImage, after), 0);
  }
  EXPECT_TRUE(settled);
}

TEST_F(X11DesktopTest, AGrabFillsAnImageOnlyWhenNothingElseSharesIt) {
  X11TestWindow a(QRect(40, 60, 400, 300), kRed);
  ASSERT_TRUE(a.waitManaged());
  ASSERT_TRUE(a.activate());
  DisplayGrabber grabber(std::shared_ptr<Connection>(desktop_->connection(), [](Connection*) {}));
  QImage own(a.rect().size(), QImage::Format_RGB32);
  own.fill(Qt::black);
  const uchar* ownBuffer = own.constBits();
  const QImage filled = grabber.grab(a.rect(), std::move(own));
  EXPECT_EQ(filled.constBits(), ownBuffer);
  EXPECT_EQ(differingPixels(filled, a.expectedContent()), 0);
  // A copy held elsewhere, or the wrong size, gets a new image and stays as it was.
  QImage shared(a.rect().size(), QImage::Format_RGB32);
  shared.fill(Qt::black);
  const QImage held = shared;
  const QImage wrongSize(QSize(10, 10), QImage::Format_RGB32);
  for (const QImage& reuse : {shared, wrongSize}) {
    const QImage grabbed = grabber.grab(a.rect(), reuse);
    EXPECT_NE(grabbed.constBits(), reuse.constBits());
    EXPECT_EQ(differingPixels(grabbed, a.expectedContent()), 0);
  }
  EXPECT_EQ(held.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(held.pixel(399, 299), qRgb(0, 0, 0));
}

// A shot shares its pixels with the grab's memory: a later grab must never write into a shot
// still held (a saved or edited picture would change under its owner), and a shot given up
// lends its memory to the next grab instead of a new frame being made.
TEST_F(X11DesktopTest, ASharedGrabKeepsItsPixelsWhileHeldAndItsMemoryServesTheNextOne) {
  X11TestWindow a(QRect(40, 60, 400, 300), kRed);
  ASSERT_TRUE(a.waitManaged());
  ASSERT_TRUE(a.activate());
  DisplayGrabber grabber(std::shared_ptr<Connection>(desktop_->connection(), [](Connection*) {}));
  ASSERT_TRUE(grabber.usesShm());
  const QImage first = grabber.grabShared(a.rect());
  ASSERT_EQ(first.format(), QImage::Format_RGB32);
  ASSERT_EQ(differingPixels(first, a.expectedContent()), 0);

  X11TestWindow cover(QRect(20, 40, 500, 400), kTeal);
  ASSERT_TRUE(cover.waitManaged());
  ASSERT_TRUE(cover.activate());
  const QImage covered = cover.expectedContent().copy(QRect(20, 20, 400, 300));
  QImage second = grabber.grabShared(a.rect());
  EXPECT_NE(second.constBits(), first.constBits());
  EXPECT_EQ(differingPixels(second, covered), 0);
  EXPECT_EQ(differingPixels(first, a.expectedContent()), 0);

  const uchar* given = second.constBits();
  second = QImage();
  const QImage third = grabber.grabShared(a.rect());
  EXPECT_EQ(third.constBits(), given);
  EXPECT_EQ(differingPixels(third, covered), 0);
  // Given back to the system meanwhile, held shots keep their pixels.
  grabber.release();
  EXPECT_EQ(differingPixels(first, a.expectedContent()), 0);
  EXPECT_EQ(differingPixels(third, covered), 0);
}

// Our process's shared-memory segments of that many bytes, as the system lists them.
static int ownSegmentsOfSize(qint64 bytes) {
  QFile f("/proc/sysvipc/shm");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  int n = 0;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() > 4 && fields[3].toLongLong() == bytes && fields[4].toLongLong() == getpid()) ++n;
  }
  return n;
}

TEST_F(X11DesktopTest, AnIdleGrabberGivesItsMemoryBackButNotAHeldShots) {
  X11TestWindow a(QRect(40, 60, 400, 300), kRed);
  ASSERT_TRUE(a.waitManaged());
  // A size no other grabber of the process uses.
  const QRect rect(0, 0, 1000, 700);
  const qint64 bytes = qint64(rect.width()) * rect.height() * 4;
  const qint64 stripBytes = qint64(2) << 20;
  DisplayGrabber grabber(std::shared_ptr<Connection>(desktop_->connection(), [](Connection*) {}));
  // Held while the segments are counted, however slow the machine; let go of below.
  grabber.releaseWhenIdle(std::chrono::hours(1));
  // A shot without an idle whole segment comes through the strip segment, which goes with
  // the grab: between shots it would only hold memory.
  QImage shot = grabber.grabShared(rect);
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(kavro::testing::threadsNamed("grab watch"), 1);
  EXPECT_EQ(ownSegmentsOfSize(bytes), 0);
  // Once the server has seen the detach: a round trip on the grabber's connection.
  xcb_connection_t* c = desktop_->connection()->xcb();
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  EXPECT_EQ(ownSegmentsOfSize(stripBytes), 0);
  (void)grabber.grab(rect);  // a whole segment, kept for the next grabs
  EXPECT_EQ(ownSegmentsOfSize(bytes), 1);
  // An idle whole segment is lent to the next shot; the one after takes a new segment.
  QImage lent = grabber.grabShared(rect);
  (void)grabber.grab(rect);
  EXPECT_EQ(ownSegmentsOfSize(bytes), 2);
  grabber.releaseWhenIdle(std::chrono::milliseconds(300));
  QDeadlineTimer deadline(10000);
  while (ownSegmentsOfSize(bytes) > 1 && !deadline.hasExpired()) QThread::msleep(20);
  EXPECT_EQ(ownSegmentsOfSize(bytes), 1);
  // Nor does it keep a thread to watch over what it no longer holds.
  deadline = QDeadlineTimer(10000);
  while (kavro::testing::threadsNamed("grab watch") > 0 && !deadline.hasExpired()) QThread::msleep(20);
  EXPECT_EQ(kavro::testing::threadsNamed("grab watch"), 0);
  EXPECT_EQ(differingPixels(shot.copy(a.rect()), a.expectedContent()), 0);
  EXPECT_EQ(differingPixels(lent.copy(a.rect()), a.expectedContent()), 0);
  shot = lent = QImage();
  deadline = QDeadlineTimer(10000);
  while (ownSegmentsOfSize(bytes) > 0 && !deadline.hasExpired()) QThread::msleep(20);
  EXPECT_EQ(ownSegmentsOfSize(bytes), 0);
}

// Whether address lies in a System V shared-memory mapping of this process.
static bool inSharedMemory(const void* address) {
  QFile f("/proc/self/maps");
  if (!f.open(QIODevice::ReadOnly)) return false;
  const auto at = quintptr(address);
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
    if (range.size() == 2 && range[0].toULongLong(nullptr, 16) <= at && at < range[1].toULongLong(nullptr, 16))
      return line.contains("/SYSV");
  }
  return false;
}

TEST_F(X11DesktopTest, WarmingSetsUpTheSegmentWithoutAnImageOfIt) {
  X11TestWindow a(QRect(40, 60, 400, 300), kRed);
  ASSERT_TRUE(a.waitManaged());
  ASSERT_TRUE(a.activate());
  // A size no other grabber of the process uses.
  const QRect rect(0, 0, 1600, 1000);
  const qint64 bytes = qint64(rect.width()) * rect.height() * 4;
  DisplayGrabber grabber(std::shared_ptr<Connection>(desktop_->connection(), [](Connection*) {}));
  grabber.releaseWhenIdle(std::chrono::hours(1));
  // The process's peak from here on: an image made beside the segment would show in it.
  ASSERT_TRUE(kavro::testing::resetPeakMemory());
  const qint64 before = qint64(kavro::testing::procStatusKiB("VmRSS:")) * 1024;
  grabber.warm(rect);
  const qint64 peak = qint64(kavro::testing::procStatusKiB("VmHWM:")) * 1024;
  EXPECT_EQ(ownSegmentsOfSize(bytes), 1);
  EXPECT_LT(peak - before, bytes + bytes / 2) << "resident before " << before << ", peak " << peak;
  // The next shot is lent the warmed segment: no other segment, no frame of the grabber's.
  const QImage shot = grabber.grabShared(rect);
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(inSharedMemory(shot.constBits()));
  EXPECT_EQ(ownSegmentsOfSize(bytes), 1);
  EXPECT_EQ(differingPixels(shot.copy(a.rect()), a.expectedContent()), 0);
}

// The strip path at odd sizes and offsets, over several strips (a 1 MiB slot holds 261 rows
// of 1001 pixels), against ImageMagick's reading of a still screen.
TEST_F(X11DesktopTest, AStripGrabOfAnOddRectEqualsTheScreen) {
  X11TestWindow a(QRect(40, 60, 400, 300), kRed);
  X11TestWindow b(QRect(700, 500, 333, 411), kTeal);
  ASSERT_TRUE(a.waitManaged());
  ASSERT_TRUE(b.waitManaged());
  DisplayGrabber grabber(std::shared_ptr<Connection>(desktop_->connection(), [](Connection*) {}));
  ASSERT_TRUE(grabber.usesShm());
  const QRect rect(3, 5, 1001, 1073);
  bool settled = false;
  for (int attempt = 0; attempt < 10 && !settled; ++attempt) {
    const QImage before = kavro::testing::readScreen();
    const QImage ours = grabber.grabShared(rect);
    const QImage after = kavro::testing::readScreen();
    ASSERT_FALSE(before.isNull());
    if (differingPixels(before, after) != 0) continue;
    settled = true;
    ASSERT_EQ(ours.size(), rect.size());
    EXPECT_EQ(ours.format(), QImage::Format_RGB32);
    EXPECT_EQ(differingPixels(ours, after.copy(rect).convertToFormat(QImage::Format_RGB32)), 0);
    // The server leaves the top byte of a depth-24 pixel as it likes; RGB32 wants 0xff.
    long notOpaque = 0;
    for (int y = 0; y < ours.height(); ++y) {
      const auto* row = reinterpret_cast<const quint32*>(ours.constScanLine(y));
      for (int x = 0; x < ours.width(); ++x) notOpaque += (row[x] >> 24) != 0xff;
    }
    EXPECT_EQ(notOpaque, 0);
  }
  EXPECT_TRUE(settled);
}

TEST_F(X11DesktopTest, WindowImageIsTheWindowAlsoWhenCovered) {
  X11TestWindow a(QRect(300, 300, 360, 240), kRed);
  ASSERT_TRUE(a.waitManaged());
  ASSERT_TRUE(a.activate());
  const WindowDescription entry = ours(desktop_->windowList()).value(0);
  ASSERT_EQ(entry.windowID, a.id());

  // Right after activation the window manager may still be repainting the frame, so the two
  // readings may be taken on either side of a repaint: read again until they agree.
  Image uncovered;
  int differing = -1;
  for (QDeadlineTimer deadline(5000); !deadline.hasExpired();) {
    uncovered = desktop_->windowImage(a.id());
    ASSERT_FALSE(uncovered.isNull());
    const QImage screen = desktop_->displayImage(desktop_->displays().value(0)).qimage();
    differing = differingPixels(uncovered.qimage(), screen.copy(entry.bounds.toRect()));
    if (differing == 0) break;
    QThread::msleep(50);
  }
  EXPECT_EQ(uncovered.size(), entry.bounds.size());
  EXPECT_EQ(differing, 0);
  const QPoint client = a.rect().topLeft() - entry.bounds.topLeft().toPoint();
  EXPECT_EQ(differingPixels(uncovered.qimage().copy(QRect(client, a.rect().size())), a.expectedContent()), 0);

  X11TestWindow cover(QRect(250, 250, 300, 300), kGrey);
  ASSERT_TRUE(cover.waitManaged());
  ASSERT_TRUE(cover.activate());
  const Image covered = desktop_->windowImage(a.id());
  // The window manager greys the title of the window that lost focus; the client area is
  // the window's own.
  EXPECT_EQ(covered.size(), uncovered.size());
  EXPECT_EQ(differingPixels(covered.qimage().copy(QRect(client, a.rect().size())), a.expectedContent()), 0);
  // The screen really shows the cover there.
  const QImage now = desktop_->displayImage(desktop_->displays().value(0)).qimage();
  EXPECT_EQ(now.pixel(320, 320), 0xff404040u);
}

TEST_F(X11DesktopTest, GoneOrUnknownWindowsHaveNoImage) {
  EXPECT_TRUE(desktop_->windowImage(0x7ffffff).isNull());
  xcb_window_t id;
  {
    X11TestWindow a(QRect(10, 10, 50, 50), kRed);
    ASSERT_TRUE(a.waitManaged());
    id = a.id();
  }
  EXPECT_TRUE(desktop_->windowImage(id).isNull());
}

TEST(WindowShadow, GrowsByTheShadowAndKeepsTheWindow) {
  QImage window(100, 60, QImage::Format_RGB32);
  window.fill(0xff3366cc);
  for (double scale : {1.0, 2.0}) {
    QImage w = window.scaled(window.size() * scale);
    const QImage shadowed = imageWithWindowShadow(w, scale);
    EXPECT_EQ(shadowed.size(), w.size() + QSize(40, 40) * scale);
    const QPoint at(int(20 * scale), int(12 * scale));
    EXPECT_EQ(differingPixels(shadowed.copy(QRect(at, w.size())), w, true), 0);
    // Darker below than above, transparent at the far corners, soft (partly opaque) in between.
    const int cx = shadowed.width() / 2;
    EXPECT_GT(qAlpha(shadowed.pixel(cx, shadowed.height() - int(14 * scale))),
              qAlpha(shadowed.pixel(cx, int(6 * scale))));
    EXPECT_EQ(qAlpha(shadowed.pixel(0, 0)), 0);
    const int mid = qAlpha(shadowed.pixel(cx, shadowed.height() - int(14 * scale)));
    EXPECT_GT(mid, 20);
    EXPECT_LT(mid, 128);
  }
}

// Once the program has started, the process's desktop is made on a worker thread, so the
// first capture does not wait for it. (In a process of its own: nothing has made the desktop
// before.)
TEST(X11DesktopPrepare, TheProcesssDesktopIsMadeInTheBackground) {
  kavro::testing::inAFreshProcess([] {
    ASSERT_FALSE(X11Desktop::hasShared());
    Desktop::prepare();
    QDeadlineTimer deadline(10000);
    while (!X11Desktop::hasShared() && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(X11Desktop::hasShared());
    EXPECT_TRUE(X11Desktop::shared().isAvailable());
    EXPECT_EQ(&Desktop::current(), &X11Desktop::shared());
  });
}
