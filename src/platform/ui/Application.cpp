#include "platform/ui/Application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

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

namespace {

// The program's activation as Qt reports it, with one gap filled: a window of ours whose native
// window goes (closed, destroyed) while it holds the focus leaves Qt "active" with no focus
// window, and the next window of ours to take the focus is then no change to it. Such a loss
// counts once no window of ours has taken the focus within Qt's own wait for a focus moving
// between its windows.
class ActivationPoster : public QObject {
 public:
  explicit ActivationPoster(QObject* parent) : QObject(parent) {
    active_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, [this] {
      if (!QGuiApplication::focusWindow()) set(false);
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { set(state == Qt::ApplicationActive); });
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* w) { follow(w); });
    follow(QGuiApplication::focusWindow());
    if (active_ && !focused_) settle_.start();
  }
  bool isActive() const { return active_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == focused_ && event->type() == QEvent::PlatformSurface &&
        static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
      settle_.start();
    return false;
  }

 private:
  // Qt waits 100 ms for a focus leaving one of its windows to come to another.
  static constexpr int kSettleMs = 150;

  void follow(QWindow* w) {
    if (focused_) focused_->removeEventFilter(this);
    focused_ = w;
    if (!w) return;
    settle_.stop();
    w->installEventFilter(this);
    set(true);
  }

  void set(bool isActive) {
    if (isActive == active_) return;
    active_ = isActive;
    NotificationCenter::defaultCenter()->post(isActive ? ApplicationWillBecomeActiveNotification
                                                       : ApplicationWillResignActiveNotification);
  }

  bool active_ = false;
  QPointer<QWindow> focused_;
  QTimer settle_;
};

ActivationPoster* g_poster = nullptr;

}  // namespace

void Application::postActivationNotifications() {
  if (g_poster || !qApp) return;
  g_poster = new ActivationPoster(qApp);
  QObject::connect(g_poster, &QObject::destroyed, [] { g_poster = nullptr; });
}

bool Application::isActive() {
  if (g_poster) return g_poster->isActive();
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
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
