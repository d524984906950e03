/*
 * Holds the settings that steer the reporter: what is enabled, where to send, the keys and a map
 * of further values. A strategy starts from built-in defaults, is overwritten as a whole by a
 * server reply in initLocalObjWithQuibBuffer, and is stored and reloaded through the archive
 * methods. isEqual compares two strategies by these settings alone.
 */
#include "crashreporter/records/DxlLocalStrategy.h"

#include "crashreporter/util/DxlLog.h"
#include "crashreporter/serial/DxlPkg.h"
#include "platform/foundation/ServiceConfig.h"

// Constructed during static initialisation, so no static object in another source file should
// build a strategy; it could run before these exist.
const QString DxlLocalStrategy::kDefaultEncKey = QStringLiteral("+!Y%#W&?");
const QString DxlLocalStrategy::kDefaultEncPubKey = QStringLiteral("G{#R~N^}");

QString DxlLocalStrategy::defaultEndpoint() {
  QString base = platform::services::value(QStringLiteral("crash"), QStringLiteral("baseUrl")).toString();
  if (base.isEmpty()) return QStringLiteral("");
  while (base.endsWith('/')) base.chop(1);
  // Trailing slashes are gone by now, so a base ending in one or three of them gives the same
  // address with a single slash at the join.
  return base + QStringLiteral("/analytics/dxlsync");
}

// expUrl_ copies url_, so the class must declare url_ first; members are initialised in
// declaration order, not in the order listed here.
DxlLocalStrategy::DxlLocalStrategy()
    : encKey_(kDefaultEncKey),
      encPubKey_(kDefaultEncPubKey),
      url_(defaultEndpoint()),
      expUrl_(url_) {}

bool DxlLocalStrategy::initLocalObjWithQuibBuffer(analyticsvob::TeskInputStream* in) {
  if (!in) return false;
  // Read into a temporary, so a reply that breaks off halfway has not touched the settings in use.
  dxl::StrategyPkg pkg;
  try {
    pkg.readFrom(*in);
  } catch (const std::exception& e) {
    dxllog::error(QStringLiteral("<ERROR> DXL: strategy processing occur error: %1")
                      .arg(QString::fromUtf8(e.what())));
    return false;
  } catch (...) {
    dxllog::error(QStringLiteral("<ERROR> DXL: strategy processing occur unknown error"));
    return false;
  }
  using dxlarchive::fromWire;
  enable_ = pkg.enable;
  userInfoEnable_ = pkg.userInfoEnable;
  queryEnable_ = pkg.queryEnable;
  url_ = fromWire(pkg.url);
  expUrl_ = fromWire(pkg.expUrl);
  encKey_ = fromWire(pkg.keys.encKey);
  encPubKey_ = fromWire(pkg.keys.encPubKey);
  DxlStringMap map;
  for (const auto& [k, v] : pkg.valueMap) map.insert(fromWire(k), fromWire(v));
  // Set even when the reply has no values, because isEqual never matches an unset map.
  valueMap_ = map;
  return true;
}

bool DxlLocalStrategy::isEqual(const DxlLocalStrategy* other) const {
  if (other == this) return true;
  if (!other) return false;
  if (enable_ != other->enable_ || userInfoEnable_ != other->userInfoEnable_ ||
      queryEnable_ != other->queryEnable_)
    return false;
  // A null string counts as different even when both sides are null, so two separate strategies
  // without a url are unequal, though a strategy always equals itself. The base fields, md5 and
  // time among them, are not compared.
  for (auto [a, b] : {std::pair{&url_, &other->url_}, {&expUrl_, &other->expUrl_},
                      {&encKey_, &other->encKey_}, {&encPubKey_, &other->encPubKey_}})
    if (a->isNull() || b->isNull() || *a != *b) return false;
  return valueMap_ && other->valueMap_ && *valueMap_ == *other->valueMap_;
}

QString DxlLocalStrategy::debugDescription() const {
  return QStringLiteral("Strategy: Crash Report Enable:%1").arg(enable_ ? "YES" : "NO");
}

void DxlLocalStrategy::encodeFields(QVariantMap& a) const {
  using namespace dxlarchive;
  put(a, QStringLiteral("encKey"), encKey_);
  put(a, QStringLiteral("encPubKey"), encPubKey_);
  // putBool stores these as bool entries instead of numbers.
  putBool(a, QStringLiteral("enable"), enable_);
  putBool(a, QStringLiteral("userInfoEnable"), userInfoEnable_);
  putBool(a, QStringLiteral("queryEnable"), queryEnable_);
  put(a, QStringLiteral("url"), url_);
  put(a, QStringLiteral("expUrl"), expUrl_);
  put(a, QStringLiteral("valueMap"), valueMap_);
  DxlLocalObject::encodeFields(a);
}

// Keys missing from the archive leave the constructor's defaults in place when the strategy is
// new.
void DxlLocalStrategy::decodeFields(const QVariantMap& a) {
  using namespace dxlarchive;
  take(a, QStringLiteral("encKey"), encKey_);
  take(a, QStringLiteral("encPubKey"), encPubKey_);
  take(a, QStringLiteral("enable"), enable_);
  take(a, QStringLiteral("userInfoEnable"), userInfoEnable_);
  take(a, QStringLiteral("queryEnable"), queryEnable_);
  take(a, QStringLiteral("url"), url_);
  take(a, QStringLiteral("expUrl"), expUrl_);
  take(a, QStringLiteral("valueMap"), valueMap_);
  DxlLocalObject::decodeFields(a);
}
