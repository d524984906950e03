#include "shell/WyAboutWindowController.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <mutex>

#include "platform/ui/Screen.h"
#include "platform/foundation/AppInfo.h"
#include "shell/NamedImages.h"

namespace {
std::mutex g_mutex;
WyAboutWindowController* g_instance = nullptr;
}  // namespace

WyAboutWindowController* WyAboutWindowController::sharedInstance() {
  std::lock_guard l(g_mutex);
  if (!g_instance) g_instance = new WyAboutWindowController;
  return g_instance;
}

bool WyAboutWindowController::exist() {
  std::lock_guard l(g_mutex);
  return g_instance != nullptr;
}

void WyAboutWindowController::releaseSharedInstance() {
  WyAboutWindowController* old = nullptr;
  {
    std::lock_guard l(g_mutex);
    old = g_instance;
    g_instance = nullptr;
  }
  if (old) old->deleteLater();
}

void WyAboutWindowController::show() {
  QWidget* w = sharedInstance()->window();
  platform::showCentredInFront(w);
}

QString WyAboutWindowController::versionText() {
  return QStringLiteral("版本 %1 (%2)")
      .arg(platform::appinfo::value("CFBundleShortVersionString").toString(),
           platform::appinfo::value("CFBundleVersion").toString());
}

WyAboutWindowController::WyAboutWindowController() : window_(new QWidget) { windowDidLoad(); }

WyAboutWindowController::~WyAboutWindowController() {
  if (window_) window_->removeEventFilter(this);
}

void WyAboutWindowController::windowDidLoad() {
  window_->setWindowTitle(QStringLiteral("关于") + platform::appinfo::localizedDisplayName());
  window_->setWindowFlag(Qt::WindowMinMaxButtonsHint, false);
  window_->installEventFilter(this);

  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(40, 24, 40, 24);
  layout->setSpacing(8);
  appIcon_ = new QLabel(window_.get());
  appIcon_->setAlignment(Qt::AlignCenter);
  appIcon_->setPixmap(shell::namedIcon("AppIcon").pixmap(96, 96));
  appNameLabel_ = new QLabel(window_.get());
  appNameLabel_->setAlignment(Qt::AlignCenter);
  QFont nameFont = appNameLabel_->font();
  nameFont.setPixelSize(18);
  nameFont.setBold(true);
  appNameLabel_->setFont(nameFont);
  appNameLabel_->setText(platform::appinfo::localizedDisplayName());
  appVersionLabel_ = new QLabel(window_.get());
  appVersionLabel_->setAlignment(Qt::AlignCenter);
  appVersionLabel_->setText(versionText());
  layout->addWidget(appIcon_);
  layout->addWidget(appNameLabel_);
  layout->addWidget(appVersionLabel_);
  window_->setFixedSize(window_->sizeHint().expandedTo(QSize(280, 200)));
}

bool WyAboutWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get() && event->type() == QEvent::Close) windowWillClose();
  return QObject::eventFilter(watched, event);
}

void WyAboutWindowController::windowWillClose() {
  if (g_instance == this) releaseSharedInstance();
}
