#include "capture/ScrollCaptureTipWindowController.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QVBoxLayout>
#include <cmath>

#include "platform/ui/WyWindowButton.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

namespace {
const QString kStart = QStringLiteral("ScrollAreaStartNotification");
const QString kProgress = QStringLiteral("ScrollAreaProgressNotification");
const QString kCancel = QStringLiteral("ScrollAreaCancelNotification");
constexpr int kWidth = 240, kHeight = 64;
}  // namespace

ScrollCaptureTipWindowController::ScrollCaptureTipWindowController(const QRectF& superFrame)
    : superFrame_(superFrame),
      // Above the capture overlay, never taking part in the window manager's stacking.
      window_(new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                       Qt::X11BypassWindowManagerHint)) {
  window_->setObjectName(QStringLiteral("kavroScrollCaptureTip"));
  window_->setFixedSize(kWidth, kHeight);
  window_->setAutoFillBackground(true);
  QPalette pal = window_->palette();
  pal.setColor(QPalette::Window, Qt::black);
  pal.setColor(QPalette::WindowText, Qt::white);
  window_->setPalette(pal);
  auto* shadow = new QGraphicsDropShadowEffect(window_.get());
  shadow->setColor(Qt::black);
  shadow->setOffset(0, 0);
  shadow->setBlurRadius(8);
  window_->setGraphicsEffect(shadow);

  auto* v = new QVBoxLayout(window_.get());
  v->setContentsMargins(24, 10, 16, 10);
  label_ = new QLabel(QStringLiteral("滚动截图中…"), window_.get());
  progressBar_ = new QProgressBar(window_.get());
  progressBar_->setRange(0, kBarSteps);
  progressBar_->setValue(0);
  progressBar_->setTextVisible(false);
  v->addWidget(label_);
  v->addWidget(progressBar_);
  setupCloseButton();
  window_->installEventFilter(this);

  auto* center = platform::NotificationCenter::defaultCenter();
  center->addObserver(this, kStart, [this](const platform::Notification&) { scrollCaptureDidStart(); });
  center->addObserver(this, kProgress, [this](const platform::Notification& n) { scrollCaptureProgress(n); });
  center->addObserver(this, kCancel, [this](const platform::Notification& n) { scrollCaptureDidCancel(n); });
  windowDidLoad();
}

ScrollCaptureTipWindowController::~ScrollCaptureTipWindowController() {
  platform::NotificationCenter::defaultCenter()->removeObservers(this);
  closed_ = true;  // no cancel from a window that goes with its controller
  if (window_) window_->removeEventFilter(this);
}

void ScrollCaptureTipWindowController::setupCloseButton() {
  if (closeButton_) return;
  // 5 points from the left, its top 7 points under the window's top.
  closeButton_ = new WyWindowButton(QRect(5, 7, 13, 13), WyWindowButton::Close, true, window_.get());
}

QRectF ScrollCaptureTipWindowController::frameCenteredOn(const QRectF& s, const QSizeF& size) {
  double x = std::floor((s.width() - size.width()) * 0.5);
  if (s.x() > 0) x += s.x();
  double y = std::floor((s.height() - size.height()) * 0.5);
  if (s.y() > 0) y += s.y();
  return QRectF(QPointF(x, y), size);
}

void ScrollCaptureTipWindowController::windowDidLoad() {
  const QRectF global = platform::globalRectFromScreen(frameCenteredOn(superFrame_, window_->size()));
  window_->move(global.topLeft().toPoint());
}

double ScrollCaptureTipWindowController::progressValue() const {
  return progressBar_ ? double(progressBar_->value()) / kBarSteps : 0.0;
}

void ScrollCaptureTipWindowController::scrollCaptureDidStart() {
  platform::Application::activateIgnoringOtherApps(true);
  // Shown in front but not focused: keys go to the focused window even under the overlay's
  // keyboard grab, and the overlay must keep Esc to stop the capture.
  window_->setAttribute(Qt::WA_ShowWithoutActivating);
  window_->show();
  window_->raise();
}

void ScrollCaptureTipWindowController::scrollCaptureProgress(const platform::Notification& n) {
  const double progress = n.object.toMap().value(QStringLiteral("progress")).toDouble();
  platform::dispatch::async([self = QPointer<ScrollCaptureTipWindowController>(this), progress] {
    if (!self || !self->progressBar_) return;
    self->label_->setText(QString::asprintf("progress: %f", progress));
    // The bar runs one step ahead, so it moves as soon as the capture does.
    self->progressBar_->setValue(int(std::lround(std::clamp(progress + 0.01, 0.0, 1.0) * kBarSteps)));
    // The bar repaints itself only for steps of a whole chunk, and under the window's shadow
    // effect the smaller ones never reached the screen.
    self->progressBar_->update();
  });
}

void ScrollCaptureTipWindowController::scrollCaptureDidCancel(const platform::Notification& n) {
  if (n.object.value<QObject*>() == this) return;
  window_->close();
}

void ScrollCaptureTipWindowController::windowWillClose() {
  if (closed_) return;
  closed_ = true;
  platform::NotificationCenter::defaultCenter()->post(kCancel, QVariant::fromValue<QObject*>(this));
}

bool ScrollCaptureTipWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get() && event->type() == QEvent::Close) windowWillClose();
  return QObject::eventFilter(watched, event);
}
