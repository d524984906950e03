/*
 * Keeps one process-wide list of refused keys behind a mutex, backed by a JSON file that is read
 * at the first lookup. A key built by addressKey or contentKey is looked up with contains and
 * added with remember; their prefixes keep the two kinds apart in the one list.
 */
#include "stickers/RefusedArt.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QStringList>

#include "platform/foundation/Folders.h"
#include "stickers/StoreFiles.h"

namespace stickers::refused {
namespace {

constexpr qint64 kMaxFileBytes = 256 * 1024;
constexpr int kMaxEntries = 500;
constexpr int kMaxKeyChars = 600;

QMutex g_mutex;
bool g_loaded = false;
QJsonArray g_entries;  // {"key", "reason", "time"}, oldest first

QJsonArray readFile() {
  const QByteArray data = files::readCapped(filePath(), kMaxFileBytes);
  const QJsonArray entries = QJsonDocument::fromJson(data).object().value("refused").toArray();
  QJsonArray kept;
  // An element without a string key is dropped here, so later lookups and merges can take each one
  // as an object with a key.
  for (const QJsonValue& e : entries)
    if (e.isObject() && e.toObject().value("key").isString()) kept.append(e);
  return kept;
}

bool has(const QJsonArray& entries, const QString& key) {
  for (const QJsonValue& e : entries)
    if (e.toObject().value("key").toString() == key) return true;
  return false;
}

// The caller must already hold g_mutex, as this tests and sets the shared state without locking.
void load() {
  if (g_loaded) return;
  g_entries = readFile();
  g_loaded = true;
}

}  // namespace

QString filePath() { return QDir(platform::folders::appData()).filePath(QStringLiteral("stickers/refused-art.json")); }

QString addressKey(const QString& url) { return QStringLiteral("url:") + url.left(kMaxKeyChars); }

QString contentKey(const QByteArray& data) {
  return QStringLiteral("sha256:") + QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

bool contains(const QString& key) {
  QMutexLocker l(&g_mutex);
  load();
  return has(g_entries, key);
}

void remember(const QString& key, const QString& reason) {
  QMutexLocker l(&g_mutex);
  // What another program of the user's remembered meanwhile stays.
  QJsonArray entries = readFile();
  // The file's entries come first, then those only memory has: with A, B in the file and A, C in
  // memory, remembering D gives A, B, C, D.
  for (const QJsonValue& e : g_entries)
    if (!has(entries, e.toObject().value("key").toString())) entries.append(e);
  if (!has(entries, key))
    entries.append(QJsonObject{{"key", key.left(kMaxKeyChars)},
                               {"reason", reason.left(300)},
                               {"time", QDateTime::currentSecsSinceEpoch()}});
  while (entries.size() > kMaxEntries) entries.removeFirst();
  // Memory is updated before the write, so the refusal holds for this run even if saving fails.
  g_entries = entries;
  g_loaded = true;
  const QString path = filePath();
  QString why;
  if (!platform::folders::ensure(QFileInfo(path).absolutePath()) ||
      !files::writeWhole(path, QJsonDocument(QJsonObject{{"refused", entries}}).toJson(), &why))
    qWarning().noquote() << "stickers: cannot remember refused art:" << why;
}

void reloadForTesting() {
  QMutexLocker l(&g_mutex);
  g_loaded = false;
  g_entries = QJsonArray();
}

}  // namespace stickers::refused
