#include "platform/foundation/UserDefaults.h"

#include <cerrno>

#include "platform/foundation/FileIO.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "platform/foundation/Folders.h"
#include "platform/foundation/NotificationCenter.h"

namespace platform {
namespace {

// JSON keeps strings, booleans, numbers, lists and maps. Other kinds, and numbers whose
// JSON form would read back as another kind, are written as a one-entry object whose key
// names the kind: {"@float": 2.1}, {"@double": 18}, {"@data": "<base64>"},
// {"@date": "<ISO 8601>"}. A map that itself looks like that is wrapped in {"@map": ...}.
constexpr char kFloat[] = "@float";
constexpr char kDouble[] = "@double";
constexpr char kData[] = "@data";
constexpr char kDate[] = "@date";
constexpr char kMap[] = "@map";

QJsonValue encode(const QVariant& v);

QJsonObject encodeMap(const QVariantMap& m) {
  QJsonObject o;
  for (auto it = m.begin(); it != m.end(); ++it) o.insert(it.key(), encode(it.value()));
  return o;
}

QJsonValue encode(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Bool:
      return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
      return QJsonValue(v.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
      quint64 u = v.toULongLong();
      if (u > quint64(std::numeric_limits<qint64>::max())) return QJsonObject{{kDouble, double(u)}};
      return QJsonValue(qint64(u));
    }
    case QMetaType::Float: {
      const double f = double(v.toFloat());
      // JSON has no infinity or NaN: those go as text, as for doubles.
      if (!std::isfinite(f)) return QJsonObject{{kFloat, QString::number(f)}};
      return QJsonObject{{kFloat, f}};
    }
    case QMetaType::Double: {
      double d = v.toDouble();
      if (!std::isfinite(d)) return QJsonObject{{kDouble, QString::number(d)}};
      if (d == std::floor(d)) return QJsonObject{{kDouble, d}};
      return d;
    }
    case QMetaType::QString:
      return v.toString();
    case QMetaType::QByteArray:
      return QJsonObject{{kData, QString::fromLatin1(v.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
      return QJsonObject{{kDate, v.toDateTime().toString(Qt::ISODateWithMs)}};
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
      QJsonArray a;
      for (const QVariant& e : v.toList()) a.append(encode(e));
      return a;
    }
    case QMetaType::QVariantMap: {
      QJsonObject o = encodeMap(v.toMap());
      if (o.size() == 1 && o.begin().key().startsWith('@')) return QJsonObject{{kMap, o}};
      return o;
    }
    case QMetaType::QVariantHash: {
      QVariantMap m;
      const QVariantHash h = v.toHash();
      for (auto it = h.begin(); it != h.end(); ++it) m.insert(it.key(), it.value());
      return encode(m);
    }
    default:
      if (v.canConvert<QString>()) return v.toString();
      qWarning() << "UserDefaults: value of type" << v.typeName() << "cannot be stored";
      return QJsonValue();
  }
}

QVariant decode(const QJsonValue& j);

QVariantMap decodeMap(const QJsonObject& o) {
  QVariantMap m;
  for (auto it = o.begin(); it != o.end(); ++it) m.insert(it.key(), decode(it.value()));
  return m;
}

QVariant decode(const QJsonValue& j) {
  switch (j.type()) {
    case QJsonValue::Bool:
      return j.toBool();
    case QJsonValue::Double: {
      // Integers are written without a fraction and read back exactly, also past the 53 bits
      // a double holds; anything else is a double.
      const QVariant n = j.toVariant();
      if (n.typeId() == QMetaType::LongLong) return n;
      const double d = j.toDouble();
      if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0) return qint64(d);
      return d;
    }
    case QJsonValue::String:
      return j.toString();
    case QJsonValue::Array: {
      QVariantList l;
      for (const QJsonValue& e : j.toArray()) l.append(decode(e));
      return l;
    }
    case QJsonValue::Object: {
      QJsonObject o = j.toObject();
      if (o.size() == 1) {
        const QString k = o.begin().key();
        const QJsonValue x = o.begin().value();
        if (k == kFloat) return x.isString() ? x.toString().toFloat() : float(x.toDouble());
        if (k == kDouble) return x.isString() ? x.toString().toDouble() : x.toDouble();
        if (k == kData) return QByteArray::fromBase64(x.toString().toLatin1());
        if (k == kDate) return QDateTime::fromString(x.toString(), Qt::ISODateWithMs);
        if (k == kMap) return decodeMap(x.toObject());
      }
      return decodeMap(o);
    }
    default:
      return {};
  }
}

bool isNumber(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Float:
    case QMetaType::Double:
      return true;
    default:
      return false;
  }
}

// What each typed read takes. Numbers and switches are told apart: a switch is no count and
// no word, while a number may stand for a switch. Words that spell a number or a switch are
// read as one, as the store always has.
bool readsAsNumber(const QVariant& v) {
  if (v.typeId() == QMetaType::QString) {
    bool ok = false;
    const double d = v.toString().toDouble(&ok);
    return ok && std::isfinite(d);
  }
  return isNumber(v) && v.typeId() != QMetaType::Bool;
}

bool readsAsString(const QVariant& v) {
  return v.typeId() == QMetaType::QString || (isNumber(v) && v.typeId() != QMetaType::Bool);
}

bool readsAsBool(const QVariant& v) {
  if (v.typeId() == QMetaType::QString) {
    const QString s = v.toString().trimmed().toLower();
    return s == "yes" || s == "no" || s == "true" || s == "false" || readsAsNumber(v);
  }
  return isNumber(v);
}

bool isData(const QVariant& v) { return v.typeId() == QMetaType::QByteArray; }
bool isMap(const QVariant& v) { return v.typeId() == QMetaType::QVariantMap; }
bool isList(const QVariant& v) {
  return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}

bool isStringList(const QVariant& v) {
  if (v.typeId() == QMetaType::QStringList) return true;
  if (v.typeId() != QMetaType::QVariantList) return false;
  const QVariantList list = v.toList();
  return std::all_of(list.begin(), list.end(), [](const QVariant& e) { return e.typeId() == QMetaType::QString; });
}

std::unique_ptr<UserDefaults>& standardStore() {
  static std::unique_ptr<UserDefaults> s;
  return s;
}

QMutex& standardMutex() {
  static QMutex m;
  return m;
}

}  // namespace

UserDefaults* UserDefaults::standardUserDefaults() {
  QMutexLocker lock(&standardMutex());
  auto& s = standardStore();
  if (!s) s = std::make_unique<UserDefaults>(folders::config() + "/defaults.json");
  return s.get();
}

void UserDefaults::resetStandardUserDefaults() {
  QMutexLocker lock(&standardMutex());
  standardStore().reset();
}

UserDefaults::UserDefaults(const QString& filePath) : path_(filePath) { load(); }
UserDefaults::~UserDefaults() = default;

void UserDefaults::load() {
  if (!QFileInfo(path_).exists() && !QFileInfo(path_).isSymLink()) return;
  QString problem;
  const ReadResult file = readRegularFile(path_, kMaxFileBytes);
  if (!file) {
    problem = file.reason;
  } else {
    QJsonParseError err{};
    QJsonDocument doc = QJsonDocument::fromJson(file.data, &err);
    if (err.error != QJsonParseError::NoError)
      problem = err.errorString();
    else if (!doc.isObject())
      problem = QStringLiteral("not a JSON object");
    else {
      file_ = doc.object();
      values_ = decodeMap(file_);
      // A null (from a hand edit) is no value: the registered default shows through.
      values_.removeIf([](QVariantMap::iterator it) { return !it.value().isValid(); });
    }
  }
  if (problem.isEmpty()) return;

  // Never write over what we could not read: move it aside and start from the defaults.
  QString aside = path_ + ".corrupt-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
  for (int n = 2; QFileInfo::exists(aside); ++n)
    aside = path_ + ".corrupt-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss") +
            "-" + QString::number(n);
  if (QFile::rename(path_, aside)) {
    setAside_ = aside;
    qWarning().noquote() << "UserDefaults: could not read" << path_ << "(" + problem + "); moved it to"
                         << aside << "and started from the defaults";
  } else {
    readOnly_ = true;
    qWarning().noquote() << "UserDefaults: could not read" << path_ << "(" + problem +
                                "); it cannot be moved aside either, so this session will not write it";
  }
}

void UserDefaults::registerDefaults(const QVariantMap& defaults) {
  QMutexLocker lock(&mutex_);
  for (auto it = defaults.begin(); it != defaults.end(); ++it) registered_.insert(it.key(), it.value());
}

QVariantMap UserDefaults::registeredDefaults() const {
  QMutexLocker lock(&mutex_);
  return registered_;
}

QVariant UserDefaults::objectForKey(const QString& key) const {
  QMutexLocker lock(&mutex_);
  auto it = values_.constFind(key);
  if (it != values_.constEnd()) return *it;
  return registered_.value(key);
}

QVariant UserDefaults::persistentObjectForKey(const QString& key) const {
  QMutexLocker lock(&mutex_);
  return values_.value(key);
}

QVariant UserDefaults::usableObjectForKey(const QString& key, const std::function<bool(const QVariant&)>& usable) const {
  QMutexLocker lock(&mutex_);
  const auto it = values_.constFind(key);
  if (it == values_.constEnd()) return registered_.value(key);
  const QVariant value = *it;
  const QVariant fallback = registered_.value(key);
  lock.unlock();
  if (usable(value)) return value;

  lock.relock();
  // Set meanwhile: the new value is the caller's own, not the file's.
  if (values_.value(key) != value || foreign_.contains(key)) return fallback;
  foreign_.append(key);
  lock.unlock();
  qWarning().noquote() << "UserDefaults: the value of" << key << "in" << path_ << "is a" << value.typeName()
                       << "where another kind belongs; it reads as its default and stays in the file until set";
  NotificationCenter::defaultCenter()->post(kForeignValueNotification, {}, {{QStringLiteral("key"), key}});
  return fallback;
}

QStringList UserDefaults::foreignKeys() const {
  QMutexLocker lock(&mutex_);
  return foreign_;
}

void UserDefaults::setObject(const QVariant& value, const QString& key) {
  if (!value.isValid()) {
    removeObjectForKey(key);
    return;
  }
  QMutexLocker lock(&mutex_);
  values_.insert(key, value);
  file_.insert(key, encode(value));
  foreign_.removeOne(key);
}

void UserDefaults::removeObjectForKey(const QString& key) {
  QMutexLocker lock(&mutex_);
  values_.remove(key);
  file_.remove(key);
  foreign_.removeOne(key);
}

QVariantMap UserDefaults::dictionaryRepresentation() const {
  QMutexLocker lock(&mutex_);
  QVariantMap all = registered_;
  for (auto it = values_.begin(); it != values_.end(); ++it) all.insert(it.key(), it.value());
  return all;
}

QString UserDefaults::stringForKey(const QString& key) const {
  const QVariant v = usableObjectForKey(key, readsAsString);
  return readsAsString(v) ? v.toString() : QString();
}

bool UserDefaults::boolForKey(const QString& key) const {
  const QVariant v = usableObjectForKey(key, readsAsBool);
  if (isNumber(v)) return v.toDouble() != 0;
  if (v.typeId() == QMetaType::QString) {
    const QString s = v.toString().trimmed().toLower();
    return s == "yes" || s == "true" || s.toDouble() != 0;
  }
  return false;
}

namespace {

// The whole number a value that reads as a number stands for.
qint64 integerOf(QVariant v) {
  if (v.typeId() == QMetaType::QString) {
    bool whole = false;
    const qint64 n = v.toString().trimmed().toLongLong(&whole);
    if (whole) return n;
    v = v.toString().toDouble();
  }
  if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
    // Out-of-range and NaN values have no integer; clamp instead of wrapping.
    const double d = v.toDouble();
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<qint64>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
    return qint64(d);
  }
  return isNumber(v) ? v.toLongLong() : 0;
}

}  // namespace

qint64 UserDefaults::integerForKey(const QString& key) const { return integerOf(usableObjectForKey(key, readsAsNumber)); }

qint64 UserDefaults::integerForKey(const QString& key, qint64 min, qint64 max) const {
  const QVariant v = usableObjectForKey(key, [min, max](const QVariant& v) {
    if (!readsAsNumber(v)) return false;
    const qint64 n = integerOf(v);
    return n >= min && n <= max;
  });
  // A registered default outside the range is the caller's own choice.
  return integerOf(v);
}

double UserDefaults::doubleForKey(const QString& key) const {
  const QVariant v = usableObjectForKey(key, readsAsNumber);
  return readsAsNumber(v) || isNumber(v) ? v.toDouble() : 0;
}

float UserDefaults::floatForKey(const QString& key) const { return float(doubleForKey(key)); }

QByteArray UserDefaults::dataForKey(const QString& key) const {
  const QVariant v = usableObjectForKey(key, isData);
  return isData(v) ? v.toByteArray() : QByteArray();
}

QVariantMap UserDefaults::dictionaryForKey(const QString& key) const {
  const QVariant v = usableObjectForKey(key, isMap);
  return isMap(v) ? v.toMap() : QVariantMap();
}

QVariantList UserDefaults::arrayForKey(const QString& key) const {
  const QVariant v = usableObjectForKey(key, isList);
  return isList(v) ? v.toList() : QVariantList();
}

QStringList UserDefaults::stringArrayForKey(const QString& key) const {
  const QVariant v = usableObjectForKey(key, isStringList);
  return isStringList(v) ? v.toStringList() : QStringList();
}

void UserDefaults::setBool(bool value, const QString& key) { setObject(value, key); }
void UserDefaults::setInteger(qint64 value, const QString& key) { setObject(value, key); }
void UserDefaults::setDouble(double value, const QString& key) { setObject(value, key); }
void UserDefaults::setFloat(float value, const QString& key) { setObject(value, key); }

bool UserDefaults::synchronize() {
  QMutexLocker lock(&mutex_);
  if (readOnly_) return false;
  QByteArray bytes = QJsonDocument(file_).toJson(QJsonDocument::Indented);
  QString error;
  int code = 0;
  errno = 0;
  if (!folders::ensurePrivate(QFileInfo(path_).absolutePath())) {
    code = errno;
    error = QStringLiteral("cannot create the folder of %1").arg(elidedPath(path_));
    qWarning().noquote() << "UserDefaults:" << error;
  } else if (const FileResult written = writeFileAtomically(path_, bytes, WriteMode::Replace, FileAccess::Private);
             !written) {
    code = written.code;
    error = written.reason;
    qWarning().noquote() << "UserDefaults:" << describeFailure("write", path_, written);
  }
  const bool news = !error.isEmpty() && error != writeError_;
  writeError_ = error;
  lock.unlock();
  if (news) NotificationCenter::defaultCenter()->post(kWriteFailedNotification, {}, {{"reason", error}, {"code", code}});
  return error.isEmpty();
}

QString UserDefaults::lastWriteError() const {
  QMutexLocker lock(&mutex_);
  return writeError_;
}

QString UserDefaults::setAsidePath() const {
  QMutexLocker lock(&mutex_);
  return setAside_;
}

}  // namespace platform
