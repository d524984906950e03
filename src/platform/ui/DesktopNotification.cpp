#include "platform/ui/DesktopNotification.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

#include "platform/foundation/AppInfo.h"

namespace platform {

void showDesktopNotification(const QString& summary, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
  // No auto-start: a bus without a notification service must not start one or wait for it.
  call.setAutoStartService(false);
  call << appinfo::displayName() << uint(0) << QStringLiteral("kavro") << summary << body << QStringList()
       << QVariantMap() << int(-1);
  bus.call(call, QDBus::NoBlock);
}

}  // namespace platform
