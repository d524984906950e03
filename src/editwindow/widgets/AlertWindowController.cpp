#include "editwindow/widgets/AlertWindowController.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSvgRenderer>
#include <QTextLayout>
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
// A message too long for one line wraps into the room below the image, at a size still read
// with ease.
const QRect kWrappedLabelFrame(10, 78, kWidth - 20, 48);
constexpr int kLargestWrappedSize = 14, kSmallestWrappedSize = 11;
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

// Lays the text out in lines of the width, centred, broken between words or, where a word (a
// path) is longer than a line, inside it. Returns the height taken.
qreal layOut(QTextLayout& layout, qreal width) {
  QTextOption option(Qt::AlignHCenter);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  qreal height = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, height));
    height += line.height();
  }
  layout.endLayout();
  return height;
}

bool fitsWrapped(const QString& text, const QFont& font, const QSize& box) {
  QTextLayout layout(text, font);
  return layOut(layout, box.width()) <= box.height();
}

// The message's label: text() is the message as given; a long one is drawn in wrapped lines,
// with its middle left out when even they cannot hold it all.
class ToastLabel : public QLabel {
 public:
  using QLabel::QLabel;
  void setWrapped(const QString& shown) {
    shown_ = shown;
    update();
  }
  QString shown() const { return shown_.isNull() ? text() : shown_; }

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (shown_.isNull()) {
      QLabel::paintEvent(event);
      return;
    }
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    QTextLayout layout(shown_, font());
    const qreal height = layOut(layout, width());
    layout.draw(&painter, QPointF(0, (this->height() - height) / 2));
  }

 private:
  QString shown_;  // null while the text shows on one line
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
  labelField_ = new ToastLabel(window_);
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

QString AlertWindowController::shownText() const { return static_cast<ToastLabel*>(labelField_)->shown(); }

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
  // instead, at the largest readable size whose lines fit; what even that cannot hold loses
  // its middle (a folder's path keeps its start and its last names).
  auto* label = static_cast<ToastLabel*>(labelField_);
  // So does one that would fit on one line only below that size, which nobody reads.
  const bool wrap = QFontMetrics(font).horizontalAdvance(text) > kLabelFrame.width() ||
                    font.pixelSize() < kSmallestWrappedSize;
  QString shown;
  if (wrap) {
    const QSize box = kWrappedLabelFrame.size();
    int size = kLargestWrappedSize;
    for (; size > kSmallestWrappedSize; --size) {
      font.setPixelSize(size);
      if (fitsWrapped(text, font, box)) break;
    }
    font.setPixelSize(size);
    shown = text;
    if (!fitsWrapped(text, font, box)) {
      const auto elided = [&](qsizetype kept) { return text.left((kept + 1) / 2) + QChar(0x2026) + text.right(kept / 2); };
      qsizetype fitting = 0, over = text.size();
      while (over - fitting > 1) {
        const qsizetype middle = (fitting + over) / 2;
        (fitsWrapped(elided(middle), font, box) ? fitting : over) = middle;
      }
      shown = elided(fitting);
    }
  }
  label->setGeometry(wrap ? kWrappedLabelFrame : kLabelFrame);
  label->setFont(font);
  label->setText(text);
  label->setWrapped(shown);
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
