#include "share/ZoloManager.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cmath>
#include <memory>

#include "Base/Util/Base64Coder.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/ServiceConfig.h"
#include "platform/net/Http.h"
#include "share/Reachability.h"

namespace {

const QString kService = QStringLiteral("share");

std::mutex g_instanceMutex;
ZoloManager* g_instance = nullptr;

QString withoutTrailingSlash(QString s) {
  while (s.endsWith('/')) s.chop(1);
  return s;
}

// A secure random number below 1,000,000,000; -1 when the kernel gives no random bytes.
qint64 secureRandomBelowBillion() {
  // 2^32 - (2^32 mod 10^9) keeps the draw uniform.
  constexpr quint64 kLimit = 4000000000ULL;
  for (int tries = 0; tries < 64; ++tries) {
    const std::optional<QByteArray> bytes = platform::crypto::randomBytes(4);
    if (!bytes) return -1;
    quint32 v = 0;
    for (char c : *bytes) v = (v << 8) | quint8(c);
    if (v < kLimit) return qint64(v % 1000000000ULL);
  }
  return -1;
}

// "multipart/form-data" with the two parts the store expects: the operation, then the file.
QByteArray multipartBody(const QByteArray& boundary, const QByteArray& data, const QString& fileName) {
  QByteArray body;
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"op\"\r\n\r\n";
  body += "upload\r\n";
  body += "--" + boundary + "\r\n";
  QByteArray name = fileName.toUtf8();
  name.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
  body += "Content-Disposition: form-data; name=\"fileContent\"; filename=\"" + name + "\"\r\n";
  body += "Content-Type: application/octet-stream\r\n\r\n";
  body += data;
  body += "\r\n--" + boundary + "--\r\n";
  return body;
}

}  // namespace

ZoloManager* ZoloManager::sharedInstance() {
  std::lock_guard lock(g_instanceMutex);
  if (!g_instance) g_instance = new ZoloManager;
  return g_instance;
}

void ZoloManager::resetSharedInstanceForTesting() {
  std::lock_guard lock(g_instanceMutex);
  delete g_instance;
  g_instance = nullptr;
}

// --- configuration -----------------------------------------------------------------------------

QString ZoloManager::configured(const char* key) {
  return platform::services::value(kService, QString::fromLatin1(key)).toString().trimmed();
}

bool ZoloManager::isConfigured() {
  for (const char* key : {"uploadHost", "shareHost", "secretId", "secretKey"})
    if (configured(key).isEmpty()) return false;
  const QUrl upload(configured("uploadHost"));
  const QString scheme = upload.scheme().toLower();
  return upload.isValid() && !upload.host().isEmpty() && (scheme == "http" || scheme == "https");
}

QString ZoloManager::secretId() const { return configured("secretId"); }

QString ZoloManager::secretKey() const { return configured("secretKey"); }

QString ZoloManager::uploadServerURL() const {
  if (!isConfigured()) return QString();
  return withoutTrailingSlash(configured("uploadHost")) + QStringLiteral("/files/v1/") + appId() + '/' + bucket();
}

QString ZoloManager::downloadServerUrl() {
  const QString host = configured("downloadHost");
  return withoutTrailingSlash(host.isEmpty() ? configured("uploadHost") : host);
}

QString ZoloManager::sharePageUrl() { return withoutTrailingSlash(configured("shareHost")); }

// --- signature ---------------------------------------------------------------------------------

QByteArray ZoloManager::hmacsha1(const QString& text, const QString& secret) {
  // Key and message end at a NUL, as C strings would.
  QByteArray key = secret.toUtf8();
  QByteArray message = text.toUtf8();
  if (const qsizetype nul = key.indexOf('\0'); nul >= 0) key.truncate(nul);
  if (const qsizetype nul = message.indexOf('\0'); nul >= 0) message.truncate(nul);
  return platform::crypto::hmacSha1(key, message);
}

QString ZoloManager::signMore() {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const qint64 random = secureRandomBelowBillion();
  if (random < 0) return QString();
  {
    std::lock_guard lock(mutex_);
    current_ = now;
    expiredTime_ = now + 600;
    rand_ = random;
  }
  const QString text = generateOriginal();
  {
    std::lock_guard lock(mutex_);
    original_ = text;
  }
  return uploadSign();
}

QString ZoloManager::generateOriginal() const {
  std::lock_guard lock(mutex_);
  return QStringLiteral("a=%1&k=%2&e=%3&t=%4&r=%5&f=&b=%6")
      .arg(appId(), secretId())
      .arg(expiredTime_)
      .arg(current_)
      .arg(rand_)
      .arg(bucket());
}

QString ZoloManager::uploadSign() const {
  const QString text = original();
  return Base64Coder::stringByEncodingData(hmacsha1(text, secretKey()) + text.toUtf8());
}

qint64 ZoloManager::expiredTime() const {
  std::lock_guard lock(mutex_);
  return expiredTime_;
}

qint64 ZoloManager::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

qint64 ZoloManager::rand() const {
  std::lock_guard lock(mutex_);
  return rand_;
}

QString ZoloManager::original() const {
  std::lock_guard lock(mutex_);
  return original_;
}

// --- reachability ------------------------------------------------------------------------------

bool ZoloManager::networkReachability() const {
  if (!isConfigured()) return false;
  // The store's own host is probed: no other host is ever asked anything.
  const std::unique_ptr<Reachability> r = Reachability::reachabilityWithHostName(QUrl(configured("uploadHost")).host());
  return r && r->currentReachabilityStatus() != NotReachable;
}

// --- upload ------------------------------------------------------------------------------------

bool ZoloManager::judgeReply(int status, const QString& transportError, const QByteArray& body, QVariantMap* object,
                             ZoloError* error) {
  auto fail = [error](const QString& domain, qint64 code, const QString& reason) {
    if (error) *error = ZoloError{domain, code, reason};
    return false;
  };
  if (!transportError.isEmpty()) return fail(QStringLiteral("transport"), -1, transportError);
  if (status < 200 || status >= 300)
    return fail(QStringLiteral("transport"), status, QStringLiteral("the server answered with status %1").arg(status));
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
  if (!doc.isObject()) return fail(QStringLiteral("reply"), -1, QStringLiteral("the reply is not a JSON object"));
  const QJsonObject reply = doc.object();
  const QJsonValue code = reply.value(QStringLiteral("code"));
  // Only a number is an answer: a missing, null or text code tells nothing about the upload.
  if (!code.isDouble() || std::floor(code.toDouble()) != code.toDouble() || std::abs(code.toDouble()) > 9e15)
    return fail(QStringLiteral("reply"), -1, QStringLiteral("the reply has no numeric \"code\""));
  const qint64 value = qint64(code.toDouble());
  if (value != 0) return fail(QStringLiteral("upload"), value, reply.value(QStringLiteral("message")).toVariant().toString());
  if (object) *object = reply.toVariantMap();
  return true;
}

void ZoloManager::uploadData(const QByteArray& data, const QString& fileName, ProgressBlock progress,
                             SuccessBlock success, FailureBlock failure) {
  auto failLater = [&failure](const ZoloError& error) {
    platform::dispatch::mainQueue().async([failure, error] {
      if (failure) failure(error);
    });
  };
  if (!isConfigured()) {
    failLater({QStringLiteral("share"), -1, QStringLiteral("sharing is not set up in %1").arg(platform::services::configPath())});
    return;
  }
  const QUrl upload(configured("uploadHost"));
  const QString authorization = signMore();
  const std::optional<QByteArray> boundaryBytes = platform::crypto::randomBytes(8);
  if (authorization.isEmpty() || !boundaryBytes) {
    failLater({QStringLiteral("transport"), -1, QStringLiteral("no random numbers for the signature")});
    return;
  }
  const QByteArray boundary = "Boundary+" + boundaryBytes->toHex().toUpper();

  platform::net::Request request{QUrl(uploadServerURL() + '/' + fileName)};
  request.method = "POST";
  request.body = multipartBody(boundary, data, fileName);
  request.headers.append({"Content-Type", "multipart/form-data; boundary=" + boundary});
  const QString host = upload.port() >= 0 ? upload.host() + ':' + QString::number(upload.port()) : upload.host();
  request.headers.append({"Host", host.toUtf8()});
  request.headers.append({"Authorization", authorization.toLatin1()});
  request.connectTimeout = kConnectTimeout;
  request.stallTimeout = kStallTimeout;
  request.timeout = 0;  // a large image on a slow line; a silent server is caught by the stall limit
  request.maxReplyBytes = kMaxReplyBytes;

  auto onProgress = [progress](const platform::net::Progress& p) {
    if (progress && p.sendTotal > 0) progress(float(double(p.sent) / double(p.sendTotal)));
  };
  platform::net::fetch(std::move(request), onProgress,
                       [success = std::move(success), failure = std::move(failure)](const platform::net::Reply& reply) {
                         QVariantMap object;
                         ZoloError error;
                         if (judgeReply(reply.status, reply.error, reply.body, &object, &error)) {
                           if (success) success(object);
                         } else if (failure) {
                           failure(error);
                         }
                       });
}
