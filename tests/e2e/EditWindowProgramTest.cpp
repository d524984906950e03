// The real program's edit window: a later start with a file hands it to the running program,
// whose editor shows the picture on the screen.
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include "KavroSession.h"

using e2e::KavroSession;
using e2e::run;
using e2e::waitUntil;

namespace {

const QRgb kRed = qRgb(255, 0, 0), kGreen = qRgb(0, 255, 0), kBlue = qRgb(0, 0, 255), kYellow = qRgb(255, 255, 0);

// Four quadrants, top-left red, top-right green, bottom-left blue, bottom-right yellow.
QImage quadrants(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) {
      const bool right = x >= size.width() / 2, lower = y >= size.height() / 2;
      image.setPixel(x, y, lower ? (right ? kYellow : kBlue) : (right ? kGreen : kRed));
    }
  return image;
}

QImage screenshot(const QString& folder) {
  const QString file = folder + "/screen.png";
  QFile::remove(file);
  int exitCode = -1;
  run("import", {"-window", "root", file}, &exitCode);
  return exitCode == 0 ? QImage(file).convertToFormat(QImage::Format_RGB32) : QImage();
}

// The rectangle holding every pixel of the colour; empty when there is none.
QRect boundsOf(const QImage& image, QRgb colour) {
  QRect box;
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if ((row[x] & 0xffffff) == (colour & 0xffffff)) box |= QRect(x, y, 1, 1);
  }
  return box;
}

// Whether the screen shows the picture unscaled and upright at `topLeft`.
bool showsQuadrants(const QImage& screen, const QImage& picture, QPoint topLeft) {
  if (!screen.rect().contains(QRect(topLeft, picture.size()))) return false;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if ((screen.pixel(topLeft.x() + x, topLeft.y() + y) & 0xffffff) != (picture.pixel(x, y) & 0xffffff)) return false;
  return true;
}

// The program running in the tray, ready once its hot keys are taken.
void startAndWaitForHotKeys(KavroSession& session) {
  ASSERT_TRUE(session.startTrayHost());
  ASSERT_TRUE(session.startKavro());
  const quint8 d = KavroSession::keycodeOf("d");
  ASSERT_TRUE(waitUntil([&] { return KavroSession::comboTaken(d, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT); }, 15000))
      << session.output().toStdString();
}

// The screen rectangle of the visible window with that name.
QRect windowNamed(const QString& name) {
  const QString id = run("xdotool", {"search", "--onlyvisible", "--name", name}).split('\n').first();
  const QString geometry = run("xdotool", {"getwindowgeometry", id});
  const QString at = geometry.section("Position: ", 1).section(' ', 0, 0);
  const QString size = geometry.section("Geometry: ", 1).trimmed();
  return QRect(at.section(',', 0, 0).toInt(), at.section(',', 1, 1).toInt(), size.section('x', 0, 0).toInt(),
               size.section('x', 1, 1).toInt());
}

int countOf(const QImage& image, const QRect& area, QRgb colour) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) n += (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff);
  return n;
}

QString xy(int x, int y) { return QString::number(x) + " " + QString::number(y); }

void dragOnScreen(QPoint from, QPoint to) {
  run("xdotool", {"mousemove", QString::number(from.x()), QString::number(from.y())});
  run("xdotool", QStringLiteral("mousedown 1 mousemove %1 mousemove %2 mouseup 1")
                     .arg(xy((from.x() + to.x()) / 2, (from.y() + to.y()) / 2), xy(to.x(), to.y()))
                     .split(' '));
}

void clickOnScreen(QPoint at) {
  run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

}  // namespace

TEST(EditWindowProgramTest, AFileGivenToALaterStartShowsInTheEditor) {
  KavroSession session(QJsonObject{});
  ASSERT_NO_FATAL_FAILURE(startAndWaitForHotKeys(session));

  const QImage picture = quadrants(QSize(300, 200));
  const QString path = session.home() + "/photo.png";
  ASSERT_TRUE(picture.save(path, "PNG"));
  EXPECT_EQ(session.startAgain({path}), 0);
  // A plain start right after (the launcher clicked again) finds the editor about to show the
  // file and leaves it there.
  EXPECT_EQ(session.startAgain({}), 0);

  ASSERT_TRUE(waitUntil([&] { return !run("xdotool", {"search", "--onlyvisible", "--name", "photo.png"}).trimmed().isEmpty(); },
                        10000))
      << "no edit window\n" << session.output().toStdString();
  QRect red;
  QImage screen;
  const bool shown = waitUntil(
      [&] {
        screen = screenshot(session.home());
        red = boundsOf(screen, kRed);
        return red.size() == QSize(150, 100) && showsQuadrants(screen, picture, red.topLeft());
      },
      10000);
  EXPECT_TRUE(shown) << "red at " << red.x() << "," << red.y() << " " << red.width() << "x" << red.height();
  // The picture lies inside the edit window.
  const QRect window = windowNamed("photo.png");
  EXPECT_TRUE(window.contains(QRect(red.topLeft(), picture.size()))) << window.x() << "," << window.y();
  EXPECT_TRUE(session.kavroRunning());
}

// The strip at the window's right edge: the program starts with the stored rectangle tool and
// colour, and a swatch of the colour strip and the line button change what the next drag draws.
TEST(EditWindowProgramTest, TheToolStripsChoicesDrawInTheRunningProgram) {
  KavroSession session(QJsonObject{});
  ASSERT_NO_FATAL_FAILURE(startAndWaitForHotKeys(session));
  const QRgb grey = qRgb(121, 131, 141), pink = qRgb(0xff, 0x20, 0x68),
             green = qRgb(0x0d, 0xed, 0x01);
  QImage picture(QSize(300, 200), QImage::Format_RGB32);
  picture.fill(grey);
  const QString path = session.home() + "/strip.png";
  ASSERT_TRUE(picture.save(path, "PNG"));
  EXPECT_EQ(session.startAgain({path}), 0);

  QImage screen;
  QRect shown;
  ASSERT_TRUE(waitUntil(
      [&] {
        screen = screenshot(session.home());
        shown = boundsOf(screen, grey);
        return shown.size() == picture.size();
      },
      10000))
      << session.output().toStdString();
  const QRect window = windowNamed("strip.png");
  // The picture sits on the board of the scroll view, whose top is the strip's top.
  const QRgb board = screen.pixel(shown.left() - 5, shown.top() - 5);
  int top = shown.top();
  while (top > window.top() && screen.pixel(shown.left() - 5, top - 1) == board) --top;
  const int stripX = window.right() - 29;

  // The rectangle tool with the stored colour, as the strip handed them to the canvas.
  dragOnScreen(shown.topLeft() + QPoint(30, 30), shown.topLeft() + QPoint(120, 90));
  EXPECT_TRUE(waitUntil([&] { return countOf(screenshot(session.home()), shown, pink) > 100; }, 10000));

  // Green from the colour strip, then the line tool.
  clickOnScreen(QPoint(stripX, top + 404));
  const QPoint swatch(window.right() - 60 - 208 + 59, top + 360);
  EXPECT_TRUE(waitUntil([&] { return (screenshot(session.home()).pixel(swatch) & 0xffffff) == (green & 0xffffff); }, 10000))
      << "no green swatch at " << swatch.x() << "," << swatch.y();
  clickOnScreen(swatch);
  clickOnScreen(QPoint(stripX, top + 72));
  dragOnScreen(shown.topLeft() + QPoint(160, 120), shown.topLeft() + QPoint(280, 180));
  EXPECT_TRUE(waitUntil([&] { return countOf(screenshot(session.home()), shown, green) > 100; }, 10000));
  EXPECT_TRUE(session.kavroRunning());
}
