#include "select/ZRSelectViewController.h"

#include <cmath>

#include "ZRRecordSDK/ZRRecordSDK.h"
#include "flow/ZRRecordUtilities.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/Window.h"
#include "select/ZRCaptureMagnifierView.h"
#include "select/ZRCountDownWindowController.h"
#include "select/ZROverlayWindows.h"
#include "select/ZRSelectionLabels.h"
#include "toolbar/ZRToolbar.h"

namespace {

constexpr double kToolbarGap = 10;

}  // namespace

ZRSelectViewController::ZRSelectViewController(const QRectF& frame, const platform::Image& screenImage) {
  selectView_ = new ZRSelectView(frame);
  selectView_->setDelegate(this);
  magifierView_ = new ZRCaptureMagnifierView(screenImage);
  magifierView_->setScreenFrame(selectView_->frame());
  magifierView_->setHidden(true);
  selectView_->addSubview(magifierView_);
  tipView_ = new ZRSelectTipView(selectView_->frame());
  selectView_->addSubview(tipView_);
  addObservers();
}

ZRSelectViewController::~ZRSelectViewController() {
  platform::NotificationCenter::defaultCenter()->removeObservers(this);
  ZRCountDownWindowController::close();
  if (toolbar_ && toolbar_->window()) toolbar_->window()->close();
  toolbar_.reset();
  // A view never placed in a window is still ours.
  if (selectView_ && !selectView_->parentWidget()) delete selectView_.data();
}

void ZRSelectViewController::addObservers() {
  auto* center = platform::NotificationCenter::defaultCenter();
  center->addObserver(this, ZRNotificationSelectDidBegin, [this](const platform::Notification& n) {
    handleReceivedSelectDidBeginNotification(n.object.value<QObject*>());
  });
  center->addObserver(this, ZRNotificationStartRecord,
                      [this](const platform::Notification&) { handleReceivedStartRecordNotification(); });
  center->addObserver(this, ZRNotificationSelectCountDownFinish,
                      [this](const platform::Notification&) { handleReceivedSelectCountDownFinishNotification(); });
  center->addObserver(this, ZRNotificationPrepareToCapture, [this](const platform::Notification&) { prepareToCapture(); });
}

ZRCaptureSizeInfoView* ZRSelectViewController::sizeInfoView() {
  if (!sizeInfoView_ && selectView_) {
    sizeInfoView_ = new ZRCaptureSizeInfoView(selectView_->frame());
    selectView_->addSubview(sizeInfoView_);
    sizeInfoView_->setHidden(true);
  }
  return sizeInfoView_;
}

ZRToolbarWindowController* ZRSelectViewController::toolbarWindowController() {
  if (!toolbar_) toolbar_ = std::make_unique<ZRToolbarWindowController>(QPointF(0, 0));
  return toolbar_.get();
}

// --- view delegate -------------------------------------------------------------------------------

void ZRSelectViewController::didConfirmSelection() {
  magifierView_->setHidden(true);
  showToolbar();
}

void ZRSelectViewController::selectionDidChange() {
  if (selectView_) sizeInfoView()->setSelectedRect(selectView_->selectedRect());
}

void ZRSelectViewController::mouseLocationDidUpdate(const QPointF& point, bool needShowMagnifier) {
  if (!selectView_) return;
  if (platform::pointInRect(point, selectView_->bounds())) {
    magifierView_->setMouseLocation(point);
    magnifierPlaced_ = true;
    magifierView_->setHidden(!needShowMagnifier);
    hideToolbar();
  } else {
    // Until the pointer has been over this display the magnifier has no place of its own: it
    // would show at the display's corner.
    magifierView_->setHidden(!needShowMagnifier || !magnifierPlaced_);
  }
}

std::optional<ZRSelectWindowInfo> ZRSelectViewController::windowInfoAtPostion(const QPointF& point) {
  if (auto* d = delegate_.get()) return d->windowInfoAtPostion(point);
  return std::nullopt;
}

// --- toolbar -------------------------------------------------------------------------------------

QPointF ZRSelectViewController::toolbarOrigin(const QRectF& r, const QSizeF& t, const QRectF& b) {
  // Below the selection when there is room under it, else just inside its bottom edge; the
  // bar's right edge on the selection's. Our windows stay out of the recording, so the bar
  // may lie over the selected area.
  const double y = r.y() > t.height() ? r.y() - t.height() - kToolbarGap : r.y() + kToolbarGap;
  return ZRRecordUtilities::fixedPoint(QPointF(r.x() + r.width() - t.width(), y), b);
}

QPointF ZRSelectViewController::findToolbarPosition() {
  if (!selectView_) return {};
  ZRToolbarWindowController* toolbar = toolbarWindowController();
  const QSizeF size = toolbar->window() ? toolbar->window()->frame().size() : QSizeF();
  const QPointF o = toolbarOrigin(selectView_->selectedRect(), size, selectView_->bounds());
  platform::Window* panel = selectView_->window();
  const QPointF screenOrigin = panel ? panel->screen().frame().topLeft() : QPointF();
  return o + screenOrigin;
}

void ZRSelectViewController::showToolbar() {
  ZRToolbarWindowController* toolbar = toolbarWindowController();
  platform::Window* panel = selectView_ ? selectView_->window() : nullptr;
  if (!toolbar->window() || !panel || toolbar->window()->parentWindow()) return;
  toolbar->setPosition(findToolbarPosition());
  panel->addChildWindow(toolbar->window(), platform::Window::Ordering::Above);
  toolbar->window()->orderFront();
}

void ZRSelectViewController::hideToolbar() {
  if (!toolbar_ || !toolbar_->window() || !toolbar_->window()->parentWindow()) return;
  platform::Window* panel = toolbar_->window()->parentWindow();
  panel->removeChildWindow(toolbar_->window());
  toolbar_->window()->orderOut();
  panel->display();
}

// --- flow ----------------------------------------------------------------------------------------

void ZRSelectViewController::handleReceivedSelectDidBeginNotification(QObject* pressedView) {
  if (!selectView_) return;  // its window is gone
  tipView_->setHidden(true);
  auto* pressed = qobject_cast<platform::View*>(pressedView);
  if (!pressed || pressed->window() == selectView_->window()) return;
  needScreenCapture_ = false;
  selectView_->setNeedScreenCapture(false);
}

void ZRSelectViewController::prepareToCapture() {
  if (selectView_) selectView_->setNeedScreenCapture(false);
}

QRectF ZRSelectViewController::confirmedRect(const QRectF& r, double scale) {
  if (scale <= 0) scale = 1;
  const double x0 = std::floor(r.x() * scale) / scale, y0 = std::floor(r.y() * scale) / scale;
  const double x1 = std::ceil((r.x() + r.width()) * scale) / scale;
  const double y1 = std::ceil((r.y() + r.height()) * scale) / scale;
  const double ix0 = std::floor(x0), iy0 = std::floor(y0);
  return QRectF(ix0, iy0, std::ceil(x1) - ix0, std::ceil(y1) - iy0);
}

void ZRSelectViewController::handleReceivedStartRecordNotification() {
  platform::Window* panel = selectView_ ? selectView_->window() : nullptr;
  if (panel) panel->setIgnoresMouseEvents(true);
  // The choice is made: the loupe's still is a display's worth of memory the recording would
  // otherwise carry to its end.
  if (selectView_) magifierView_->releaseScreenImage();
  // A panel that paints a still (no compositing) would show a stale desktop for the whole
  // recording: a retired display is given back, the selecting one keeps only the border.
  const bool paintsStill = selectView_ && !selectView_->screenStill().isNull();
  if (paintsStill && panel && (!needScreenCapture_ || !selectView_->needScreenCapture())) {
    panel->orderOut();
    selectView_->setScreenStill({});
  }
  if (!needScreenCapture_ || !selectView_) return;
  sizeInfoView()->setHidden(true);
  selectView_->setSelectComfirmed(true);
  selectView_->setBecomeTransparent(true);
  const double scale = panel ? panel->backingScaleFactor() : 1.0;
  const QRectF rect = confirmedRect(selectView_->selectedRect(), scale);
  // What is recorded must show the desktop itself, never this window.
  if (panel)
    ZROverlayWindows::excludeFromWindow(panel, rect,
                                        paintsStill ? selectView_->selectedItem()->borderWidth() : -1);
  // Around the whole display the border lies off it, and with it all the panel keeps: the
  // still would never show again.
  const bool wholeDisplay = rect.contains(selectView_->bounds());
  if (paintsStill && wholeDisplay) selectView_->setScreenStill({});
  QPointer<ZRSelectViewController> self(this);
  if (auto* d = delegate_.get()) d->captureDidFinishWithSelectedRect(rect);
  if (!self) return;
  ZRCountDownWindowController::showWithContentRect(panel ? panel->convertRectToScreen(rect) : rect);
  hideToolbar();
  // Around the whole display nothing of the panel is left to see: its display-sized pixels
  // need not stay through the recording.
  if (panel && wholeDisplay) panel->releaseNativeWindow();
}

void ZRSelectViewController::handleReceivedSelectCountDownFinishNotification() {
  if (needScreenCapture_) showToolbar();
}
