#include "Statistic/QUIB/QUIB+TESK/RMIModelQUIB/QuibAgent.h"

#include <QtEndian>
#include <mutex>

#include "Statistic/QUIB/QUIB+TESK/RMIModelQUIB/LumQuibEnvironment.h"
#include "Statistic/QUIB/QUIB+TESK/SerializationTESK/TeskErrors.h"
#include "ZRRecordSDK/ZRRecordSDK.h"
#include "platform/foundation/Dispatch.h"

QList<QUrl> QuibAgent::generateRequestURLsSequence(const QList<QUrl>& urls) const {
  const int times = retryTimesForEachServer();
  if (times <= 0) return urls;
  QList<QUrl> out;
  for (const QUrl& url : urls)
    for (int i = 0; i <= times; ++i) out << url;
  return out;
}

void QuibAgent::setupPostDataAndExtraHeadFields(platform::net::Request& request, const QByteArray& packet) const {
  request.body = packet;
}

namespace {
std::mutex g_cacheMutex;
QMap<QString, std::shared_ptr<QuibAgent>>* g_cache = nullptr;
}  // namespace

std::shared_ptr<QuibAgent> QuibAgent::cachedInstanceWithServant(
    const QString& servantName, const std::function<std::shared_ptr<QuibAgent>(const QString&)>& make) {
  std::lock_guard lock(g_cacheMutex);
  if (!g_cache) g_cache = new QMap<QString, std::shared_ptr<QuibAgent>>;
  if (std::shared_ptr<QuibAgent> agent = g_cache->value(servantName)) return agent;
  std::shared_ptr<QuibAgent> agent = make ? make(servantName) : nullptr;
  if (agent) g_cache->insert(servantName, agent);
  return agent;
}

void QuibAgent::clearCacheForTesting() {
  std::lock_guard lock(g_cacheMutex);
  if (g_cache) g_cache->clear();
}

std::shared_ptr<UniPacket> QuibAgent::handleResponseData(const QByteArray& data, const QMap<QByteArray, QByteArray>&,
                                                         const QuibEncryptKey*) const {
  if (data.isEmpty()) return nullptr;
  const quint32 length = data.size() >= 4 ? qFromBigEndian<quint32>(data.constData()) : 0;
  if (length != quint32(data.size())) {
    __NO_NSLog__("QUIB Response Data Invalid");
    return nullptr;
  }
  try {
    return UniPacket::fromData(data);
  } catch (const std::exception&) {  // a wrong length prefix, or a decoder that gave up
    return nullptr;
  }
}

QString LumQuibAgent::vGuid() const { return LumQuibEnvironment::vGuid(); }

QString LumQuibAgent::vUA() const { return LumQuibEnvironment::vUA(); }

std::shared_ptr<UniPacket> LumQuibAgent::handleResponseData(const QByteArray& data,
                                                            const QMap<QByteArray, QByteArray>& headerFields,
                                                            const QuibEncryptKey* encryptKey) const {
  QMap<QByteArray, QByteArray> lower;
  for (auto it = headerFields.begin(); it != headerFields.end(); ++it) lower.insert(it.key().toLower(), it.value());
  return QuibAgent::handleResponseData(data, lower, encryptKey);
}

void LumQuibAgent::invocation(const QString& funcName, const QVariant& request, const TeskClass& cls,
                              std::function<void(TeskObjectPtr)> handler) {
  auto packet = UniPacket::packet();
  const bool put = reqAttrType_.isEmpty() ? packet->putObjectAttr(reqAttrName_, request)
                                          : packet->putObjectAttr(reqAttrName_, reqAttrType_, request);
  if (!put) {
    platform::dispatch::async([handler] {
      if (handler) handler(nullptr);
    });
    return;
  }
  const QString rsp = rspAttrName_;
  const TeskClass* type = &cls;
  invocation(funcName, packet, [handler, rsp, type](std::shared_ptr<UniPacket> reply) {
    if (handler) handler(reply ? reply->getObjectAttr(rsp, *type) : nullptr);
  });
}

std::shared_ptr<UniPacket> LumQuibAgent::invocation(const QString& funcName, const std::shared_ptr<UniPacket>& packet) {
  if (platform::dispatch::isMainThread()) {
    __NO_NSLog__("QUIB: a synchronous call on the main thread is refused");
    return nullptr;
  }
  auto result = std::make_shared<std::shared_ptr<UniPacket>>();
  auto done = std::make_shared<platform::dispatch::Semaphore>(0);
  invocation(funcName, packet, [result, done](std::shared_ptr<UniPacket> reply) {
    *result = std::move(reply);
    done->signal();
  });
  done->wait();
  return *result;
}

void LumQuibAgent::invocation(const QString& funcName, const std::shared_ptr<UniPacket>& packet, ReplyHandler handler) {
  const QList<QUrl> urls = serverURLs();
  if (packet) {
    packet->iVersion = 2;
    packet->sServantName = servantName();
    packet->sFuncName = funcName;
  }
  std::shared_ptr<QUIBHTTPRequestInfo> info = quibHttpRequestInfo(funcName, packet.get(), urls);
  if (!info) {
    handler(nullptr);
    return;
  }
  startRequestWithInfo(std::move(info), std::move(handler));
}

std::unique_ptr<QUIBHTTPRequestInfo> LumQuibAgent::quibHttpRequestInfo(const QString& funcName, UniPacket* packet,
                                                                       const QList<QUrl>& serverURLs) const {
  if (funcName.isEmpty() || !packet) return nullptr;
  const std::optional<QByteArray> data = packet->toData();
  if (!data) return nullptr;
  auto info = std::make_unique<QUIBHTTPRequestInfo>();
  info->funcName = funcName;
  info->uniPacketData = *data;
  info->serverURLs = serverURLs;
  return info;
}

std::optional<platform::net::Request> LumQuibAgent::quibRequestWithInfo(const QUIBHTTPRequestInfo& info) const {
  if (info.serverURLs.isEmpty()) return std::nullopt;
  platform::net::Request request;
  request.url = info.serverURLs.first();
  request.method = "POST";
  request.headers = {{"Content-Type", "application/multipart-formdata"},
                     {"Accept", "*/*"},
                     {"Accept-Encoding", "gzip,deflate"},
                     {"V-UA", vUA().toUtf8()}};
  const QString guid = vGuid();
  if (!guid.isNull()) request.headers.append({"V-Guid", guid.toUtf8()});
  // Usage counters are not worth holding the program's exit for long.
  request.timeout = 30;
  setupPostDataAndExtraHeadFields(request, info.uniPacketData);
  return request;
}

void LumQuibAgent::startRequestWithInfo(std::shared_ptr<QUIBHTTPRequestInfo> info, ReplyHandler handler) {
  std::optional<platform::net::Request> request = quibRequestWithInfo(*info);
  if (!request) {
    handler(nullptr);
    return;
  }
  auto self = shared_from_this();
  platform::net::fetch(*request, {}, [self, info, handler](const platform::net::Reply& reply) {
    if (reply.error.isEmpty() && !reply.body.isEmpty()) {
      QMap<QByteArray, QByteArray> headers;
      for (const auto& [name, value] : reply.headers) headers.insert(name, value);
      handler(self->handleResponseData(reply.body, headers, info->encryptKey.get()));
      return;
    }
    if (info->serverURLs.size() > 1) {
      info->serverURLs.removeFirst();
      self->startRequestWithInfo(info, handler);
      return;
    }
    handler(nullptr);
  });
}
