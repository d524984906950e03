// Scroll capture of an area found over the accessibility bus: the bar is stepped from the
// content's end to its start and the grabs are stitched where their pixels show the content moved.
#include <QPainter>
#include <QThread>
#include <cmath>
#include <functional>

#include "capture/CLogicCoordinate.h"
#include "capture/CaptureTypes.h"
#include "capture/ScrollShift.h"
#include "capture/UIElementUtilities.h"
#include "capture/WindowInfo.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/x11/Desktop.h"

namespace {

const QString kComplete = QStringLiteral("ScrollAreaCompleteNotification");
// How long the window must stay still after a change before it counts as repainted.
constexpr int kQuietMs = 60;
constexpr double kEpsilon = 1e-7;

WindowInfo::Element barOf(const WindowInfo::Element& area, ScrollType bit) {
  const QString attribute = bit == ScrollTypeHorizontal ? QStringLiteral("AXHorizontalScrollBar")
                                                        : QStringLiteral("AXVerticalScrollBar");
  return UIElementUtilities::valueOfAttribute(attribute, area).value<WindowInfo::Element>();
}

// Whether the bar has anything to scroll: its range, or where the toolkit gives none, a
// document larger than the area that way.
bool barHasRoom(const WindowInfo::Element& bar, ScrollType bit, const QRectF& document, const QRectF& area) {
  const QVariant low = UIElementUtilities::valueOfAttribute(QStringLiteral("AXMinValue"), bar);
  const QVariant high = UIElementUtilities::valueOfAttribute(QStringLiteral("AXMaxValue"), bar);
  if (low.isValid() && high.isValid()) return high.toDouble() > low.toDouble();
  return bit == ScrollTypeHorizontal ? document.width() - area.width() >= 1 : document.height() - area.height() >= 1;
}

bool barCanBeSet(const WindowInfo::Element& bar) {
  return UIElementUtilities::isEnableUIElement(bar) && UIElementUtilities::canSetAttribute(QStringLiteral("AXValue"), bar);
}

}  // namespace

int WindowInfo::waitTime() { return 1000000; }

unsigned WindowInfo::getAreaScrollType() {
  setRefusal({});
  const Element area = areaUIElement();
  const QRectF frame = areaFrame();
  if (!UIElementUtilities::isSupport() || area.isNull() || !(frame.width() > 0 && frame.height() > 0)) return 0;
  const QRectF document = areaDoucmentFrame();
  unsigned type = 0;
  for (const ScrollType bit : {ScrollTypeHorizontal, ScrollTypeVertical}) {
    Element bar = barOf(area, bit);
    if (bar.isNull()) {
      // An item view that keeps its bar to itself (Qt's) gives it away when the wheel turns.
      switch (UIElementUtilities::revealScrollBar(area, bit == ScrollTypeVertical, windowID_)) {
        case platform::a11y::AXError::Success:
          bar = barOf(area, bit);
          break;
        case platform::a11y::AXError::CannotComplete:
          setRefusal(QString::fromUtf8(kBarCannotMoveText));
          return 0;
        default:
          break;
      }
    }
    if (bar.isNull() || !barHasRoom(bar, bit, document, frame)) continue;  // nothing to scroll that way
    if (!barCanBeSet(bar)) {
      // A page that goes on where we cannot follow: one screen of it would pass for all.
      setRefusal(QString::fromUtf8(kBarCannotMoveText));
      return 0;
    }
    type |= bit;
  }
  return type;
}

QString WindowInfo::whyAreaCannotScroll() {
  std::lock_guard lock(mutex_);
  return refusal_;
}

void WindowInfo::setRefusal(const QString& why) {
  std::lock_guard lock(mutex_);
  refusal_ = why;
}

bool WindowInfo::genertateAreaImage() {
  const unsigned type = getAreaScrollType();
  if (!whyAreaCannotScroll().isEmpty()) return false;
  return syncScrollArea(type);
}

void WindowInfo::scrollAreaProgress(unsigned done, unsigned total) {
  if (total == 0) return;
  const double progress = std::min(1.0, double(done) / double(total));
  delegate_.call([progress](WindowInfoDelegate& d) { d.setCaptureProgress(progress); });
}

void WindowInfo::storeScrollBarValue() {
  const QString value = QStringLiteral("AXValue");
  if (const Element bar = verticalScrollBar(); !bar.isNull())
    oldVertical_ = UIElementUtilities::valueOfAttribute(value, bar).toDouble();
  if (const Element bar = horizontalScrollBar(); !bar.isNull())
    oldHorizontal_ = UIElementUtilities::valueOfAttribute(value, bar).toDouble();
}

void WindowInfo::restoreScrollBarValue() {
  // Nothing is grabbed after this, so there is nothing to wait for.
  if (const Element bar = verticalScrollBar(); !bar.isNull()) setScrollBarValue(bar, oldVertical_, false);
  if (const Element bar = horizontalScrollBar(); !bar.isNull()) setScrollBarValue(bar, oldHorizontal_, false);
}

void WindowInfo::watchWindow() { watch_ = platform::Desktop::current().watchWindow(windowID_); }

void WindowInfo::stopWatchingWindow() { watch_.reset(); }

void WindowInfo::forgetWindowChanges() {
  if (watch_) watch_->reset();
}

void WindowInfo::waitForWindow(int timeoutUs) {
  if (timeoutUs <= 0) return;
  if (watch_) {
    watch_->waitUntilSettled(timeoutUs / 1000, kQuietMs);
    return;
  }
  QThread::usleep(timeoutUs);
}

void WindowInfo::waitForWindowToRest() {
  if (watch_) watch_->waitUntilQuiet(waitTime() / 1000, kQuietMs);
}

void WindowInfo::setScrollBarValue(const Element& bar, double fraction, bool wait) {
  const QString value = QStringLiteral("AXValue");
  const QVariant before = UIElementUtilities::valueOfAttribute(value, bar);
  forgetWindowChanges();
  UIElementUtilities::setStringValue(QString::asprintf("%f", fraction), value, bar);
  if (!wait) return;
  if (before.isValid() && std::fabs(before.toDouble() - fraction) < 1e-6) return;
  waitForWindow();
}

void WindowInfo::postAreaComplete() {
  complete_.store(true);
  platform::NotificationCenter::defaultCenter()->post(kComplete);
}

platform::Image WindowInfo::grabWindowRect(const QRectF& rect) const {
  const platform::Image window = platform::Desktop::current().windowImage(windowID_);
  const QRectF frame = windowFrame();
  if (!window.hasRepresentation() || !(frame.width() > 0) || !(rect.width() > 0 && rect.height() > 0)) return {};
  const double scale = window.pixelSize().width() / frame.width();
  // The window image's origin is its top-left corner; logic rects are y up.
  const QRect pixels(int(std::lround((rect.x() - frame.x()) * scale)),
                     int(std::lround((frame.y() + frame.height() - rect.y() - rect.height()) * scale)),
                     int(std::lround(rect.width() * scale)), int(std::lround(rect.height() * scale)));
  const QRect inside = pixels & window.qimage().rect();
  if (inside.isEmpty()) return {};
  QImage cut(pixels.size(), QImage::Format_ARGB32_Premultiplied);
  cut.fill(Qt::transparent);
  QPainter p(&cut);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(inside.topLeft() - pixels.topLeft(), window.qimage(), inside);
  p.end();
  return platform::Image(cut, rect.size());
}

void WindowInfo::captureAreaImageWithoutScrollBar() { setAreaImage(grabWindowRect(areaFrame())); }

bool WindowInfo::syncScrollArea(unsigned type) {
  complete_.store(false);
  setRefusal({});
  const Element area = areaUIElement();
  if (type & ScrollTypeVertical) setVerticalScrollBar(barOf(area, ScrollTypeVertical));
  if (type & ScrollTypeHorizontal) setHorizontalScrollBar(barOf(area, ScrollTypeHorizontal));
  const Element vBar = (type & ScrollTypeVertical) ? verticalScrollBar() : Element();
  const Element hBar = (type & ScrollTypeHorizontal) ? horizontalScrollBar() : Element();
  if (vBar.isNull()) type &= ~unsigned(ScrollTypeVertical);
  if (hBar.isNull()) type &= ~unsigned(ScrollTypeHorizontal);
  const QRectF A = areaFrame();
  // An area too low to step through with the rows' overlap is taken as it shows.
  if (!(type & (ScrollTypeHorizontal | ScrollTypeVertical)) || ((type & ScrollTypeVertical) && A.height() <= 100)) {
    captureAreaImageWithoutScrollBar();
    postAreaComplete();
    return true;
  }

  watchWindow();
  storeScrollBarValue();
  const Element document = areaDocumentUIElement();
  std::function<QRectF()> documentFrame = [&] { return CLogicCoordinate::convertRectToLogicRect(UIElementUtilities::frameOfUIElement(document)); };
  QRectF D = documentFrame();
  if (D.isEmpty()) D = areaDoucmentFrame();
  // Text edits and item views keep their own frame while their content moves: where the
  // toolkit says where its content stands (first character, first cell), that is followed.
  Element origin;
  for (const Element& e : {area, document})
    if (UIElementUtilities::attributeNamesOfUIElement(e).contains(QStringLiteral("AXContentOrigin"))) {
      origin = e;
      break;
    }
  if (!origin.isNull()) {
    const QSizeF size = D.size();
    documentFrame = [&, origin, size] {
      const QVariant at = UIElementUtilities::valueOfAttribute(QStringLiteral("AXContentOrigin"), origin);
      if (!at.isValid()) return QRectF();
      return CLogicCoordinate::convertRectToLogicRect(
          UIElementUtilities::flippedScreenBounds(QRectF(at.toPointF(), size)));
    };
  }

  // The document's origin with the bar at its end (1) and at its start (0). A bar with
  // nothing to scroll that moves nothing counts as none; one with room that moves nothing
  // cannot be stepped through, and the capture ends saying so.
  // Scrolling on moves the document up (y grows, screen coordinates) and left (x shrinks).
  bool stuck = false;
  auto probe = [&](ScrollType bit, const Element& bar, auto coordinate, double direction, double* atEnd,
                   double* atStart) {
    if (!(type & bit) || stuck) return;
    setScrollBarValue(bar, 1, true);
    const QRectF end = documentFrame();
    setScrollBarValue(bar, 0, true);
    const QRectF start = documentFrame();
    *atEnd = coordinate(end);
    *atStart = coordinate(start);
    if (!origin.isNull() && !start.isEmpty() && end.isEmpty()) {
      // The first cell left the toolkit's sight at the end (a GTK tree view keeps no place
      // for rows out of view): its bar counts points, as GTK's do.
      const double low = UIElementUtilities::valueOfAttribute(QStringLiteral("AXMinValue"), bar).toDouble();
      const double high = UIElementUtilities::valueOfAttribute(QStringLiteral("AXMaxValue"), bar).toDouble();
      *atEnd = *atStart + direction * std::max(0.0, high - low);
    }
    if (direction * (*atEnd - *atStart) > kEpsilon) return;
    type &= ~unsigned(bit);
    *atEnd = *atStart = 0;
    stuck = barHasRoom(bar, bit, D, A);
  };
  double y0 = 0, y1 = 0, x0 = 0, x1 = 0;
  probe(ScrollTypeVertical, vBar, [](const QRectF& r) { return r.y(); }, 1.0, &y1, &y0);
  probe(ScrollTypeHorizontal, hBar, [](const QRectF& r) { return r.x(); }, -1.0, &x1, &x0);
  if (stuck) {
    restoreScrollBarValue();
    stopWatchingWindow();
    setRefusal(QString::fromUtf8(kBarCannotMoveText));
    return false;
  }
  const bool vertical = type & ScrollTypeVertical, horizontal = type & ScrollTypeHorizontal;
  // The image covers exactly what the steps show: the area plus each bar's travel. A
  // direction without a bar neither clips the area nor adds an empty band.
  const double W = horizontal ? A.width() + (x0 - x1) : A.width();
  const double H = vertical ? A.height() + (y1 - y0) : A.height();

  // A travel beyond any page's (a toolkit's stray numbers) would step on for ever.
  constexpr double kMaxSide = 1e6;
  if (!(W < kMaxSide && H < kMaxSide)) {
    restoreScrollBarValue();
    stopWatchingWindow();
    setAreaImage({});
    postAreaComplete();
    return true;
  }
  const double overlap = vertical ? 100 : 0;
  // What lies below the vertical bar's end (a frame, a bar across) stays put while the
  // content moves: only the first row, at the content's end, takes it.
  double below = 0;
  if (vertical) {
    const QRectF bar = CLogicCoordinate::convertRectToLogicRect(UIElementUtilities::frameOfUIElement(vBar));
    if (bar.height() > 0) below = std::clamp(bar.y() - A.y(), 0.0, std::max(0.0, A.height() - overlap - 1));
  }
  const double S = float(A.height() - overlap - below);
  // The progress total counts the grabs the loops below make: rows overlap, so a low area
  // takes far more of them than the document has area heights.
  unsigned columns = 0, rows = 0;
  for (double cx = x0; A.width() + cx - x1 > kEpsilon; cx -= A.width()) ++columns;
  for (double cy = y1; S + cy - y0 > kEpsilon; cy -= S) ++rows;
  const unsigned total = std::max(1u, columns * rows);
  const double scale = scaleFactor();

  // Where the content really moved between two grabs is judged by their pixels: the bar's
  // own numbers (lines, rows) and the toolkit's positions only guess it. The judged rows are
  // the vertical bar's height, its columns left out (its handle moves).
  QRectF band;  // points from the area's top left
  if (vertical) {
    const QRectF bar = CLogicCoordinate::convertRectToLogicRect(UIElementUtilities::frameOfUIElement(vBar));
    const QRectF in = bar & A;
    double left = 0, right = A.width(), top = 0, bottom = A.height();
    if (in.width() > 0 && in.height() > 0) {
      if (in.x() - A.x() > A.x() + A.width() - in.x() - in.width()) right = in.x() - A.x();
      else left = in.x() + in.width() - A.x();
      top = A.y() + A.height() - in.y() - in.height();
      bottom = A.y() + A.height() - in.y();
    }
    band = QRectF(left, top, right - left, bottom - top);
  }
  // The band in a grab's pixels, inside whole pixels only.
  auto bandIn = [&band](double pixelsPerPoint) {
    return QRect(QPoint(int(std::ceil(band.left() * pixelsPerPoint)), int(std::ceil(band.top() * pixelsPerPoint))),
                 QPoint(int(std::floor(band.right() * pixelsPerPoint)) - 1, int(std::floor(band.bottom() * pixelsPerPoint)) - 1));
  };
  ScrollShift shift;
  QImage context;
  // Points from the image's bottom to its top; the toolkit's travel is its first guess.
  double height = H;
  auto fit = [&](double points) {
    if (points * scale <= context.height() + 0.5) return true;
    QImage taller(context.width(), int(std::ceil(points * scale)), QImage::Format_ARGB32_Premultiplied);
    if (taller.isNull()) return false;
    taller.fill(Qt::transparent);
    QPainter p(&taller);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, taller.height() - context.height(), context);
    p.end();
    context = std::move(taller);
    return true;
  };
  auto refuse = [&] {
    restoreScrollBarValue();
    stopWatchingWindow();
    setAreaImage({});
    setRefusal(QString::fromUtf8(kContentNotInStepText));
    return false;
  };
  bool failed = false;
  double cx = x0, top = A.height();
  unsigned c = 0, n = 0;
  while (A.width() + cx - x1 > kEpsilon && !failed) {
    if (cancelScrollAreaCapture()) break;
    QRectF column = A;
    double columnTarget = cx;
    if (cx - x1 < -kEpsilon) {
      const double v = x1 - cx;
      column.setX(column.x() + v);  // keeps the right edge: width Aw - v
      columnTarget = x1;
    }
    if (horizontal) setScrollBarValue(hBar, (columnTarget - x0) / (x1 - x0), true);
    const QRectF whole(column.x(), A.y(), column.width(), A.height());
    // The column's previous grab, where its area stood in the image (bottom, points), where
    // the toolkit had it, and how high the image is filled from the bottom so far.
    QImage previous;
    double previousBottom = 0, previousAt = y1, filled = 0;
    // The bar's place (1: its end) and the step to the next, as a share of its travel; the
    // step follows what the content really moved per share.
    double place = 1, step = vertical && y1 - y0 > kEpsilon ? S / (y1 - y0) : 1;
    unsigned r = 0, retries = 0;
    for (;;) {
      if (cancelScrollAreaCapture()) break;
      const double target = r == 0 || !vertical ? 1 : place - step > kEpsilon ? place - step : 0;
      const bool last = !vertical || target <= 0;
      double at = y0 + target * (y1 - y0);
      if (vertical) {
        setScrollBarValue(vBar, target, true);
        // Bars that count lines or rows stop near the step, not on it.
        const QRectF now = documentFrame();
        if (!now.isEmpty()) at = std::clamp(now.y(), y0, y1);
      }
      const platform::Image grab = grabWindowRect(whole);
      if (!grab.hasRepresentation()) {
        // The window went away: nothing more can be taken, and what was is incomplete.
        failed = true;
        break;
      }
      const double pixelsPerPoint = grab.pixelSize().height() / A.height();
      double areaBottom = 0;  // where the area's bottom lands, from the image's bottom
      if (r > 0) {
        const int guess = int(std::lround((previousAt - at) * pixelsPerPoint));
        const std::optional<int> moved = shift.measure(previous, grab.qimage(), bandIn(pixelsPerPoint), guess);
        if (!moved) {
          // A step past the view shows nothing to match: a shorter one may. Content that
          // moves otherwise than as a block is never stitched.
          if (retries++ < 6 && place - target > kEpsilon) {
            step /= 2;
            continue;
          }
          return refuse();
        }
        retries = 0;
        if (*moved == 0 && !last) {
          // The bar moved within a line: nothing new shows yet.
          place = target;
          continue;
        }
        areaBottom = previousBottom + *moved / pixelsPerPoint;
        if (*moved > 0) step = std::min(1.0, S * (place - target) * pixelsPerPoint / *moved);
        if (r == 1 && *moved > 0)
          height = std::max(height, A.height() + (*moved / pixelsPerPoint) / (place - target));
        if (areaBottom + A.height() > kMaxSide) return refuse();
      }
      if (context.isNull()) {
        context = QImage(int(scale * W), int(std::ceil(scale * H)), QImage::Format_ARGB32_Premultiplied);
        if (context.isNull()) {
          // More than an image can hold: a travel no page has.
          failed = true;
          break;
        }
        context.fill(Qt::transparent);
      }
      if (!fit(std::max(height, areaBottom + A.height()))) {
        failed = true;
        break;
      }
      scrollAreaProgress(n + r, total);
      if (cancelScrollAreaCapture()) {
        restoreScrollBarValue();
        stopWatchingWindow();
        return false;
      }
      // Each row takes the area above what stays put below (but the first, at the content's
      // end) up to the overlap (but the last, at its start, which takes it all).
      const double skip = r == 0 ? 0 : below;
      const double rowTop = last ? A.height() : A.height() - overlap;
      if (rowTop <= skip) return refuse();
      const QRectF row(column.x(), column.y() + skip, column.width(), rowTop - skip);
      const double bottom = areaBottom + skip;
      const double x = c * A.width() * scale;
      QPainter p(&context);
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      // A step that went further than the overlap leaves a band above what is filled that only
      // the previous grab's top (kept out of its row for the overlap) shows.
      if (r > 0 && bottom - filled > 0.5 && !previous.isNull() && bottom <= previousBottom + A.height()) {
        const QRectF gap(0, (previousBottom + A.height() - bottom) * pixelsPerPoint, previous.width(),
                         (bottom - filled) * pixelsPerPoint);
        p.drawImage(QRectF(x, context.height() - bottom * scale, row.width() * scale, (bottom - filled) * scale),
                    previous, gap);
      }
      const QRectF part(0, (A.y() + A.height() - row.y() - row.height()) * pixelsPerPoint, grab.pixelSize().width(),
                        row.height() * pixelsPerPoint);
      p.drawImage(QRectF(x, context.height() - (bottom + row.height()) * scale, row.width() * scale, row.height() * scale),
                  grab.qimage(), part);
      p.end();
      previous = grab.qimage();
      previousBottom = areaBottom;
      previousAt = at;
      filled = bottom + row.height();
      place = target;
      ++r;
      if (last) {
        top = std::max(top, filled);
        break;
      }
    }
    n += r;
    cx -= A.width();
    ++c;
  }

  // The picture is as tall as the content measured: the toolkit's travel may have guessed more.
  if (!failed && !context.isNull() && top * scale + 0.5 < context.height()) {
    const int rows = int(std::lround(top * scale));
    context = context.copy(0, context.height() - rows, context.width(), rows);
  }
  setAreaImage(failed || context.isNull() ? platform::Image() : platform::Image(context, QSizeF(W, context.height() / scale)));
  restoreScrollBarValue();
  stopWatchingWindow();
  postAreaComplete();
  return true;
}
