#include "platform/foundation/ServiceConfig.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <mutex>
#include <optional>

#include "platform/foundation/FileIO.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/SystemReason.h"

namespace platform::services {
namespace {

std::mutex g_mutex;
std::optional<QVariantMap> g_override;
QString g_logged;  // the last problem written to the log: a lookup repeats none

// What is wrong, as the user reads it and as the log has it.
struct Reason {
  QString user, log;
};

struct Table {
  QVariantMap services;
  QList<Reason> reasons;
  bool wholeFile = false;
};

// A notice names a few problems, not a thousand.
constexpr int kReasonsShown = 3;

Reason jsonKind(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::Array:
      return {QStringLiteral("数组"), QStringLiteral("an array")};
    case QJsonValue::Double:
      return {QStringLiteral("数字"), QStringLiteral("a number")};
    case QJsonValue::String:
      return {QStringLiteral("字符串"), QStringLiteral("a string")};
    case QJsonValue::Bool:
      return {QStringLiteral("true 或 false"), QStringLiteral("a boolean")};
    case QJsonValue::Object:
      return {QStringLiteral("对象"), QStringLiteral("an object")};
    default:
      return {QStringLiteral("null"), QStringLiteral("null")};
  }
}

Reason readFailure(const ReadResult& file) {
  QString user;
  if (file.notRegularFile)
    user = QStringLiteral("它不是普通文件");
  else if (file.code == EACCES || file.code == EPERM)
    user = QStringLiteral("没有读取权限");
  else if (file.code == EISDIR)
    user = QStringLiteral("它是一个文件夹");
  else
    user = shortReason(file.code);
  if (user.isEmpty()) user = file.reason;
  return {QStringLiteral("无法读取（%1）").arg(user), QStringLiteral("cannot be read: %1").arg(file.reason)};
}

Reason notAnObject(const QByteArray& data, const QJsonDocument& doc, const QJsonParseError& err) {
  if (data.trimmed().isEmpty()) return {QStringLiteral("文件是空的"), QStringLiteral("is empty")};
  QJsonValue top(QJsonValue::Undefined);
  if (doc.isArray()) {
    top = doc.array();
  } else {
    // A lone number, string or switch is valid JSON, but not a document the parser takes.
    QJsonParseError wrappedError{};
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + data + "\n]", &wrappedError);
    if (wrappedError.error == QJsonParseError::NoError && wrapped.array().size() == 1) top = wrapped.array().at(0);
  }
  if (top.isUndefined())
    return {QStringLiteral("不是有效的 JSON（第 %1 个字节：%2）").arg(err.offset).arg(err.errorString()),
            QStringLiteral("is not JSON (at byte %1: %2)").arg(err.offset).arg(err.errorString())};
  const Reason kind = jsonKind(top);
  return {QStringLiteral("最外层是%1，不是对象").arg(kind.user),
          QStringLiteral("the top level is %1, not an object").arg(kind.log)};
}

// Every service is an object of texts. An entry of another kind reads as absent, so only what
// it configures stays off.
QVariantMap usableServices(const QJsonObject& top, QList<Reason>* reasons) {
  QVariantMap out;
  for (auto s = top.begin(); s != top.end(); ++s) {
    if (!s.value().isObject()) {
      const Reason kind = jsonKind(s.value());
      reasons->append({QStringLiteral("“%1”是%2，不是对象").arg(s.key(), kind.user),
                       QStringLiteral("\"%1\" is %2, not an object").arg(s.key(), kind.log)});
      continue;
    }
    QVariantMap entries;
    const QJsonObject service = s.value().toObject();
    for (auto e = service.begin(); e != service.end(); ++e) {
      if (e.value().isString()) {
        entries.insert(e.key(), e.value().toString());
        continue;
      }
      const Reason kind = jsonKind(e.value());
      reasons->append({QStringLiteral("“%1.%2”是%3，不是字符串").arg(s.key(), e.key(), kind.user),
                       QStringLiteral("\"%1.%2\" is %3, not a string").arg(s.key(), e.key(), kind.log)});
    }
    out.insert(s.key(), entries);
  }
  return out;
}

Table readFile() {
  Table table;
  const QString path = configPath();
  if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return table;
  // A table of a few addresses: anything larger is not one.
  const ReadResult file = readRegularFile(path, 1 << 20);
  if (!file) {
    table.reasons << readFailure(file);
    table.wholeFile = true;
    return table;
  }
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(file.data, &err);
  if (!doc.isObject()) {
    table.reasons << notAnObject(file.data, doc, err);
    table.wholeFile = true;
    return table;
  }
  table.services = usableServices(doc.object(), &table.reasons);
  return table;
}

Problem describe(const Table& table) {
  Problem problem;
  problem.wholeFile = table.wholeFile;
  QStringList user, log;
  for (const Reason& r : table.reasons) {
    if (user.size() < kReasonsShown) user << r.user;
    log << r.log;
  }
  if (table.reasons.size() > kReasonsShown)
    user << QStringLiteral("另有 %1 处").arg(table.reasons.size() - kReasonsShown);
  problem.reason = user.join(QStringLiteral("；"));
  problem.logText = log.join(QStringLiteral("; "));
  return problem;
}

QVariantMap readTable() {
  {
    std::lock_guard l(g_mutex);
    if (g_override) return *g_override;
  }
  const Table table = readFile();
  if (table.reasons.isEmpty()) return table.services;
  const Problem problem = describe(table);
  std::lock_guard l(g_mutex);
  if (problem.logText != g_logged) {
    g_logged = problem.logText;
    qWarning().noquote() << "services:" << configPath() << problem.logText
                         << (table.wholeFile ? "- every outside service stays off" : "- those entries are left out");
  }
  return table.services;
}

}  // namespace

QString configPath() { return folders::config() + "/services.json"; }

Problem problem() {
  {
    std::lock_guard l(g_mutex);
    if (g_override) return {};
  }
  return describe(readFile());
}

QVariantMap settings(const QString& service) { return readTable().value(service).toMap(); }

QVariant value(const QString& service, const QString& key) { return settings(service).value(key); }

bool isConfigured(const QString& service, const QString& requiredKey) {
  QVariantMap s = settings(service);
  if (s.isEmpty()) return false;
  return requiredKey.isEmpty() || !s.value(requiredKey).toString().isEmpty();
}

void setForTesting(const QVariantMap& table) {
  std::lock_guard l(g_mutex);
  g_logged.clear();
  if (table.isEmpty())
    g_override.reset();
  else
    g_override = table;
}

}  // namespace platform::services
