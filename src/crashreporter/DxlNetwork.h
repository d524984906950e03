#pragma once
// The reporter's exchanges with its server: request and response packages, the frame codec
// (payload gzip-compressed and DES-enciphered inside a "dxl.RequestPkg" record, carried as
// attribute "detail" of an envelope to "DxlServer"/"sync", with a 4-byte length in front),
// and the requests, one at a time on the global queue (crash uploads beside them).
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <memory>
#include <optional>

#include "crashreporter/records/DxlLocalObject.h"
#include "crashreporter/util/DxlUtil.h"

class DxlModelBase;

enum DxlCommand : qint32 {
  DxlCommandStrategy = 510,
  DxlCommandUserInfo = 520,
  DxlCommandCrash = 530,
  DxlCommandStrategyWithUserInfo = 540,
};

struct DxlRequestPackage {
  static std::shared_ptr<DxlRequestPackage> initWithData(DxlModelBase* model, qint32 cmd,
                                                         std::shared_ptr<DxlObjTransToTeskBufferProtocol> payload);
  // A crash-upload (530) package of the default model carrying block data.
  static std::shared_ptr<DxlRequestPackage> createPackageForBlockData(
      std::shared_ptr<DxlObjTransToTeskBufferProtocol> payload);
  qint8 platformId = 4;
  QString productId, bundleId, productVersion, channel, sdkVersion;
  qint32 cmd = 0;
  std::shared_ptr<DxlObjTransToTeskBufferProtocol> sBuffer;
  QString hardwareOs, model;
  DxlStringMap reserved;
  QString sessionId;
};

struct DxlResponsePackage {
  qint8 result = 0;
  qint32 cmd = 0;
  std::shared_ptr<DxlLocalObjInitWithQuibProtocol> sBuffer;
  QString gateWayIp;
  qint64 serverTime = 0;
  quint64 networkType = ~0ULL;  // the request's, set when it succeeded
  // The reply carried a payload for its command that did not decode; it was dropped.
  bool payloadRefused = false;
};

namespace dxl {
struct MixPkg;
}

// Payloads of several commands in one buffer: written by each value, read back by the class
// registered for each key.
class DxlMixPackage : public DxlObjTransToTeskBufferProtocol, public DxlLocalObjInitWithQuibProtocol {
 public:
  QMap<qint32, std::shared_ptr<DxlProtocolObject>> mixMap;

  void setDataToBuffer(analyticsvob::TeskOutputStream* out) override;
  bool initLocalObjWithQuibBuffer(analyticsvob::TeskInputStream* in) override;
  void initWithMXQUIBModel(const dxl::MixPkg& record);
  void createQUIBModle(dxl::MixPkg* record) const;
};

class DxlReqDataPackage {
 public:
  static const QString kDefaultEncKey;
  static const QString kDefaultEncPubKey;

  std::shared_ptr<DxlRequestPackage> requestPackage;
  QString reqKey = QStringLiteral("detail");
  QString reqServant = QStringLiteral("DxlServer");
  QString reqFunc = QStringLiteral("sync");
  QString encKey = kDefaultEncKey;
  QString encPubKey = kDefaultEncPubKey;

  // The request frame, or none with *error set.
  std::optional<QByteArray> createReqData(DxlError* error);
  // The reply; *error set means the exchange failed even when a package came back.
  std::shared_ptr<DxlResponsePackage> initWithRspData(const QByteArray& data, DxlError* error);

  // Tests: the next request id.
  static void resetRequestIdForTesting();
};

class DxlNetRequest;

// The outcome of a request, delivered on the global queue.
class DxlNetRequestDelegate {
 public:
  virtual ~DxlNetRequestDelegate() = default;
  virtual void finishWithResponse(const std::shared_ptr<DxlResponsePackage>& response,
                                  const std::shared_ptr<DxlRequestPackage>& request) = 0;
  virtual void failWithResponse(const std::optional<DxlError>& error,
                                const std::shared_ptr<DxlRequestPackage>& request) = 0;
};

class DxlNetRequest : public std::enable_shared_from_this<DxlNetRequest> {
 public:
  static std::shared_ptr<DxlNetRequest> initWithUrl(const QString& url,
                                                    const std::shared_ptr<DxlRequestPackage>& package,
                                                    DxlNetRequestDelegate* delegate);
  void startAsync();

  int priority = 1;
  bool checkNetStatus = true;
  QString serverUrl;
  DxlReqDataPackage reqDataPkg;
  DxlNetRequestDelegate* delegate = nullptr;
  // The network the request went out on (0 WLAN, 1 WWAN, all ones unknown or not sent yet);
  // handed on to its response.
  quint64 networkType = ~0ULL;

  // Runs the exchange on the calling worker thread.
  void run();

 private:
  void finish(std::shared_ptr<DxlResponsePackage> response, std::optional<DxlError> error, bool ok);
};

// One request at a time; priority 2 starts at once.
class DxlNetRequestQueue {
 public:
  static DxlNetRequestQueue* defaultQueue();
  void addOneRequest(const std::shared_ptr<DxlNetRequest>& request);
  void requestFinish(const DxlNetRequest* request);

 private:
  QMutex lock_;
  QList<std::shared_ptr<DxlNetRequest>> waiting_, running_;
};
