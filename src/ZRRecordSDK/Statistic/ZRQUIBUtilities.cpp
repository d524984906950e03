#include "Statistic/ZRQUIBUtilities.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <mutex>

#include "platform/foundation/SystemInfo.h"

namespace {
std::mutex g_mutex;
QVariantMap g_info;

// What the library says about itself.
QVariantMap builtInInfo() {
  return {{"CFBundleShortVersionString", "1.0.0"},
          {"CFBundleVersion", "1"},
          {"SupplyID", 0},
          {"CFBundleSupportedPlatforms", QStringList{"Linux"}}};
}
}  // namespace

QVariantMap ZRQUIBUtilities::info() {
  std::lock_guard lock(g_mutex);
  return g_info.isEmpty() ? builtInInfo() : g_info;
}

void ZRQUIBUtilities::setInfoForTesting(const QVariantMap& info) {
  std::lock_guard lock(g_mutex);
  g_info = info;
}

QString ZRQUIBUtilities::UUID() {
  const QString uuid = platform::system::platformUUID();
  return uuid.isEmpty() ? QString() : uuid;
}

QString ZRQUIBUtilities::version() { return info().value("CFBundleShortVersionString").toString(); }

QString ZRQUIBUtilities::bundleShortVersion() {
  const QString digits = version().remove('.');
  return digits.size() >= 2 ? digits.left(2) : QStringLiteral("00");
}

QString ZRQUIBUtilities::buildVersion() { return info().value("CFBundleVersion").toString(); }

QString ZRQUIBUtilities::formattedVersion() { return QString("%1(%2)").arg(version(), buildVersion()); }

QVariant ZRQUIBUtilities::supplyID() { return info().value("SupplyID"); }

QString ZRQUIBUtilities::operatingSystem() {
  const QStringList platforms = info().value("CFBundleSupportedPlatforms").toStringList();
  return platforms.isEmpty() ? QString() : platforms.first();
}

quint64 ZRQUIBUtilities::clientVersion() {
  const QString v = version();
  if (v.isEmpty()) return 0;
  const QStringList parts = v.split('.');
  quint64 out = 0;
  for (int i = 0; i < 4; ++i) {
    const quint64 part = i < parts.size() ? (parts[i].toLongLong() & 0xffff) : 0;
    out |= part << (48 - 16 * i);
  }
  return out;
}

QString ZRQUIBUtilities::operatingSystemVersion() {
  int numbers[3] = {0, 0, 0};
  const QRegularExpressionMatch m = QRegularExpression(R"(^(\d+)(?:\.(\d+))?(?:\.(\d+))?)").match(platform::system::osVersion());
  for (int i = 0; i < 3 && m.hasMatch(); ++i) numbers[i] = m.captured(i + 1).toInt();
  return QString("%1.%2.%3").arg(numbers[0]).arg(numbers[1]).arg(numbers[2]);
}

QString ZRQUIBUtilities::operatingSystemLanguage() {
  const QStringList languages = QLocale::system().uiLanguages();
  if (languages.isEmpty()) return QString();
  const QLocale first(languages.first());
  if (first.language() == QLocale::Chinese)
    return first.script() == QLocale::TraditionalChineseScript ? "zh-Hant" : "zh-Hans";
  return languages.first();
}
