#include "capture/WindowInfo.h"

#include <cmath>

#include "capture/CLogicCoordinate.h"
#include "capture/CSystemCoordinate.h"
#include "capture/CaptureTypes.h"
#include "capture/UIElementUtilities.h"
#include "platform/x11/Desktop.h"
#include "platform/x11/WindowShadow.h"
#include "settings/Setting.h"

namespace {
constexpr int kHitTestBudgetMs = 400;
}  // namespace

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
    // Asked as the pointer moves and on a click: a program slow to answer costs this much at
    // most, and then counts as showing nothing to scroll.
    platform::a11y::CallBudget budget(kHitTestBudgetMs);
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
        if (UIElementUtilities::roleOfUIElement(viewport) == QLatin1String("AXGroup")) {
          const QRectF v = UIElementUtilities::frameOfUIElement(viewport);
          if (v.width() <= areaFrame.width() && v.height() <= areaFrame.height()) {
            // Pointed beside a content narrower than the view (a scroll area that keeps its
            // widget's own width): the content is the viewport's child that reaches past it.
            if (below.isNull())
              for (const QVariant& child : UIElementUtilities::valueOfAttribute(QStringLiteral("AXChildren"), viewport).toList()) {
                const Element c = child.value<Element>();
                const QRectF f = UIElementUtilities::frameOfUIElement(c);
                if (f.height() > v.height() + 0.5 || f.width() > v.width() + 0.5) {
                  below = c;
                  break;
                }
              }
            if (!below.isNull()) {
              setAreaDocumentUIElement(below);
              setAreaDoucmentFrame(UIElementUtilities::frameOfUIElement(below));
            }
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
