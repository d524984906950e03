/*
 * Turns start summaries and the user-information payload into their wire records, and stores or
 * restores a summary as a map of named values. For sending, setDataToBuffer has createQUIBModel
 * fill a record, with each summary filling its own part, and the record then writes itself to the
 * stream. The named-value route is separate and does not touch the wire records.
 */
#include "crashreporter/records/DxlSummaryInfo.h"

#include "crashreporter/util/DxlLog.h"
#include "crashreporter/serial/DxlPkg.h"

using namespace dxlarchive;

void DxlSummaryInfo::createQUIBModel(dxl::SummaryInfo* m) const {
  m->startTime = startTime_;
  m->startType = int8_t(startType_);
  // A null string leaves the record's empty one, so null and empty look the same on the wire.
  if (!userid_.isNull()) m->userid = utf8(userid_);
  if (!proc_.isNull()) m->proc = utf8(proc_);
  if (!sessionId_.isNull()) m->sessionId = utf8(sessionId_);
}

void DxlSummaryInfo::encodeFields(QVariantMap& a) const {
  put(a, QStringLiteral("startTime"), startTime_);
  // decodeFields looks the values up under these same keys, so change both together.
  put(a, QStringLiteral("startType"), qint64(startType_));
  put(a, QStringLiteral("userid"), userid_);
  put(a, QStringLiteral("proc"), proc_);
  put(a, QStringLiteral("sessionId"), sessionId_);
  DxlLocalObject::encodeFields(a);
}

void DxlSummaryInfo::decodeFields(const QVariantMap& a) {
  take(a, QStringLiteral("startTime"), startTime_);
  take(a, QStringLiteral("startType"), startType_);
  take(a, QStringLiteral("userid"), userid_);
  take(a, QStringLiteral("proc"), proc_);
  take(a, QStringLiteral("sessionId"), sessionId_);
  DxlLocalObject::decodeFields(a);
}

void DxlUserInfoPackage::createQUIBModel(dxl::UserInfoPackage* m) const {
  m->type = int8_t(type);
  if (!deviceId.isNull()) m->deviceId = utf8(deviceId);
  if (!proceName.isNull()) m->proceName = utf8(proceName);
  for (const auto& summary : summaryInfos) {
    dxl::SummaryInfo wire;
    // A null entry still adds a default record, so the list keeps its length and order.
    if (summary) summary->createQUIBModel(&wire);
    m->summaryInfos.push_back(std::move(wire));
  }
  if (valueMap) m->valueMap = wireMap(*valueMap);
}

void DxlUserInfoPackage::setDataToBuffer(analyticsvob::TeskOutputStream* out) {
  if (!out) {
    dxllog::error(QStringLiteral("<ERROR> DXL: DxlUserInfoPackage setDataToBuffer meet nil wout"));
    return;
  }
  dxl::UserInfoPackage pkg;
  createQUIBModel(&pkg);
  pkg.writeTo(*out);
}
