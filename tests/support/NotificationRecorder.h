#pragma once
// A desktop notification service on the test's own session bus (run the test program with
// DBUS): it takes the well-known name and records every Notify call.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace kavro::testing {

class NotificationRecorder : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  struct Shown {
    QString app, summary, body;
  };

  // False when there is no session bus or the name is taken. `bus`: another bus than the
  // test's own session bus.
  bool start(const QDBusConnection& connection = QDBusConnection::sessionBus()) {
    bus_ = connection;
    QDBusConnection& bus = bus_;
    return bus.isConnected() &&
           bus.registerObject("/org/freedesktop/Notifications", this, QDBusConnection::ExportScriptableSlots) &&
           bus.registerService("org.freedesktop.Notifications");
  }
  ~NotificationRecorder() override {
    QDBusConnection& bus = bus_;
    bus.unregisterService("org.freedesktop.Notifications");
    bus.unregisterObject("/org/freedesktop/Notifications");
  }

  QList<Shown> shown;

 private:
  QDBusConnection bus_ = QDBusConnection::sessionBus();

 public:

 public slots:
  Q_SCRIPTABLE uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                           const QStringList&, const QVariantMap&, int) {
    shown.push_back({app, summary, body});
    return uint(shown.size());
  }
};

}  // namespace kavro::testing
