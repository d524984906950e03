/*
 * Plain structs that mirror the layout on the wire and nest by value: an ExceptionUploadPackage
 * holds ExceptionUploads, each with its session, apps and attachments. RequestPkg and ResponsePkg
 * each pair a command number with a byte buffer. Only these two have a typeName, which
 * RequestPacket uses as a map key, so only they can go through its put and get.
 */
#pragma once
// The crash reporter's wire records. Each writes all its fields in tag order and reads them
// back with the required flags the server and the reporter agree on; a new record holds
// 0 and empty values.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "crashreporter/serial/TeskStream.h"

namespace dxl {

using analyticsvob::Bytes;
using analyticsvob::StringMap;
using analyticsvob::TeskInputStream;
using analyticsvob::TeskOutputStream;

struct RequestPkg {
  // Part of the wire format: put stores the record under this text and get looks it up by it, so
  // both ends must use the same text.
  static constexpr const char* typeName = "dxl.RequestPkg";
  int32_t platformId = 0;
  std::string productId, bundleId, productVersion, channel, sdkVersion;
  int32_t cmd = 0;
  Bytes sBuffer;
  std::string model, hardwareOs;
  StringMap reserved;
  std::string sessionId;
  void writeTo(TeskOutputStream& out) const;
  void readFrom(TeskInputStream& in);
};

struct ResponsePkg {
  static constexpr const char* typeName = "dxl.ResponsePkg";
  int8_t result = 0;
  int32_t cmd = 0;
  Bytes sBuffer;
  std::string gateWayIp;
  int64_t serverTime = 0;
  void writeTo(TeskOutputStream& out) const;
  void readFrom(TeskInputStream& in);
};

struct StrategyKeys {
  std::string encKey, encPubKey;
  void writeTo(TeskOutputStream& out) const;
  void readFrom(TeskInputStream& in);
};

struct StrategyPkg {
  // The three switches start on here, while a new DxlLocalStrategy has them off. Reading replaces
  // all three, as tags 0 to 2 are required, so these defaults matter only for a record filled in
  // by code.
  bool enable = true;
  bool userInfoEnable = true;
  bool queryEnable = true;
  std::string url, expUrl;
  // Held by value, so the member exists even when no keys were received; its strings are then
  // empty.
  StrategyKeys keys;
  StringMap valueMap;
  void writeTo(TeskOutputStream& out) const;
  void readFrom(TeskInputStream& in);
};

struct AppInfo {
  std::string processName, cpuArchVersion, processUUID, processBaseAddr, version;
  StringMap extra;  // "A39" end address, "A40" path
  void writeTo(TeskOutputStream& out) const;
  void readFrom(TeskInputStream& in);
};

struct AppSession {
  std::string sessionId;
  std::vector<std::string> events;
  void writeTo(TeskOutputStream& out) const;
  void readFrom(TeskInputStream& in);
};

struct Attachment {
  int8_t type = 0;
  std::string fileName;
  Bytes data;
  void writeTo(TeskOutputStream& out) const;
  void readFrom(TeskInputStream& in);
};

struct ExceptionUpload {
  std::string crashType;
  int64_t cashTime = 0;
  std::string exceptionType, causedBy, excepitonAddress, threadName, callStack;
  StringMap allStacks;
  std::string expUid;
  AppSession sessionInfo;
  int32_t dcount = 0;
  std::string userId, deviceId;
  AppInfo appInfo;
  std::vector<AppInfo> appInfoList;
  std::vector<AppInfo> otherInfoList;  // always empty
  std::vector<Attachment> attachmentList;
  StringMap valueMap, userMap;
  void writeTo(TeskOutputStream& out) const;
  void readFrom(TeskInputStream& in);
};

struct ExceptionUploadPackage {
  std::vector<ExceptionUpload> list;
  void writeTo(TeskOutputStream& out) const;
  void readFrom(TeskInputStream& in);
};

struct SummaryInfo {
  int64_t startTime = 0;
  int8_t startType = 0;
  std::string userid, proc, sessionId;
  void writeTo(TeskOutputStream& out) const;
  void readFrom(TeskInputStream& in);
};

struct UserInfoPackage {
  int8_t type = 0;
  std::string proceName, deviceId;
  std::vector<SummaryInfo> summaryInfos;
  StringMap valueMap;
  void writeTo(TeskOutputStream& out) const;
  void readFrom(TeskInputStream& in);
};

// Several payloads in one buffer, each under its command.
struct MixPkg {
  // Holds at most one payload per command, so a second one for the same command needs a buffer of
  // its own.
  std::map<int32_t, Bytes> mixMap;
  void writeTo(TeskOutputStream& out) const;
  void readFrom(TeskInputStream& in);
};

}  // namespace dxl
