#pragma once
// What the share tests share: a local object store, the "share" entry pointing at it, a wait
// that turns the event loop, and an independent check (python3) of the upload's signature.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

#include "platform/foundation/ServiceConfig.h"
#include "share/ZoloManager.h"
#include "support/TestHttpServer.h"

namespace sharetest {

inline const QString kSecretId = QStringLiteral("AKIDtest0123456789abcdefghijklmnopqr");
inline const QString kSecretKey = QStringLiteral("Zx4Nq7Tb2Wm9Lc5Rv8Hy1Pd6Gk3Jf0Se");
inline const QString kUploadPrefix = QStringLiteral("/files/v1/40718253/kavro/");

// Turns the event loop until done() or the time is up; false on time-out.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

inline void configure(const QString& uploadHost, const QString& shareHost = QStringLiteral("http://share.example.test")) {
  QVariantMap share{{"uploadHost", uploadHost},
                    {"shareHost", shareHost},
                    {"secretId", kSecretId},
                    {"secretKey", kSecretKey}};
  platform::services::setForTesting({{"share", share}, {"unused", QVariantMap{{"k", 1}}}});
  ZoloManager::resetSharedInstanceForTesting();
}

inline void unconfigure() {
  // An entry for another service only: the table is not empty, sharing is not set up.
  platform::services::setForTesting({{"stickers", QVariantMap{{"baseUrl", "http://127.0.0.1:9"}}}});
  ZoloManager::resetSharedInstanceForTesting();
}

inline QByteArray storeReply(int code, const QString& message = QStringLiteral("SUCCESS")) {
  return QJsonDocument(QJsonObject{{"code", code}, {"message", message}}).toJson(QJsonDocument::Compact);
}

// Runs a python3 script with the given arguments; its standard output, or a failure.
inline QByteArray python(const QString& script, const QStringList& args, const QByteArray& input = {}) {
  QProcess p;
  // The system's interpreter when there is one: wrappers on PATH may take seconds to start.
  p.start(QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3"),
          QStringList{"-c", script} + args);
  if (!p.waitForStarted(30000)) {
    ADD_FAILURE() << "python3 did not start";
    return {};
  }
  p.write(input);
  p.closeWriteChannel();
  if (!p.waitForFinished(60000) || p.exitCode() != 0) {
    ADD_FAILURE() << "python3 failed: " << p.readAllStandardError().toStdString();
    return {};
  }
  return p.readAllStandardOutput();
}

// The file part of the store's request: the second part, named "fileContent".
inline QByteArray uploadedFile(const kavro::testing::TestHttpServer::Seen& seen) {
  return seen.parts.size() == 2 && seen.parts[1].name == "fileContent" ? seen.parts[1].content : QByteArray();
}

// Checks the Authorization value independently: Base64 of HMAC-SHA1(key, text) + text.
// Prints the text when the HMAC verifies, "BAD" otherwise.
inline QString verifiedSignatureText(const QByteArray& authorization, const QString& key) {
  static const QString script = QStringLiteral(R"(
import sys, base64, hmac, hashlib
raw = base64.b64decode(sys.argv[1], validate=True)
mac, text = raw[:20], raw[20:]
good = hmac.new(sys.argv[2].encode(), text, hashlib.sha1).digest()
print(text.decode() if hmac.compare_digest(mac, good) else 'BAD', end='')
)");
  return QString::fromUtf8(python(script, {QString::fromLatin1(authorization), key}));
}

}  // namespace sharetest
