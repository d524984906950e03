/*
 * Implements the archive that stored records share: helpers that write and read single dictionary
 * entries, and the base record that turns the dictionary into bytes and back. encodeData gathers
 * the fields through the virtual encodeFields and serializes them; setEncodeData parses the bytes
 * and passes the dictionary to decodeFields. The helpers signal an entry of the wrong kind by
 * throwing, and setEncodeData turns that into a logged failure.
 */
#include "crashreporter/records/DxlLocalObject.h"

#include "crashreporter/util/DxlLog.h"
#include "crashreporter/util/DxlPropertyList.h"

namespace dxlarchive {

void put(QVariantMap& a, const QString& key, const QString& v) {
  if (!v.isNull()) a.insert(key, v);
}
void put(QVariantMap& a, const QString& key, qint64 v) { a.insert(key, v); }
void putBool(QVariantMap& a, const QString& key, bool v) { a.insert(key, v); }
// An unset map writes nothing, while an empty one writes an empty dictionary, so the two can be
// told apart on reading.
void put(QVariantMap& a, const QString& key, const std::optional<DxlStringMap>& v) {
  if (!v) return;
  QVariantMap m;
  for (auto it = v->begin(); it != v->end(); ++it) m.insert(it.key(), it.value());
  a.insert(key, m);
}
void put(QVariantMap& a, const QString& key, const QByteArray& v) {
  if (!v.isNull()) a.insert(key, v);
}
void put(QVariantMap& a, const QString& key, const QStringList& v, bool present) {
  // Converted to a list of variants because list() accepts only that kind and would throw on a
  // string list.
  if (present) a.insert(key, QVariant(v).toList());
}

void take(const QVariantMap& a, const QString& key, QString& v) {
  auto it = a.find(key);
  if (it == a.end()) return;
  if (it->typeId() != QMetaType::QString) throw DxlArchiveException(key);
  v = it->toString();
}

void take(const QVariantMap& a, const QString& key, qint64& v) {
  auto it = a.find(key);
  if (it == a.end()) return;
  // Bool is accepted because putBool stores that kind and the bool overload reads through this
  // one.
  if (it->typeId() != QMetaType::LongLong && it->typeId() != QMetaType::Bool &&
      it->typeId() != QMetaType::Int)
    throw DxlArchiveException(key);
  v = it->toLongLong();
}

void take(const QVariantMap& a, const QString& key, qint32& v) {
  // Starts from the current value, so a missing key writes the same number back. A stored number
  // beyond 32 bits is cut down by the cast.
  qint64 x = v;
  take(a, key, x);
  v = qint32(x);
}

void take(const QVariantMap& a, const QString& key, bool& v) {
  qint64 x = v;
  take(a, key, x);
  v = x != 0;
}

void take(const QVariantMap& a, const QString& key, std::optional<DxlStringMap>& v) {
  auto it = a.find(key);
  if (it == a.end()) return;
  if (it->typeId() != QMetaType::QVariantMap) throw DxlArchiveException(key);
  const QVariantMap m = it->toMap();
  // Collected separately so that a bad value halfway through throws before the target is touched.
  DxlStringMap out;
  for (auto e = m.begin(); e != m.end(); ++e) {
    if (e->typeId() != QMetaType::QString) throw DxlArchiveException(key);
    out.insert(e.key(), e->toString());
  }
  v = out;
}

void take(const QVariantMap& a, const QString& key, QByteArray& v) {
  auto it = a.find(key);
  if (it == a.end()) return;
  if (it->typeId() != QMetaType::QByteArray) throw DxlArchiveException(key);
  v = it->toByteArray();
}

void take(const QVariantMap& a, const QString& key, QStringList& v) {
  auto entries = list(a, key);
  if (!entries) return;
  QStringList out;
  for (const QVariant& e : *entries) {
    if (e.typeId() != QMetaType::QString) throw DxlArchiveException(key);
    out.append(e.toString());
  }
  v = out;
}

// The result points into the caller's map, so it is valid only while that map lives and its entry
// is not changed.
const QVariantMap* dict(const QVariantMap& a, const QString& key) {
  auto it = a.find(key);
  if (it == a.end()) return nullptr;
  if (it->typeId() != QMetaType::QVariantMap) throw DxlArchiveException(key);
  return reinterpret_cast<const QVariantMap*>(it->constData());
}

std::optional<QVariantList> list(const QVariantMap& a, const QString& key) {
  auto it = a.find(key);
  if (it == a.end()) return std::nullopt;
  if (it->typeId() != QMetaType::QVariantList) throw DxlArchiveException(key);
  return it->toList();
}

std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }

std::map<std::string, std::string> wireMap(const DxlStringMap& m) {
  std::map<std::string, std::string> out;
  for (auto it = m.begin(); it != m.end(); ++it) out[utf8(it.key())] = utf8(it.value());
  return out;
}

QString fromWire(const std::string& s) {
  QByteArray bytes(s.c_str());  // up to the first zero byte
  QString text = QString::fromUtf8(bytes);
  // Decoding replaces invalid bytes, so encoding again shows whether anything was lost. A lone
  // byte FF decodes to U+FFFD, which encodes as the three bytes EF BF BD; the two differ and the
  // result is null.
  if (text.toUtf8() != bytes) return QString();
  return text;
}

}  // namespace dxlarchive

void DxlLocalObject::encodeFields(QVariantMap& a) const {
  dxlarchive::put(a, QStringLiteral("md5"), md5_);
  dxlarchive::put(a, QStringLiteral("time"), time_);
  dxlarchive::put(a, QStringLiteral("dcount"), qint64(dcount_));
  dxlarchive::put(a, QStringLiteral("encLen"), encLen_);
}

void DxlLocalObject::decodeFields(const QVariantMap& a) {
  dxlarchive::take(a, QStringLiteral("md5"), md5_);
  dxlarchive::take(a, QStringLiteral("time"), time_);
  dxlarchive::take(a, QStringLiteral("dcount"), dcount_);
  dxlarchive::take(a, QStringLiteral("encLen"), encLen_);
}

QVariantMap DxlLocalObject::encodeWithCoder() const {
  QVariantMap a;
  encodeFields(a);
  return a;
}

// Fields missing from the archive keep their present values, so a record that is reused, not new,
// ends up with a mix of both.
void DxlLocalObject::initWithCoder(const QVariantMap& archive) { decodeFields(archive); }

QByteArray DxlLocalObject::encodeData() {
  QByteArray data = dxlplist::serialize(encodeWithCoder());
  // Set after serializing, so the encLen entry inside the data still holds the previous length.
  encLen_ = data.size();
  return data;
}

// On false the record may be partly changed: encLen_ is set before parsing, and fields read ahead
// of a bad entry keep their new values. Use the record only when this returns true.
bool DxlLocalObject::setEncodeData(const QByteArray& data) {
  if (data.isEmpty()) {
    dxllog::warn(QStringLiteral("<WARN> DXL: data is nil, can not instance %1").arg(className()));
    return false;
  }
  // Provisional, since an encLen entry in the archive replaces it during decodeFields.
  encLen_ = data.size();
  auto archive = dxlplist::parse(data);
  // Valid data whose top level is something other than a dictionary, such as a list, is refused as
  // well.
  if (!archive || archive->typeId() != QMetaType::QVariantMap) {
    dxllog::error(QStringLiteral("<ERROR> DXL: got %1 in DxlPersistObject setEncodeData for %2")
                      .arg(DxlArchiveException::name(), QStringLiteral("incomprehensible archive")));
    return false;
  }
  try {
    decodeFields(archive->toMap());
  } catch (const DxlArchiveException& e) {
    dxllog::error(QStringLiteral("<ERROR> DXL: got %1 in DxlPersistObject setEncodeData for %2")
                      .arg(DxlArchiveException::name(), QString::fromUtf8(e.what())));
    return false;
  }
  return true;
}
