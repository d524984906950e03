/*
 * Declares a crash record, the smaller records nested in it, and the package that uploads several
 * crashes together. Each record inherits archiving from DxlLocalObject and supplies its own fields
 * through encodeFields and decodeFields; createQUIBModel is the separate path to the wire.
 */
#pragma once
// One crash as stored and uploaded, with its loaded images, its run and its attachments.
#include "crashreporter/records/DxlLocalObject.h"

namespace dxl {
// Declared only, since this header uses the wire structs through pointers alone; the source file
// includes their definitions.
struct AppInfo;
struct AppSession;
struct Attachment;
struct ExceptionUpload;
struct ExceptionUploadPackage;
}  // namespace dxl

// Expands to a getter, a setter and the private member behind them. The member comes last without
// a semicolon, so a use can add an initialiser such as = 0. Access is private afterwards, so a
// plain declaration that follows needs its own access label. A type containing a comma outside
// parentheses would be split into two macro arguments, hence the DxlStringMap alias.
#define DXL_FIELD(Type, name, setter)          \
 public:                                       \
  const Type& name() const { return name##_; } \
  void setter(const Type& v) { name##_ = v; }  \
                                               \
 private:                                      \
  Type name##_

class DxlAppInfo : public DxlLocalObject {
 public:
  void createQUIBModel(dxl::AppInfo* model) const;
  QString description() const;
  DXL_FIELD(QString, processName, setProcessName);
  DXL_FIELD(QString, cpuArchVersion, setCpuArchVersion);
  DXL_FIELD(QString, processUUID, setProcessUUID);
  DXL_FIELD(QString, processBaseAddr, setProcessBaseAddr);
  DXL_FIELD(QString, version, setVersion);
  DXL_FIELD(QString, endAddress, setEndAddress);
  DXL_FIELD(QString, path, setPath);

 protected:
  void encodeFields(QVariantMap& a) const override;
  void decodeFields(const QVariantMap& a) override;
  QString className() const override { return QStringLiteral("DxlAppInfo"); }
};

class DxlAppSession : public DxlLocalObject {
 public:
  void createQUIBModel(dxl::AppSession* model) const;
  DXL_FIELD(QString, sessionId, setSessionId);
  // Unset and empty are different states, and the archive keeps them apart.
  DXL_FIELD(std::optional<QStringList>, events, setEvents);

 protected:
  void encodeFields(QVariantMap& a) const override;
  void decodeFields(const QVariantMap& a) override;
  QString className() const override { return QStringLiteral("DxlAppSession"); }
};

class DxlExpAttachment : public DxlLocalObject {
 public:
  void createQUIBModel(dxl::Attachment* model) const;
  // Without the initialiser a new record would hold an indeterminate number, as the class has no
  // constructor to set it.
  DXL_FIELD(qint32, type, setType) = 0;
  DXL_FIELD(QString, fileName, setFileName);
  DXL_FIELD(QByteArray, data, setData);

 protected:
  void encodeFields(QVariantMap& a) const override;
  void decodeFields(const QVariantMap& a) override;
  QString className() const override { return QStringLiteral("DxlExpAttachment"); }
};

class DxlExpObj : public DxlLocalObject {
 public:
  void createQUIBModel(dxl::ExceptionUpload* model) const;

  DXL_FIELD(QString, crashType, setCrashType);
  DXL_FIELD(qint64, cashTime, setCashTime) = 0;
  DXL_FIELD(QString, exceptionType, setExceptionType);
  DXL_FIELD(QString, excepitonAddress, setExcepitonAddress);
  DXL_FIELD(QString, callStack, setCallStack);
  DXL_FIELD(QString, causedBy, setCausedBy);
  DXL_FIELD(QString, threadName, setThreadName);
  // Archived with the crash but not copied into the upload.
  DXL_FIELD(QString, hash, setHash);
  DXL_FIELD(std::optional<DxlStringMap>, allStacks, setAllStacks);
  // The setter shares the record rather than copying it, so later changes through another pointer
  // show up here. Null means there is none, and nothing is archived for it.
  DXL_FIELD(std::shared_ptr<DxlAppInfo>, appInfo, setAppInfo);
  DXL_FIELD(QList<std::shared_ptr<DxlAppInfo>>, appInfoList, setAppInfoList);
  DXL_FIELD(QString, deviceId, setDeviceId);
  DXL_FIELD(QString, userId, setUserId);
  DXL_FIELD(QString, expUid, setExpUid);
  DXL_FIELD(QList<std::shared_ptr<DxlExpAttachment>>, attachmentList, setAttachmentList);
  DXL_FIELD(std::optional<DxlStringMap>, valueMap, setValueMap);
  DXL_FIELD(std::optional<DxlStringMap>, userMap, setUserMap);
  DXL_FIELD(std::shared_ptr<DxlAppSession>, sessionInfo, setSessionInfo);

 protected:
  void encodeFields(QVariantMap& a) const override;
  void decodeFields(const QVariantMap& a) override;
  QString className() const override { return QStringLiteral("DxlExpObj"); }
};

// The crashes of one upload.
class DxlExceptionUploadPackage : public DxlObjTransToTeskBufferProtocol {
 public:
  void createQUIBModel(dxl::ExceptionUploadPackage* model) const;
  void setDataToBuffer(analyticsvob::TeskOutputStream* out) override;
  // Entries are shared with whoever filled the list and have to stay unchanged until
  // setDataToBuffer has run.
  QList<std::shared_ptr<DxlExpObj>> list;
};
