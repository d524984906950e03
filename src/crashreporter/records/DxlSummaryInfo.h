/*
 * Keeps start data in Qt types until it is sent. A DxlSummaryInfo can also be archived through the
 * field hooks of its base class, while a DxlUserInfoPackage gathers summaries and writes them to a
 * stream. Both fill a dxl record through createQUIBModel, and for that this header needs only
 * forward declarations.
 */
#pragma once
// Start summaries and the user-information payload that carries them.
#include "crashreporter/records/DxlLocalObject.h"

namespace dxl {
struct SummaryInfo;
struct UserInfoPackage;
}  // namespace dxl

class DxlSummaryInfo : public DxlLocalObject {
 public:
  // Expects a new record: a null string is skipped, so an old value in the model would stay.
  void createQUIBModel(dxl::SummaryInfo* model) const;
  qint64 startTime() const { return startTime_; }
  void setStartTime(qint64 v) { startTime_ = v; }
  qint32 startType() const { return startType_; }
  void setStartType(qint32 v) { startType_ = v; }
  QString userid() const { return userid_; }
  void setUserid(const QString& v) { userid_ = v; }
  QString proc() const { return proc_; }
  void setProc(const QString& v) { proc_ = v; }
  QString sessionId() const { return sessionId_; }
  void setSessionId(const QString& v) { sessionId_ = v; }

 protected:
  void encodeFields(QVariantMap& a) const override;
  void decodeFields(const QVariantMap& a) override;
  QString className() const override { return QStringLiteral("DxlSummaryInfo"); }

 private:
  qint64 startTime_ = 0;
  // Sent as a signed byte, so only -128 to 127 come through createQUIBModel unchanged.
  qint32 startType_ = 0;
  QString userid_, proc_, sessionId_;
};

class DxlUserInfoPackage : public DxlObjTransToTeskBufferProtocol {
 public:
  // Appends to the model's summary list, so a reused record would keep its earlier summaries.
  void createQUIBModel(dxl::UserInfoPackage* model) const;
  void setDataToBuffer(analyticsvob::TeskOutputStream* out) override;

  QString deviceId;
  QString proceName;
  std::optional<DxlStringMap> valueMap;
  qint32 type = 0;
  QList<std::shared_ptr<DxlSummaryInfo>> summaryInfos;
};
