/*
 * Maps each wire record to numbered fields, with one writeTo and one readFrom per record. The tag
 * identifies a field, not the member's name, so both methods must give a member the same tag and a
 * matching type. Reading only moves forward, so the calls in readFrom must stay in rising tag
 * order. An absent required field throws. The number, string, bytes and map reads leave a member
 * as it was when an optional field is absent, so a reused record can keep old values.
 */
#include "crashreporter/serial/DxlPkg.h"

namespace dxl {

void RequestPkg::writeTo(TeskOutputStream& out) const {
  out.write(platformId, 0);
  out.write(productId, 1);
  out.write(bundleId, 2);
  out.write(productVersion, 3);
  out.write(channel, 4);
  out.write(sdkVersion, 5);
  out.write(cmd, 6);
  out.writeBytes(sBuffer, 7);
  out.write(model, 8);
  out.write(hardwareOs, 9);
  out.write(reserved, 10);
  out.write(sessionId, 11);
}

void RequestPkg::readFrom(TeskInputStream& in) {
  in.read(platformId, 0, false);
  in.read(productId, 1, false);
  in.read(bundleId, 2, false);
  in.read(productVersion, 3, false);
  in.read(channel, 4, false);
  in.read(sdkVersion, 5, false);
  // The only required field of a request: data that ends before tag 6 or has no such tag throws.
  in.read(cmd, 6, true);
  in.readBytes(sBuffer, 7, false);
  in.read(model, 8, false);
  in.read(hardwareOs, 9, false);
  in.read(reserved, 10, false);
  in.read(sessionId, 11, false);
}

void ResponsePkg::writeTo(TeskOutputStream& out) const {
  out.write(result, 0);
  out.write(cmd, 1);
  out.writeBytes(sBuffer, 2);
  out.write(gateWayIp, 3);
  out.write(serverTime, 4);
}

void ResponsePkg::readFrom(TeskInputStream& in) {
  // Presence is what counts here, not the value: a result of 0 is accepted, a missing one throws.
  in.read(result, 0, true);
  in.read(cmd, 1, true);
  in.readBytes(sBuffer, 2, false);
  in.read(gateWayIp, 3, false);
  in.read(serverTime, 4, false);
}

void StrategyKeys::writeTo(TeskOutputStream& out) const {
  out.write(encKey, 0);
  out.write(encPubKey, 1);
}

void StrategyKeys::readFrom(TeskInputStream& in) {
  // StrategyPkg may lack its keys as a whole, but a keys struct that is present must hold both
  // strings, even if they are empty.
  in.read(encKey, 0, true);
  in.read(encPubKey, 1, true);
}

void StrategyPkg::writeTo(TeskOutputStream& out) const {
  out.write(enable, 0);
  out.write(userInfoEnable, 1);
  out.write(queryEnable, 2);
  out.write(url, 3);
  out.write(expUrl, 4);
  out.writeStruct(keys, 5);
  out.write(valueMap, 6);
}

void StrategyPkg::readFrom(TeskInputStream& in) {
  // Read through int8_t, so any non-zero byte means on.
  in.read(enable, 0, true);
  in.read(userInfoEnable, 1, true);
  in.read(queryEnable, 2, true);
  in.read(url, 3, false);
  in.read(expUrl, 4, false);
  in.readStruct(keys, 5, false);
  in.read(valueMap, 6, false);
}

void AppInfo::writeTo(TeskOutputStream& out) const {
  out.write(processName, 0);
  out.write(cpuArchVersion, 1);
  out.write(processUUID, 2);
  out.write(processBaseAddr, 3);
  out.write(version, 4);
  out.write(extra, 5);
}

void AppInfo::readFrom(TeskInputStream& in) {
  in.read(processName, 0, false);
  in.read(cpuArchVersion, 1, false);
  in.read(processUUID, 2, false);
  in.read(processBaseAddr, 3, false);
  in.read(version, 4, false);
  in.read(extra, 5, false);
}

void AppSession::writeTo(TeskOutputStream& out) const {
  out.write(sessionId, 0);
  out.write(events, 1);
}

void AppSession::readFrom(TeskInputStream& in) {
  in.read(sessionId, 0, false);
  in.read(events, 1, false);
}

void Attachment::writeTo(TeskOutputStream& out) const {
  out.write(type, 0);
  out.write(fileName, 1);
  out.writeBytes(data, 2);
}

void Attachment::readFrom(TeskInputStream& in) {
  in.read(type, 0, false);
  in.read(fileName, 1, false);
  in.readBytes(data, 2, false);
}

void ExceptionUpload::writeTo(TeskOutputStream& out) const {
  out.write(crashType, 0);
  out.write(cashTime, 1);
  out.write(exceptionType, 2);
  out.write(causedBy, 3);
  out.write(excepitonAddress, 4);
  out.write(threadName, 5);
  out.write(callStack, 6);
  out.write(allStacks, 7);
  out.write(expUid, 8);
  // A nested struct has its own tags from 0 up to its end mark, so the session's sessionId at tag
  // 0 does not clash with crashType at tag 0 out here.
  out.writeStruct(sessionInfo, 9);
  out.write(dcount, 10);
  out.write(userId, 11);
  out.write(deviceId, 12);
  out.writeStruct(appInfo, 13);
  out.writeList(appInfoList, 14);
  // From tag 15 on a head takes two bytes, because 15 in the high four bits tells the reader that
  // the tag follows in the next byte. Tag 14 above still fits in one.
  out.writeList(otherInfoList, 15);
  out.writeList(attachmentList, 16);
  out.write(valueMap, 17);
  out.write(userMap, 18);
}

void ExceptionUpload::readFrom(TeskInputStream& in) {
  in.read(crashType, 0, false);
  in.read(cashTime, 1, false);
  in.read(exceptionType, 2, false);
  in.read(causedBy, 3, false);
  in.read(excepitonAddress, 4, false);
  in.read(threadName, 5, false);
  in.read(callStack, 6, false);
  in.read(allStacks, 7, false);
  in.read(expUid, 8, false);
  in.readStruct(sessionInfo, 9, false);
  in.read(dcount, 10, false);
  in.read(userId, 11, false);
  in.read(deviceId, 12, false);
  in.readStruct(appInfo, 13, false);
  in.readList(appInfoList, 14, false);
  in.readList(otherInfoList, 15, false);
  in.readList(attachmentList, 16, false);
  in.read(valueMap, 17, false);
  in.read(userMap, 18, false);
}

void ExceptionUploadPackage::writeTo(TeskOutputStream& out) const { out.writeList(list, 0); }
void ExceptionUploadPackage::readFrom(TeskInputStream& in) { in.readList(list, 0, true); }

void SummaryInfo::writeTo(TeskOutputStream& out) const {
  out.write(startTime, 0);
  out.write(startType, 1);
  out.write(userid, 2);
  out.write(proc, 3);
  out.write(sessionId, 4);
}

// All five are optional: with an empty buffer every read finds no field, and a new record keeps
// its zeros and empty strings.
void SummaryInfo::readFrom(TeskInputStream& in) {
  in.read(startTime, 0, false);
  in.read(startType, 1, false);
  in.read(userid, 2, false);
  in.read(proc, 3, false);
  in.read(sessionId, 4, false);
}

void UserInfoPackage::writeTo(TeskOutputStream& out) const {
  out.write(type, 0);
  // proceName is tag 1 and deviceId tag 2. Both are strings, so swapping them on one side would
  // raise no error and mix up the values.
  out.write(proceName, 1);
  out.write(deviceId, 2);
  out.writeList(summaryInfos, 3);
  out.write(valueMap, 4);
}

void UserInfoPackage::readFrom(TeskInputStream& in) {
  in.read(type, 0, false);
  in.read(proceName, 1, false);
  in.read(deviceId, 2, false);
  in.readList(summaryInfos, 3, false);
  in.read(valueMap, 4, false);
}

// Each entry is the command at tag 0 and its payload at tag 1, in rising order of command.
void MixPkg::writeTo(TeskOutputStream& out) const { out.write(mixMap, 0); }
// A buffer without the map throws, while a map with a count of 0 is accepted and gives an empty
// mixMap.
void MixPkg::readFrom(TeskInputStream& in) { in.read(mixMap, 0, true); }

}  // namespace dxl
