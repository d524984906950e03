#include "shell/AppDelegate.h"

#include "platform/ui/StatusItem.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

#include "capture/UIElementUtilities.h"
#include "crashreporter/CrashReporter.h"
#include "platform/foundation/Analytics.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ServiceConfig.h"
#include "platform/foundation/SystemInfo.h"
#include "editwindow/ImageFileOpener.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/ImageIO.h"
#include "platform/ui/Application.h"
#include "platform/ui/DesktopNotification.h"
#include "platform/ui/NotRecorded.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/x11/Desktop.h"
#include "platform/foundation/SystemReason.h"
#include "settings/Setting.h"
#include "shell/AutoLaunch.h"
#include "shell/Handoff.h"
#include "shell/Leftovers.h"
#include "shell/RecordFramework.h"
#include "shell/ShellAnalytics.h"
#include "shell/ShellPreferencesHost.h"
#include "shell/TerminationSignals.h"
#include "shell/Tray.h"
#include "shell/WyAboutWindowController.h"

namespace {

AppDelegate* g_current = nullptr;

constexpr const char* kAnalyticsAppId = "Qw7pLmZ2xV9rTb4nKs8dHf3e";
constexpr const char* kAnalyticsClientKey = "Rt5yUe8wQz1mXc6vBn0aLp2k";
constexpr double kPrepareDesktopDelay = 1.5;  // seconds after launch

// Settings the reads found of the wrong kind (the store reports each key once), told in one
// notice for those found together. Main thread.
void tellForeignSetting(const QString& key) {
  static QStringList pending;
  if (pending.contains(key)) return;
  pending << key;
  if (pending.size() > 1) return;  // a notice is on its way
  platform::dispatch::async([] {
    const QString file = platform::UserDefaults::standardUserDefaults()->filePath();
    platform::showDesktopNotification(
        QStringLiteral("卡沃的设置无法读取"),
        QStringLiteral("%1 中的设置 %2 类型不对，现使用默认设置；文件中的原值保持不变，直到重新设定这些设置。")
            .arg(platform::elidedPath(file), pending.join(QStringLiteral("、"))));
    pending.clear();
  });
}

// The settings file is where the user's choices live: losing them, or failing to keep new
// ones, must not go by on stderr alone.
void reportSettingsProblems(QObject* owner) {
  platform::UserDefaults* defaults = platform::UserDefaults::standardUserDefaults();
  const QString aside = defaults->setAsidePath();
  if (!aside.isEmpty())
    platform::showDesktopNotification(QStringLiteral("卡沃的设置无法读取"),
                                      QStringLiteral("原设置文件已移到 %1，现使用默认设置。")
                                          .arg(platform::elidedPath(aside)));
  auto* center = platform::NotificationCenter::defaultCenter();
  center->addObserver(owner, platform::UserDefaults::kWriteFailedNotification, [](const platform::Notification& n) {
    // The user reads the program's language; an uncommon reason stays as the system gave it.
    const QString common = platform::shortReason(n.userInfo.value("code").toInt());
    const QString reason = common.isEmpty() ? n.userInfo.value("reason").toString() : common;
    platform::dispatch::async([reason] {
      platform::showDesktopNotification(QStringLiteral("卡沃无法保存设置"), reason);
    });
  });
  // Reads may happen on any thread; the notice is put together on the main one.
  center->addObserver(owner, platform::UserDefaults::kForeignValueNotification, [](const platform::Notification& n) {
    const QString key = n.userInfo.value("key").toString();
    platform::dispatch::async([key] { tellForeignSetting(key); });
  });
  // Hopped like those found later, so the ones the rest of the start finds join the same notice.
  for (const QString& key : defaults->foreignKeys()) platform::dispatch::async([key] { tellForeignSetting(key); });
}

// A services file the program cannot use leaves sticker packs, sharing and crash reports off
// without a word otherwise. Read on a worker, told once per start.
void reportServicesProblem() {
  platform::dispatch::globalQueue().async([] {
    const platform::services::Problem problem = platform::services::problem();
    if (problem.isEmpty()) return;
    const QString body =
        QStringLiteral("%1：%2。").arg(platform::elidedPath(platform::services::configPath()), problem.reason) +
        (problem.wholeFile ? QStringLiteral("所有外部服务都不会启用。") : QStringLiteral("这几项被略过，其余照常使用。"));
    platform::dispatch::async(
        [body] { platform::showDesktopNotification(QStringLiteral("卡沃的服务配置有误"), body); });
  });
}

}  // namespace

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {
  g_current = this;
  PreferencesHost::install(shell::ShellPreferencesHost::instance());
  // A recording shows what the user works on: none of our windows, notices and alerts included.
  platform::keepEveryWindowOutOfRecordings();
}

AppDelegate::~AppDelegate() {
  if (g_current == this) {
    g_current = nullptr;
    platform::Application::setMainMenuFactory({});
    PreferencesHost::install(nullptr);
  }
  for (const auto& m : menus_) delete m.data();
}

AppDelegate* AppDelegate::current() { return g_current; }

QString AppDelegate::getSystemUUID() { return platform::system::platformUUID(); }

QVariantMap AppDelegate::preferencesAttributes() {
  Setting* s = Setting::sharedInstance();
  return {
      {"areacap", s->areaHotKeyString()},
      {"windowcap", s->windowHotKeyString()},
      {"fullscreencap", s->desktopHotKeyString()},
      {"timercap", s->timingHotKeyString()},
      {"time", s->timeToCapture()},
      {"sound", s->isPlaySound()},
      {"resolution", s->isInterceptTo1X()},
      {"filetype", s->saveImageType()},
      {"savetype", s->saveType()},
      {"autostart", s->isAutoStart()},
      {"retainstatusicon", s->retainStatusIcon()},
  };
}

void AppDelegate::applicationDidFinishLaunching() {
  // The desktop's connection is made and the image writers are loaded in the background, once
  // the tray icon is in. The screen itself is not read ahead: its grab memory would be held for
  // nothing while the program waits in the tray.
  platform::dispatch::after(kPrepareDesktopDelay, [] {
    platform::Desktop::prepare();
    platform::dispatch::globalQueue().async([] { platform::imageio::prepare(); });
  });
  platform::analytics::setApplicationId(kAnalyticsAppId, kAnalyticsClientKey);
  platform::analytics::trackAppOpened();
  platform::analytics::setChannel("Release");
  platform::analytics::setLogEnabled(false);

  const QString uuid = getSystemUUID();
  const QString bundleId = platform::appinfo::bundleIdentifier();
  // The crash reporter checks its server strategy again when the program comes forward.
  platform::Application::postActivationNotifications();
  CrashReporter* reporter = CrashReporter::sharedInstance();
  reporter->enableLog(true);
  reporter->setChannel("Release");
  reporter->setDeviceId(uuid);
  reporter->enableBlockMonitor(false, false);
  reporter->setUserId("Kavro");
  reporter->setBundleId(bundleId);
  reporter->installWithAppkey(bundleId);

  // Scroll capture is offered only where accessibility works: the real check, asked now on a
  // worker, before the tray's menus and hot keys ask it.
  UIElementUtilities::installAsAccessibilityCheck();
  // The launcher's quick list (the desktop file's actions) is fixed; the scroll action checks
  // the setting when it arrives.
  Tray::show();
  // The edit window carries the main menu while the program runs as a regular application.
  platform::Application::setMainMenuFactory([this](QWidget* parent) { return createMainMenu(parent); });
  updateAutoLaunch();
  resetAppMenuTitle(platform::appinfo::localizedDisplayName());

  reportSettingsProblems(this);
  reportServicesProblem();
  platform::analytics::event("Preferences", preferencesAttributes());
  // Without a machine id there is nothing to report.
  if (!uuid.isEmpty()) platform::analytics::event("UUID", QVariantMap{{"UUID", uuid}});

  const auto& framework = shell::record::functions();
  framework.setChannel("KavroApp");
  framework.startStat();
  shell::record::clearLeftovers();
  shell::leftovers::clearAbandonedTemporaries();
}

void AppDelegate::updateAutoLaunch() {
  if (Setting::sharedInstance()->isAutoStart())
    AutoLaunch::addLoginItem();
  else
    AutoLaunch::removeLoginItem();
  AutoLaunch::appIsPresentInLoginItems();
}

void AppDelegate::resetAppMenuTitle(const QString& title) {
  if (title.isEmpty()) return;
  appMenuTitle_ = title;
  for (const auto& bar : menus_)
    if (bar && !bar->actions().isEmpty()) bar->actions().first()->setText(title);
}

// --- files and requests ---------------------------------------------------------------------

bool AppDelegate::openFile(const QString& path) {
  // Decoded on a worker: a large image must not freeze the program meanwhile.
  ImageFileOpener::open({path}, this, [path](const platform::Image& image, const QString&, ImageFileOpener::Failure failure) {
    if (image.isNull()) {
      // An editor built only for this file goes: it would take the next capture in.
      shell::Handoff::current().dropUnshownEditor();
      ImageFileOpener::showOpenError(path, failure);
    } else {
      shell::Handoff::current().editImage(image, path);
    }
  });
  // The editor's first build takes about as long as a large image's decoding: both at once.
  shell::Handoff::current().prepareEditor();
  return true;
}

bool AppDelegate::hasVisibleWindows() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || w->windowType() == Qt::ToolTip || w->windowType() == Qt::Popup) continue;
    if (platform::StatusItem::isIconWindow(w)) continue;
    return true;
  }
  return false;
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  if (!hasVisibleWindows) shell::Handoff::current().editImage(platform::Image(), QString());
  shell::sendEvent(shell::kDockEvent, QString());
  return true;
}

namespace {

// When every window of ours that shows is minimised, the newest comes back.
void restoreWindowIfAllMinimised() {
  platform::Window* newest = nullptr;
  for (platform::Window* w : platform::Window::windows()) {
    if (!w->isVisible()) continue;
    if (!w->isMiniaturized()) return;
    newest = w;
  }
  if (newest) newest->deminiaturize();
}

}  // namespace

void AppDelegate::handleLaunchRequest(const shell::LaunchRequest& request) {
  for (const QString& file : request.files) openFile(file);
  if (!request.action.isEmpty() && !performDockAction(request.action))
    qWarning().noquote() << "kavro: unknown action" << request.action;
  if (!request.reopen()) return;
  // An edit window about to show a file counts as showing: a blank board must not take its place.
  const bool visible = hasVisibleWindows() || shell::Handoff::current().editorOpening();
  if (visible) {
    // Started again, the program comes to the front as a launched program does, a window it
    // has only minimised included.
    restoreWindowIfAllMinimised();
    platform::Application::activateIgnoringOtherApps(true);
  }
  applicationShouldHandleReopen(visible);
}

// --- desktop actions --------------------------------------------------------------------------

bool AppDelegate::performDockAction(const QString& label) {
  static const QList<QPair<QString, void (AppDelegate::*)()>> actions = {
      {"areacap", &AppDelegate::areaCapture},          {"windowcap", &AppDelegate::windowCapture},
      {"fullscreencap", &AppDelegate::desktopCapture}, {"timercap", &AppDelegate::timingCapture},
      {"recordCapture", &AppDelegate::recordCapture},  {"scrollCapture", &AppDelegate::scrollCapture}};
  for (const auto& [name, action] : actions)
    if (name == label) {
      (this->*action)();
      return true;
    }
  return false;
}

void AppDelegate::areaCapture() {
  shell::sendEvent(shell::kDockEvent, "areacap");
  shell::Handoff::current().startCapture(0);
}

void AppDelegate::windowCapture() {
  shell::sendEvent(shell::kDockEvent, "windowcap");
  shell::Handoff::current().startCapture(1);
}

void AppDelegate::desktopCapture() {
  shell::sendEvent(shell::kDockEvent, "fullscreencap");
  shell::Handoff::current().startCapture(2);
}

void AppDelegate::timingCapture() {
  shell::sendEvent(shell::kDockEvent, "timercap");
  shell::Handoff::current().startCapture(4);
}

void AppDelegate::recordCapture() {
  shell::sendEvent(shell::kDockEvent, "recordCapture");
  shell::record::functions().startRecord(nullptr);
}

void AppDelegate::scrollCapture() {
  shell::sendEvent(shell::kDockEvent, "scrollCapture");
  if (Setting::sharedInstance()->isScrollCaptureEnabled()) {
    shell::Handoff::current().startCapture(5);
    return;
  }
  // The launcher lists the action whatever the setting: a refusal says why.
  platform::showDesktopNotification(
      QStringLiteral("滚动截图未开启"),
      Setting::isAppAXSupported()
          ? QStringLiteral("请在偏好设置中勾选“启用滚动截图”后再试。")
          : QStringLiteral("滚动截图需要桌面的辅助功能（无障碍）支持。请在系统设置中开启辅助功能，再在偏好设置中勾选“启用滚动截图”。"));
}

// --- main menu ------------------------------------------------------------------------------

bool AppDelegate::validateMenuItem(const QString& actionName) const {
  if (actionName == QLatin1String("saveAction") || actionName == QLatin1String("saveToClipboardAction"))
    return shell::Handoff::current().editorExists();
  return true;
}

QMenuBar* AppDelegate::createMainMenu(QWidget* parent) {
  auto* bar = new QMenuBar(parent);
  auto add = [this](QMenu* menu, const QString& title, const char* name, void (AppDelegate::*slot)(),
                    const QKeySequence& shortcut = {}) {
    QAction* a = menu->addAction(title);
    a->setObjectName(name);
    if (!shortcut.isEmpty()) a->setShortcut(shortcut);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  QMenu* app = bar->addMenu(appMenuTitle_.isEmpty() ? platform::appinfo::localizedDisplayName() : appMenuTitle_);
  add(app, QStringLiteral("关于卡沃"), "aboutAction", &AppDelegate::aboutAction);
  app->addSeparator();
  add(app, QStringLiteral("偏好设置…"), "preferencesAction", &AppDelegate::preferencesAction,
      QKeySequence(Qt::CTRL | Qt::Key_Comma));
  app->addSeparator();
  add(app, QStringLiteral("退出卡沃"), "quitAction", &AppDelegate::quitAction, QKeySequence(Qt::CTRL | Qt::Key_Q));
  QMenu* file = bar->addMenu(QStringLiteral("文件"));
  add(file, QStringLiteral("新建"), "newAction", &AppDelegate::newAction, QKeySequence::New);
  add(file, QStringLiteral("打开…"), "openAction", &AppDelegate::openAction, QKeySequence::Open);
  file->addSeparator();
  add(file, QStringLiteral("关闭窗口"), "closeWindow", &AppDelegate::closeWindow, QKeySequence(Qt::CTRL | Qt::Key_W));
  add(file, QStringLiteral("保存…"), "saveAction", &AppDelegate::saveAction, QKeySequence::Save);
  add(file, QStringLiteral("复制到剪贴板"), "saveToClipboardAction", &AppDelegate::saveToClipboardAction,
      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  QMenu* help = bar->addMenu(QStringLiteral("帮助"));
  add(help, QStringLiteral("卡沃帮助"), "showMenu", &AppDelegate::showMenu);
  for (QMenu* menu : {app, file, help})
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
      for (QAction* a : menu->actions())
        if (!a->isSeparator()) a->setEnabled(validateMenuItem(a->objectName()));
    });
  menus_ << bar;
  return bar;
}

void AppDelegate::showMenu() { shell::sendEvent(shell::kMainMenuEvent, "showMenu"); }

void AppDelegate::aboutAction() {
  shell::sendEvent(shell::kMainMenuEvent, "about");
  WyAboutWindowController::show();
}

void AppDelegate::preferencesAction() {
  shell::sendEvent(shell::kMainMenuEvent, "preferences");
  shell::Handoff::current().showPreferences();
}

void AppDelegate::quitAction() {
  shell::sendEvent(shell::kMainMenuEvent, "quit");
  // With the status icon kept, Quit only closes the windows and Kavro stays in the tray.
  if (Setting::sharedInstance()->retainStatusIcon()) {
    auto& handoff = shell::Handoff::current();
    if (handoff.editorExists()) handoff.closeEditor();
    if (handoff.preferencesExist()) handoff.closePreferences();
    if (WyAboutWindowController::exist()) WyAboutWindowController::sharedInstance()->window()->close();
    return;
  }
  shell::terminate();
}

void AppDelegate::newAction() {
  shell::sendEvent(shell::kMainMenuEvent, "new");
  shell::Handoff::current().editImage(platform::Image(), QString());
}

void AppDelegate::openAction() {
  shell::sendEvent(shell::kMainMenuEvent, "open");
  Tray::openImageFile();
}

void AppDelegate::saveAction() {
  shell::sendEvent(shell::kMainMenuEvent, "save");
  shell::Handoff::current().editorSave();
}

void AppDelegate::saveToClipboardAction() {
  shell::sendEvent(shell::kMainMenuEvent, "savetoclipboard");
  shell::Handoff::current().editorSaveToClipboard();
}

void AppDelegate::closeWindow() {
  shell::sendEvent(shell::kMainMenuEvent, "closewindow");
  if (shell::Handoff::current().editorExists()) shell::Handoff::current().closeEditor();
}
