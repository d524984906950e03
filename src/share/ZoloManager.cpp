/*
 * Sends files to the configured store as signed multipart POSTs and fetches data by address. Both
 * transfers run on the global queue and hand their result to a success or failure block on the
 * main queue, while progress is called from within the transfer itself. An upload goes from
 * uploadData to uploadRequest, which has signMore make a new signature, then through the HTTP
 * layer to judgeReply. The signature fields and the reachability objects are shared state under
 * mutex_; signMore lets go of it before calling the helpers that lock it again.
 */
#include "share/ZoloManager.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cmath>
#include <memory>
#include <optional>

#include "Base/Util/Base64Coder.h"
#include "Base/Util/DiscardLog.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ServiceConfig.h"
#include "platform/net/Http.h"
#include "share/Reachability.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

const QString kService = QStringLiteral("share");

std::mutex g_instanceMutex;
ZoloManager* g_instance = nullptr;
// 0 means no override, so uploadTimeLimit falls back to kUploadTimeLimit.
std::atomic<double> g_uploadTimeLimit{0};

// A store's message as a line of text a toast can show.
QString cleanMessage(const QJsonValue& value) {
  QString text = value.isString() ? value.toString() : QString();
  for (QChar& c : text)
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) c = ' ';
  text = text.simplified();
  // A text of 121 characters becomes 119 plus the ellipsis, so the result stays within 120.
  if (text.size() > 120) text = text.left(119) + QChar(0x2026);
  return text;
}

// The whole-number value of a reply's "code": a whole JSON number, or a text that is one
// ("0", " -5 "); none for anything else (null, true, "ok", 0.5).
std::optional<qint64> integerValue(const QJsonValue& value) {
  if (value.isDouble()) {
    const double d = value.toDouble();
    // Up to 9e15, just under 2^53, a double holds whole numbers exactly, so the cast below neither
    // rounds nor overflows.
    if (std::floor(d) != d || std::abs(d) > 9e15) return std::nullopt;
    return qint64(d);
  }
  if (value.isString()) {
    bool ok = false;
    const qint64 n = value.toString().trimmed().toLongLong(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

QString withoutTrailingSlash(QString s) {
  while (s.endsWith('/')) s.chop(1);
  return s;
}

// A secure random number below 1,000,000,000; -1 when the kernel gives no random bytes.
qint64 secureRandomBelowBillion() {
  // 2^32 - (2^32 mod 10^9) keeps the draw uniform.
  constexpr quint64 kLimit = 4000000000ULL;
  // Values from 4,000,000,000 up are drawn again, about 7 % of draws, so 64 misses in a row are
  // practically impossible. 3,999,999,999 is kept and gives 999,999,999.
  for (int tries = 0; tries < 64; ++tries) {
    const std::optional<QByteArray> bytes = platform::crypto::randomBytes(4);
    if (!bytes) return -1;
    quint32 v = 0;
    // Without the quint8 cast a byte such as 0xff could be sign-extended and overwrite the bits
    // already gathered.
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
  // A quote or line break in the name would end the quoted value or the header line early; a"b is
  // sent as a%22b.
  name.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
  body += "Content-Disposition: form-data; name=\"fileContent\"; filename=\"" + name + "\"\r\n";
  body += "Content-Type: application/octet-stream\r\n\r\n";
  body += data;
  // The line break before the closing boundary belongs to the delimiter, not to the file's bytes;
  // the two dashes after it end the whole body.
  body += "\r\n--" + boundary + "--\r\n";
  return body;
}

}  // namespace

ZoloManager* ZoloManager::sharedInstance() {
  ZoloManager* made = nullptr;
  {
    std::lock_guard lock(g_instanceMutex);
    if (g_instance) return g_instance;
    made = g_instance = new ZoloManager;
  }
  // Only the call that made the instance gets here, and g_instanceMutex is already released, so
  // other callers don't wait for the monitoring to be set up.
  made->monitoringNetworkReachability();
  return made;
}

void ZoloManager::resetSharedInstanceForTesting() {
  std::lock_guard lock(g_instanceMutex);
  // Pointers handed out earlier dangle after this; the next sharedInstance call makes a new
  // object.
  delete g_instance;
  g_instance = nullptr;
}

ZoloManager::~ZoloManager() {
  std::lock_guard lock(mutex_);
  // The monitor was moved to the application's thread, so it is left to that thread's event loop
  // to delete it.
  if (monitor_) monitor_->deleteLater();
}

double ZoloManager::uploadTimeLimit() {
  const double set = g_uploadTimeLimit.load();
  return set > 0 ? set : kUploadTimeLimit;
}

void ZoloManager::setUploadTimeLimitForTesting(double seconds) { g_uploadTimeLimit.store(seconds); }

// --- configuration -----------------------------------------------------------------------------

QString ZoloManager::configured(const char* key) {
  return platform::services::value(kService, QString::fromLatin1(key)).toString().trimmed();
}

bool ZoloManager::isConfigured() {
  // downloadHost is not required, because downloadServerUrl falls back to uploadHost. A value of
  // blanks counts as missing, since configured trims it.
  for (const char* key : {"uploadHost", "shareHost", "secretId", "secretKey"})
    if (configured(key).isEmpty()) return false;
  const QUrl upload(configured("uploadHost"));
  const QString scheme = upload.scheme().toLower();
  // An address written without its scheme parses with no host and is refused here.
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

// Makes a new signature in a fixed order: store the times and the random number, build the text
// from them, keep that text, then sign the kept text. An empty result means no random number could
// be had, and the earlier fields are then left as they were.
QString ZoloManager::signMore() {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const qint64 random = secureRandomBelowBillion();
  if (random < 0) return QString();
  {
    std::lock_guard lock(mutex_);
    current_ = now;
    // The signature names an expiry 600 seconds after its making: made at 1000, it carries 1600.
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
  // These exact bytes are signed and also sent, so a change in field order or spelling changes the
  // signature too. f is left empty.
  return QStringLiteral("a=%1&k=%2&e=%3&t=%4&r=%5&f=&b=%6")
      .arg(appId(), secretId())
      .arg(expiredTime_)
      .arg(current_)
      .arg(rand_)
      .arg(bucket());
}

QString ZoloManager::uploadSign() const {
  const QString text = original();
  // The 20 raw digest bytes come first and the plain text follows, then both are encoded together,
  // so the receiver can read the fields and compute the digest again. It signs the kept text, so
  // repeated calls agree until the next signMore, as long as the key stays the same.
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

bool ZoloManager::networkReachability() {
  // Without a usable configuration there is no host to probe, so the answer is no.
  if (!isConfigured()) return false;
  // The store's own host is probed: no other host is ever asked anything. The probe is kept
  // but not watched: its thread may be a worker without an event loop.
  std::shared_ptr<Reachability> r = Reachability::reachabilityWithHostName(QUrl(configured("uploadHost")).host());
  {
    std::lock_guard lock(mutex_);
    hostReachability_ = r;
  }
  return r && r->currentReachabilityStatus() != NotReachable;
}

std::shared_ptr<Reachability> ZoloManager::hostReachability() const {
  std::lock_guard lock(mutex_);
  return hostReachability_;
}

void ZoloManager::monitoringNetworkReachability() {
  {
    std::lock_guard lock(mutex_);
    // One monitor per instance: later calls return here. If none could be made, monitor_ stays
    // null and a later call tries again.
    if (monitor_) return;
    // Any route out of the machine: no name to resolve and nothing sent.
    monitor_ = Reachability::reachabilityForInternetConnection().release();
    if (!monitor_) return;
  }
  // The notifier needs the main thread's event loop.
  QPointer<QObject> monitor(monitor_);
  // Qt lets an object be moved only from the thread it currently lives in, so this happens here
  // and not in the queued block. Without an application object it stays where it is.
  monitor_->moveToThread(QCoreApplication::instance() ? QCoreApplication::instance()->thread() : monitor_->thread());
  platform::dispatch::mainQueue().async([monitor] {
    auto* r = qobject_cast<Reachability*>(monitor.data());
    // The monitor may have been deleted before this block ran.
    if (!r) return;
    platform::NotificationCenter::defaultCenter()->addObserver(
        r, QString::fromLatin1(kNetworkReachabilityChangedNotification), [monitor](const platform::Notification& n) {
          auto* changed = qobject_cast<Reachability*>(n.object.value<QObject*>());
          // Other Reachability objects can post the same notification, so only a change in this
          // monitor counts.
          if (!monitor || changed != monitor.data()) return;
          if (changed->currentReachabilityStatus() == NotReachable) DiscardLog("失去网络连接");
        });
    r->startNotifier();
  });
}

bool ZoloManager::isMonitoringNetworkReachability() const {
  std::lock_guard lock(mutex_);
  return monitor_ != nullptr;
}

// --- upload ------------------------------------------------------------------------------------

bool ZoloManager::judgeReply(int status, const QString& transportError, const QByteArray& body, QVariantMap* object,
                             ZoloError* error) {
  // Gives back false so that each check below can fill the error and leave in one statement; a
  // null error is allowed.
  auto fail = [error](const QString& domain, qint64 code, const QString& reason) {
    if (error) *error = ZoloError{domain, code, reason};
    return false;
  };
  if (!transportError.isEmpty()) return fail(QStringLiteral("transport"), -1, transportError);
  QJsonParseError parseError{};
  // The body is parsed before the status is looked at, because an error answer may carry a message
  // worth showing. A body that isn't JSON gives an empty object and so an empty message.
  const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
  const QJsonObject reply = doc.object();
  const QString message = cleanMessage(reply.value(QStringLiteral("message")));
  if (status < 200 || status >= 300)
    return fail(QStringLiteral("transport"), status,
                message.isEmpty() ? QStringLiteral("the server answered with status %1").arg(status) : message);
  // A JSON array or broken JSON ends here even with a 2xx status.
  if (!doc.isObject()) return fail(QStringLiteral("reply"), -1, QStringLiteral("the reply is not a JSON object"));
  // No "code" at all reads as 0; one that is there must have a whole-number value, as a
  // number or as text ("0"): stores differ in how they write it.
  const QJsonValue code = reply.contains(QStringLiteral("code")) ? reply.value(QStringLiteral("code")) : QJsonValue(0);
  const std::optional<qint64> value = integerValue(code);
  if (!value) return fail(QStringLiteral("reply"), -1, QStringLiteral("the reply's \"code\" is not a number"));
  // A 2xx status alone is not success: {"code":"-5"} fails in the domain "upload" with code -5 and
  // the store's message.
  if (*value != 0) return fail(QStringLiteral("upload"), *value, message);
  // Written only on success, so after a failure the caller's map is unchanged.
  if (object) *object = reply.toVariantMap();
  return true;
}

// Checks the configuration, signs, then puts the request together. error must not be null here,
// unlike in judgeReply, since each refusal writes through it.
std::optional<platform::net::Request> ZoloManager::uploadRequest(const QByteArray& data, const QString& fileName,
                                                                 ZoloError* error) {
  if (!isConfigured()) {
    *error = {QStringLiteral("share"), -1, QStringLiteral("sharing is not set up in %1").arg(platform::services::configPath())};
    return std::nullopt;
  }
  const QUrl upload(configured("uploadHost"));
  const QString authorization = signMore();
  // Eight random bytes become 16 hex digits, which makes it very unlikely that the boundary turns
  // up inside the file's data.
  const std::optional<QByteArray> boundaryBytes = platform::crypto::randomBytes(8);
  if (authorization.isEmpty() || !boundaryBytes) {
    *error = {QStringLiteral("transport"), -1, QStringLiteral("no random numbers for the signature")};
    return std::nullopt;
  }
  const QByteArray boundary = "Boundary+" + boundaryBytes->toHex().toUpper();

  platform::net::Request request{QUrl(uploadServerURL() + '/' + fileName)};
  request.method = "POST";
  request.body = multipartBody(boundary, data, fileName);
  request.headers.append({"Content-Type", "multipart/form-data; boundary=" + boundary});
  // QUrl gives -1 when the address names no port, and the header then carries the host alone.
  const QString host = upload.port() >= 0 ? upload.host() + ':' + QString::number(upload.port()) : upload.host();
  request.headers.append({"Host", host.toUtf8()});
  request.headers.append({"Authorization", authorization.toLatin1()});
  request.connectTimeout = kConnectTimeout;
  // A store that took the image and stays silent must not keep the user waiting for ever. The
  // total limit is the only one: a stall rule (the HTTP layer's default included) would also fire
  // while the store works on its answer, ending the upload before the limit the user is told about.
  request.timeout = uploadTimeLimit();
  request.stallTimeout = 0;
  request.maxReplyBytes = kMaxReplyBytes;
  return request;
}

// Ends in one call on the main queue, to success or to failure, and a null block is skipped. A
// refused request is reported the same way and never from inside this call, so callers can rely on
// one order of events.
void ZoloManager::uploadData(const QByteArray& data, const QString& fileName, ProgressBlock progress,
                             SuccessBlock success, FailureBlock failure, std::shared_ptr<std::atomic_bool> cancel) {
  ZoloError refused;
  // Built and signed on the caller's thread before the work is queued, so time spent waiting in
  // the queue counts against the signature's 600 seconds.
  std::optional<platform::net::Request> built = uploadRequest(data, fileName, &refused);
  if (!built) {
    platform::dispatch::mainQueue().async([failure, refused] {
      if (failure) failure(refused);
    });
    return;
  }
  platform::net::Request request = std::move(*built);
  const double limit = request.timeout;

  // A caller without a flag gets a private one, so the worker can read it without a null check;
  // the shared pointer keeps it alive until the transfer ends.
  if (!cancel) cancel = std::make_shared<std::atomic_bool>(false);
  platform::dispatch::globalQueue().async([request = std::move(request), progress = std::move(progress),
                                           success = std::move(success), failure = std::move(failure), cancel, limit] {
    const platform::net::Reply reply = platform::net::perform(
        request,
        [&progress](const platform::net::Progress& p) {
          // Reports without a known total are skipped, which also avoids dividing by zero; 512 of
          // 2048 bytes gives 0.25.
          if (progress && p.sendTotal > 0) progress(float(double(p.sent) / double(p.sendTotal)));
        },
        cancel.get());
    QVariantMap object;
    ZoloError error;
    bool ok = false;
    // Cancelling is checked first, so it wins over whatever the transfer returned: a flag set just
    // as a good reply came in still gives "cancelled".
    if (cancel->load())
      error = ZoloError{QStringLiteral("cancelled"), -1, QStringLiteral("the upload was cancelled")};
    else if (reply.timedOut)
      error = ZoloError{QStringLiteral("timeout"), -1, QStringLiteral("the store did not answer within %1 seconds").arg(limit)};
    else
      ok = judgeReply(reply.status, reply.error, reply.body, &object, &error);
    // Everything is captured by value, because the worker's locals are gone by the time this runs.
    platform::dispatch::mainQueue().async([success, failure, ok, object, error] {
      if (ok) {
        if (success) success(object);
      } else if (failure) {
        failure(error);
      }
    });
  });
}

// --- download ----------------------------------------------------------------------------------

void ZoloManager::getDataWithUrl(const QString& url, ProgressBlock progress, DataBlock success, FailureBlock failure) {
  const QUrl address(url);
  const QString scheme = address.scheme().toLower();
  // Other schemes and addresses without a host are refused before any request is made; the failure
  // still arrives through the main queue.
  if (!address.isValid() || address.host().isEmpty() || (scheme != "http" && scheme != "https")) {
    platform::dispatch::mainQueue().async([failure, url] {
      if (failure) failure({QStringLiteral("getDataWithUrl"), -1, QStringLiteral("not an http address: %1").arg(url)});
    });
    return;
  }
  platform::net::Request request{address};
  // 128 << 20 is 134,217,728 bytes, the largest reply accepted.
  request.maxReplyBytes = 128LL << 20;
  platform::dispatch::globalQueue().async([request = std::move(request), progress = std::move(progress),
                                           success = std::move(success), failure = std::move(failure)] {
    const platform::net::Reply reply = platform::net::perform(request, [&progress](const platform::net::Progress& p) {
      if (progress && p.receiveTotal > 0) progress(float(double(p.received) / double(p.receiveTotal)));
    });
    ZoloError error;
    QByteArray data;
    if (!reply.succeeded()) {
      // The code is the HTTP status when the transfer itself had no error, for example 404, and -1
      // otherwise.
      error = ZoloError{QStringLiteral("transport"), reply.error.isEmpty() ? reply.status : -1, reply.failure()};
    } else if (reply.body.isEmpty()) {
      // An empty body has to count as a failure, since the block at the end tells success by data
      // not being empty.
      error = ZoloError{QStringLiteral("getDataWithUrl"), -1, QStringLiteral("Nothing was downloaded")};
    } else {
      data = reply.body;
      // Kept under the address's own last name; a name that could leave the folder is not used.
      QString name = QFileInfo(request.url.path()).fileName();
      // A path ending in a slash has no last name and is stored as "download". Downloads that
      // share a last name share one file, and the later one replaces it.
      if (name.isEmpty() || name.startsWith('.')) name = QStringLiteral("download");
      const QString path = QDir(platform::folders::cache()).filePath(name);
      DiscardLog("默认下载地址:", path);
      // A failed write is only logged: the caller still gets the data through success.
      const platform::FileResult written = platform::writeFileAtomically(path, data);
      if (written) DiscardLog("下载完成：", path);
      else DiscardLog("下载失败：", path, written.reason);
    }
    platform::dispatch::mainQueue().async([success, failure, data, error] {
      // data is filled only on the good path, so being empty marks every failure, and error has
      // been set in those cases.
      if (!data.isEmpty()) {
        if (success) success(data);
      } else if (failure) {
        failure(error);
      }
    });
  });
}
