#pragma once
// The client of the object store that shared images go to: the signed multipart upload, and
// whether the store's host can be reached.
//
// The hosts and the key come from the "share" entry of services.json:
//   "share": { "uploadHost": "http://host:port", "shareHost": "http://host:port",
//              "secretId": "...", "secretKey": "...",
//              "downloadHost": "http://host:port" }   (optional; the upload host when absent)
// Without that entry (or with one of the four first keys empty) nothing is sent and every
// upload fails at once with a "share" error saying so.
//
// An upload is signed with the store's multi-use signature: the Authorization header is the
// Base64 of HMAC-SHA1(secretKey, text) followed by the text
//   a=<appId>&k=<secretId>&e=<expiry>&t=<now>&r=<random>&f=&b=<bucket>
// valid for ten minutes. The random number comes from the kernel's secure source.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/net/Http.h"

class QObject;
class Reachability;

struct ZoloError {
  QString domain;  // "upload": the store refused (code from its reply); "share": not configured;
                   // "transport": the exchange failed; "reply": the reply was not understood;
                   // "timeout": the upload's time limit ran out; "cancelled": the caller ended it;
                   // "getDataWithUrl": a download brought nothing (code -1)
  qint64 code = 0;
  QString reason;  // the reply's "message", or what went wrong
};

class ZoloManager {
 public:
  static ZoloManager* sharedInstance();
  static void resetSharedInstanceForTesting();

  using ProgressBlock = std::function<void(float)>;          // on the network worker
  using SuccessBlock = std::function<void(const QVariantMap&)>;  // main queue
  using FailureBlock = std::function<void(const ZoloError&)>;    // main queue

  using DataBlock = std::function<void(const QByteArray&)>;      // main queue

  // The signed upload of data under fileName. Progress is the share of the body sent so far;
  // exactly one of success and failure is called. Setting *cancel ends the upload with a
  // "cancelled" failure. The whole exchange, the store's answer included, must end within
  // uploadTimeLimit() seconds, else it fails with a "timeout" error. Main thread.
  void uploadData(const QByteArray& data, const QString& fileName, ProgressBlock progress, SuccessBlock success,
                  FailureBlock failure, std::shared_ptr<std::atomic_bool> cancel = nullptr);
  // The signed request uploadData sends; nothing (and the error) when sharing is not set up or
  // the signature cannot be made.
  std::optional<platform::net::Request> uploadRequest(const QByteArray& data, const QString& fileName,
                                                      ZoloError* error);

  // One GET into memory. The body is also kept in the cache folder under the address's last
  // name (a later download of that name finds it there). An empty body is the
  // "getDataWithUrl" -1 "Nothing was downloaded" failure. Only http and https addresses.
  void getDataWithUrl(const QString& url, ProgressBlock progress, DataBlock success, FailureBlock failure);

  // Whether a route to the upload host exists (nothing is sent to it). Blocks while the
  // name resolves: not on the main thread. False when sharing is not configured. The probe
  // is kept as hostReachability() until the next call.
  bool networkReachability();
  std::shared_ptr<Reachability> hostReachability() const;

  // Watches the machine's routes on the main queue and notes a lost network in the debug
  // log; nothing else depends on it. Started by the first sharedInstance().
  void monitoringNetworkReachability();
  bool isMonitoringNetworkReachability() const;

  // How long an upload may take from the first byte sent to the store's answer.
  static constexpr double kUploadTimeLimit = 60;
  static double uploadTimeLimit();
  static void setUploadTimeLimitForTesting(double seconds);  // 0 puts the default back

  // --- configuration ---------------------------------------------------------------------
  static bool isConfigured();
  QString appId() const { return QStringLiteral("40718253"); }
  QString bucket() const { return QStringLiteral("kavro"); }
  QString filedId() const { return QStringLiteral("/40718253/kavro/"); }
  QString secretId() const;
  QString secretKey() const;
  // "<uploadHost>/files/v1/40718253/kavro"; empty when not configured.
  QString uploadServerURL() const;
  // The configured download host (else the upload host) and share-page host, without a
  // trailing "/".
  static QString downloadServerUrl();
  static QString sharePageUrl();

  // --- signature -------------------------------------------------------------------------
  // A fresh signature (new time stamp and random number): the Authorization value.
  QString signMore();
  // The signature text from the last signature's values.
  QString generateOriginal() const;
  // Base64 of the HMAC of the last text followed by the text.
  QString uploadSign() const;
  static QByteArray hmacsha1(const QString& text, const QString& secret);
  qint64 expiredTime() const;
  qint64 current() const;
  qint64 rand() const;
  QString original() const;

  // The replies' size cap, and how long a server that does not take the connection is waited for.
  static constexpr qint64 kMaxReplyBytes = 64 * 1024;
  static constexpr double kConnectTimeout = 15;

  // The decision on a completed exchange: the reply object, or why it is a failure. A 2xx
  // reply holding a JSON object whose "code" is the number 0, or that has no "code", is a
  // success; a "code" that is no whole number, or a body that is no JSON object, is not. The
  // store's "message" becomes the reason, also with an error status.
  static bool judgeReply(int status, const QString& transportError, const QByteArray& body, QVariantMap* object,
                         ZoloError* error);

 private:
  ZoloManager() = default;
  ~ZoloManager();
  static QString configured(const char* key);

  mutable std::mutex mutex_;
  std::shared_ptr<Reachability> hostReachability_;
  QObject* monitor_ = nullptr;  // lives on the main thread
  qint64 expiredTime_ = 0, current_ = 0, rand_ = 0;
  QString original_;
};
