#pragma once
// Request headers that describe this client.
#include <QString>

class LumQuibEnvironment {
 public:
  // The machine's platform UUID; null when there is none.
  static QString vGuid();
  // The user-agent string, built once per process.
  static QString vUA();
  static QString vUA3();
  // The client code; never sent.
  static QString lc() { return QStringLiteral("3B7D2F90C61A5E4"); }
  // "MACZR<short>_GA/<short><build>&WebKit/10&MAC&NA&NA&<supply>&9810&<platform>&V3".
  static QString userAgent(const QString& shortVersion, const QString& buildVersion, const QString& supplyID,
                           const QString& platform);
};
