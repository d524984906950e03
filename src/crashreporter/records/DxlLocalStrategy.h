#pragma once
// The server's strategy: which parts of the reporter are on, where to send, which keys.
#include "crashreporter/records/DxlLocalObject.h"

class DxlLocalStrategy : public DxlLocalObject, public DxlLocalObjInitWithQuibProtocol {
 public:
  // The default keys of outgoing and incoming packets.
  static const QString kDefaultEncKey;
  static const QString kDefaultEncPubKey;
  // The configured crash server's address with the reporter's path; empty while no crash
  // server is configured.
  static QString defaultEndpoint();

  DxlLocalStrategy();

  bool initLocalObjWithQuibBuffer(analyticsvob::TeskInputStream* in) override;
  bool isEqual(const DxlLocalStrategy* other) const;
  QString debugDescription() const;

  QString encKey() const { return encKey_; }
  void setEncKey(const QString& v) { encKey_ = v; }
  QString encPubKey() const { return encPubKey_; }
  void setEncPubKey(const QString& v) { encPubKey_ = v; }
  bool enable() const { return enable_; }
  void setEnable(bool v) { enable_ = v; }
  bool userInfoEnable() const { return userInfoEnable_; }
  void setUserInfoEnable(bool v) { userInfoEnable_ = v; }
  bool queryEnable() const { return queryEnable_; }
  void setQueryEnable(bool v) { queryEnable_ = v; }
  QString url() const { return url_; }
  void setUrl(const QString& v) { url_ = v; }
  QString expUrl() const { return expUrl_; }
  void setExpUrl(const QString& v) { expUrl_ = v; }
  const std::optional<DxlStringMap>& valueMap() const { return valueMap_; }
  void setValueMap(const std::optional<DxlStringMap>& v) { valueMap_ = v; }

 protected:
  void encodeFields(QVariantMap& a) const override;
  void decodeFields(const QVariantMap& a) override;
  QString className() const override { return QStringLiteral("DxlLocalStrategy"); }

 private:
  QString encKey_, encPubKey_;
  bool enable_ = false, userInfoEnable_ = false, queryEnable_ = false;
  QString url_, expUrl_;
  std::optional<DxlStringMap> valueMap_;
};
