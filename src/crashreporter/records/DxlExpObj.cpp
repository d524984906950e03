/*
 * Converts crash records between three forms: the objects in memory, the dictionaries they are
 * archived as, and the wire structs that are uploaded. encodeFields and decodeFields handle the
 * archive and must use the same key for a field, or a stored value is silently lost on reading.
 * createQUIBModel fills the wire struct, and nested records fill their own part of it. An upload
 * starts at the package's setDataToBuffer, which converts the whole list before writing it out.
 */
#include "crashreporter/records/DxlExpObj.h"

#include "crashreporter/util/DxlLog.h"
#include "crashreporter/serial/DxlPkg.h"

using namespace dxlarchive;

// ---- DxlAppInfo ----

void DxlAppInfo::createQUIBModel(dxl::AppInfo* m) const {
  // A null string leaves the wire field at the value it had in the struct, while an empty but
  // non-null string is assigned.
  if (!processName_.isNull()) m->processName = utf8(processName_);
  if (!processUUID_.isNull()) m->processUUID = utf8(processUUID_);
  if (!cpuArchVersion_.isNull()) m->cpuArchVersion = utf8(cpuArchVersion_);
  if (!processBaseAddr_.isNull()) m->processBaseAddr = utf8(processBaseAddr_);
  if (!version_.isNull()) m->version = utf8(version_);
  // The end address and the path travel as entries of the extra map, and a null one adds no entry
  // at all.
  if (!endAddress_.isNull()) m->extra["A39"] = utf8(endAddress_);
  if (!path_.isNull()) m->extra["A40"] = utf8(path_);
}

QString DxlAppInfo::description() const {
  auto s = [](const QString& v) { return v.isNull() ? QStringLiteral("(null)") : v; };
  // All five values go into one arg call, which replaces the markers in a single pass. With
  // chained calls, a process name containing %1 would itself be taken for a marker.
  return QStringLiteral("%1 %2 %3 <%4> %5")
      .arg(s(processBaseAddr_), s(processName_), s(cpuArchVersion_), s(processUUID_), s(version_));
}

void DxlAppInfo::encodeFields(QVariantMap& a) const {
  put(a, QStringLiteral("processName"), processName_);
  put(a, QStringLiteral("cpuArchVersion"), cpuArchVersion_);
  put(a, QStringLiteral("processUUID"), processUUID_);
  put(a, QStringLiteral("processBaseAddr"), processBaseAddr_);
  put(a, QStringLiteral("version"), version_);
  put(a, QStringLiteral("endAddress"), endAddress_);
  put(a, QStringLiteral("path"), path_);
  // The base writes into the same dictionary, after these fields. A field here named md5, time,
  // dcount or encLen would be overwritten by it.
  DxlLocalObject::encodeFields(a);
}

void DxlAppInfo::decodeFields(const QVariantMap& a) {
  take(a, QStringLiteral("processName"), processName_);
  take(a, QStringLiteral("cpuArchVersion"), cpuArchVersion_);
  take(a, QStringLiteral("processUUID"), processUUID_);
  take(a, QStringLiteral("processBaseAddr"), processBaseAddr_);
  take(a, QStringLiteral("version"), version_);
  take(a, QStringLiteral("endAddress"), endAddress_);
  take(a, QStringLiteral("path"), path_);
  DxlLocalObject::decodeFields(a);
}

// ---- DxlAppSession ----

void DxlAppSession::createQUIBModel(dxl::AppSession* m) const {
  if (!sessionId_.isNull()) m->sessionId = utf8(sessionId_);
  if (events_)
    for (const QString& e : *events_) m->events.push_back(utf8(e));
}

void DxlAppSession::encodeFields(QVariantMap& a) const {
  put(a, QStringLiteral("sessionId"), sessionId_);
  // The last argument decides whether the entry is written; value_or only supplies a list to pass.
  // An empty list is therefore stored as an empty entry and an unset one as none.
  put(a, QStringLiteral("events"), events_.value_or(QStringList()), events_.has_value());
  DxlLocalObject::encodeFields(a);
}

void DxlAppSession::decodeFields(const QVariantMap& a) {
  take(a, QStringLiteral("sessionId"), sessionId_);
  // take leaves its target alone when the key is missing, so without this test an archive with no
  // events would turn events_ into an empty list instead of leaving it as it was.
  if (a.contains(QStringLiteral("events"))) {
    QStringList events;
    take(a, QStringLiteral("events"), events);
    events_ = events;
  }
  DxlLocalObject::decodeFields(a);
}

// ---- DxlExpAttachment ----

void DxlExpAttachment::createQUIBModel(dxl::Attachment* m) const {
  // Narrowed to eight bits for the wire, so types must stay within -128 to 127; 200 would be sent
  // as -56. The archive keeps all 32 bits.
  m->type = int8_t(type_);
  if (!fileName_.isNull()) m->fileName = utf8(fileName_);
  if (!data_.isNull()) m->data.assign(data_.begin(), data_.end());
}

void DxlExpAttachment::encodeFields(QVariantMap& a) const {
  put(a, QStringLiteral("type"), qint64(type_));
  put(a, QStringLiteral("fileName"), fileName_);
  put(a, QStringLiteral("data"), data_);
  DxlLocalObject::encodeFields(a);
}

void DxlExpAttachment::decodeFields(const QVariantMap& a) {
  take(a, QStringLiteral("type"), type_);
  take(a, QStringLiteral("fileName"), fileName_);
  take(a, QStringLiteral("data"), data_);
  DxlLocalObject::decodeFields(a);
}

// ---- DxlExpObj ----

void DxlExpObj::createQUIBModel(dxl::ExceptionUpload* m) const {
  m->cashTime = cashTime_;
  if (!exceptionType_.isNull()) m->exceptionType = utf8(exceptionType_);
  if (!excepitonAddress_.isNull()) m->excepitonAddress = utf8(excepitonAddress_);
  if (!threadName_.isNull()) m->threadName = utf8(threadName_);
  if (!callStack_.isNull()) m->callStack = utf8(callStack_);
  if (!causedBy_.isNull()) m->causedBy = utf8(causedBy_);
  for (const auto& attachment : attachmentList_) {
    // A null entry still yields a default wire struct, so the uploaded list has the length and
    // order of the record's list.
    dxl::Attachment wire;
    if (attachment) attachment->createQUIBModel(&wire);
    m->attachmentList.push_back(std::move(wire));
  }
  for (const auto& info : appInfoList_) {
    dxl::AppInfo wire;
    if (info) info->createQUIBModel(&wire);
    m->appInfoList.push_back(std::move(wire));
  }
  if (appInfo_) {
    // The crashed process goes without its version and extra values.
    m->appInfo.processName = utf8(appInfo_->processName());
    // No null checks are needed in this block, since utf8 turns a null string into an empty one.
    m->appInfo.cpuArchVersion = utf8(appInfo_->cpuArchVersion());
    m->appInfo.processUUID = utf8(appInfo_->processUUID());
    m->appInfo.processBaseAddr = utf8(appInfo_->processBaseAddr());
  }
  if (sessionInfo_) sessionInfo_->createQUIBModel(&m->sessionInfo);
  // Of the base fields only dcount is uploaded; md5, time and encLen stay local, as does hash_.
  m->dcount = dcount();
  if (!crashType_.isNull()) m->crashType = utf8(crashType_);
  if (!userId_.isNull()) m->userId = utf8(userId_);
  if (!deviceId_.isNull()) m->deviceId = utf8(deviceId_);
  if (!expUid_.isNull()) m->expUid = utf8(expUid_);
  // An unset map leaves the wire map untouched. Inside a set map, null values become empty
  // strings.
  if (valueMap_) m->valueMap = wireMap(*valueMap_);
  if (allStacks_) m->allStacks = wireMap(*allStacks_);
  if (userMap_) m->userMap = wireMap(*userMap_);
}

void DxlExpObj::encodeFields(QVariantMap& a) const {
  put(a, QStringLiteral("crashType"), crashType_);
  put(a, QStringLiteral("cashTime"), cashTime_);
  put(a, QStringLiteral("exceptionType"), exceptionType_);
  put(a, QStringLiteral("excepitonAddress"), excepitonAddress_);
  put(a, QStringLiteral("callStack"), callStack_);
  put(a, QStringLiteral("causedBy"), causedBy_);
  put(a, QStringLiteral("threadName"), threadName_);
  put(a, QStringLiteral("hash"), hash_);
  put(a, QStringLiteral("allStacks"), allStacks_);
  if (appInfo_) a.insert(QStringLiteral("appInfo"), appInfo_->encodeWithCoder());
  // putRecords skips null entries and writes no key for an empty list. A list of A, null and B is
  // archived as two records, while createQUIBModel would send three.
  putRecords(a, QStringLiteral("appInfoList"), appInfoList_);
  put(a, QStringLiteral("deviceId"), deviceId_);
  put(a, QStringLiteral("userId"), userId_);
  put(a, QStringLiteral("expUid"), expUid_);
  putRecords(a, QStringLiteral("attachmentList"), attachmentList_);
  put(a, QStringLiteral("valueMap"), valueMap_);
  put(a, QStringLiteral("userMap"), userMap_);
  if (sessionInfo_) a.insert(QStringLiteral("sessionInfo"), sessionInfo_->encodeWithCoder());
  DxlLocalObject::encodeFields(a);
}

// Fields are read in turn, and an entry of the wrong kind throws out of the middle, leaving the
// earlier ones already changed. setEncodeData catches this and reports false.
void DxlExpObj::decodeFields(const QVariantMap& a) {
  take(a, QStringLiteral("crashType"), crashType_);
  take(a, QStringLiteral("cashTime"), cashTime_);
  take(a, QStringLiteral("exceptionType"), exceptionType_);
  take(a, QStringLiteral("excepitonAddress"), excepitonAddress_);
  take(a, QStringLiteral("callStack"), callStack_);
  take(a, QStringLiteral("causedBy"), causedBy_);
  take(a, QStringLiteral("threadName"), threadName_);
  take(a, QStringLiteral("hash"), hash_);
  take(a, QStringLiteral("allStacks"), allStacks_);
  if (const QVariantMap* d = dict(a, QStringLiteral("appInfo"))) {
    // Reads into a new record and swaps it in afterwards. Other holders of the old pointer see no
    // change, and if the nested read throws, appInfo_ keeps its former record.
    auto info = std::make_shared<DxlAppInfo>();
    info->initWithCoder(*d);
    appInfo_ = info;
  }
  // The list is replaced as a whole, and only after each of its records has been read.
  takeRecords(a, QStringLiteral("appInfoList"), appInfoList_);
  take(a, QStringLiteral("deviceId"), deviceId_);
  take(a, QStringLiteral("userId"), userId_);
  take(a, QStringLiteral("expUid"), expUid_);
  takeRecords(a, QStringLiteral("attachmentList"), attachmentList_);
  take(a, QStringLiteral("valueMap"), valueMap_);
  take(a, QStringLiteral("userMap"), userMap_);
  if (const QVariantMap* d = dict(a, QStringLiteral("sessionInfo"))) {
    auto session = std::make_shared<DxlAppSession>();
    session->initWithCoder(*d);
    sessionInfo_ = session;
  }
  DxlLocalObject::decodeFields(a);
}

// ---- package ----

void DxlExceptionUploadPackage::createQUIBModel(dxl::ExceptionUploadPackage* m) const {
  for (const auto& exp : list) {
    // Null crashes are sent as default structs too, so the wire list is as long as this one.
    dxl::ExceptionUpload wire;
    if (exp) exp->createQUIBModel(&wire);
    m->list.push_back(std::move(wire));
  }
}

void DxlExceptionUploadPackage::setDataToBuffer(analyticsvob::TeskOutputStream* out) {
  if (!out) {
    dxllog::error(QStringLiteral("<ERROR> DXL: DxlExceptionUploadPackage setDataToBuffer meet nil wout"));
    return;
  }
  // The model is a complete copy of the crashes, attachment bytes included, so memory use grows
  // with the package until the write is done.
  dxl::ExceptionUploadPackage pkg;
  createQUIBModel(&pkg);
  pkg.writeTo(*out);
}
