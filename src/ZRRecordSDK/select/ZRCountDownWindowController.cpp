/*
 * Counts 3, 2, 1 on a round window centred on a given rectangle, then announces the end by
 * notification. Showing creates the single controller and starts a repeating one-second timer;
 * each tick lowers the count and passes the new number to the sound and the view. At zero the
 * window is closed and the server waited for before the notification goes out. The shared pointer
 * marks a running countdown: closing clears it at once, while the object itself is deleted later.
 */
#include "select/ZRCountDownWindowController.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <mutex>

#include "ZRRecordSDK/ZRRecordSDK.h"
#include "flow/ZRRecordSetting.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/graphics/Drawing.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowShape.h"
#include "select/ZROverlayWindows.h"

// Q_INIT_RESOURCE declares a function and so cannot be used inside a namespace, which is why this
// helper stands at file scope.
static void initSelectSounds() { Q_INIT_RESOURCE(select_sounds); }

namespace {

// Guards the g_instance pointer only, not the controller's timer, window or count.
std::mutex g_mutex;
ZRCountDownWindowController* g_instance = nullptr;

}  // namespace

const char* const ZRCountDownWindowController::kSoundPath = ":/ZRRecordSDK/sounds/countdown.wav";

// --- view ------------------------------------------------------------------------------------

void ZRCountDownView::setTimeString(const QString& string) {
  if (string.isNull()) return;
  timeString_ = string;
  setNeedsDisplay();
}

QFont ZRCountDownView::timeFont() const {
  // The font list is searched once per process; a font installed later is not noticed.
  static const bool hasNamedFont = QFontDatabase::families().contains(QStringLiteral("Helvetica Neue"));
  QFont font = hasNamedFont ? QFont(QStringLiteral("Helvetica Neue")) : QApplication::font();
  font.setPixelSize(72);
  return font;
}

void ZRCountDownView::drawRect(QPainter& painter, const QRectF&) {
  QPainterPath disc;
  disc.addEllipse(bounds());
  painter.fillPath(disc, QColor::fromRgbF(0, 0, 0, 0.8f));
  // Before the first number is set only the disc is drawn.
  if (timeString_.isNull()) return;
  const QFont font = timeFont();
  const QFontMetricsF metrics(font);
  // Sizes are rounded up and the origin down, so the text starts on a whole point and its
  // rectangle is not too small: a width of 40.2 becomes 41, and (160 - 41) / 2 = 59.5 becomes 59.
  const QSizeF text(std::ceil(metrics.horizontalAdvance(timeString_)), std::ceil(metrics.height()));
  painter.save();
  platform::drawText(painter, timeString_,
                     QRectF(QPointF(std::floor((bounds().width() - text.width()) / 2),
                                    std::floor((bounds().height() - text.height()) / 2)),
                            text),
                     font, Qt::white, Qt::AlignLeft | Qt::AlignTop);
  painter.restore();
}

// --- controller --------------------------------------------------------------------------------

ZRCountDownWindowController::ZRCountDownWindowController() {
  window_ = new platform::Window(QRectF(0, 0, kSide, kSide), platform::WindowStyle::Borderless);
  window_->setBackgroundColor(Qt::transparent);
  window_->setOpaque(false);
  window_->setHasShadow(false);
  window_->setLevel(platform::WindowLevel::PopUpMenu + 3);
  ZROverlayWindows::keepOutOfRecordings(window_);
  view_ = new ZRCountDownView(QRectF(0, 0, kSide, kSide));
  window_->setContentView(view_);
  // The callback returns the same ellipse that drawRect fills, for whatever size it is handed, so
  // shape and painting agree.
  platform::keepShapeWithoutCompositor(window_, [](QSize size) {
    QPainterPath disc;
    disc.addEllipse(QRectF(QPointF(0, 0), size));
    return disc;
  });
}

ZRCountDownWindowController::~ZRCountDownWindowController() {
  resetTimer();
  if (window_) {
    window_->orderOut();
    window_->deleteLater();
  }
}

ZRCountDownWindowController* ZRCountDownWindowController::existingInstance() {
  std::lock_guard lock(g_mutex);
  return g_instance;
}

void ZRCountDownWindowController::showWithContentRect(const QRectF& rect) {
  ZRCountDownWindowController* c = nullptr;
  {
    // The lock is dropped before the window is shown, as close() takes the same non-recursive
    // mutex. The constructor runs under it and so must not call close() or existingInstance().
    std::lock_guard lock(g_mutex);
    if (g_instance) return;
    c = g_instance = new ZRCountDownWindowController;
  }
  const QSizeF size = c->window_->frame().size();
  c->window_->setFrameOrigin(QPointF(std::floor(rect.x() + rect.width() / 2 - size.width() / 2),
                                     std::floor(rect.y() + rect.height() / 2 - size.height() / 2)));
  c->window_->makeKeyAndOrderFront();
  c->window_->orderFrontRegardless();
  c->startTimer();
}

void ZRCountDownWindowController::close() {
  ZRCountDownWindowController* c = nullptr;
  {
    std::lock_guard lock(g_mutex);
    // Taking the pointer out under the lock makes a second call find null and lets a new countdown
    // start before the old object is deleted.
    std::swap(c, g_instance);
  }
  if (!c) return;
  if (c->window_) c->window_->orderOut();
  c->resetTimer();
  // Deletion has to wait, because timeFired() calls close() while it is itself still running on
  // this object.
  c->deleteLater();
}

void ZRCountDownWindowController::resetTimer() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  timeLeft_ = 0;
}

void ZRCountDownWindowController::startTimer() {
  resetTimer();
  timeLeft_ = 3;
  // The 3 appears at once, so the ticks after one and two seconds show 2 and 1, and the third one
  // ends the count.
  setTime(3);
  QPointer<ZRCountDownWindowController> self(this);
  timer_ = platform::Timer::scheduled(1.0, true, [self](platform::Timer&) {
    if (self) self->timeFired();
  });
}

void ZRCountDownWindowController::timeFired() {
  // resetTimer() leaves zero here, so a late tick stops at this line; without it the unsigned
  // count would wrap round to a huge value.
  if (timeLeft_ == 0) return;
  if (--timeLeft_ != 0) {
    setTime(timeLeft_);
    return;
  }
  // close() works on g_instance, not on this object, so the timer is stopped here first.
  if (timer_) timer_->invalidate();
  timer_.reset();
  // Off the screen before writing starts, so the first frames never show the count.
  close();
  // Ordering out is only a request to the X server; this waits until it has been handled, before
  // observers of the notification can act.
  ZROverlayWindows::syncWithServer();
  platform::NotificationCenter::defaultCenter()->post(QString::fromLatin1(ZRNotificationSelectCountDownFinish));
}

void ZRCountDownWindowController::setTime(quint64 seconds) {
  playSound();
  view_->setTimeString(QString::number(seconds));
}

void ZRCountDownWindowController::playSound() {
  // The setting is read for each number, so switching it during a count takes effect at the next
  // one.
  if (!ZRRecordSetting::sharedInstance()->playSound()) return;
  // A function-local static runs the registration once, before the resource path is first played.
  static const bool resources = (initSelectSounds(), true);
  (void)resources;
  platform::sound::play(QString::fromLatin1(kSoundPath));
}
