#include "capture/SpecialWindowInfo.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QStandardPaths>

#include "capture/CaptureTypes.h"
#include "capture/DevToolsPage.h"
#include "capture/UIElementUtilities.h"
#include "platform/foundation/FileIO.h"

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
