/*
 * Helpers that match Qt screens to the desktop's displays, take pictures of them, and do the
 * rectangle arithmetic of a selection. A picture of a screen is taken by finding its display's ID,
 * grabbing the whole display and cutting out the wanted part. Areas are given in points from the
 * display's lower left and are flipped and scaled to pixels just before the cut. The geometry
 * functions hold no state and work on their arguments alone.
 */
#include "flow/ZRRecordUtilities.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <optional>

#include "Statistic/ZRQUIBUtilities.h"
#include "platform/graphics/PixelBuffer.h"
#include "platform/x11/Desktop.h"

namespace {

std::optional<platform::DisplayInfo> displayWithID(quint32 displayID) {
  for (const platform::DisplayInfo& d : platform::Desktop::current().displays())
    if (d.displayID == displayID) return d;
  return std::nullopt;
}

}  // namespace

// A fractional scale such as 1.25 counts as high resolution; exactly 1 and a null screen do not.
bool ZRRecordUtilities::isScreenHighResolution(const platform::Screen& screen) {
  return !screen.isNull() && screen.backingScaleFactor() > 1;
}

// 0 stands for "no display": it is the answer for a null screen and for one that matches neither
// by name nor by frame. Names are tried on all displays before any frame is, and the first match
// wins.
quint32 ZRRecordUtilities::displayIDofScreen(const platform::Screen& screen) {
  if (screen.isNull()) return 0;
  const QList<platform::DisplayInfo> displays = platform::Desktop::current().displays();
  for (const platform::DisplayInfo& d : displays)
    if (!d.name.isEmpty() && d.name == screen.name()) return d.displayID;
  // Names differ between some desktops and Qt; the frame tells the display then.
  for (const platform::DisplayInfo& d : displays)
    if (d.frame == screen.frame()) return d.displayID;
  return 0;
}

// Searches through displayIDofScreen, so both directions of the mapping follow the same matching
// rules. A null screen is returned when none matches.
platform::Screen ZRRecordUtilities::screenOfDisplayID(quint32 displayID) {
  for (const platform::Screen& s : platform::Screen::screens())
    if (displayIDofScreen(s) == displayID) return s;
  return {};
}

platform::Image ZRRecordUtilities::imageOfScreen(const platform::Screen& screen) {
  if (screen.isNull()) return {};
  const quint32 id = displayIDofScreen(screen);
  const QRectF frame = screen.frame();
  // The area is relative to the display itself, so it starts at 0,0 wherever the screen sits on
  // the desktop.
  return imageOfDisplay(id, QRectF(0, 0, frame.width(), frame.height()));
}

platform::Image ZRRecordUtilities::imageOfDisplay(quint32 displayID, const QRectF& r) {
  const std::optional<platform::DisplayInfo> display = displayWithID(displayID);
  // Refusing an empty rectangle here also keeps the division by r.width() below from dividing by
  // zero.
  if (!display || r.isEmpty()) return {};
  const platform::Image whole = platform::Desktop::current().displayImage(*display);
  if (!whole.hasRepresentation()) return {};
  // Lower-left origin to the display's top-left one, then points to pixels.
  const QRectF topLeft(r.x(), display->frame.height() - (r.y() + r.height()), r.width(), r.height());
  const double scale = whole.scale();
  // On a display 1080 points high at scale 2, the area (100, 200, 300, 400) has its top at 1080 -
  // 600 = 480 and becomes the pixels (200, 960, 600, 800). Fractional edges are rounded outward,
  // so a partly covered pixel is included.
  const QRect pixels = QRectF(topLeft.x() * scale, topLeft.y() * scale, topLeft.width() * scale,
                              topLeft.height() * scale).toAlignedRect();
  // In memory of its own: after a first recording a heap copy would stay, and every later one
  // would start on top of it.
  QImage part = platform::pixelbuffer::copy(whole.qimage(), pixels);
  if (part.isNull()) return {};
  // The ratio the image takes on, set while this is its only copy: set on a shared one it
  // would copy the pixels once more, into the heap.
  part.setDevicePixelRatio(part.width() / r.width());
  return platform::Image(part, r.size());
}

QString ZRRecordUtilities::getFirstActiveWindowName() {
  const QString name = platform::Desktop::current().frontProcessName();
  return name.isEmpty() ? QString() : name;
}

QPointF ZRRecordUtilities::fixedPoint(const QPointF& p, const QRectF& r) {
  // In a 1920 by 1080 rectangle at the origin, (2000, -5) becomes (1919, 0). The inner max keeps
  // the upper limit from falling below 0, which std::clamp requires, when the rectangle is empty.
  return {std::clamp(p.x(), 0.0, std::max(0.0, r.x() + r.width() - 1)),
          std::clamp(p.y(), 0.0, std::max(0.0, r.y() + r.height() - 1))};
}

namespace {
// Moves a span along one axis without changing its length. With bounds 0 to 1920, a span of 200 at
// 1800 would end at 2000, so it moves to 1719; one at 1720 ends exactly on the bound and stays.
double fixedAxis(double o, double s, double b, double bs) {
  double out = std::max(o, b);
  if (out + s > b + bs) out = b + bs - s - 1;
  return out;
}
}  // namespace

QRectF ZRRecordUtilities::fixedRect(const QRectF& r, const QRectF& b) {
  return {fixedAxis(r.x(), r.width(), b.x(), b.width()), fixedAxis(r.y(), r.height(), b.y(), b.height()), r.width(),
          r.height()};
}

// Cuts the rectangle down to the bounds, where fixedRect would move it. One lying wholly outside
// comes back with a zero or negative size, which QRectF::isEmpty() reports.
QRectF ZRRecordUtilities::cropRect(const QRectF& r, const QRectF& b) {
  double x = r.x(), y = r.y(), w = r.width(), h = r.height();
  if (b.x() > x) {
    w -= b.x() - x;
    x = b.x();
  }
  if (b.y() > y) {
    h -= b.y() - y;
    y = b.y();
  }
  // Trimming the left side leaves the right edge in place, so the overhang can be taken from the
  // original rectangle. For x -10 and width 100 in bounds 0 to 80, the width goes to 90 and then,
  // 10 over, to 80.
  if (x + w > b.x() + b.width()) w -= std::abs(r.x() + r.width() - (b.x() + b.width()));
  if (y + h > b.y() + b.height()) h -= std::abs(r.y() + r.height() - (b.y() + b.height()));
  return {x, y, w, h};
}

QRectF ZRRecordUtilities::minRectWithFirstPoint(const QPointF& a, const QPointF& b) {
  // The origin is chosen at single precision, as the points were once compared.
  const double x = std::min(float(a.x()), float(b.x()));
  const double y = std::min(float(a.y()), float(b.y()));
  // The corners may come in any order: (50, 80) and (20, 100) give origin (20, 80) and size 30 by
  // 20.
  return {x, y, std::abs(a.x() - b.x()), std::abs(a.y() - b.y())};
}

QRectF ZRRecordUtilities::expandRect(const QRectF& r, double length) { return expandRect(r, length, length); }

// The amounts are totals shared by both sides: growing (10, 10, 20, 20) by 4 gives (8, 8, 24, 24).
// Negative amounts shrink around the same centre.
QRectF ZRRecordUtilities::expandRect(const QRectF& r, double width, double height) {
  return {r.x() - width / 2, r.y() - height / 2, r.width() + width, r.height() + height};
}

QRectF ZRRecordUtilities::rectWithCenter(const QPointF& c, double width, double height) {
  return {c.x() - width / 2, c.y() - height / 2, width, height};
}

bool ZRRecordUtilities::isTransparentImage(const QImage& image, const QPoint& pixel) {
  // A point outside the image, or any point of a null image, counts as transparent, and pixel() is
  // not asked for a position it does not have.
  if (!image.valid(pixel)) return true;
  // The limit falls between alpha 2 (about 0.008), still transparent, and alpha 3 (about 0.012),
  // which is not.
  return qAlpha(image.pixel(pixel)) / 255.0 < 0.01;
}

// Matches this one tag exactly, so any other Chinese tag, such as zh-Hant, gives false.
bool ZRRecordUtilities::isChineseLanguage() { return ZRQUIBUtilities::operatingSystemLanguage() == "zh-Hans"; }
