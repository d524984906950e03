#include "editwindow/widgets/AlertWindowController.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSvgRenderer>
#include <QWidget>
#include <algorithm>
#include <mutex>

#include "Base/Util/StringCapture.h"
#include "platform/foundation/Scheduler.h"
#include "platform/ui/DesktopNotification.h"
#include "platform/ui/WindowShape.h"
#include "platform/foundation/AppInfo.h"

static void initAlertImages() { Q_INIT_RESOURCE(alert); }

namespace {

constexpr int kWidth = 200, kHeight = 130;
constexpr int kImageSide = 56;
const QRect kImageFrame((kWidth - kImageSide) / 2, 18, kImageSide, kImageSide);
const QRect kLabelFrame(10, 86, kWidth - 20, 28);
constexpr double kCornerRadius = 15;
constexpr double kFadeSeconds = 0.4;
constexpr double kFadeStep = 1.0 / 60;

std::mutex instanceMutex;
AlertWindowController* instance = nullptr;

// The toast's background: a dark rounded rectangle.
class AlertView : public QWidget {
 public:
  AlertView()
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus |
                             Qt::NoDropShadowWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(platform::appinfo::localizedDisplayName());
    resize(kWidth, kHeight);
    platform::markAsMessageWindow(this);
    platform::keepShapeWithoutCompositor(this, &AlertView::shape);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape(size()), platform::panelFill(QColor::fromRgbF(0, 0, 0, 0.6f)));
  }

 private:
  static QPainterPath shape(QSize size) {
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), size), kCornerRadius, kCornerRadius);
    return path;
  }
};

QImage renderImage(const QString& name) {
  static bool resources = (initAlertImages(), true);
  (void)resources;
  QSvgRenderer renderer(QStringLiteral(":/images/") + name);
  if (!renderer.isValid()) return {};
  const double ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  QImage image(QSize(kImageSide, kImageSide) * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter, QRectF(0, 0, kImageSide, kImageSide));
  return image;
}

QScreen* mainScreen() {
  if (QWidget* active = QApplication::activeWindow())
    if (QScreen* s = active->screen()) return s;
  return QGuiApplication::primaryScreen();
}

}  // namespace

AlertWindowController* AlertWindowController::sharedInstance() {
  std::lock_guard lock(instanceMutex);
  if (!instance) instance = new AlertWindowController;
  return instance;
}

AlertWindowController* AlertWindowController::existingInstance() {
  std::lock_guard lock(instanceMutex);
  return instance;
}

void AlertWindowController::releaseSharedInstance() {
  AlertWindowController* old = nullptr;
  {
    std::lock_guard lock(instanceMutex);
    std::swap(old, instance);
  }
  if (old) old->deleteLater();
}

AlertWindowController::AlertWindowController() {
  window_ = new AlertView;
  imageView_ = new QLabel(window_);
  imageView_->setGeometry(kImageFrame);
  imageView_->setAlignment(Qt::AlignCenter);
  labelField_ = new QLabel(window_);
  labelField_->setGeometry(kLabelFrame);
  labelField_->setAlignment(Qt::AlignCenter);
  QPalette palette = labelField_->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  labelField_->setPalette(palette);
}

AlertWindowController::~AlertWindowController() {
  if (fadeDelay_) fadeDelay_->invalidate();
  if (fadeTimer_) fadeTimer_->invalidate();
  if (fadeEnd_) fadeEnd_->invalidate();
  delete window_.data();
}

QWidget* AlertWindowController::window() const { return window_.data(); }

QImage AlertWindowController::alertImageWithType(qint64 type, bool isSuccess) {
  if (type == AlertImageTypeResult)
    return renderImage(isSuccess ? QStringLiteral("alert_success_image.svg") : QStringLiteral("alert_fail_image.svg"));
  if (type == AlertImageTypeNetwork) return renderImage(QStringLiteral("alert-networknotreachability.svg"));
  return {};
}

void AlertWindowController::popUpInWindow(QWidget* window, const QString& text, unsigned showSeconds, bool success,
                                          qint64 type) {
  if (existingInstance()) return;  // a toast is on screen
  if (showSeconds == 0 || text.isEmpty()) return;
  sharedInstance()->show(window ? window->window() : nullptr, text, showSeconds, success, type);
}

void AlertWindowController::show(QWidget* parentWindow, const QString& text, unsigned seconds, bool success,
                                 qint64 type) {
  if (!window_) return;
  // Unhinted: with the desktop's usual light hinting, FreeType's auto-hinter measures a CJK
  // face the first time by loading dozens of its glyphs (1.5 MiB of the font kept from the
  // first toast on); a toast's large, short text looks the same without it.
  QFont font = labelField_->font();
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setPixelSize(int(StringCapture::calcFontSizeToFitSize(text, labelField_->size(), font)));
  // A message too long for one line at the smallest size would be cut at both ends: it wraps
  // instead, at the largest size whose lines fit the label.
  const QRect box(QPoint(0, 0), labelField_->size());
  const bool wrap = QFontMetrics(font).horizontalAdvance(text) > box.width();
  if (wrap) {
    for (int size = font.pixelSize(); size > 6; --size) {
      font.setPixelSize(size);
      const QRect needed = QFontMetrics(font).boundingRect(box, Qt::AlignCenter | Qt::TextWordWrap, text);
      if (needed.width() <= box.width() && needed.height() <= box.height()) break;
    }
  }
  labelField_->setWordWrap(wrap);
  labelField_->setFont(font);
  labelField_->setText(text);
  image_ = alertImageWithType(type, success);
  imageView_->setPixmap(image_.isNull() ? QPixmap() : QPixmap::fromImage(image_));

  QRect frame(QPoint(0, 0), window_->size());
  if (parentWindow) {
    // Kept in front of its parent window.
    window_->setParent(parentWindow, window_->windowFlags());
    frame.moveCenter(parentWindow->frameGeometry().center());
  } else if (QScreen* screen = mainScreen()) {
    frame.moveCenter(screen->geometry().center());
  }
  window_->setWindowOpacity(1.0);
  window_->move(frame.topLeft());
  window_->show();
  window_->raise();

  QPointer<AlertWindowController> self(this);
  fadeDelay_ = platform::Timer::scheduled(double(seconds) - 1.0, false, [self](platform::Timer&) {
    if (self) self->fadeOut();
  });
}

void AlertWindowController::fadeOut() {
  if (fadeTimer_ || closed_) return;
  fadeStart_ = platform::Scheduler::current().now();
  QPointer<AlertWindowController> self(this);
  fadeTimer_ = platform::Timer::scheduled(kFadeStep, true, [self](platform::Timer& timer) {
    if (!self || !self->window_) {
      timer.invalidate();
      return;
    }
    const double t = (platform::Scheduler::current().now() - self->fadeStart_) / kFadeSeconds;
    self->window_->setWindowOpacity(std::max(0.0, 1.0 - t));
  });
  fadeEnd_ = platform::Timer::scheduled(kFadeSeconds, false, [self](platform::Timer&) {
    if (self) self->animationDidEnd();
  });
}

void AlertWindowController::animationDidEnd() {
  if (closed_) return;
  closed_ = true;
  if (fadeTimer_) fadeTimer_->invalidate();
  if (window_) window_->hide();
  windowWillClose();
}

void AlertWindowController::windowWillClose() {
  if (existingInstance() == this) releaseSharedInstance();
}
