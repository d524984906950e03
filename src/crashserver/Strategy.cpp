/*
 * Builds the strategy record's bytes and the request key from built-in defaults or the operator's
 * JSON file. Defaults and JSON fields both go through a StrategyPkg that fromRecord() serialises,
 * while a rawHex file bypasses it and keeps the default keys. Nothing is cached between calls.
 */
#include "crashserver/Strategy.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "crashreporter/serial/DxlPkg.h"

namespace crashserver {

const char kDefaultEncKey[] = "+!Y%#W&?";
const char kDefaultEncPubKey[] = "G{#R~N^}";

namespace {

constexpr qint64 kMaxStrategyFile = 1024 * 1024;

Strategy fromRecord(const dxl::StrategyPkg& p) {
  Strategy s;
  s.present = true;
  analyticsvob::TeskOutputStream out;
  p.writeTo(out);
  const analyticsvob::Bytes bytes = out.bytes();
  s.payload = QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  // The cipher needs 8 key bytes. A shorter encKey still goes out in the record, but the server
  // keeps decoding with the default.
  if (p.keys.encKey.size() >= 8) s.encKey = p.keys.encKey;
  return s;
}

dxl::StrategyPkg defaultRecord() {
  dxl::StrategyPkg p;
  p.enable = p.userInfoEnable = p.queryEnable = true;
  p.keys.encKey = kDefaultEncKey;
  p.keys.encPubKey = kDefaultEncPubKey;
  return p;
}

}  // namespace

Strategy defaultStrategy() { return fromRecord(defaultRecord()); }

Strategy loadStrategy(const std::string& path) {
  if (path.empty()) return defaultStrategy();
  const QString name = QString::fromStdString(path);
  if (!QFileInfo::exists(name)) return defaultStrategy();
  Strategy none;
  QFile f(name);
  // The type is tested before opening, so a directory or pipe is never opened. The read below is
  // capped too, in case the file grows meanwhile.
  if (!QFileInfo(name).isFile() || f.size() > kMaxStrategyFile || !f.open(QIODevice::ReadOnly)) {
    none.error = "the strategy file " + path + " is not a readable file of at most 1 MiB";
    return none;
  }
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(f.read(kMaxStrategyFile), &parseError);
  if (!doc.isObject()) {
    none.error = "the strategy file " + path + " is not a JSON object: " + parseError.errorString().toStdString();
    return none;
  }
  const QJsonObject o = doc.object();
  // rawHex wins over all other fields. A value that is not a string gives an empty payload, still
  // marked present.
  if (o.contains("rawHex")) {
    Strategy s;
    s.present = true;
    s.payload = QByteArray::fromHex(o.value("rawHex").toString().toLatin1());
    return s;
  }
  dxl::StrategyPkg p = defaultRecord();
  // The fallback also covers a wrong type: "enable": 0 is a number, so it reads as true.
  p.enable = o.value("enable").toBool(true);
  p.userInfoEnable = o.value("userInfoEnable").toBool(true);
  p.queryEnable = o.value("queryEnable").toBool(true);
  p.url = o.value("url").toString().toStdString();
  p.expUrl = o.value("expUrl").toString().toStdString();
  p.keys.encKey = o.value("encKey").toString(kDefaultEncKey).toStdString();
  p.keys.encPubKey = o.value("encPubKey").toString(kDefaultEncPubKey).toStdString();
  // Values that are not strings become empty ones: {"a": 5} stores "" under "a".
  const QJsonObject values = o.value("valueMap").toObject();
  for (auto it = values.begin(); it != values.end(); ++it)
    p.valueMap[it.key().toStdString()] = it.value().toString().toStdString();
  return fromRecord(p);
}

}  // namespace crashserver
