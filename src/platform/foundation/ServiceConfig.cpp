#include "platform/foundation/ServiceConfig.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <mutex>
#include <optional>

#include "platform/foundation/FileIO.h"
#include "platform/foundation/Folders.h"

namespace platform::services {
namespace {

std::mutex g_mutex;
std::optional<QVariantMap> g_override;

QVariantMap readTable() {
  {
    std::lock_guard l(g_mutex);
    if (g_override) return *g_override;
  }
  const QString path = configPath();
  if (!QFileInfo::exists(path)) return {};
  // A table of a few addresses: anything larger is not one.
  const ReadResult file = readRegularFile(path, 1 << 20);
  if (!file) {
    qWarning().noquote() << "services:" << describeFailure("read", path, file);
    return {};
  }
  QJsonParseError err{};
  QJsonDocument doc = QJsonDocument::fromJson(file.data, &err);
  if (!doc.isObject()) {
    qWarning().noquote() << "services:" << path << "is not a JSON object:" << err.errorString()
                         << "- every outside service stays off";
    return {};
  }
  return doc.object().toVariantMap();
}

}  // namespace

QString configPath() { return folders::config() + "/services.json"; }

QVariantMap settings(const QString& service) { return readTable().value(service).toMap(); }

QVariant value(const QString& service, const QString& key) { return settings(service).value(key); }

bool isConfigured(const QString& service, const QString& requiredKey) {
  QVariantMap s = settings(service);
  if (s.isEmpty()) return false;
  return requiredKey.isEmpty() || !s.value(requiredKey).toString().isEmpty();
}

void setForTesting(const QVariantMap& table) {
  std::lock_guard l(g_mutex);
  if (table.isEmpty())
    g_override.reset();
  else
    g_override = table;
}

}  // namespace platform::services
