#include "platform/foundation/AppInfo.h"

#include <QMutex>
#include <QVariantMap>

namespace platform::appinfo {
namespace {

QVariantMap builtIn() {
  return {
      {"CFBundleIdentifier", QStringLiteral("io.kavro.Kavro")},
      {"CFBundleName", QStringLiteral("Kavro")},
      {"CFBundleDisplayName", QStringLiteral("Kavro")},
      // The name the program shows its users, in their language (menus, titles, the about window).
      {"CFBundleDisplayName.zh_CN", QStringLiteral("卡沃")},
      {"CFBundleShortVersionString", QStringLiteral(KAVRO_VERSION)},
      {"CFBundleVersion", QStringLiteral(KAVRO_VERSION)},
      {"appleStore", false},
      {"SupplyID", QStringLiteral("kavro-linux")},
  };
}

QMutex& mutex() {
  static QMutex m;
  return m;
}

QVariantMap& table() {
  static QVariantMap t = builtIn();
  return t;
}

}  // namespace

QVariant value(const QString& key) {
  QMutexLocker lock(&mutex());
  return table().value(key);
}

QString bundleIdentifier() { return value("CFBundleIdentifier").toString(); }
QString displayName() { return value("CFBundleDisplayName").toString(); }
QString localizedDisplayName() { return value("CFBundleDisplayName.zh_CN").toString(); }
QString shortVersion() { return value("CFBundleShortVersionString").toString(); }
bool isStoreEdition() { return value("appleStore").toBool(); }

void setValueForTesting(const QString& key, const QVariant& v) {
  QMutexLocker lock(&mutex());
  if (v.isValid())
    table().insert(key, v);
  else if (builtIn().contains(key))
    table().insert(key, builtIn().value(key));
  else
    table().remove(key);
}

void resetForTesting() {
  QMutexLocker lock(&mutex());
  table() = builtIn();
}

}  // namespace platform::appinfo
