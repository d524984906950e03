/*
 * Turns presses on one button into start and finish notifications, and keeps the elapsed time on
 * display. A release in the button runs controlRecord, which flips the recording flag and posts;
 * the clock starts later, when the notification that recording did start arrives. From then a
 * one-second timer advances a counter shared by the views, and the text reaches the screen through
 * a queued call. A second press, a stopped capture session or the closing of the window all end in
 * stopTimer. The window controller builds the panel around the view and disposes of it.
 */
#include "toolbar/ZRToolbar.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdlib>

#include "Statistic/ZRStatisticManager.h"
#include "ZRRecordSDK/ZRRecordSDK.h"
#include "flow/ZRImage.h"
#include "flow/ZRRecordStages.h"
#include "flow/ZRLocalizedStrings.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/graphics/Drawing.h"
#include "platform/ui/WindowShape.h"
#include "select/ZROverlayWindows.h"
#include "select/ZRSelectTheme.h"

// Stays outside the unnamed namespace below, because Q_INIT_RESOURCE cannot be used inside a
// namespace.
static void initToolbarImages() { Q_INIT_RESOURCE(toolbar_images); }

namespace {

// The next second to show, not the one showing: while the display reads 00:00 this is already 1.
int g_seconds = 0;

platform::Image toolbarImage(const char* name) {
  // A local static, so the resources are registered once, before the first lookup.
  static const bool resources = (initToolbarImages(), true);
  (void)resources;
  return ZRImage::imageNamed(QString::fromLatin1(name));
}

}  // namespace

// --- button ------------------------------------------------------------------------------------

ZRToolbarButton::ZRToolbarButton(const QRectF& frame) : View(frame) {
  trackingArea_ = addTrackingArea(bounds(), platform::TrackingOption::MouseEnteredAndExited |
                                                platform::TrackingOption::ActiveAlways);
}

ZRToolbarButton::~ZRToolbarButton() { removeTrackingArea(trackingArea_); }

void ZRToolbarButton::redraw() {
  ++redraws_;
  setNeedsDisplay();
}

void ZRToolbarButton::setIsHover(bool hover) {
  if (hover == isHover_) return;
  isHover_ = hover;
  redraw();
}

void ZRToolbarButton::setIsPressed(bool pressed) {
  if (pressed == isPressed_) return;
  isPressed_ = pressed;
  redraw();
}

void ZRToolbarButton::setNormalImage(const platform::Image& image) {
  normalImage_ = image;
  redraw();
}

void ZRToolbarButton::setHoverImage(const platform::Image& image) {
  hoverImage_ = image;
  redraw();
}

void ZRToolbarButton::setPressedImage(const platform::Image& image) {
  pressedImage_ = image;
  redraw();
}

void ZRToolbarButton::setStringText(const QString& text) {
  if (text == stringText_) return;
  stringText_ = text;
  redraw();
}

platform::Image ZRToolbarButton::currentImage() const {
  // Pressed wins over hover, and a missing picture falls back to the normal one. The toolbar sets
  // just the normal image, so its button looks the same in each state.
  if (isPressed_) return pressedImage_.isNull() ? normalImage_ : pressedImage_;
  if (isHover_) return hoverImage_.isNull() ? normalImage_ : hoverImage_;
  return normalImage_;
}

QFont ZRToolbarButton::titleFont() {
  QFont font(QStringLiteral("helvetica"));
  font.setPixelSize(15);
  return font;
}

void ZRToolbarButton::mouseEntered(const platform::Event& event) {
  // Entering also clears the press: a press dragged out and back in shows as hover.
  setIsHover(true);
  setIsPressed(false);
  View::mouseEntered(event);
}

void ZRToolbarButton::mouseExited(const platform::Event& event) {
  setIsHover(false);
  setIsPressed(false);
  View::mouseExited(event);
}

void ZRToolbarButton::mouseDown(const platform::Event&) {
  setIsHover(true);
  setIsPressed(true);
}

void ZRToolbarButton::mouseUp(const platform::Event&) {
  // The action may destroy this button, so members are touched after it only if the guard still
  // holds.
  QPointer<ZRToolbarButton> self(this);
  if (action_) action_(this);
  if (!self) return;
  setIsHover(true);
  setIsPressed(false);
}

void ZRToolbarButton::drawRect(QPainter& painter, const QRectF&) {
  const platform::Image image = currentImage();
  // The part of the image that matches the bounds, as the picture is drawn at its own size.
  if (!image.isNull())
    platform::drawImageUpright(painter, image, bounds(),
                               QRectF(QPointF(0, 0), bounds().size()).intersected(QRectF(QPointF(0, 0), image.size())));
  // Null means no title was ever set; an empty but non-null string passes this test and has no
  // glyphs to draw.
  if (stringText_.isNull()) return;
  const QFont font = titleFont();
  const QFontMetricsF metrics(font);
  const QSizeF text(metrics.horizontalAdvance(stringText_), metrics.height());
  // Rounded down to whole points: a title 36.5 wide in a 75-point button starts at 19, not 19.25.
  // A title wider than the button gets a negative start and spills over both sides.
  platform::drawTextAtPoint(painter, stringText_,
                            QPointF(std::floor((bounds().width() - text.width()) / 2),
                                    std::floor((bounds().height() - text.height()) / 2)),
                            font, Qt::white);
}

// --- view --------------------------------------------------------------------------------------

ZRToolbarView::ZRToolbarView(const QRectF& frame) : View(frame) {
  setupButtons();
  updateTimerTextWithSecond(0, 0);
  platform::NotificationCenter::defaultCenter()->addObserver(
      this, ZRNotificationRecordDidStarted, [this](const platform::Notification&) { recordDidStart(); });
  // Any session that stops ends the count; the timer lives on the main thread.
  QPointer<ZRToolbarView> self(this);
  platform::NotificationCenter::defaultCenter()->addObserver(
      this, zr::kCaptureSessionDidStopRunningNotification, [self](const platform::Notification&) {
        // Removing the observers does not cancel a call already queued, so the view is checked
        // again when it runs.
        platform::dispatch::async([self] {
          if (self) self->recordDidFinish();
        });
      });
}

ZRToolbarView::~ZRToolbarView() {
  platform::NotificationCenter::defaultCenter()->removeObservers(this);
  if (timer_) timer_->invalidate();
}

int ZRToolbarView::seconds() { return g_seconds; }
void ZRToolbarView::setSecondsForTesting(int seconds) { g_seconds = seconds; }

void ZRToolbarView::setupButtons() {
  // In the 210 by 46 panel this leaves 10 points at the right and 8 above and below.
  button_ = new ZRToolbarButton(QRectF(125, 8, 75, 30));
  button_->setNormalImage(toolbarImage("ZRStartRecord"));
  button_->setStringText(zrLocalizedString(QStringLiteral("Start")));
  button_->setAction([this](ZRToolbarButton* sender) { controlRecord(sender); });
  addSubview(button_);
}

QColor ZRToolbarView::backgroundColor() const { return ZRSelectTheme::sharedInstance()->toolbarBackgroundColor(); }
QColor ZRToolbarView::timeFontColor() const { return ZRSelectTheme::sharedInstance()->toolbarTimeFontColor(); }

QFont ZRToolbarView::timeFont() {
  QFont font(QStringLiteral("helvetica"));
  font.setPixelSize(14);
  return font;
}

void ZRToolbarView::setTimeText(const QString& text) {
  timeText_ = text;
  setNeedsDisplay();
}

void ZRToolbarView::controlRecord(ZRToolbarButton* sender) {
  auto* center = platform::NotificationCenter::defaultCenter();
  if (isRecording_) {
    ZRStatisticManager::defaultStatisticManager()->statisticEvent("ZR_Record_toolbar_Finish_Count");
    QPointer<ZRToolbarView> self(this);
    center->post(QString::fromLatin1(ZRNotificationEndRecord));
    if (!self) return;  // the finish closed the overlay and this toolbar with it
    isRecording_ = false;
    stopTimer();
    return;
  }
  ZRStatisticManager::defaultStatisticManager()->statisticEvent("ZR_Record_Toolbar_Start_Count");
  // Flag and button change before the post, since listeners can run inside it and may report the
  // start at once. The post comes last, so nothing here depends on the view afterwards.
  isRecording_ = true;
  if (sender) {
    sender->setStringText(zrLocalizedString(QStringLiteral("FinishRecord")));
    sender->setNormalImage(toolbarImage("ZREndRecord"));
  }
  center->post(QString::fromLatin1(ZRNotificationStartRecord));
}

void ZRToolbarView::recordDidStart() {
  setupTimer();
  startTimer();
}

void ZRToolbarView::recordDidFinish() { clean(); }

// Posts nothing, so it ends the count without asking for the recording to end. Repeated calls are
// harmless.
void ZRToolbarView::clean() {
  isRecording_ = false;
  stopTimer();
}

void ZRToolbarView::setupTimer() {
  // A repeated start notification keeps the running timer; startTimer still sets the count back to
  // zero.
  if (timer_) return;
  QPointer<ZRToolbarView> self(this);
  timer_ = platform::Timer::scheduled(1.0, true, [self](platform::Timer&) {
    if (self) self->updateSeconds();
  });
}

void ZRToolbarView::startTimer() {
  if (!timer_) return;
  // Shows 00:00 at once and leaves the counter at 1, so the first tick shows 00:01. Needs
  // setupTimer first, or it returns without effect.
  g_seconds = 0;
  updateSeconds();
}

void ZRToolbarView::stopTimer() {
  // A view without a timer must not reset the shared counter, which another toolbar may be using.
  if (!timer_) return;
  timer_->invalidate();
  timer_.reset();
  // The text is left alone, so the last time stays on display.
  g_seconds = 0;
}

void ZRToolbarView::updateSeconds() {
  // Hours are dropped: 3725 gives second 5 and minute 62 % 60 = 2, shown as "02:05". A negative
  // count has negative remainders, hence the absolute values.
  const int s = g_seconds++;
  updateTimerTextWithSecond(std::abs(s % 60), std::abs((s / 60) % 60));
}

void ZRToolbarView::updateTimerTextWithSecond(int second, int minute) {
  auto two = [](int v) { return v > 9 ? QString::number(v) : QStringLiteral("0%1").arg(v); };
  const QString text = QStringLiteral("%1:%2").arg(two(minute), two(second));
  QPointer<ZRToolbarView> self(this);
  // The text is built before queuing, so later changes to the counter cannot alter it. The
  // constructor's 00:00 also arrives this way, and timeText_ is empty until then.
  platform::dispatch::async([self, text] {
    if (self) self->setTimeText(text);
  });
}

void ZRToolbarView::drawRect(QPainter& painter, const QRectF&) {
  QPainterPath path;
  path.addRoundedRect(bounds(), 3, 3);
  painter.fillPath(path, backgroundColor());
  platform::drawTextAtPoint(painter, timeText_, QPointF(42, 14), timeFont(), timeFontColor());
}

// --- window controller ---------------------------------------------------------------------------

ZRToolbarWindowController::ZRToolbarWindowController(const QPointF& origin) {
  window_ = new platform::Window(QRectF(origin, QSizeF(kWidth, kHeight)), platform::WindowStyle::NonactivatingPanel);
  window_->setAlphaValue(1.0);
  // The view paints a rounded panel, so the window behind it must be clear for the corners to show
  // what lies beneath.
  window_->setOpaque(false);
  window_->setBackgroundColor(Qt::transparent);
  window_->setHasShadow(false);
  // Above the selection overlay it belongs to, which sits above the status level here.
  window_->setLevel(platform::WindowLevel::Status + 3);
  window_->setDelegate(static_cast<platform::WindowDelegate*>(this));
  ZROverlayWindows::keepOutOfRecordings(window_);
  toolbarView_ = new ZRToolbarView(QRectF(0, 0, kWidth, kHeight));
  window_->setContentView(toolbarView_);
  // The light panel over a light window: without a compositor, clean corners and a thin edge.
  platform::keepShapeWithoutCompositor(window_, [](QSize size) {
    // Same radius as in ZRToolbarView::drawRect; change both together, or the cut and the painted
    // corners differ.
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), size), 3, 3);
    return path;
  }, platform::lightPanelEdge());
}

ZRToolbarWindowController::~ZRToolbarWindowController() {
  platform::NotificationCenter::defaultCenter()->removeObservers(this);
  // The window may already be gone. Otherwise it is hidden now and deleted from the event loop, so
  // a button handler still on the stack does not lose it midway.
  if (window_) {
    window_->orderOut();
    window_->deleteLater();
  }
}

void ZRToolbarWindowController::setPosition(const QPointF& origin) {
  if (window_) window_->setFrameOrigin(origin);
}

void ZRToolbarWindowController::windowWillClose(platform::Window*) {
  // Without this the timer would go on ticking in a closed window until the view is destroyed.
  if (toolbarView_) toolbarView_->clean();
}
