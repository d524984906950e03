#include "select/ZRSwitch.h"

#include <QPainter>
#include <cmath>

#include "Statistic/ZRStatisticManager.h"
#include "flow/ZRImage.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Scheduler.h"
#include "platform/graphics/Drawing.h"
#include "platform/ui/WindowShape.h"
#include "select/ZRCursor.h"
#include "select/ZROverlayWindows.h"

static void initSwitchImages() { Q_INIT_RESOURCE(select_images); }

namespace {

platform::Image switchImage(const char* name) {
  static const bool resources = (initSwitchImages(), true);
  (void)resources;
  // No translations ship with the library: the key names the image.
  return ZRImage::imageNamed(QString::fromLatin1(name));
}

}  // namespace

// --- button --------------------------------------------------------------------------------------

ZRSwitchButton::ZRSwitchButton(const QRectF& frame) : View(frame) {}

ZRSwitchButton::~ZRSwitchButton() {
  if (timer_) timer_->invalidate();
}

platform::Image ZRSwitchButton::firstImage() {
  if (firstImage_.isNull()) firstImage_ = switchImage("zrswitchFirstFrame");
  return firstImage_;
}

platform::Image ZRSwitchButton::throbberImage() {
  if (throbberImage_.isNull()) throbberImage_ = switchImage("zrswitch");
  return throbberImage_;
}

int ZRSwitchButton::frameCount() {
  return std::max(1, int(throbberImage().size().width() / kFrameWidth));
}

void ZRSwitchButton::mouseDown(const platform::Event&) {
  if (postedAction_) return;
  postedAction_ = true;
  ZRStatisticManager::defaultStatisticManager()->statisticEvent("ZR_Record_Switch_Count");
  QPointer<ZRSwitchButton> self(this);
  if (mouseDownAction_) mouseDownAction_();
  if (self) setupThrobberImageAnimation();
}

void ZRSwitchButton::mouseMoved(const platform::Event&) { ZRCursor::sharedInstance()->restoreSystemCursor(); }

void ZRSwitchButton::setupThrobberImageAnimation() {
  if (timer_) return;
  currentFrame_ = frameCount() - 1;
  setNeedsDisplay();
  QPointer<ZRSwitchButton> self(this);
  timer_ = platform::Timer::scheduled(kFrameSeconds, true, [self](platform::Timer&) {
    if (self) self->step();
  });
}

void ZRSwitchButton::step() {
  if (currentFrame_ > 0) {
    --currentFrame_;
    setNeedsDisplay();
    return;
  }
  if (timer_) timer_->invalidate();
  timer_.reset();
  if (animateFinishAction_) animateFinishAction_();
}

void ZRSwitchButton::drawRect(QPainter& painter, const QRectF&) {
  if (currentFrame_ < 0) {
    platform::drawImageUpright(painter, firstImage(), bounds());
    return;
  }
  const platform::Image sheet = throbberImage();
  const double frameHeight = sheet.size().height();
  platform::drawImageUpright(painter, sheet, bounds(),
                             QRectF(currentFrame_ * kFrameWidth, 0, kFrameWidth, frameHeight));
}

// --- panel ---------------------------------------------------------------------------------------

ZRSwitchPanel::ZRSwitchPanel(const QRectF& contentRect)
    : Window(contentRect, platform::WindowStyle::NonactivatingPanel) {
  button_ = new ZRSwitchButton(QRectF(0, 0, contentRect.width(), contentRect.height()));
  auto* view = new platform::View(QRectF(0, 0, contentRect.width(), contentRect.height()));
  view->addSubview(button_);
  setContentView(view);
  ZROverlayWindows::keepOutOfRecordings(this);
  // A drawn button: without a compositor the window keeps just what its picture covers.
  platform::keepShapeWithoutCompositor(this, nullptr);
  button_->addTrackingArea(button_->bounds(), platform::TrackingOption::MouseEnteredAndExited |
                                                  platform::TrackingOption::MouseMoved |
                                                  platform::TrackingOption::CursorUpdate |
                                                  platform::TrackingOption::ActiveAlways);
  QPointer<ZRSwitchPanel> self(this);
  button_->setMouseDownAction([self] {
    if (self && self->delegateObject_) self->delegate_->prepareToRecord();
  });
  button_->setAnimateFinishAction([self] {
    if (self && self->delegateObject_) self->delegate_->changeToRecord();
  });
}

ZRSwitchPanel* ZRSwitchPanel::initWithFrame(const QRectF& frame, const platform::Screen& screen) {
  if (screen.isNull()) return nullptr;
  auto* panel = new ZRSwitchPanel(frame.translated(screen.frame().topLeft()));
  panel->setAlphaValue(1.0);
  panel->setOpaque(false);
  panel->setBackgroundColor(Qt::transparent);
  panel->setReleasedWhenClosed(true);
  panel->setAcceptsMouseMovedEvents(true);
  panel->setLevel(platform::windowLevelForKey(9) + 3);  // the status level + 3
  return panel;
}

void ZRSwitchPanel::setPanelDelegate(ZRSwitchPanelDelegate* delegate) {
  delegateObject_ = dynamic_cast<QObject*>(delegate);
  delegate_ = delegateObject_ ? delegate : nullptr;
}

// --- manager -------------------------------------------------------------------------------------

QRectF ZRSwitchMangager::panelFrameOnScreen(const QSizeF& s) {
  return QRectF(std::floor((s.width() - ZRSwitchPanel::kWidth) * 0.5),
                std::floor(s.height() - 40 - ZRSwitchPanel::kHeight), ZRSwitchPanel::kWidth, ZRSwitchPanel::kHeight);
}

ZRSwitchMangager::ZRSwitchMangager() {
  for (const platform::Screen& screen : platform::Screen::screens()) {
    ZRSwitchPanel* panel = ZRSwitchPanel::initWithFrame(panelFrameOnScreen(screen.frame().size()), screen);
    if (!panel) continue;
    panel->setPanelDelegate(this);
    panels_ << QPointer<ZRSwitchPanel>(panel);
  }
}

ZRSwitchMangager::~ZRSwitchMangager() { closePanels(); }

QList<ZRSwitchPanel*> ZRSwitchMangager::panels() const {
  QList<ZRSwitchPanel*> out;
  for (const auto& p : panels_)
    if (p) out << p.data();
  return out;
}

void ZRSwitchMangager::show() {
  for (ZRSwitchPanel* p : panels()) p->orderFrontRegardless();
}

void ZRSwitchMangager::hide() {
  QList<QPointer<ZRSwitchPanel>> panels;
  panels.swap(panels_);
  if (panels.isEmpty()) return;
  platform::dispatch::async([panels] {
    for (const auto& p : panels)
      if (p) p->close();
  });
}

void ZRSwitchMangager::closePanels() {
  QList<QPointer<ZRSwitchPanel>> panels;
  panels.swap(panels_);
  for (const auto& p : panels)
    if (p) p->close();
}

void ZRSwitchMangager::prepareToRecord() {
  if (delegateObject_ && prepare_) prepare_();
}

void ZRSwitchMangager::changeToRecord() {
  hide();
  if (delegateObject_ && change_) change_();
}
