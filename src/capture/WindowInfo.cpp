#include "capture/WindowInfo.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QStandardPaths>
#include <QThread>
#include <cmath>

#include "platform/foundation/NotificationCenter.h"

#include "capture/CLogicCoordinate.h"
#include "capture/CSystemCoordinate.h"
#include "capture/CaptureTypes.h"
#include "capture/DevToolsPage.h"
#include "platform/foundation/FileIO.h"
#include "capture/UIElementUtilities.h"
#include "platform/x11/Desktop.h"
#include "platform/x11/WindowShadow.h"
#include "settings/Setting.h"

WindowInfo::WindowInfo() = default;
WindowInfo::~WindowInfo() = default;

std::shared_ptr<WindowInfo> WindowInfo::makeDesktopInfo(const QRectF& desktopFrame) {
  auto info = std::make_shared<WindowInfo>();
  info->setWindowFrame(desktopFrame);
  info->windowID_ = quint32(-1);
  info->pid_ = -1;
  info->level_ = -1;
  info->name_ = QStringLiteral("Desktop");
  return info;
}

bool WindowInfo::isDesktopInfo() const {
  return level_ == -1 && pid_ == -1 && windowID_ == quint32(-1);
}

#define KAVRO_GUARDED(Type, getter, setter, field)       \
  Type WindowInfo::getter() const {                      \
    std::lock_guard lock(mutex_);                        \
    return field;                                        \
  }                                                      \
  void WindowInfo::setter(const Type& value) {           \
    std::lock_guard lock(mutex_);                        \
    field = value;                                       \
  }

KAVRO_GUARDED(WindowInfo::Element, windowUIElement, setWindowUIElement, windowUIElement_)
KAVRO_GUARDED(WindowInfo::Element, areaUIElement, setAreaUIElement, areaUIElement_)
KAVRO_GUARDED(WindowInfo::Element, areaDocumentUIElement, setAreaDocumentUIElement, areaDocumentUIElement_)
KAVRO_GUARDED(WindowInfo::Element, horizontalScrollBar, setHorizontalScrollBar, horizontalScrollBar_)
KAVRO_GUARDED(WindowInfo::Element, verticalScrollBar, setVerticalScrollBar, verticalScrollBar_)
KAVRO_GUARDED(QString, name, setName, name_)
#undef KAVRO_GUARDED

QRectF WindowInfo::windowFrame() const {
  std::lock_guard lock(mutex_);
  return CLogicCoordinate::convertRectToLogicRect(windowFrame_);
}

void WindowInfo::setWindowFrame(const QRectF& frame) {
  std::lock_guard lock(mutex_);
  windowFrame_ = frame;
}

QRectF WindowInfo::areaFrame() const {
  std::lock_guard lock(mutex_);
  return CLogicCoordinate::convertRectToLogicRect(areaFrame_);
}

void WindowInfo::setAreaFrame(const QRectF& frame) {
  std::lock_guard lock(mutex_);
  areaFrame_ = frame;
}

QRectF WindowInfo::areaDoucmentFrame() const {
  std::lock_guard lock(mutex_);
  return CLogicCoordinate::convertRectToLogicRect(areaDocumentFrame_);
}

void WindowInfo::setAreaDoucmentFrame(const QRectF& frame) {
  std::lock_guard lock(mutex_);
  areaDocumentFrame_ = frame;
}

platform::Image WindowInfo::windowImage() {
  if (isDesktopInfo()) return {};
  std::unique_lock lock(mutex_);
  imagesTaken_.wait(lock, [this] { return !grabbingImages_; });
  if (imagesGrabbed_) return windowImage_;
  // The grab and the shadow take the server and the processor for a while: the frame and
  // the other fields stay readable meanwhile.
  grabbingImages_ = true;
  const QSizeF size = windowFrame_.size();
  lock.unlock();
  const platform::Image grabbed = platform::Desktop::current().windowImage(windowID_);
  platform::Image plain, shadowedImage;
  if (grabbed.hasRepresentation()) {
    plain = platform::Image(grabbed.qimage(), size);
    const double mainScale = CLogicCoordinate::mainScreenBackingScaleFactor();
    const double pixelsPerPoint = size.width() > 0 ? grabbed.pixelSize().width() / size.width() : 1.0;
    shadowedImage = platform::Image(platform::x11::imageWithWindowShadow(grabbed.qimage(), pixelsPerPoint), mainScale);
  }
  lock.lock();
  windowImage_ = plain;
  windowImageWithShadow_ = shadowedImage;
  imagesGrabbed_ = true;
  grabbingImages_ = false;
  imagesTaken_.notify_all();
  return windowImage_;
}

bool WindowInfo::hasWindowImage() const {
  std::lock_guard lock(mutex_);
  return imagesGrabbed_;
}

platform::Image WindowInfo::windowImageWithShadow() const {
  std::lock_guard lock(mutex_);
  return windowImageWithShadow_;
}

platform::Image WindowInfo::areaImage() const {
  std::lock_guard lock(mutex_);
  return areaImage_;
}

void WindowInfo::setAreaImage(const platform::Image& image) {
  std::lock_guard lock(mutex_);
  areaImage_ = image;
}

double WindowInfo::scaleFactor() const {
  if (Setting::sharedInstance()->isInterceptTo1X()) return 1.0;
  return CLogicCoordinate::scaleFactorWithRect(areaFrame());
}

bool WindowInfo::updateAreaUIElementAtPosition(const QPointF& point) {
  if (isDesktopInfo()) return false;
  const QPointF carbon = CSystemCoordinate::carbonScreenPointFromCocoaScreenPoint(
      CLogicCoordinate::convertPointToScreenPoint(point));
  const Element app = windowUIElement();
  if (UIElementUtilities::isSupport() && !app.isNull()) {
    auto clear = [this] {
      setAreaUIElement({});
      setAreaDocumentUIElement({});
      return false;
    };
    Element hit;
    if (app.elementAtPosition(float(carbon.x()), float(carbon.y()), &hit) != platform::a11y::AXError::Success ||
        hit.isNull() || UIElementUtilities::isApplicationUIElement(hit) ||
        UIElementUtilities::processIdentifierOfUIElement(hit) != pid())
      return clear();
    setAreaUIElement(hit);
    setAreaFrame(UIElementUtilities::frameOfUIElement(hit));
    const QRectF area = areaFrame();
    if (!(area.width() > 0 && area.height() > 0)) return clear();
    setAreaDocumentUIElement(hit);
    setAreaDoucmentFrame(UIElementUtilities::frameOfUIElement(hit));
    Element below;  // the element under the current document on the way up
    for (Element e = hit; !e.isNull(); e = UIElementUtilities::parentOfUIElement(e)) {
      if (UIElementUtilities::valueOfAttribute(QStringLiteral("AXRole"), e).toString() ==
          QLatin1String("AXScrollArea")) {
        const QRectF areaFrame = UIElementUtilities::frameOfUIElement(e);
        setAreaUIElement(e);
        setAreaFrame(areaFrame);
        // Toolkits put a viewport between the area and its content; the viewport keeps its
        // size while the content moves, so the content is the document.
        const Element viewport = areaDocumentUIElement();
        if (!below.isNull() && UIElementUtilities::roleOfUIElement(viewport) == QLatin1String("AXGroup")) {
          const QRectF v = UIElementUtilities::frameOfUIElement(viewport);
          if (v.width() <= areaFrame.width() && v.height() <= areaFrame.height()) {
            setAreaDocumentUIElement(below);
            setAreaDoucmentFrame(UIElementUtilities::frameOfUIElement(below));
          }
        }
        return true;
      }
      if (e != hit) below = areaDocumentUIElement();
      setAreaDocumentUIElement(e);
      setAreaDoucmentFrame(UIElementUtilities::frameOfUIElement(e));
    }
    return clear();
  }
  // Without accessibility: a point over an opaque pixel of the window counts.
  const platform::Image image = windowImage();
  if (!image.hasRepresentation()) return false;
  const QRectF frame = windowFrame();
  const double scale = frame.width() > 0 ? image.pixelSize().width() / frame.width() : 1.0;
  // The image's origin is the window's top-left corner.
  const int px = int((point.x() - frame.x()) * scale);
  const int py = int((frame.y() + frame.height() - point.y()) * scale);
  if (!image.qimage().valid(px, py)) return false;
  return qAlpha(image.qimage().pixel(px, py)) / 255.0 >= 0.01;
}

// --- scroll capture -----------------------------------------------------------------------

namespace {

const QString kComplete = QStringLiteral("ScrollAreaCompleteNotification");
// How long the window must stay still after a change before it counts as repainted.
constexpr int kQuietMs = 60;
constexpr double kEpsilon = 1e-7;

bool usableBar(const WindowInfo::Element& area, const QString& attribute) {
  const auto bar = UIElementUtilities::valueOfAttribute(attribute, area).value<WindowInfo::Element>();
  return !bar.isNull() && UIElementUtilities::isEnableUIElement(bar) &&
         UIElementUtilities::canSetAttribute(QStringLiteral("AXValue"), bar);
}

}  // namespace

int WindowInfo::waitTime() { return 1000000; }

unsigned WindowInfo::getAreaScrollType() {
  const Element area = areaUIElement();
  const QRectF frame = areaFrame();
  if (!UIElementUtilities::isSupport() || area.isNull() || !(frame.width() > 0 && frame.height() > 0)) return 0;
  unsigned type = 0;
  if (usableBar(area, QStringLiteral("AXHorizontalScrollBar"))) type |= ScrollTypeHorizontal;
  if (usableBar(area, QStringLiteral("AXVerticalScrollBar"))) type |= ScrollTypeVertical;
  return type;
}

QString WindowInfo::whyAreaCannotScroll() { return QString::fromUtf8(kNothingToScrollText); }

void WindowInfo::genertateAreaImage() { syncScrollArea(getAreaScrollType()); }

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
  const Element area = areaUIElement();
  if (type & ScrollTypeVertical)
    setVerticalScrollBar(UIElementUtilities::valueOfAttribute(QStringLiteral("AXVerticalScrollBar"), area).value<Element>());
  if (type & ScrollTypeHorizontal)
    setHorizontalScrollBar(UIElementUtilities::valueOfAttribute(QStringLiteral("AXHorizontalScrollBar"), area).value<Element>());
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
  auto documentFrame = [&] { return CLogicCoordinate::convertRectToLogicRect(UIElementUtilities::frameOfUIElement(document)); };
  QRectF D = documentFrame();
  if (D.isEmpty()) D = areaDoucmentFrame();

  // The document's origin with the bar at its end (1) and at its start (0). A bar that moves
  // nothing cannot be stepped through: that direction counts as having no bar.
  // Scrolling on moves the document up (y grows, screen coordinates) and left (x shrinks).
  auto probe = [&](unsigned bit, const Element& bar, auto coordinate, double direction, double* atEnd,
                   double* atStart) {
    if (!(type & bit)) return;
    setScrollBarValue(bar, 1, true);
    *atEnd = coordinate(documentFrame());
    setScrollBarValue(bar, 0, true);
    *atStart = coordinate(documentFrame());
    if (!(direction * (*atEnd - *atStart) > kEpsilon)) type &= ~bit, *atEnd = *atStart = 0;
  };
  double y0 = 0, y1 = 0, x0 = 0, x1 = 0;
  probe(ScrollTypeVertical, vBar, [](const QRectF& r) { return r.y(); }, 1.0, &y1, &y0);
  probe(ScrollTypeHorizontal, hBar, [](const QRectF& r) { return r.x(); }, -1.0, &x1, &x0);
  const bool vertical = type & ScrollTypeVertical, horizontal = type & ScrollTypeHorizontal;
  // The image covers exactly what the steps show: the area plus each bar's travel. A
  // direction without a bar neither clips the area nor adds an empty band.
  const double W = horizontal ? A.width() + (x0 - x1) : A.width();
  const double H = vertical ? A.height() + (y1 - y0) : A.height();

  const double overlap = vertical ? 100 : 0;
  const double S = float(A.height() - overlap);
  // The progress total counts the grabs the loops below make: rows overlap, so a low area
  // takes far more of them than the document has area heights.
  unsigned columns = 0, rows = 0;
  for (double cx = x0; A.width() + cx - x1 > kEpsilon; cx -= A.width()) ++columns;
  for (double cy = y1; S + cy - y0 > kEpsilon; cy -= S) ++rows;
  const unsigned total = std::max(1u, columns * rows);
  const double scale = scaleFactor();

  QImage context;
  bool failed = false;
  double cx = x0;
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
    double cy = y1;
    unsigned r = 0;
    while (S + cy - y0 > kEpsilon) {
      if (cancelScrollAreaCapture()) break;
      QRectF row(column.x(), column.y(), column.width(), A.height() - overlap);
      double rowTarget = cy;
      // The row at the bar's start is the last: it takes the area up to its top, also when
      // the travel is a whole number of steps (else the page's top rows stayed empty).
      if (cy - y0 < kEpsilon) {
        const double u = std::max(0.0, y0 - cy);
        row = QRectF(column.x(), column.y() + u, column.width(), A.height() - u);
        rowTarget = y0;
      }
      if (vertical) setScrollBarValue(vBar, (rowTarget - y0) / (y1 - y0), true);
      const platform::Image grab = grabWindowRect(row);
      if (!grab.hasRepresentation()) {
        // The window went away: nothing more can be taken, and what was is incomplete.
        failed = true;
        break;
      }
      if (context.isNull()) {
        context = QImage(int(scale * W), int(scale * H), QImage::Format_ARGB32_Premultiplied);
        context.fill(Qt::transparent);
      }
      scrollAreaProgress(n + r, total);
      if (cancelScrollAreaCapture()) {
        restoreScrollBarValue();
        stopWatchingWindow();
        return false;
      }
      // Column c, row r from the bottom of the image.
      const QRectF target(c * A.width() * scale, context.height() - (r * S + row.height()) * scale,
                          row.width() * scale, row.height() * scale);
      QPainter p(&context);
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(target, grab.qimage());
      p.end();
      ++r;
      cy -= S;
    }
    n += r;
    cx -= A.width();
    ++c;
  }

  setAreaImage(failed || context.isNull() ? platform::Image() : platform::Image(context, QSizeF(W, H)));
  restoreScrollBarValue();
  stopWatchingWindow();
  postAreaComplete();
  return true;
}

namespace {
const QString kParlo = QStringLiteral("Parlo浏览器");
}  // namespace

bool SpecialWindowInfo::isSpecialOwner(const QString& ownerName) {
  // X11 names the owners by window class: "Google-chrome", and Chromium for the browser
  // that Chrome is built from.
  return ownerName == QLatin1String("Google Chrome") || ownerName == kParlo ||
         ownerName == QLatin1String("Google-chrome") || ownerName == QLatin1String("Chromium");
}

QString SpecialWindowInfo::_JS_bodyScroll() {
  return QStringLiteral("  function bodyScroll(_aoWinOrDoc, _asType, _anValue)  {  var _oDoc        = (_aoWinOrDoc || window).document || _aoWinOrDoc,  _oBody       = _oDoc.body,  _oDocElement = _oDoc.documentElement;  if (typeof(_anValue) == 'number')  {  _oBody[_asType] = _oDocElement[_asType] = _anValue;  }  else  {  if (_asType == 'scrollTop' && typeof _aoWinOrDoc.pageYOffset != 'undefined' )  {  return _aoWinOrDoc.pageYOffset;  }  else  {  return _oDocElement[_asType] || _oBody[_asType];  }  }  }  ");
}

QString SpecialWindowInfo::metricsScript() {
  return _JS_bodyScroll() + QStringLiteral(
      "\n[bodyScroll(window,'scrollTop'),bodyScroll(window,'scrollLeft'),bodyScroll(window,'scrollHeight'),"
      "bodyScroll(window,'scrollWidth'),bodyScroll(window,'clientHeight'),bodyScroll(window,'clientWidth'),"
      "window.outerHeight,window.innerHeight,window.outerWidth,window.innerWidth].join(',')");
}

QString SpecialWindowInfo::scrollScript(int scrollLeft, int scrollTop) {
  return _JS_bodyScroll() + QStringLiteral("\n") +
         QString::asprintf("bodyScroll(window,'scrollTop',%d);bodyScroll(window,'scrollLeft',%d);", scrollTop, scrollLeft);
}

std::optional<SpecialWindowInfo::PageMetrics> SpecialWindowInfo::parseMetrics(const QString& text) {
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != 10) return std::nullopt;
  int v[10];
  for (int i = 0; i < 10; ++i) v[i] = parts[i].trimmed().toInt();  // a non-number reads as 0
  return PageMetrics{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]};
}

std::optional<quint16> SpecialWindowInfo::debuggingPort() {
  std::lock_guard lock(mutex_);
  if (!portLooked_) {
    portLooked_ = true;
    port_ = DevToolsPage::debuggingPortOfProcess(pid());
  }
  return port_;
}

bool SpecialWindowInfo::_getPageMetrics(PageMetrics* metrics) {
  const auto port = debuggingPort();
  if (!port) return false;
  const auto text = DevToolsPage::evaluate(*port, metricsScript());
  if (!text) return false;
  const auto parsed = parseMetrics(*text);
  if (!parsed) return false;
  *metrics = *parsed;
  return true;
}

bool SpecialWindowInfo::_setHorizontalScrollbar(int scrollLeft, int scrollTop) {
  const auto port = debuggingPort();
  return port && DevToolsPage::evaluate(*port, scrollScript(scrollLeft, scrollTop)).has_value();
}

QString SpecialWindowInfo::pathOfParloBrowserPreferences() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/ParloBrowser2/Default/Preferences");
}

double SpecialWindowInfo::titleBarHeight() const {
  if (name() != kParlo) return 0;
  const platform::ReadResult file = platform::readRegularFile(pathOfParloBrowserPreferences(), 16 << 20);
  if (!file) return 61;
  const QJsonObject bar = QJsonDocument::fromJson(file.data).object().value(QStringLiteral("bookmark_bar")).toObject();
  const QJsonValue all = bar.value(QStringLiteral("show_on_all_tabs"));
  if (all.isUndefined()) return 61;
  return all.toBool() ? 61 : 35;
}

bool SpecialWindowInfo::updatePageAreaAtPosition(const QPointF& point) {
  if (isDesktopInfo() || !debuggingPort()) return false;
  bool look = false;
  {
    std::lock_guard lock(mutex_);
    look = !viewportLooked_;
    viewportLooked_ = true;
  }
  if (look) {
    // The page fills the bottom of the window, inside an equal border on the left, right and
    // bottom: what the window has beyond the page's inner width, halved.
    PageMetrics m;
    if (_getPageMetrics(&m) && m.innerWidth > 0 && m.innerHeight > 0) {
      const QRectF window = windowFrame();
      const double border = std::max(0.0, (m.outerWidth - m.innerWidth) / 2.0);
      std::lock_guard lock(mutex_);
      viewport_ = QRectF(window.x() + border, window.y() + border, m.innerWidth, m.innerHeight);
    }
  }
  QRectF viewport;
  {
    std::lock_guard lock(mutex_);
    viewport = viewport_;
  }
  if (viewport.isEmpty() || !viewport.contains(point)) return false;
  setAreaFrame(viewport);
  setAreaDoucmentFrame(viewport);
  pageArea_ = true;
  return true;
}

bool SpecialWindowInfo::updateAreaUIElementAtPosition(const QPointF& point) {
  pageArea_ = false;
  if (!WindowInfo::updateAreaUIElementAtPosition(point) || areaUIElement().isNull()) {
    if (!updatePageAreaAtPosition(point)) return false;
  }
  if (name() != kParlo) return true;
  const QRectF area = areaFrame();
  if (area.height() < 30) {
    setAreaFrame({});
    setAreaDoucmentFrame({});
    setAreaUIElement({});
    setAreaDocumentUIElement({});
    pageArea_ = false;
    return false;
  }
  setAreaFrame(QRectF(area.x(), area.y(), area.width(), area.height() - titleBarHeight()));
  return true;
}

unsigned SpecialWindowInfo::getAreaScrollType() {
  const QRectF frame = areaFrame();
  if (!(frame.width() > 0 && frame.height() > 0)) return 0;
  if (!pageArea_ && (!UIElementUtilities::isSupport() || areaUIElement().isNull())) return 0;
  PageMetrics m;
  if (!_getPageMetrics(&m)) return 0;
  unsigned type = 0;
  if (m.clientWidth < m.scrollWidth) type |= ScrollTypeHorizontal;
  if (m.clientHeight < m.scrollHeight) type |= ScrollTypeVertical;
  return type;
}

QString SpecialWindowInfo::whyAreaCannotScroll() {
  // Without its debugging port the browser's page cannot be scrolled by us at all.
  if (!debuggingPort()) return QString::fromUtf8(kBrowserNotScrolledText);
  return WindowInfo::whyAreaCannotScroll();
}

platform::Image SpecialWindowInfo::areaImage() const {
  std::lock_guard lock(mutex_);
  return areaImage_;
}

void SpecialWindowInfo::setAreaImage(const platform::Image& image) {
  std::lock_guard lock(mutex_);
  areaImage_ = image;
}

void SpecialWindowInfo::captureAreaImageWithoutScrollBar() { setAreaImage(grabWindowRect(areaFrame())); }

bool SpecialWindowInfo::syncScrollArea(unsigned type) {
  constexpr int kOverlap = 80;
  PageMetrics m;
  // A viewport no higher than the rows' overlap, or without width, cannot be stepped through:
  // it is taken as it shows.
  if (!(type & (ScrollTypeHorizontal | ScrollTypeVertical)) || !_getPageMetrics(&m) || m.clientHeight <= kOverlap ||
      m.clientWidth <= 0 || m.scrollWidth <= 0 || m.scrollHeight <= 0) {
    captureAreaImageWithoutScrollBar();
    postAreaComplete();
    return true;
  }
  const int keptTop = m.scrollTop, keptLeft = m.scrollLeft;
  auto restore = [&] { _setHorizontalScrollbar(keptLeft, keptTop); };
  // The progress total counts the grabs the loops below make.
  const int S = m.clientHeight - kOverlap;
  unsigned columns = 0, rows = 0;
  for (int left = 0; left < m.scrollWidth; left += m.clientWidth) ++columns;
  for (int rem = m.scrollHeight - S; rem >= kOverlap - m.clientHeight; rem -= S) ++rows;
  const unsigned total = std::max(1u, columns * rows);
  const QRectF A = areaFrame();
  const double scale = scaleFactor();
  watchWindow();
  // The page has drawn what it was asked for once two frames have begun since.
  auto pageDrawn = [&] {
    if (const auto port = debuggingPort())
      DevToolsPage::evaluate(*port, QStringLiteral("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))"));
  };
  // What the page drew before the capture (the page just scrolled, the window just uncovered)
  // reaches the window before the first step, so that its repaint is not taken for the step's.
  // A starved browser can show it well after the page drew it and the window fell quiet, so
  // the picture the first step is told apart from is one that two grabs a repaint apart agree on.
  platform::Image shown;
  QElapsedTimer settling;
  settling.start();
  for (;;) {
    pageDrawn();
    waitForWindowToRest();
    const platform::Image again = grabWindowRect(A);
    const bool held = again.hasRepresentation() && shown.hasRepresentation() && again.qimage() == shown.qimage();
    shown = again;
    if (held || !again.hasRepresentation() || settling.elapsed() * 1000 >= waitTime()) break;
  }
  int atLeft = keptLeft, atTop = keptTop, shownLeft = keptLeft, shownTop = keptTop;
  auto scrollTo = [&](int left, int top) {
    forgetWindowChanges();
    _setHorizontalScrollbar(left, top);
    atLeft = left;
    atTop = std::min(top, m.scrollHeight - m.clientHeight);  // the browser stops at the end
    pageDrawn();
    waitForWindow();
  };
  // The window of a busy browser can show a new position later than the repaint the wait
  // settled on: a grab still equal to the last one after a move is taken again after the
  // next repaint, for at most the wait time. (A page whose steps look alike costs that time.)
  auto grabStep = [&] {
    QElapsedTimer waited;
    waited.start();
    platform::Image grab = grabWindowRect(A);
    if (atLeft != shownLeft || atTop != shownTop) {
      while (grab.hasRepresentation() && shown.hasRepresentation() && grab.qimage() == shown.qimage() &&
             waited.elapsed() * 1000 < waitTime()) {
        waitForWindow(waitTime() - int(waited.elapsed()) * 1000);
        grab = grabWindowRect(A);
      }
    }
    shown = grab;
    shownLeft = atLeft;
    shownTop = atTop;
    return grab;
  };

  QImage context;
  bool failed = false;
  unsigned n = 0;
  for (int left = 0; left < m.scrollWidth && !failed; left += m.clientWidth) {
    if (cancelScrollAreaCapture()) break;
    const int x = std::min(left, m.scrollWidth - m.clientWidth);
    if (type & ScrollTypeHorizontal) scrollTo(x, 0);
    for (int rem = m.scrollHeight - S; rem >= kOverlap - m.clientHeight && !cancelScrollAreaCapture(); rem -= S) {
      const int y = std::max(rem, 0);
      if (type & ScrollTypeVertical) scrollTo(x, y);
      if (cancelScrollAreaCapture()) break;
      const platform::Image grab = grabStep();
      if (!grab.hasRepresentation()) {
        failed = true;  // the window went away
        break;
      }
      if (context.isNull()) {
        context = QImage(int(scale * m.scrollWidth), int(scale * m.scrollHeight), QImage::Format_ARGB32_Premultiplied);
        context.fill(Qt::transparent);
      }
      scrollAreaProgress(n, total);
      // From the bottom of the page; the first row asked beyond the end, which the browser
      // clamps, so it shows the bottom.
      const double fromBottom = y == m.scrollHeight - S ? 0 : m.scrollHeight - m.clientHeight - y;
      if (cancelScrollAreaCapture()) {
        restore();
        stopWatchingWindow();
        return false;
      }
      ++n;
      QPainter p(&context);
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(QRectF(x * scale, context.height() - (fromBottom + A.height()) * scale, A.width() * scale,
                         A.height() * scale),
                  grab.qimage());
    }
  }
  // The page's size in points, whatever the scale of its pixels.
  setAreaImage(failed || context.isNull() ? platform::Image()
                                          : platform::Image(context, QSizeF(m.scrollWidth, m.scrollHeight)));
  restore();
  stopWatchingWindow();
  postAreaComplete();
  return true;
}
