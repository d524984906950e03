// The program's accessibility check: asked once and kept, asked again when the session bus
// says the accessibility switch changed, and a withdrawn trust clears the stored scroll-capture
// switch at once. The test plays the session's accessibility bus service on its own bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTest>
#include <atomic>

#include "capture/UIElementUtilities.h"
#include "platform/foundation/UserDefaults.h"
#include "settings/Setting.h"
#include "support/FreshSettings.h"

namespace {

// org.a11y.Status of the session's accessibility bus service; counts how often it is read.
class StatusService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.a11y.Status")
  Q_PROPERTY(bool IsEnabled READ isEnabled)
 public:
  bool isEnabled() const {
    ++reads;
    return enabled;
  }
  // Switches and says so, as the session's service does.
  void setEnabled(bool on) {
    enabled = on;
    QDBusMessage changed = QDBusMessage::createSignal("/org/a11y/bus", "org.freedesktop.DBus.Properties",
                                                      "PropertiesChanged");
    changed << QString("org.a11y.Status") << QVariantMap{{"IsEnabled", on}} << QStringList();
    connection.send(changed);
  }
  QDBusConnection connection{QDBusConnection::connectToBus(QDBusConnection::SessionBus, "a11y-service")};
  std::atomic<bool> enabled{false};
  mutable std::atomic<int> reads{0};
};

// One for the program, never deleted: Qt's bus thread may still look at an object after it
// was unregistered, under locks a thread checker does not see.
StatusService& statusService() {
  static auto* service = new StatusService;
  return *service;
}

bool storedScrollSwitch() {
  return platform::UserDefaults::standardUserDefaults()->persistentObjectForKey("scrollcaptureenabled").toBool();
}

TEST(AccessibilityGateTest, TheCheckIsKeptAndFollowsTheBus) {
  kavro::testing::FreshSettings settings;
  ASSERT_TRUE(settings.start());
  StatusService& status = statusService();
  status.enabled = false;
  status.reads = 0;
  QDBusConnection bus = status.connection;
  ASSERT_TRUE(bus.isConnected());
  // Owning the name first keeps the real service from being started on this bus.
  ASSERT_TRUE(bus.registerObject("/org/a11y/bus", &status, QDBusConnection::ExportAllProperties));
  ASSERT_TRUE(bus.registerService("org.a11y.Bus"));

  platform::UserDefaults::standardUserDefaults()->setObject(true, "scrollcaptureenabled");
  // The check installed by an earlier case kept that case's answer.
  UIElementUtilities::resetAccessibilityCheckForTesting();
  UIElementUtilities::installAsAccessibilityCheck();
  // The service answers on this thread: let it answer the first question.
  ASSERT_TRUE(QTest::qWaitFor([&] { return status.reads.load() == 1; }, 10000));
  EXPECT_FALSE(Setting::isAppAXSupported());
  EXPECT_FALSE(Setting::sharedInstance()->isScrollCaptureEnabled());
  EXPECT_FALSE(storedScrollSwitch());
  // Menus ask on every build: the answer is kept, not asked of the bus again.
  for (int i = 0; i < 50; ++i) Setting::isAppAXSupported();
  EXPECT_EQ(status.reads.load(), 1);

  // Switched on: the next answer follows without anybody asking the bus.
  status.setEnabled(true);
  ASSERT_TRUE(QTest::qWaitFor([] { return Setting::isAppAXSupported(); }, 10000));
  Setting::sharedInstance()->setScrollCaptureEnabled(true);
  EXPECT_TRUE(storedScrollSwitch());

  // Withdrawn: the stored switch is cleared at once, before any menu reads it.
  status.setEnabled(false);
  EXPECT_TRUE(QTest::qWaitFor([] { return !storedScrollSwitch(); }, 10000));
  EXPECT_FALSE(Setting::isAppAXSupported());

  UIElementUtilities::resetAccessibilityCheckForTesting();
  bus.unregisterService("org.a11y.Bus");
  bus.unregisterObject("/org/a11y/bus");
  settings.stop();
}

}  // namespace

#include "AccessibilityGateTest.moc"
