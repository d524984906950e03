#include "capture/CaptureView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <QVariantMap>
#include <cmath>

#include "Base/Util/ColorHexColorAddition.h"
#include "Base/Util/DiscardLog.h"
#include "Base/Util/ImageCapture.h"
#include "capture/CLogicCoordinate.h"
#include "capture/CaptureSound.h"
#include "capture/CaptureTrace.h"
#include "capture/CaptureWindow.h"
#include "capture/ScrollCaptureTipWindowController.h"
#include "platform/a11y/AXElement.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/x11/WindowShadow.h"
#include "settings/Setting.h"

namespace {

const QString kScrollStart = QStringLiteral("ScrollAreaStartNotification");
const QString kScrollProgress = QStringLiteral("ScrollAreaProgressNotification");
const QString kScrollCancel = QStringLiteral("ScrollAreaCancelNotification");
const QString kScrollComplete = QStringLiteral("ScrollAreaCompleteNotification");

// The engine's progress, reposted without touching the view (which may go meanwhile).
class ProgressRelay : public WindowInfoDelegate {
 public:
  void setCaptureProgress(double progress) override { CaptureView::postCaptureProgress(progress); }
};

constexpr double kOutlineWidth = 4.0;
constexpr double kSizeLabelGap = 20.0;

QPointF floored(const QPointF& p) { return QPointF(std::floor(p.x()), std::floor(p.y())); }

bool isZeroRect(const QRectF& r) { return r.x() == 0 && r.y() == 0 && r.width() == 0 && r.height() == 0; }

}  // namespace

CaptureView::CaptureView(const QRectF& frame, unsigned captureType, CaptureWindow* window)
    : window_(window), captureType_(captureType), frame_(frame) {
  desktopImage_ = WindowSnapshot::desktopWindowImage();
  CaptureTrace::mark("desktop image taken");
  sizeStringFont_.setPixelSize(14);
  displayFrame_ = WindowSnapshot::desktopFrame();
}

CaptureView::~CaptureView() { platform::NotificationCenter::defaultCenter()->removeObservers(this); }

void CaptureView::setDelegate(CaptureWindowDelegate* delegate) {
  if (!delegate) return;
  delegate_.set(delegate);
  captureType_ = delegate->captureType();
}

QRectF CaptureView::absRect(const QRectF& rect) { return rect.normalized(); }

QRectF CaptureView::addLineWidthToRect(const QRectF& rect) { return rect.adjusted(-4, -4, 4, 4); }

void CaptureView::setNeedsDisplayInRect(const QRectF& rect) {
  if (window_) window_->setNeedsDisplayInRect(rect);
}

void CaptureView::setNeedsDisplay() {
  if (window_) window_->setNeedsDisplayInRect(displayFrame_);
}

void CaptureView::capture() {
  if (captureType_ == CaptureTypeFullScreen) {
    selectRect_ = displayFrame_;
    finishCapture();
    return;
  }
  selectRect_ = QRectF();
  if (captureType_ != CaptureTypeScroll) return;
  // Without the accessibility bus no area can be found, nor scrolled: rather than a dimmed
  // screen that outlines nothing, the capture ends and says why. The bus is asked on a worker.
  QPointer<CaptureView> self(this);
  platform::dispatch::globalQueue().async([self] {
    const QString why = whyScrollCaptureCannotStart();
    if (why.isEmpty()) return;
    platform::dispatch::async([self, why] {
      if (self && !self->finished_ && !self->isScrollCapturing_) self->endImpossible(why);
    });
  });
}

QString CaptureView::whyScrollCaptureCannotStart() {
  if (platform::a11y::isProcessTrusted() && (platform::a11y::hasOtherApplications() || platform::a11y::isAPIEnabled()))
    return {};
  return QString::fromUtf8(kNoAccessibilityBusText);
}

// --- mouse ---------------------------------------------------------------------------------

void CaptureView::mouseMoved(const QPointF& at) {
  if (isScrollCapturing_ || finished_) return;
  const QPointF point = floored(at);
  isMoving_ = true;
  // Hovering never waits for a window list still being taken: the last point is looked up
  // once the list is there.
  if (windowSnapshot_ && !windowSnapshot_->isReady()) {
    const bool asked = pendingHover_.has_value();
    pendingHover_ = point;
    if (!asked) {
      QPointer<CaptureView> self(this);
      windowSnapshot_->whenReady([self] {
        if (!self || !self->pendingHover_) return;
        const QPointF last = *std::exchange(self->pendingHover_, std::nullopt);
        if (self->isMoving_ && !self->isDragging_) self->mouseMoved(last);
      });
    }
    return;
  }
  if (captureType_ == CaptureTypeArea || captureType_ == CaptureTypeWindow)
    updateActiveWindow(point);
  else if (captureType_ == CaptureTypeScroll)
    updateScrollArea(point);
}

void CaptureView::mouseDown(const QPointF& at) {
  if (isScrollCapturing_ || finished_) return;
  const QPointF point = floored(at);
  pendingHover_.reset();
  isMoving_ = false;
  isDragging_ = true;
  if (captureType_ == CaptureTypeArea) {
    setSelectRect(QRectF(point, QSizeF(0, 0)));
    updateSizeRect();
  }
  if (captureType_ == CaptureTypeArea || captureType_ == CaptureTypeWindow) convertToWindowCapture_ = true;
}

void CaptureView::mouseDragged(const QPointF& at) {
  if (isScrollCapturing_ || finished_) return;
  const QPointF point = floored(at);
  isMoving_ = false;
  if (captureType_ == CaptureTypeWindow) {
    updateActiveWindow(point);
    return;
  }
  if (captureType_ != CaptureTypeArea) return;
  activeWindowImage_ = {};
  convertToWindowCapture_ = false;
  const QPointF origin = selectRect_.topLeft();
  setSelectRect(QRectF(origin, QSizeF(point.x() - origin.x(), point.y() - origin.y())));
  updateSizeRect();
}

void CaptureView::mouseUp(const QPointF& at) {
  if (isScrollCapturing_ || finished_) return;
  const QPointF point = floored(at);
  isMoving_ = false;
  isDragging_ = false;
  if (captureType_ == CaptureTypeScroll) {
    if (windowSnapshot_ && windowSnapshot_->canScrollCatpure(point)) {
      // A click with no move before it has no area yet: find it now.
      if (!activeWindowInfo_ || activeWindowInfo_->isDesktopInfo() || activeWindowInfo_->areaUIElement().isNull())
        updateScrollArea(point);
      if (activeWindowInfo_ && !activeWindowInfo_->isDesktopInfo()) {
        starScrollCapture();
        return;
      }
    }
    // A window whose page we cannot reach (a browser without its debugging port) says so,
    // rather than pass one screen of the page off as the capture asked for.
    if (windowSnapshot_) {
      const std::shared_ptr<WindowInfo> under = windowSnapshot_->windowInfoAtPosition(point, false);
      if (const QString why = under ? under->whyAreaCannotScroll() : QString(); !why.isEmpty()) {
        endImpossible(why);
        return;
      }
    }
    // Nothing to scroll here: an area capture of the selection (the desktop when there is none).
    captureType_ = CaptureTypeArea;
  }
  if (captureType_ == CaptureTypeWindow || (captureType_ == CaptureTypeArea && convertToWindowCapture_)) {
    updateActiveWindow(point);
    setNeedsDisplay();
  }
  if (selectRect_.width() == 0 || selectRect_.height() == 0) selectRect_ = displayFrame_;
  finishCapture();
}

void CaptureView::updateActiveWindow(const QPointF& point) {
  if (!windowSnapshot_) return;
  std::shared_ptr<WindowInfo> info = windowSnapshot_->windowInfoAtPosition(point, false);
  if (!info) return;
  const QRectF frame = info->windowFrame();
  // The same window again: nothing to fetch or redraw.
  if (info == activeWindowInfo_ && frame == selectRect_) return;
  const QRectF previous = activeWindowInfo_ ? activeWindowInfo_->windowFrame() : QRectF();
  activeWindowInfo_ = info;
  if (info->hasWindowImage() || info->isDesktopInfo()) {
    activeWindowImage_ = info->windowImage();
    activeWindowImageWithShadow_ = info->windowImageWithShadow();
  } else {
    // Hovering never waits for a window's image: the outline shows at once, a worker grabs
    // the window, and the view takes the image if that window is still the one hovered.
    activeWindowImage_ = {};
    activeWindowImageWithShadow_ = {};
    QPointer<CaptureView> self(this);
    platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([info, self] {
      info->windowImage();
      platform::dispatch::async([info, self] {
        if (!self || self->finished_ || self->activeWindowInfo_ != info) return;
        self->activeWindowImage_ = info->windowImage();
        self->activeWindowImageWithShadow_ = info->windowImageWithShadow();
        self->setNeedsDisplayInRect(self->addLineWidthToRect(info->windowFrame()));
      });
    });
  }
  setSelectRect(frame);
  if (!previous.isEmpty()) setNeedsDisplayInRect(addLineWidthToRect(previous));
  setNeedsDisplayInRect(addLineWidthToRect(frame));
}

void CaptureView::updateScrollArea(const QPointF& point) {
  if (!windowSnapshot_) return;
  std::shared_ptr<WindowInfo> info = windowSnapshot_->windowInfoAtPosition(point, true);
  if (!info) return;
  const QRectF document = info->areaDoucmentFrame();
  if (!(document.width() > 0 && document.height() > 0)) return;
  const QRectF previous = activeWindowInfo_ ? activeWindowInfo_->areaFrame() : QRectF();
  activeWindowInfo_ = info;
  setSelectRect(info->areaFrame());
  if (!previous.isEmpty()) setNeedsDisplayInRect(addLineWidthToRect(previous));
  setNeedsDisplayInRect(addLineWidthToRect(info->areaFrame()));
}

void CaptureView::setSelectRect(const QRectF& rect) {
  setNeedsDisplayInRect(addLineWidthToRect(absRect(selectRect_)));
  setNeedsDisplayInRect(addLineWidthToRect(absRect(rect)));
  selectRect_ = rect;
}

QSizeF CaptureView::sizeOfSizeString(const QString& text) const {
  const QFontMetricsF metrics(sizeStringFont_);
  return QSizeF(metrics.horizontalAdvance(text), metrics.height());
}

void CaptureView::updateSizeRect() {
  const double w = selectRect_.width(), h = selectRect_.height();
  sizeString_ = QStringLiteral("%1, %2").arg(int(std::fabs(w))).arg(int(std::fabs(h)));
  const QSizeF size = sizeOfSizeString(sizeString_);
  // Beyond the corner under the mouse, away from the press point.
  QPointF origin(selectRect_.x() + w, selectRect_.y() + h);
  origin.rx() += w < 0 ? -(size.width() + kSizeLabelGap) : kSizeLabelGap;
  origin.ry() += h < 0 ? -(size.height() + kSizeLabelGap) : kSizeLabelGap;
  const QRectF old = sizeStringRect_;
  sizeStringRect_ = QRectF(origin, size);
  setNeedsDisplayInRect(old);
  setNeedsDisplayInRect(sizeStringRect_);
}

// --- the finished image -------------------------------------------------------------------

void CaptureView::finishCapture() {
  platform::Image image;
  const bool windowCapture =
      captureType_ == CaptureTypeWindow || (captureType_ == CaptureTypeArea && convertToWindowCapture_);
  if (captureType_ == CaptureTypeScroll) return;  // the scroll engine delivers its own image
  if (windowCapture) {
    const bool desktop = !windowSnapshot_ || activeWindowInfo_ == windowSnapshot_->desktopInfo();
    image = desktop ? imageInSelectArea() : imageFitScaleFactorWithImage(windowImageWithShadowOrSnapshot());
  } else {
    image = imageInSelectArea();
  }
  onGetFinishImage(image);
}

platform::Image CaptureView::windowImageWithShadowOrSnapshot() {
  // A click before the worker brought the hovered window's image waits for it.
  if (activeWindowInfo_ && !activeWindowImageWithShadow_.hasRepresentation()) {
    activeWindowImage_ = activeWindowInfo_->windowImage();
    activeWindowImageWithShadow_ = activeWindowInfo_->windowImageWithShadow();
  }
  if (activeWindowImageWithShadow_.hasRepresentation() || !activeWindowInfo_) return activeWindowImageWithShadow_;
  // The window closed after the snapshot (or cannot be read): take it as the frozen desktop
  // showed it, with the same drawn shadow.
  const platform::Image plain = imageInRect(activeWindowInfo_->windowFrame());
  if (!plain.hasRepresentation()) return {};
  const double scale = plain.scale();
  const QImage shadowed = platform::x11::imageWithWindowShadow(plain.qimage(), scale);
  return platform::Image(shadowed, CLogicCoordinate::mainScreenBackingScaleFactor());
}

platform::Image CaptureView::imageInSelectArea() const { return imageInRect(selectRect_); }

platform::Image CaptureView::imageInRect(const QRectF& rect) const {
  const QRectF area = absRect(rect);
  if (!(area.width() > 0 && area.height() > 0)) return {};
  const double factor =
      Setting::sharedInstance()->isInterceptTo1X() ? 1.0 : CLogicCoordinate::scaleFactorWithRect(area);
  const int w = int(area.width() * factor), h = int(area.height() * factor);
  if (w <= 0 || h <= 0) return {};
  // Most shots are pixels of one display at its own scale: those need no new frame, no fill
  // and no drawing, only the grab itself (or a copy of the part selected).
  if (platform::Image part = desktopImage_.exactPart(area.translated(-displayFrame_.topLeft()), factor);
      part.hasRepresentation())
    return part;
  QImage bitmap(w, h, QImage::Format_ARGB32_Premultiplied);
  if (bitmap.isNull()) return {};
  bitmap.fill(Qt::transparent);
  QPainter painter(&bitmap);
  painter.translate(0, h);
  painter.scale(factor, -factor);
  desktopImage_.drawInRect(painter, QRectF(QPointF(0, 0), area.size()), area.topLeft() - displayFrame_.topLeft(),
                           QPainter::CompositionMode_Source, 1.0);
  painter.end();
  return platform::Image(bitmap, area.size());
}

platform::Image CaptureView::imageFitScaleFactorWithImage(const platform::Image& image) const {
  if (image.size().isEmpty()) return {};
  const double factor =
      Setting::sharedInstance()->isInterceptTo1X() ? 1.0 : CLogicCoordinate::mainScreenBackingScaleFactor();
  return ImageCapture::imageWithScaleFactor(image, factor);
}

void CaptureView::onGetFinishImage(const platform::Image& image) {
  if (finished_) return;
  // An overlay without an image would stay on screen with nothing left to do: end it as a
  // cancelled capture instead.
  if (!image.hasRepresentation()) {
    DiscardLog("capture produced no image");
    cancelCapture();
    return;
  }
  finished_ = true;
  delegate_.call([&](CaptureWindowDelegate& d) { d.onImageTaken(image); });
  setNeedsDisplay();
  if (window_) window_->orderOut();
  CaptureTrace::mark("overlay ordered out");
  if (Setting::sharedInstance()->isPlaySound()) CaptureSound::play(QStringLiteral("camera.wav"));
  delegate_.call([&](CaptureWindowDelegate& d) { d.onFinishCapture(image); });
  clear();
}

void CaptureView::starScrollCapture() {
  isScrollCapturing_ = true;
  if (window_) window_->releasePointer();
  std::shared_ptr<WindowInfo> info = activeWindowInfo_;
  info->setCancelScrollAreaCapture(false);
  scrollCaptureTip_ = std::make_unique<ScrollCaptureTipWindowController>(
      CLogicCoordinate::convertRectToScreenRect(absRect(selectRect_)));
  auto* center = platform::NotificationCenter::defaultCenter();
  center->post(kScrollStart);
  center->addObserver(this, kScrollCancel, [this](const platform::Notification&) { cancelScrollCapture(); });
  // Posted on the engine's thread. A completion of another entry (a capture cancelled
  // earlier) is not this one's, and this one's is taken once.
  auto taken = std::make_shared<std::atomic<bool>>(false);
  QPointer<CaptureView> self(this);
  center->addObserver(this, kScrollComplete, [info, taken, self](const platform::Notification&) {
    if (!info->isAreaCaptureComplete() || taken->exchange(true)) return;
    platform::dispatch::globalQueue(platform::dispatch::Priority::High).async([info, self] {
      platform::NotificationCenter::defaultCenter()->post(kScrollProgress, QVariantMap{{"progress", 1}});
      const platform::Image image = info->areaImage();
      platform::dispatch::async([self, image] {
        if (!self || self->finished_) return;  // cancelled meanwhile: the image reaches nobody
        self->isScrollCapturing_ = false;
        self->onGetFinishImage(image);
      });
    });
  });
  progressRelay_ = std::make_shared<ProgressRelay>();
  info->setDelegate(progressRelay_);
  platform::dispatch::globalQueue(platform::dispatch::Priority::Default).async([info, self] {
    if (info->genertateAreaImage()) return;
    // Cancelled, or refused: an area that goes on where the capture cannot follow ends with
    // the reason, not with one screen of it.
    const QString why = info->whyAreaCannotScroll();
    if (why.isEmpty()) return;
    platform::dispatch::async([self, why] {
      if (!self || self->finished_) return;
      self->isScrollCapturing_ = false;
      self->endImpossible(why);
    });
  });
}

void CaptureView::cancelScrollCapture() {
  isScrollCapturing_ = false;
  if (activeWindowInfo_) activeWindowInfo_->setCancelScrollAreaCapture(true);
  cancelCapture();
}

void CaptureView::cancelCapture() {
  // Several cancel paths may arrive for one capture; only the first counts.
  if (finished_) return;
  finished_ = true;
  delegate_.call([](CaptureWindowDelegate& d) { d.onCancelCapture(); });
  clear();
}

void CaptureView::endImpossible(const QString& why) {
  if (finished_) return;
  finished_ = true;
  delegate_.call([&why](CaptureWindowDelegate& d) { d.onCaptureImpossible(why); });
  clear();
}

void CaptureView::clear() {
  selectRect_ = QRectF();
  isDragging_ = isMoving_ = convertToWindowCapture_ = isScrollCapturing_ = false;
  desktopImage_ = CCompatibleHighQualityImage();
  activeWindowInfo_.reset();
  auto* center = platform::NotificationCenter::defaultCenter();
  center->removeObservers(this, kScrollCancel);
  center->removeObservers(this, kScrollComplete);
  // The tip goes with the capture; hiding it is no close, so it cancels nothing.
  if (scrollCaptureTip_ && scrollCaptureTip_->window()) scrollCaptureTip_->window()->hide();
}

void CaptureView::setCaptureProgress(double progress) { postCaptureProgress(progress); }

void CaptureView::postCaptureProgress(double progress) {
  platform::NotificationCenter::defaultCenter()->post(kScrollProgress, QVariantMap{{"progress", float(progress)}});
}

// --- drawing -------------------------------------------------------------------------------

QColor CaptureView::dimColor() { return QColor::fromRgbF(0, 0, 0, 0.4f); }

QRectF CaptureView::clearPart(const QRectF& dirty) const {
  if (isZeroRect(selectRect_)) return QRectF();
  const QRectF hole = absRect(selectRect_).intersected(dirty);
  return hole.width() > 0 && hole.height() > 0 ? hole : QRectF();
}

void CaptureView::drawDesktop(QPainter& painter, const QRectF& rect) const {
  if (!desktopImage_.isEmpty())
    desktopImage_.drawInRect(painter, rect, rect.topLeft() - displayFrame_.topLeft(), QPainter::CompositionMode_Source,
                             1.0);
}

void CaptureView::drawRect(QPainter& painter, const QRectF& dirty) const {
  drawDesktop(painter, dirty);
  // Dimming everywhere but the selection, as up to four plain rectangles around it (much
  // cheaper than an even-odd path over a whole display).
  const QColor dim = dimColor();
  const QRectF hole = clearPart(dirty);
  if (hole.isNull()) {
    painter.fillRect(dirty, dim);
  } else {
    const double top = hole.y() + hole.height(), dirtyTop = dirty.y() + dirty.height();
    painter.fillRect(QRectF(dirty.x(), dirty.y(), dirty.width(), hole.y() - dirty.y()), dim);
    painter.fillRect(QRectF(dirty.x(), top, dirty.width(), dirtyTop - top), dim);
    painter.fillRect(QRectF(dirty.x(), hole.y(), hole.x() - dirty.x(), hole.height()), dim);
    painter.fillRect(QRectF(hole.x() + hole.width(), hole.y(), dirty.x() + dirty.width() - hole.x() - hole.width(),
                            hole.height()),
                     dim);
  }
  drawDecorations(painter, dirty);
}

void CaptureView::drawDecorations(QPainter& painter, const QRectF&) const {
  const QRectF selection = absRect(selectRect_);
  const bool selecting =
      captureType_ == CaptureTypeArea || captureType_ == CaptureTypeWindow || captureType_ == CaptureTypeScroll;
  if (selecting && (isMoving_ || isDragging_)) {
    const QRectF outline = selection.adjusted(-kOutlineWidth / 2, -kOutlineWidth / 2, kOutlineWidth / 2,
                                              kOutlineWidth / 2);
    painter.fillRect(outline, QColor::fromRgbF(0, 0, 0, 0.05));
    QColor stroke = ColorHexColorAddition::hx_colorWithHexString(QStringLiteral("fb529d"));
    stroke.setAlphaF(0.8f);
    QPen pen(stroke, kOutlineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(outline);
  } else if (selecting && activeWindowImage_.hasRepresentation()) {
    painter.save();
    painter.translate(selection.x(), selection.y() + selection.height());
    painter.scale(1, -1);
    painter.drawImage(QRectF(QPointF(0, 0), selection.size()), activeWindowImage_.qimage());
    painter.restore();
  }

  if (captureType_ == CaptureTypeArea && !isZeroRect(selectRect_) && !convertToWindowCapture_ &&
      !sizeString_.isEmpty()) {
    painter.save();
    painter.translate(sizeStringRect_.x(), sizeStringRect_.y() + sizeStringRect_.height());
    painter.scale(1, -1);
    painter.setFont(sizeStringFont_);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(QPointF(0, 0), sizeStringRect_.size()), Qt::AlignLeft | Qt::AlignTop, sizeString_);
    painter.restore();
  }
}
