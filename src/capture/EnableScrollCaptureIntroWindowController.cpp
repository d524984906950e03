#include "capture/EnableScrollCaptureIntroWindowController.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <mutex>

#include "platform/ui/WyWindowButton.h"
#include "platform/ui/Screen.h"
#include "platform/ui/WindowShape.h"
#include "platform/graphics/SvgImage.h"
#include "platform/ui/Application.h"

static void initCaptureImages() { Q_INIT_RESOURCE(capture_images); }

namespace {

std::mutex g_mutex;
EnableScrollCaptureIntroWindowController* g_instance = nullptr;

constexpr int kWidth = 420, kHeight = 150;

// Moves a frameless window by dragging its background. A thin line along its side sets the
// light window off a light one behind, where a compositor's shadow may be missing.
class IntroWindow : public QWidget {
 public:
  IntroWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    platform::drawLightPanelEdge(painter, QRectF(rect()));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) grab_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (e->buttons() & Qt::LeftButton) move(e->globalPosition().toPoint() - grab_);
  }

 private:
  QPoint grab_;
};

}  // namespace

EnableScrollCaptureIntroWindowController* EnableScrollCaptureIntroWindowController::sharedInstance() {
  std::lock_guard l(g_mutex);
  if (!g_instance) g_instance = new EnableScrollCaptureIntroWindowController;
  return g_instance;
}

bool EnableScrollCaptureIntroWindowController::exist() {
  std::lock_guard l(g_mutex);
  return g_instance != nullptr;
}

void EnableScrollCaptureIntroWindowController::releaseSharedInstance() {
  EnableScrollCaptureIntroWindowController* old = nullptr;
  {
    std::lock_guard l(g_mutex);
    old = g_instance;
    g_instance = nullptr;
  }
  if (old) old->deleteLater();
}

void EnableScrollCaptureIntroWindowController::show() {
  QWidget* w = sharedInstance()->window();
  platform::showCentredInFront(w);
  platform::Application::activateIgnoringOtherApps(true);
}

EnableScrollCaptureIntroWindowController::EnableScrollCaptureIntroWindowController() : window_(new IntroWindow) {
  initCaptureImages();
  windowDidLoad();
}

EnableScrollCaptureIntroWindowController::~EnableScrollCaptureIntroWindowController() {
  if (window_) window_->removeEventFilter(this);
}

void EnableScrollCaptureIntroWindowController::windowDidLoad() {
  window_->setObjectName(QStringLiteral("kavroScrollCaptureIntro"));
  window_->setWindowTitle(QStringLiteral("开启滚动截图"));
  window_->setFixedSize(kWidth, kHeight);
  messageLabel_ = new QLabel(window_.get());
  messageLabel_->setGeometry(30, 24, kWidth - 50, 70);
  messageLabel_->setWordWrap(true);
  messageLabel_->setText(QStringLiteral("滚动截图要通过桌面的辅助功能读取并滚动其他程序的窗口。"
                                        "请在桌面的辅助功能设置中打开辅助技术支持，然后重新开启滚动截图。"));
  closeButton_ = new WyWindowButton(QRect(5, 7, 13, 13), WyWindowButton::Close, true, window_.get());
  setupOpenPreferenceButton();
  window_->installEventFilter(this);
}

void EnableScrollCaptureIntroWindowController::setupOpenPreferenceButton() {
  if (openPreferenceButton_) return;
  const platform::Image image = platform::imageFromSvg(QStringLiteral(":/capture/scrollCaptureOpenPref.svg"), 2.0);
  if (image.isNull()) return;
  const QSize size = image.size().toSize();
  auto* button = new QPushButton(window_.get());
  button->setFlat(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
  button->setIcon(QIcon(QPixmap::fromImage(image.qimage())));
  button->setIconSize(size);
  // (210, 38) from the bottom left of the window.
  button->setGeometry(210, kHeight - 38 - size.height(), size.width(), size.height());
  connect(button, &QPushButton::clicked, this, &EnableScrollCaptureIntroWindowController::openPreference);
  openPreferenceButton_ = button;
}

QStringList EnableScrollCaptureIntroWindowController::accessibilitySettingsCommand() {
  static const QList<QStringList> known = {
      {QStringLiteral("gnome-control-center"), QStringLiteral("universal-access")},
      {QStringLiteral("systemsettings"), QStringLiteral("kcm_access")},
      {QStringLiteral("xfce4-accessibility-settings")},
      {QStringLiteral("mate-at-properties")},
      {QStringLiteral("cinnamon-settings"), QStringLiteral("universal-access")},
  };
  for (const QStringList& command : known) {
    const QString program = QStandardPaths::findExecutable(command.first());
    if (!program.isEmpty()) return QStringList{program} + command.mid(1);
  }
  return {};
}

void EnableScrollCaptureIntroWindowController::openPreference() {
  const QStringList command = accessibilitySettingsCommand();
  if (!command.isEmpty() && QProcess::startDetached(command.first(), command.mid(1))) return;
  messageLabel_->setText(QStringLiteral("这个桌面没有可以打开的辅助功能设置程序。"
                                        "请在桌面的设置中打开辅助技术支持（AT-SPI），然后重新开启滚动截图。"));
}

bool EnableScrollCaptureIntroWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get() && event->type() == QEvent::Close) releaseSharedInstance();
  return QObject::eventFilter(watched, event);
}
