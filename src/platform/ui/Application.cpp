#include "platform/ui/Application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QMenuBar>
#include <QWidget>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform {

namespace {
ActivationPolicy g_policy = ActivationPolicy::Accessory;

Application::MainMenuFactory& factory() {
  static Application::MainMenuFactory f;
  return f;
}
}  // namespace

ActivationPolicy Application::activationPolicy() { return g_policy; }

bool Application::setActivationPolicy(ActivationPolicy policy) {
  if (policy == g_policy) return true;
  g_policy = policy;
  NotificationCenter::defaultCenter()->post(ApplicationActivationPolicyDidChangeNotification,
                                            QVariant(int(policy)));
  return true;
}

void Application::activateIgnoringOtherApps(bool ignoringOtherApps) {
  if (!ignoringOtherApps && !QApplication::activeWindow()) return;
  // An active window of ours that the window manager does not manage (the capture overlay)
  // stays the key one: focus handed to a Window would never come back to it, and its keys
  // would go to a window behind it.
  QWidget* active = QApplication::activeWindow();
  QWidget* target = active && active->windowFlags().testFlag(Qt::X11BypassWindowManagerHint) ? active
                                                                                                : Window::keyWindow();
  if (!target) {
    // No stacking order is known here: the newest visible window stands for the program.
    for (Window* w : Window::windows())
      if (w->isVisible() && !w->isMiniaturized() && w->canBecomeKeyWindow()) target = w;
  }
  if (!target) return;
  target->raise();
  target->activateWindow();
}

void Application::postActivationNotifications() {
  static bool connected = false;
  if (connected || !qApp) return;
  connected = true;
  static Qt::ApplicationState last = QGuiApplication::applicationState();
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp, [](Qt::ApplicationState state) {
    const bool wasActive = last == Qt::ApplicationActive, isActive = state == Qt::ApplicationActive;
    last = state;
    if (wasActive == isActive) return;
    NotificationCenter::defaultCenter()->post(isActive ? ApplicationWillBecomeActiveNotification
                                                       : ApplicationWillResignActiveNotification);
  });
}

void Application::setMainMenuFactory(MainMenuFactory f) { factory() = std::move(f); }

QMenuBar* Application::makeMainMenu(QWidget* parent) { return factory() ? factory()(parent) : nullptr; }

bool Application::useProgramLanguageForStockTexts() {
  static QTranslator* translator = nullptr;
  if (translator) return true;
  // Dates, sizes and the kinds of files (their MIME comments) follow the default locale.
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  auto* loaded = new QTranslator(qApp);
  if (!loaded->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(loaded)) {
    delete loaded;
    return false;
  }
  translator = loaded;
  return true;
}

void Application::resetForTesting() {
  g_policy = ActivationPolicy::Accessory;
  factory() = nullptr;
}

}  // namespace platform
