#pragma once
// Remote calls of the request protocol over HTTP: an agent addresses one servant, posts a
// serialised envelope to its server URLs in turn and decodes the reply envelope.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/UniPacket.h"
#include "platform/net/Http.h"

// A key for enciphered replies. No servant enciphers its reply, so none is ever set.
struct QuibEncryptKey {
  QByteArray key;
};

// One call's request: the envelope serialised once, so every attempt repeats its bytes.
struct QUIBHTTPRequestInfo {
  QString funcName;
  QByteArray uniPacketData;
  QList<QUrl> serverURLs;  // consumed from the front as attempts fail
  std::shared_ptr<QuibEncryptKey> encryptKey;  // handed to the reply check, which needs none
};

class QuibAgent {
 public:
  explicit QuibAgent(const QString& servantName) : servantName_(servantName) {}
  virtual ~QuibAgent() = default;

  QString servantName() const { return servantName_; }
  virtual QString vGuid() const = 0;
  virtual QList<QUrl> serverURLs() const = 0;
  virtual int retryTimesForEachServer() const { return 1; }
  // Each URL repeated retryTimesForEachServer() + 1 times in a row.
  QList<QUrl> generateRequestURLsSequence(const QList<QUrl>& urls) const;
  void setupPostDataAndExtraHeadFields(platform::net::Request& request, const QByteArray& packet) const;
  // The reply envelope, or null when the body is empty, its length prefix disagrees with its
  // size, or it does not decode. Neither the header fields nor the key change the decoding.
  virtual std::shared_ptr<UniPacket> handleResponseData(const QByteArray& data,
                                                        const QMap<QByteArray, QByteArray>& headerFields,
                                                        const QuibEncryptKey* encryptKey = nullptr) const;

  // One agent per servant name, made by make on the first call for that name. Any thread.
  static std::shared_ptr<QuibAgent> cachedInstanceWithServant(
      const QString& servantName, const std::function<std::shared_ptr<QuibAgent>(const QString&)>& make);
  static void clearCacheForTesting();

 private:
  QString servantName_;
};

class LumQuibAgent : public QuibAgent, public std::enable_shared_from_this<LumQuibAgent> {
 public:
  using ReplyHandler = std::function<void(std::shared_ptr<UniPacket> reply)>;

  explicit LumQuibAgent(const QString& servantName) : QuibAgent(servantName) {}

  QString vGuid() const override;
  QString vUA() const;
  std::shared_ptr<UniPacket> handleResponseData(const QByteArray& data,
                                                const QMap<QByteArray, QByteArray>& headerFields,
                                                const QuibEncryptKey* encryptKey = nullptr) const override;

  // The attribute names of a call made with a request object: "req" (typed reqAttrType when
  // set) for the request, "rsp" for the answer.
  QString reqAttrName() const { return reqAttrName_; }
  void setReqAttrName(const QString& name) { reqAttrName_ = name; }
  QString reqAttrType() const { return reqAttrType_; }
  void setReqAttrType(const QString& type) { reqAttrType_ = type; }
  QString rspAttrName() const { return rspAttrName_; }
  void setRspAttrName(const QString& name) { rspAttrName_ = name; }

  // Sends request (a record, list or plain value) as the attribute reqAttrName() of a new
  // envelope; the handler gets the reply's attribute rspAttrName() read as a record of cls,
  // or null, on the main thread.
  void invocation(const QString& funcName, const QVariant& request, const TeskClass& cls,
                  std::function<void(TeskObjectPtr)> handler);
  // The synchronous call: waits for the reply (or null). The reply arrives on the main
  // thread, so on the main thread this would wait for ever: there it refuses at once (null).
  std::shared_ptr<UniPacket> invocation(const QString& funcName, const std::shared_ptr<UniPacket>& packet);

  // Sends the envelope to the function and returns at once; the handler gets the reply, or
  // null on any failure, on the main thread.
  void invocation(const QString& funcName, const std::shared_ptr<UniPacket>& packet, ReplyHandler handler);
  // Null for an empty function name or no packet.
  std::unique_ptr<QUIBHTTPRequestInfo> quibHttpRequestInfo(const QString& funcName, UniPacket* packet,
                                                           const QList<QUrl>& serverURLs) const;
  // The POST to the info's first URL; nullopt when none is left.
  std::optional<platform::net::Request> quibRequestWithInfo(const QUIBHTTPRequestInfo& info) const;
  void startRequestWithInfo(std::shared_ptr<QUIBHTTPRequestInfo> info, ReplyHandler handler);

 private:
  QString reqAttrName_ = QStringLiteral("req");
  QString reqAttrType_;
  QString rspAttrName_ = QStringLiteral("rsp");
};
