#pragma once
// The base of every stored record of the reporter. A record archives itself as a property
// list dictionary with one entry per field, keyed by the field's name; null values are left
// out. Reading takes what the archive holds and leaves missing fields as they were.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace analyticsvob {
class TeskInputStream;
class TeskOutputStream;
}  // namespace analyticsvob

using DxlStringMap = QMap<QString, QString>;

// Any payload object; which of the two protocols below it takes is asked at run time.
class DxlProtocolObject {
 public:
  virtual ~DxlProtocolObject() = default;
};

// Payloads that write themselves into a request buffer.
class DxlObjTransToTeskBufferProtocol : public virtual DxlProtocolObject {
 public:
  virtual ~DxlObjTransToTeskBufferProtocol() = default;
  virtual void setDataToBuffer(analyticsvob::TeskOutputStream* out) = 0;
};

// Records that read themselves from a response buffer.
class DxlLocalObjInitWithQuibProtocol : public virtual DxlProtocolObject {
 public:
  virtual ~DxlLocalObjInitWithQuibProtocol() = default;
  // true when the buffer was read; on false the record is as it was.
  virtual bool initLocalObjWithQuibBuffer(analyticsvob::TeskInputStream* in) = 0;
};

// An archive entry of the wrong kind.
class DxlArchiveException : public std::runtime_error {
 public:
  explicit DxlArchiveException(const QString& key)
      : std::runtime_error(("unexpected value for key " + key).toStdString()) {}
  static QString name() { return QStringLiteral("NSInvalidUnarchiveOperationException"); }
};

// Reading and writing single archive entries.
namespace dxlarchive {
void put(QVariantMap& a, const QString& key, const QString& v);  // null strings left out
void put(QVariantMap& a, const QString& key, qint64 v);
void putBool(QVariantMap& a, const QString& key, bool v);
void put(QVariantMap& a, const QString& key, const std::optional<DxlStringMap>& v);
void put(QVariantMap& a, const QString& key, const QByteArray& v);  // null data left out
void put(QVariantMap& a, const QString& key, const QStringList& v, bool present);

// Each leaves the target as it was when the key is missing and throws DxlArchiveException
// when the entry is of another kind.
void take(const QVariantMap& a, const QString& key, QString& v);
void take(const QVariantMap& a, const QString& key, qint64& v);
void take(const QVariantMap& a, const QString& key, qint32& v);
void take(const QVariantMap& a, const QString& key, bool& v);
void take(const QVariantMap& a, const QString& key, std::optional<DxlStringMap>& v);
void take(const QVariantMap& a, const QString& key, QByteArray& v);
void take(const QVariantMap& a, const QString& key, QStringList& v);
// A nested record's or a list's entry; null when missing.
const QVariantMap* dict(const QVariantMap& a, const QString& key);
std::optional<QVariantList> list(const QVariantMap& a, const QString& key);

// The UTF-8 form of a string; empty for a null string.
std::string utf8(const QString& s);
std::map<std::string, std::string> wireMap(const DxlStringMap& m);
QString fromWire(const std::string& s);  // up to the first zero byte; null when not UTF-8
}  // namespace dxlarchive

class DxlLocalObject {
 public:
  virtual ~DxlLocalObject() = default;

  qint64 md5() const { return md5_; }
  void setMd5(qint64 v) { md5_ = v; }
  qint64 time() const { return time_; }
  void setTime(qint64 v) { time_ = v; }
  qint32 dcount() const { return dcount_; }
  void setDcount(qint32 v) { dcount_ = v; }
  qint64 encLen() const { return encLen_; }
  void setEncLen(qint64 v) { encLen_ = v; }

  // The record's archive; encLen becomes its length afterwards.
  QByteArray encodeData();
  // true when the archive was read into the record.
  bool setEncodeData(const QByteArray& data);

  // The record as a nested archive entry, and back (throws DxlArchiveException).
  QVariantMap encodeWithCoder() const;
  void initWithCoder(const QVariantMap& archive);

 protected:
  // The record's own fields; overrides call the base after their own.
  virtual void encodeFields(QVariantMap& a) const;
  virtual void decodeFields(const QVariantMap& a);
  virtual QString className() const = 0;

 private:
  qint64 md5_ = 0;
  qint64 time_ = 0;
  qint32 dcount_ = 0;
  qint64 encLen_ = 0;
};

// Reads the archived list of records under key into list (missing key: unchanged).
template <class Record>
void takeRecords(const QVariantMap& a, const QString& key, QList<std::shared_ptr<Record>>& list) {
  auto entries = dxlarchive::list(a, key);
  if (!entries) return;
  QList<std::shared_ptr<Record>> out;
  for (const QVariant& e : *entries) {
    if (e.typeId() != QMetaType::QVariantMap) throw DxlArchiveException(key);
    auto r = std::make_shared<Record>();
    r->initWithCoder(e.toMap());
    out.append(r);
  }
  list = out;
}

template <class Record>
void putRecords(QVariantMap& a, const QString& key, const QList<std::shared_ptr<Record>>& list) {
  if (list.isEmpty()) return;
  QVariantList entries;
  for (const auto& r : list)
    if (r) entries.append(r->encodeWithCoder());
  a.insert(key, entries);
}
