#include "capture/CountDownWindowController.h"

#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>
#include <cmath>
#include <mutex>

#include "capture/CaptureSound.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/ui/EventMonitor.h"
#include "platform/ui/KeyCodes.h"
#include "platform/ui/WindowShape.h"
#include "platform/x11/GlobalKeyMonitor.h"
#include "settings/Setting.h"
#include "platform/foundation/AppInfo.h"

namespace {

constexpr quint16 kEscapeKeyCode = platform::KeyCode::Escape;

std::mutex instanceMutex;
CountDownWindowController* instance = nullptr;

// The screen the user works on: the one under the pointer, else the primary one.
QScreen* mainScreen() {
  if (QScreen* s = QGuiApplication::screenAt(QCursor::pos())) return s;
  return QGuiApplication::primaryScreen();
}

QPainterPath countDownShape(QSize size) {
  QPainterPath path;
  path.addRoundedRect(QRectF(QPointF(0, 0), size), 5.0, 5.0);
  return path;
}

}  // namespace

// --- view ---------------------------------------------------------------------------------

CountDownView::CountDownView(QWidget* parent) : QWidget(parent) {}

void CountDownView::setTimeString(const QString& string) {
  if (string.isNull()) return;
  timeString_ = string;
  update();
}

QFont CountDownView::timeFont() const {
  static const bool hasNamedFont = QFontDatabase::families().contains(QStringLiteral("Helvetica Neue"));
  QFont font = hasNamedFont ? QFont(QStringLiteral("Helvetica Neue")) : QApplication::font();
  font.setPixelSize(std::max(1, int(width() - 10)));
  return font;
}

void CountDownView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(countDownShape(size()), QColor::fromRgbF(0, 0, 0, 0.2f));
  if (timeString_.isEmpty()) return;
  const QFont font = timeFont();
  const QFontMetricsF metrics(font);
  const QSizeF text(std::ceil(metrics.horizontalAdvance(timeString_)), std::ceil(metrics.height()));
  const QPointF at(std::floor((width() - text.width()) / 2), std::floor((height() - text.height()) / 2));
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(at, text), Qt::AlignLeft | Qt::AlignTop, timeString_);
}

// --- controller -----------------------------------------------------------------------------

CountDownWindowController* CountDownWindowController::sharedInstance() {
  std::lock_guard lock(instanceMutex);
  if (!instance) instance = new CountDownWindowController;
  return instance;
}

CountDownWindowController* CountDownWindowController::existingInstance() {
  std::lock_guard lock(instanceMutex);
  return instance;
}

void CountDownWindowController::resetForTesting() {
  if (CountDownWindowController* c = existingInstance()) c->close();
}

CountDownWindowController::CountDownWindowController() {
  // Kept in front without taking the keyboard: the user may be opening a menu of another
  // program for the capture; Esc still reaches us through the global monitor.
  window_ = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                     Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus |
                                     Qt::NoDropShadowWindowHint);
  window_->setWindowTitle(platform::appinfo::localizedDisplayName());
  windowDidLoad();
  // A square of a sixteenth of the screen's width, in its middle.
  if (QScreen* screen = mainScreen()) {
    const QRect frame = screen->geometry();
    const double side = frame.width() / 16.0;
    const int rounded = int(std::ceil(side));
    const int x = int(std::floor(frame.width() / 2.0 - side / 2));
    const int yUp = int(std::floor(frame.height() / 2.0 - side / 2));
    window_->setGeometry(frame.x() + x, frame.y() + frame.height() - yUp - rounded, rounded, rounded);
  }
}

CountDownWindowController::~CountDownWindowController() {
  resetTimer();
  if (localKeyMonitor_) platform::EventMonitor::removeMonitor(localKeyMonitor_);
  delete window_.data();
}

void CountDownWindowController::windowDidLoad() {
  window_->setAttribute(Qt::WA_TranslucentBackground);
  window_->setAttribute(Qt::WA_ShowWithoutActivating);
  view_ = new CountDownView(window_);
  view_->setAttribute(Qt::WA_TransparentForMouseEvents);
  window_->installEventFilter(this);
  view_->setGeometry(window_->rect());
  platform::keepShapeWithoutCompositor(window_, countDownShape);
  // Esc typed into another program, and into one of ours.
  QPointer<CountDownWindowController> self(this);
  globalKeyMonitor_ = platform::x11::GlobalKeyMonitor::create([self](const platform::x11::GlobalKeyEvent& e) {
    if (self) self->keyDown(platform::keyCodeForKeysym(e.keysym));
  });
  localKeyMonitor_ = platform::EventMonitor::addLocalMonitor(platform::EventMaskBit::KeyDown, [self](const platform::Event& e) {
    if (self) self->keyDown(e.keyCode());
    return true;
  });
}

bool CountDownWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Resize) view_->setGeometry(window_->rect());
  return false;
}

void CountDownWindowController::show() {
  if (existingInstance()) return;
  CountDownWindowController* c = sharedInstance();
  c->window_->show();
  c->window_->raise();
  c->startTimer();
}

void CountDownWindowController::resetTimer() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  timeLeft_ = 0;
}

void CountDownWindowController::startTimer() {
  resetTimer();
  timeLeft_ = Setting::sharedInstance()->timeToCapture();
  if (timeLeft_ == 0) {
    platform::NotificationCenter::defaultCenter()->post(QStringLiteral("timercapturewillstartnotification"));
    close();
    return;
  }
  setTime(timeLeft_);
  QPointer<CountDownWindowController> self(this);
  timer_ = platform::Timer::scheduled(1.0, true, [self](platform::Timer&) {
    if (self) self->timeFired();
  });
}

void CountDownWindowController::timeFired() {
  if (timeLeft_ > 0) --timeLeft_;
  if (timeLeft_ > 0) {
    setTime(timeLeft_);
    return;
  }
  if (timer_) timer_->invalidate();
  timer_.reset();
  platform::NotificationCenter::defaultCenter()->post(QStringLiteral("timercapturewillstartnotification"));
  close();
}

void CountDownWindowController::setTime(unsigned n) {
  CaptureSound::play(QStringLiteral("countdown.wav"));
  view_->setTimeString(QString::number(n));
}

void CountDownWindowController::keyDown(quint16 keyCode) {
  if (keyCode != kEscapeKeyCode) return;
  close();
  platform::NotificationCenter::defaultCenter()->post(QStringLiteral("timercapturedidcancelled"));
}

void CountDownWindowController::close() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  if (window_) window_->hide();
  globalKeyMonitor_.reset();
  if (localKeyMonitor_) platform::EventMonitor::removeMonitor(localKeyMonitor_);
  localKeyMonitor_ = 0;
  {
    std::lock_guard lock(instanceMutex);
    if (instance != this) return;
    instance = nullptr;
  }
  deleteLater();
}
