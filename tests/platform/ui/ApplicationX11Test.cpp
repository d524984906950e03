// The program's activation as the X server reports focus: one notification when a window of
// ours takes the focus, one when the last gives it up.
#include <gtest/gtest.h>

#include <memory>

#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QStringList>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/UiTestSupport.h"
#include "support/X11Driving.h"

using namespace platform;

namespace {

class KeyWindow : public Window {
 public:
  using Window::Window;
  bool canBecomeKeyWindow() const override { return true; }
};

}  // namespace

TEST(ApplicationX11, ActivationIsPostedWhenTheProgramGainsAndLosesTheFocus) {
  QProcess other;
  other.start("xmessage", {"-name", "kavro-activation-test", "another program"});
  ASSERT_TRUE(other.waitForStarted(10000)) << "xmessage (x11-utils) is needed";
  const auto focusOther = [] {
    kavro::testing::xdotool({"search", "--sync", "--classname", "kavro-activation-test", "windowactivate", "--sync"});
  };
  QStringList seen;
  auto* center = NotificationCenter::defaultCenter();
  const auto a = center->addObserver(ApplicationWillBecomeActiveNotification,
                                     [&](const Notification& n) { seen << n.name; });
  const auto b = center->addObserver(ApplicationWillResignActiveNotification,
                                     [&](const Notification& n) { seen << n.name; });
  const auto stopObserving = qScopeGuard([&] {
    center->removeObserver(a);
    center->removeObserver(b);
    other.kill();
    other.waitForFinished(5000);
  });
  Application::postActivationNotifications();
  Application::postActivationNotifications();  // a second call adds no second poster

  // Another program's window has the focus first: an earlier case may have left the program
  // active, even with the window that had the focus gone.
  focusOther();
  ASSERT_TRUE(kavro::testing::waitUntil([] { return !Application::isActive(); }, 10000))
      << "focus window " << QGuiApplication::focusWindow() << ", windows of ours "
      << QGuiApplication::topLevelWindows().size();
  seen.clear();

  {
    KeyWindow window(QRectF(100, 100, 200, 150), WindowStyle::Titled);
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(kavro::testing::waitUntil([&] { return seen.contains(ApplicationWillBecomeActiveNotification); }, 10000));
    EXPECT_EQ(seen, QStringList{ApplicationWillBecomeActiveNotification});
    // The other program's window takes the focus again.
    focusOther();
    ASSERT_TRUE(kavro::testing::waitUntil([&] { return seen.size() == 2; }, 10000)) << seen.join(", ").toStdString();
    EXPECT_EQ(seen.last(), ApplicationWillResignActiveNotification);
  }

  // A window of ours that goes while it holds the focus: the program resigns once the focus is
  // another program's, and becomes active again with its next window.
  seen.clear();
  {
    auto window = std::make_unique<KeyWindow>(QRectF(100, 100, 200, 150), WindowStyle::Titled);
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(kavro::testing::waitUntil([&] { return QGuiApplication::focusWindow() != nullptr; }, 10000));
    window.reset();
    focusOther();
    ASSERT_TRUE(kavro::testing::waitUntil([&] { return seen.size() == 2; }, 10000)) << seen.join(", ").toStdString();
    EXPECT_EQ(seen, (QStringList{ApplicationWillBecomeActiveNotification, ApplicationWillResignActiveNotification}));
  }
  {
    KeyWindow window(QRectF(100, 100, 200, 150), WindowStyle::Titled);
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(kavro::testing::waitUntil([&] { return seen.size() == 3; }, 10000)) << seen.join(", ").toStdString();
    EXPECT_EQ(seen.last(), ApplicationWillBecomeActiveNotification);
  }
}
